// What a person at this PC sees of the browser sessions: the remote bar with its hang-up
// button and the browser's status line, the tray's tip, the start and end notices (a toast
// too with the web remote toasts setting on), and the 20 s the bar waits for a browser whose
// link was lost to come back. Its calls run on the UI thread; Pending and Forget on any.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "main/webremote/web_remote.h"
#include "platform/clock.h"

namespace Pylonar::Web {

class SessionBar : public std::enable_shared_from_this<SessionBar> {
 public:
  // A session as the person sees it.
  struct Shown {
    std::string name, sessionId, origin;
    bool quick = false, gateway = false;
    // A support or friend session: its own window shows it, no bar waits for it.
    bool ownWindow = false;
  };

  // `idle`: no session is current now.
  SessionBar(WebRemoteUi ui, std::function<bool()> idle);

  // A session runs: the bar (or the tray's tip of a gateway session) and, once per browser
  // session, the start notice; none for the reserved origin.
  void Started(const Shown& s);
  // The current session ended with `reason` and no other took its place.
  void Ended(const Shown& s, const std::string& reason);
  // The browser's status text for the bar's second line.
  void Status(const std::string& name, const std::string& text);
  // The bar goes: no session waits for its browser any more.
  void End();
  // The browser session the bar waits for ("" when none).
  std::string Pending();
  // Stops waiting without closing anything (the program quits, a gateway session started).
  void Forget();

 private:
  void Notify(const std::string& title, const std::string& text);

  const WebRemoteUi ui_;
  const std::function<bool()> idle_;
  std::mutex mu_;
  std::string pendingId_, lastNotifiedId_;
  std::unique_ptr<Sys::Timer> reconnect_;
};

}  // namespace Pylonar::Web
