// The secure desktop's frames and input, and the console move of a disconnected session.
#include "main/webremote/video/secure_desk.h"

#include <algorithm>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/webremote/video/desk_wire.h"
#include "platform/clock.h"

namespace Pylonar::Web {

namespace {

using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("web video: " + line); }

}  // namespace

SecureDesk::SecureDesk(Session& session, std::shared_ptr<ScreenEncoder> encoder,
                       std::shared_ptr<Companion::LocalInput> input, std::shared_ptr<DeskService> service, Parts parts)
    : s_(session),
      encoder_(std::move(encoder)),
      input_(std::move(input)),
      service_(std::move(service)),
      p_(std::move(parts)) {}

// Marking the desktop as already reported shown means that only a probe of "not drawn" makes
// ReportShown send something; a first probe of true matches the flag and stays silent.
void SecureDesk::NewStream() {
  shownSent_ = true;
  frames_ = false;
}

ScreenEncoder::Handle SecureDesk::Start(bool relayed, int32_t kbps, int32_t fps) {
  if (!wanted_ || !service_ || !service_->Usable()) return nullptr;
  // The feed's check holds the session weakly, so an open feed does not keep it alive; the check
  // turns false once the session has ended or is gone.
  std::weak_ptr<Session> weak = s_.weak_from_this();
  auto feed = service_->OpenSecureFrames([weak] {
    auto s = weak.lock();
    return s && !s->Ended();
  });
  if (!feed) {
    Log("no secure desktop frames");
    return nullptr;
  }
  auto [w, hgt] = feed->FrameSize();
  // Both sides are made even by dropping the lowest bit: 1367x769 becomes 1366x768. A side of 0 or
  // 1 becomes 0, and then the encoder is not tried at all.
  const Video::Size size{w & ~1, hgt & ~1};
  std::string error;
  const uint32_t flags = (relayed ? ScreenEncoder::FlagRelayed : ScreenEncoder::FlagNotRelayed) |
                         ScreenEncoder::FlagH264 | ScreenEncoder::FlagPushed;
  fps = std::min(fps, Fps);
  auto h = size.width > 0 && size.height > 0 ? p_.start(size, fps, kbps, flags, &error) : nullptr;
  if (!h) {
    Log("secure desktop frames at " + std::to_string(size.width) + "x" + std::to_string(size.height) +
        " did not start: " + error);
    // feed_ is not set yet, so Stop would not find this feed; it has to be closed here.
    feed->StopFrames();
    feed->Dispose();
    return nullptr;
  }
  frames_ = true;
  feed_ = feed;
  {
    // The route and its feed change together under routeMu_, because Route and ReleaseModifiers
    // read them without the video lock.
    std::lock_guard hold(routeMu_);
    route_ = feed->Input();
    routeFeed_ = feed;
  }
  // The thread uses `this` and the feed, so Stop has to join it before either goes away. An
  // earlier pump must be joined before this assignment too: assigning over a joinable std::thread
  // terminates the process.
  pump_ = std::thread([this, feed, h, fps] {
    try {
      feed->Pump([this, h](const uint8_t* bgra, int32_t fw, int32_t fh) {
        // A picture that arrives when `h` is no longer the running stream is dropped instead of
        // being pushed into another session.
        if (p_.current() == h) encoder_->Push(h, bgra, fw, fh);
      }, fps);
    } catch (const std::exception& e) {
      Log(std::string("secure desktop frames ended: ") + e.what());
    }
  });
  // The browser's own pointer stands for the hidden one of the secure desktop.
  s_.Queue(Json{{"type", DeskWire::CursorType}, {"x", 0.5}, {"y", 0.5}, {"visible", false}});
  return h;
}

// The order matters: the route goes first so that the input thread is handed no route into a
// closing feed, StopFrames comes before the join that waits for Pump to return, and Dispose waits
// until the pump no longer uses the feed. frames_ stays as it is; NewStream clears it.
bool SecureDesk::Stop() {
  {
    std::lock_guard hold(routeMu_);
    route_.reset();
    routeFeed_.reset();
  }
  if (!feed_) return false;
  feed_->StopFrames();
  if (pump_.joinable()) pump_.join();
  feed_->Dispose();
  feed_.reset();
  return true;
}

std::shared_ptr<Companion::SecureRoute> SecureDesk::Route() {
  std::lock_guard hold(routeMu_);
  return route_;
}

void SecureDesk::ReleaseModifiers() {
  std::shared_ptr<SecureFeed> feed;
  {
    std::lock_guard hold(routeMu_);
    if (route_) feed = routeFeed_;
  }
  // Called on a shared copy outside routeMu_, so that a slow call does not hold up Route or Stop.
  if (feed) feed->ReleaseModifiers();
}

