// The secure desktop of a browser desk (the sign-in and lock screens, which only the
// privileged service reads): its frames through a pushed-frames encoder with their pump, the
// service's input route while they are shown, the move of a disconnected session back to the
// console, and the pacing's checks of whether the desktop is drawn, takes input, or is back.
//
// Threads: the stream start and stop run under the desk's video lock; the route is read by the
// input thread; the pacing tick runs Pace; a console move runs on a worker thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "main/serve/neighbours/desk_neighbours.h"
#include "main/serve/input/viewer_input.h"
#include "main/webremote/video/desk_service.h"
#include "main/webremote/video/screen_encoder.h"
#include "main/webremote/web_remote.h"

namespace Pylonar::Web {

class SecureDesk {
 public:
  using Session = WebRemote::Session;

  // The secure desktop's frame rate at most.
  static constexpr int32_t Fps = 15;
  // A session moved to the console gets this long before its stream starts again.
  static constexpr int64_t ConsoleSettleMs = 1500;

  // What the secure desktop does to the desk; every member is set.
  struct Parts {
    // Starts an encoder session on the desk's frame callback; none when it does not start.
    std::function<ScreenEncoder::Handle(Video::Size size, int32_t fps, int32_t kbps, uint32_t flags,
                                        std::string* error)>
        start;
    // The running stream's handle; none without one.
    std::function<ScreenEncoder::Handle()> current;
    // Under the video lock: the stream starts again on its monitor once `prepare` said yes.
    std::function<void(const std::function<bool()>& prepare)> startAgain;
    // The stream starts again on its monitor on a worker thread (the video lock is held).
    std::function<void(const char* why)> restartLater;
    // Runs `fn` on a worker thread while the session and this desk live.
    std::function<void(std::function<void()> fn)> detached;
    // The desk has ended.
    std::function<bool()> ended;
  };

  SecureDesk(Session& session, std::shared_ptr<ScreenEncoder> encoder, std::shared_ptr<Companion::LocalInput> input,
             std::shared_ptr<DeskService> service, Parts parts);

  // A stream starts: its frames are this PC's desktop's until Start took the secure one, and
  // the next pacing tick reports whether the desktop is shown.
  void NewStream();
  // With the video lock held: the secure desktop's frames when they are wanted and flow, at
  // `fps` at most; none: the desktop's own capture starts.
  ScreenEncoder::Handle Start(bool relayed, int32_t kbps, int32_t fps);
  // With the video lock held, before the encoder's stop: ends the frames and the route; false
  // when the stream was not the secure desktop's.
  bool Stop();
  // A stream that did not start: the session moves to the console when it was disconnected
  // (not for a support session, once until the desktop is drawn again); true when it does.
  bool TryConsoleMove();
  // The pacing tick with the video lock held, `drawing` the encoder's latest probe; true when
  // the stream restarts or the session moves, so that the tick ends here.
  bool Pace(bool drawing);
  // The pacing tick's report to the browser of whether the desktop is shown.
  void ReportShown(bool drawing);

  std::shared_ptr<Companion::SecureRoute> Route();
  void ReleaseModifiers();
  bool Frames() const { return frames_.load(); }
  bool Wanted() const { return wanted_.load(); }
  bool ConsoleMoveTried() const { return moveTried_.load(); }

 private:
  void ConsoleMove();
  std::string HiddenReason();

  Session& s_;
  std::shared_ptr<ScreenEncoder> encoder_;
  std::shared_ptr<Companion::LocalInput> input_;
  std::shared_ptr<DeskService> service_;
  Parts p_;
  std::atomic<bool> wanted_{false}, frames_{false}, moveTried_{false}, moveFailed_{false};
  std::atomic<bool> shownSent_{true};
  // The video lock's.
  std::shared_ptr<SecureFeed> feed_;
  std::thread pump_;
  // The secure desktop's input while its frames are shown (the input thread reads it).
  std::mutex routeMu_;
  std::shared_ptr<Companion::SecureRoute> route_;
  std::shared_ptr<SecureFeed> routeFeed_;
};

}  // namespace Pylonar::Web
