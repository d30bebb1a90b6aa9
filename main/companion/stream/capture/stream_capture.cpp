/*
 * Connects a viewer session's callbacks to the interface that the capture switch works against.
 * `Make` builds a `Capture`, which owns a `SessionHost` with the session's access struct and a
 * `CaptureSwitch` that drives that host. Encoder starts and stops go back to the session, while
 * frame pushes and size queries go straight to the native layer. Secure-desktop frames arrive
 * through a `SecureFeed`. No virtual display is offered here: the monitor opener and the route
 * both give null.
 */
#include "main/companion/stream/capture/stream_capture.h"

#include <thread>

#include "main/companion/stream/screen_stream_native.h"
#include "main/companion/windows/capture_switch.h"
#include "main/service_link/secure_source.h"

namespace Pylonar::Companion {

namespace {

using N = ScreenStreamNative;

// The secure desktop's frames from the service's helper.
class SecureFeed final : public FrameFeed {
 public:
  explicit SecureFeed(std::function<bool()> alive) : s_(ServiceLink::SecureSource::Create(std::move(alive))) {}
  bool IsOpen() override { return s_->IsOpen(); }
  bool ReadFrames() override { return s_->GrabFrame(); }
  bool StartFrames() override { return s_->StartFrames(); }
  std::pair<int32_t, int32_t> FrameSize() override { return s_->FrameSize(); }
  void Pump(const std::function<void(const uint8_t*, int32_t, int32_t)>& push, int32_t fps) override {
    s_->PumpFrames(push, fps);
  }
  void StopFrames() override { s_->StopFrames(); }
  void Dispose() override { s_->Dispose(); }

 private:
  std::shared_ptr<ServiceLink::SecureSource> s_;
};

// The session's side of the switches.
class SessionHost final : public CaptureHost {
 public:
  explicit SessionHost(SessionCaptureAccess a) : a_(std::move(a)) {}

  Session StartEncoder(int32_t monitor, int32_t width, int32_t height, int32_t fps, uint32_t flags,
                       std::string* error) override {
    return a_.start(monitor, width, height, fps, flags, error);
  }
  void StopEncoder(Session s) override { a_.stop(s); }
  void RegisterPointer(Session s) override { a_.registerPointer(s); }
  void KeyFrame(Session s) override { N::qvs_keyframe(s); }
  Rect CaptureRect(Session s) override {
    // Asking has a side effect: the session's callback also stores the rectangle, which its cursor
    // fractions and input mapping then use.
    const ViewRect r = a_.captureRect(s);
    return {r.left, r.top, r.width, r.height};
  }
  std::pair<int32_t, int32_t> EncodedSize(Session s) override { return {N::qvs_width(s), N::qvs_height(s)}; }
  void Push(Session s, const uint8_t* bgra, int32_t width, int32_t height) override {
    N::qvs_push(s, bgra, width, height);
  }
  bool ScreenDrawn() override { return N::qvs_screen_drawn() != 0; }
  bool Drawing(Session s) override { return N::qvs_drawing(s) != 0; }
  int32_t ActiveDisplays() override { return 0; }
  void ResetAfterSwitch(bool secure) override { a_.resetAfterSwitch(secure); }
  void SetStartCap(int64_t until) override { a_.setStartCap(until); }
  void AfterMonitorStart() override {}
  void CloseLink() override { a_.closeLink(); }
  void HiddenPointer() override { a_.hiddenPointer(); }
  int32_t EffectiveFps() override { return a_.effectiveFps(); }
  uint32_t EncoderFlags() override { return a_.flags(); }
  uint32_t StartFlags(bool) override { return a_.flags(); }
  bool GotFrame() override { return a_.gotFrame(); }
  bool CanOpenInputDesktop() override { return a_.inputDesktop(); }
  bool ServiceUsable() override { return a_.serviceUsable(); }
  // The source gets the session's `alive` callback, so it can notice the session's end even if
  // something still holds it.
  std::shared_ptr<FrameFeed> NewSecureSource() override { return std::make_shared<SecureFeed>(a_.alive); }
  std::shared_ptr<SwitchMonitor> OpenVirtualMonitor() override { return nullptr; }
  bool FollowerTargetBound() override { return false; }
  void WakeFollower() override {}
  // Nothing joins the detached thread, so whatever the task captures has to stay valid without
  // this host.
  void RunTask(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
  void Log(const std::string& line) override { a_.log(line); }

  const SessionCaptureAccess& Access() const { return a_; }

 private:
  SessionCaptureAccess a_;
};

class Capture final : public SessionCapture {
 public:
  // The access struct has been moved into `host_` by now, so the encoder pointer and lock are read
  // back through `Access()`. Both are dereferenced here and must be set before `Make` is called.
  explicit Capture(SessionCaptureAccess a) : host_(std::move(a)), switch_(host_, *host_.Access().encoder, *host_.Access().encoderLock) {
    const auto& x = host_.Access();
    switch_.SetRequest(x.requestedWidth, x.requestedHeight, x.streamWidth, x.streamHeight, x.monitor);
  }
  void CheckSecureDesktop() override { switch_.CheckSecureDesktop(); }
  bool SecureFrames() override { return switch_.SecureFrames(); }
  std::shared_ptr<SecureRoute> Route() override { return nullptr; }
  void End(bool closeDisplay) override { switch_.End(closeDisplay); }

 private:
  // Declared before `switch_`, which keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  SessionHost host_;
  CaptureSwitch switch_;
};

}  // namespace

std::unique_ptr<SessionCapture> StreamCapture::Make(const nlohmann::json& request, SessionCaptureAccess access) {
  (void)request;
  return std::make_unique<Capture>(std::move(access));
}

}  // namespace Pylonar::Companion