bool SecureDesk::TryConsoleMove() {
  if (s_.support || moveTried_ || !service_ || !service_->Usable() || !service_->SessionDisconnected()) return false;
  // Set before the worker starts, so a pacing tick in the meantime cannot begin a second move.
  // Pace clears it once the desktop is drawn in an ordinary stream.
  moveTried_ = true;
  Log("this PC's session is disconnected: it moves to the console");
  p_.detached([this] { ConsoleMove(); });
  return true;
}

void SecureDesk::ConsoleMove() {
  Session* s = &s_;
  const int answer = service_->MoveToConsole([s] { return !s->Ended() && s->HelloSeen(); });
  if (answer != DeskService::Attached) {
    if (s_.Ended()) return;
    if (answer == DeskService::NoReply || answer == DeskService::Failed) {
      moveFailed_ = true;
      Log("the console move failed (" + std::to_string(answer) + ")");
    }
    // Each answer other than Attached ends in a restart, though just NoReply and Failed are logged
    // as failures. On a direct link wanted_ makes that restart try the secure frames; on a relayed
    // one it stays false and the desktop's own capture is used.
    p_.startAgain([this] {
      if (s_.Ended()) return false;
      wanted_ = !s_.Relayed();
      return true;
    });
    return;
  }
  service_->ConsoleTaken();
  // The session or the desk can end while MoveToConsole is still at work, and the console is then
  // already taken, so it is released again. The lambda holds its own reference to the service
  // because it may run after this desk is gone.
  if (s_.Ended() || p_.ended()) {
    Log("the console was taken after the session ended: it is given back");
    auto service = service_;
    Base::Platform::RunOnUi([service] { service->ReleaseConsole(); });
    return;
  }
  Log("this PC's session is on the console");
  s_.Notice(Base::Lang::Tr("이 PC의 세션을 콘솔로 옮겼습니다."));
  Sys::GetClock().SleepMs(ConsoleSettleMs);
  // The session is checked once more under the video lock, as it may have ended during the pause;
  // the new stream uses the ordinary capture.
  p_.startAgain([this] {
    if (s_.Ended()) return false;
    wanted_ = false;
    return true;
  });
}

// Checks in turn for a console move, a switch to the secure frames and a way back. With `drawing`
// false on a direct link and no move to make, wanted_ becomes true and the restarted stream takes
// the service's frames. A desktop that is drawn but cannot be opened for input counts as blocked
// and leads to the same switch.
bool SecureDesk::Pace(bool drawing) {
  const bool relayed = s_.Relayed();
  const bool usable = service_ && service_->Usable();
  bool blocked = false;
  if (drawing) {
    if (!frames_) moveTried_ = false;
    if (!frames_ && !wanted_) blocked = !input_->CanOpenInputDesktop();
  } else if (!frames_ && TryConsoleMove()) {
    return true;
  }
  if ((!drawing || blocked) && !frames_ && !wanted_ && usable && !relayed && !s_.friendSession && !s_.support) {
    wanted_ = true;
    p_.restartLater(blocked ? "the desktop takes no input: secure desktop frames"
                            : "the desktop is not drawn: secure desktop frames");
    return true;
  }
  // Both conditions are needed: going back to a desktop that is drawn but takes no input would
  // count as blocked at a later tick and switch straight to the secure frames again.
  if (frames_ && encoder_->ScreenDrawn() && input_->CanOpenInputDesktop()) {
    wanted_ = false;
    p_.restartLater("the desktop is back");
    return true;
  }
  return false;
}

void SecureDesk::ReportShown(bool drawing) {
  if (drawing == shownSent_.load()) return;
  shownSent_ = drawing;
  // While the secure frames run the browser does have a picture, so a probe of false is still sent
  // as shown, with an empty reason.
  const bool shown = drawing || frames_;
  Log(drawing ? "the desktop is drawn" : "the desktop is hidden");
  s_.QueueSure(Json{{"type", DeskWire::DesktopType}, {"shown", shown}, {"reason", shown ? std::string() : HiddenReason()}});
}

std::string SecureDesk::HiddenReason() {
  std::string text = Base::Lang::Tr("이 PC의 화면이 잠겨 있거나 로그인 화면이라 보여 줄 수 없습니다.");
  if (service_ && service_->SessionDisconnected())
    text += " " + Base::Lang::Tr("이 PC의 세션이 연결 끊김 상태입니다. 서비스를 설치하면 콘솔로 옮길 수 있습니다.");
  return text;
}

}  // namespace Pylonar::Web
