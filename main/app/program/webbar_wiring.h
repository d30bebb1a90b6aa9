// The floating bar of shared sessions and the chat window of the current one: one of each per
// process, made here and handed to the web remote and, in the support mode, to the support
// room's serving sessions.
#pragma once

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "main/link/request_table.h"
#include "main/serve/neighbours/serve_services.h"
#include "main/serve/support/support_peer.h"

namespace Pylonar::UI {
class SupportChatWindow;
class WebRemoteBar;
}  // namespace Pylonar::UI
namespace Pylonar::Web {
class WebRemote;
}

namespace Pylonar {

class ProgramLocalInput;

struct SessionBars {
  std::unique_ptr<UI::WebRemoteBar> bar;
  std::unique_ptr<UI::SupportChatWindow> chat;
  // While it lives, a support room's serving shows itself here (ServeSupportOn); after it,
  // the room has no serving.
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  // The web remote whose support session the bar's scope buttons act on (ServeSupportOn).
  std::shared_ptr<std::weak_ptr<Web::WebRemote>> supportWeb = std::make_shared<std::weak_ptr<Web::WebRemote>>();
  ~SessionBars();
};

// `supportMode`: the support-only run, which keeps the chat window's size for the run only.
// The bar and the chat window ask `guard` whether a click was this PC's user's, the bar holds
// it while its file picker is open and tells it where the bar is.
std::unique_ptr<SessionBars> MakeSessionBars(bool supportMode, std::shared_ptr<Companion::SupportGuard> guard);

// A viewer's stream request served over the local input `input` with the link viewer's bar
// shown while the stream runs (the bar's end button closes the viewer's channel); `bar` is read
// on the UI thread.
bool StreamWithLinkBar(const std::function<UI::WebRemoteBar*()>& bar, ProgramLocalInput& input,
                       const Companion::LinkChannel& channel, const nlohmann::json& request);
// The device link's stream requests of `requests`, when nothing else took them, are served over
// `input` with the bar.
void ShowLinkViewers(Link::PylonarLink::RequestTable& requests, std::function<UI::WebRemoteBar*()> bar,
                     std::shared_ptr<ProgramLocalInput> input);

// The serving sessions of a room with the neighbours `room` are sessions of `web` that show
// themselves on `bars`: the support bar with its hang-up, chat, files and clipboard switch,
// and the chat window of the helper. `guard` becomes the room's take-over guard and pauses the
// sessions' input while it holds.
void ServeSupportOn(Companion::SupportServing::Neighbours& room, SessionBars& bars, std::shared_ptr<Web::WebRemote> web,
                    std::shared_ptr<Companion::SupportGuard> guard);

}  // namespace Pylonar
