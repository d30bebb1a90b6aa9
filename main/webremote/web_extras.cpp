/*
 * Wires the four parts of a session to its two senders, and starts and stops them together.
 */
#include "main/webremote/web_extras.h"

namespace Pylonar::Web {

WebExtras::WebExtras(std::string peerName, TextSender text, BytesSender bytes, ClipboardShare::Desktop clipboard,
                     Mode mode)
    : clipboard_(text, std::move(clipboard), mode == Mode::Support),
      receiving_(std::move(peerName), text, mode == Mode::Support),
      sending_(bytes, mode == Mode::Support),
      sound_(text, bytes) {}

WebExtras::~WebExtras() { Stop(); }

void WebExtras::Start() {
  clipboard_.Start();
  receiving_.Start();
}

void WebExtras::Stop() {
  // The exchange lets one call through, so an explicit Stop() followed by the destructor stops the
  // parts once.
  if (stopped_.exchange(true)) return;
  clipboard_.Stop();
  sending_.Stop();
  sound_.Stop();
  receiving_.Stop();
}

}  // namespace Pylonar::Web
