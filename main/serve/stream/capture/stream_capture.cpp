#include "main/serve/stream/capture/stream_capture.h"

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "main/serve/displays/pc_displays.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/service_link/secure_source.h"

namespace Pylonar::Companion {

namespace {

using N = ScreenStreamNative;
using Displays::VirtualMonitor;

// The secure desktop's frames from the service's helper.
class SecureFeed final : public FrameFeed {
 public:
  explicit SecureFeed(std::function<bool()> alive) : s_(ServiceLink::SecureSource::Create(std::move(alive))) {}
  // Over a source that is already open for other work.
  explicit SecureFeed(std::shared_ptr<ServiceLink::SecureSource> s) : s_(std::move(s)) {}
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

// A virtual display of this PC as the switches use it.
class DisplayMonitor final : public SwitchMonitor {
 public:
  explicit DisplayMonitor(std::shared_ptr<VirtualMonitor> vm) : vm_(std::move(vm)) {}
  // The service source the display was made over, while it is open.
  std::shared_ptr<ServiceLink::SecureSource> Secure() {
    auto link = vm_->OpenSource();
    auto s = link ? link->Secure() : nullptr;
    return s && s->IsOpen() ? s : nullptr;
  }
  std::shared_ptr<FrameFeed> OwnSource() override {
    auto s = Secure();
    return s ? std::make_shared<SecureFeed>(std::move(s)) : nullptr;
  }
  int32_t CaptureIndex() override { return vm_->CaptureIndex(); }
  std::pair<int32_t, int32_t> Size() override { return vm_->Size(); }
  std::optional<std::string> ApplyMode(int32_t width, int32_t height) override {
    std::string error;
    if (vm_->ApplyMode(width, height, error)) return std::nullopt;
    return error;
  }
  std::optional<std::string> SetOrientation(int32_t width, int32_t height) override {
    std::string error;
    if (vm_->SetOrientation(width, height, error)) return std::nullopt;
    return error;
  }
  void ForgetMode() override { vm_->ForgetMode(); }
  void Park() override { vm_->Watch(); }
  void Dispose() override { vm_->Dispose(); }
  std::optional<std::string> OtherDisplays() override { return vm_->OtherDisplaysText(); }
  std::optional<std::string> MakePrimary() override { return vm_->MakePrimary(); }
  bool IsAt(int32_t x, int32_t y, int32_t width, int32_t height) override { return vm_->IsAt(x, y, width, height); }
  std::optional<std::string> ReapplyMode() override { return vm_->ReapplyMode(); }

 private:
  std::shared_ptr<VirtualMonitor> vm_;
};

std::shared_ptr<SwitchMonitor> Wrap(std::shared_ptr<VirtualMonitor> vm) {
  return vm ? std::make_shared<DisplayMonitor>(std::move(vm)) : nullptr;
}

// The session's side of the switches.
class SessionHost final : public CaptureHost {
 public:
  SessionHost(SessionCaptureAccess a, StreamDisplays d) : a_(std::move(a)), d_(std::move(d)) {}
  ~SessionHost() override { JoinTasks(); }

  Session StartEncoder(int32_t monitor, int32_t width, int32_t height, int32_t fps, uint32_t flags,
                       std::string* error) override {
    return a_.start(monitor, width, height, fps, flags, error);
  }
  void StopEncoder(Session s) override { a_.stop(s); }
  void RegisterPointer(Session s) override { a_.registerPointer(s); }
  void KeyFrame(Session s) override { N::qvs_keyframe(s); }
  Rect CaptureRect(Session s) override {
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
  std::shared_ptr<FrameFeed> NewSecureSource() override { return std::make_shared<SecureFeed>(a_.alive); }
  std::shared_ptr<SwitchMonitor> OpenVirtualMonitor() override {
    return d_.open ? d_.open(Wish()) : nullptr;
  }
  bool FollowerTargetBound() override { return false; }
  void WakeFollower() override {}
  // Switches run on threads of their own, which the session's end waits for.
  void RunTask(std::function<void()> task) override {
    std::lock_guard<std::mutex> hold(tasksLock_);
    tasks_.emplace_back(std::move(task));
  }
  void Log(const std::string& line) override { a_.log(line); }
  void JoinTasks() {
    std::vector<std::thread> tasks;
    {
      std::lock_guard<std::mutex> hold(tasksLock_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks)
      if (t.joinable()) t.join();
  }

  const SessionCaptureAccess& Access() const { return a_; }
  DisplayWish Wish() const {
    return {a_.requestedWidth, a_.requestedHeight, a_.viewerWidth, a_.viewerHeight, a_.density, a_.refresh, a_.alive};
  }
  const StreamDisplays& Displays() const { return d_; }

 private:
  SessionCaptureAccess a_;
  StreamDisplays d_;
  std::mutex tasksLock_;
  std::vector<std::thread> tasks_;
};

class Capture final : public SessionCapture {
 public:
  Capture(SessionCaptureAccess a, StreamDisplays d)
      : host_(std::move(a), std::move(d)), switch_(host_, *host_.Access().encoder, *host_.Access().encoderLock) {
    const auto& x = host_.Access();
    switch_.SetRequest(x.requestedWidth, x.requestedHeight, x.streamWidth, x.streamHeight, x.monitor);
    // The viewer's screen (else the display it asked for) becomes one of the displays' modes.
    if (const auto& offer = host_.Displays().offerSize) {
      if (x.viewerWidth > 0)
        offer(x.viewerWidth, x.viewerHeight);
      else
        offer(x.requestedWidth, x.requestedHeight);
    }
  }
  ~Capture() override { End(true); }

  // A display kept for this viewer is taken at once; a new one is made in the background
  // while the stream starts on the physical screen, and switched to once it is there.
  std::optional<int32_t> OpenDisplay() override {
    const auto& x = host_.Access();
    const auto& d = host_.Displays();
    if (x.requestedWidth <= 0 || x.requestedHeight <= 0 || !d.wanted || !d.wanted()) return std::nullopt;
    if (auto vm = d.reuse ? d.reuse(host_.Wish()) : nullptr) {
      const int32_t index = vm->CaptureIndex();
      if (index >= 0) {
        switch_.SetMonitor(vm);
        switch_.SetRequest(x.requestedWidth, x.requestedHeight, x.streamWidth, x.streamHeight, index);
        return index;
      }
      x.log("the kept virtual display is not among the monitors");
      vm->Dispose();
    }
    if (!d.open) return std::nullopt;
    if (x.internalOnly) {
      // Nothing on the screen to show meanwhile: the stream starts on the display or not at all.
      auto vm = host_.OpenVirtualMonitor();
      const int32_t index = vm ? vm->CaptureIndex() : -1;
      if (index >= 0) {
        switch_.SetMonitor(vm);
        switch_.SetRequest(x.requestedWidth, x.requestedHeight, x.streamWidth, x.streamHeight, index);
        return index;
      }
      if (vm) vm->Dispose();
      x.log("no virtual display could be made");
      return std::nullopt;
    }
    auto made = std::make_shared<std::promise<std::shared_ptr<SwitchMonitor>>>();
    switch_.SetPending(made->get_future().share());
    switch_.SetVmSwitch(true);
    host_.RunTask([&host = host_, made] {
      try {
        made->set_value(host.OpenVirtualMonitor());
      } catch (...) {
        made->set_exception(std::current_exception());
      }
    });
    pending_ = true;
    x.log("a virtual display is being made");
    return std::nullopt;
  }
  void Started() override {
    if (pending_) {
      host_.RunTask([this] { switch_.SwitchToVirtualMonitor(); });
    } else if (!switch_.Monitor() && host_.Displays().wanted && host_.Displays().wanted()) {
      // A stream without pictures falls back to a virtual display (once).
      switch_.SetVmSwitch(true);
      switch_.ScheduleNoFrameFallback();
    }
  }
  bool VirtualDisplay() override { return pending_ || switch_.Monitor() != nullptr; }
  // The secure desktop first, then the virtual display's place beside other displays.
  void CheckSecureDesktop() override {
    switch_.CheckSecureDesktop();
    switch_.KeepPlaced();
  }
  bool SecureFrames() override { return switch_.SecureFrames(); }
  std::shared_ptr<SecureRoute> Route() override {
    const auto& d = host_.Displays();
    auto vm = switch_.Monitor();
    return vm && d.route ? d.route(*vm) : nullptr;
  }
  bool Resize(int32_t width, int32_t height, int32_t displayWidth, int32_t displayHeight) override {
    const auto& log = host_.Access().log;
    return switch_.Retarget(displayWidth, displayHeight, width, height, "the viewer's size", log, true);
  }
  void FollowerSize(int32_t width, int32_t height) override { switch_.OnFollowerSize(width, height); }
  void End(bool closeDisplay) override {
    if (ended_.exchange(true)) return;
    switch_.End(closeDisplay);
    // A switch still running finishes first; a display it put in place after the switches
    // ended is closed or kept here (one it got only after the end it parks itself).
    host_.JoinTasks();
    if (auto vm = switch_.Monitor()) {
      if (closeDisplay)
        vm->Dispose();
      else
        vm->Park();
    }
  }

 private:
  SessionHost host_;
  CaptureSwitch switch_;
  bool pending_ = false;
  std::atomic<bool> ended_{false};
};

}  // namespace

StreamDisplays StreamDisplays::System(std::shared_ptr<Displays::PcDisplays> displays) {
  StreamDisplays d;
  d.wanted = [displays] { return displays->IsAvailable() && displays->IsWanted(); };
  d.reuse = [displays](const DisplayWish& w) {
    return Wrap(displays->Start(w.width, w.height, w.hz, w.density, w.keep, false));
  };
  d.open = [displays](const DisplayWish& w) {
    const int32_t vw = w.viewerWidth > 0 ? w.viewerWidth : w.width, vh = w.viewerWidth > 0 ? w.viewerHeight : w.height;
    return Wrap(displays->OpenFor(w.width, w.height, vw, vh, w.hz, w.keep, w.density, false));
  };
  d.offerSize = [](int32_t w, int32_t h) { VirtualMonitor::RememberViewerSize(w, h); };
  d.route = [](SwitchMonitor& display) -> std::shared_ptr<SecureRoute> {
    auto* own = dynamic_cast<DisplayMonitor*>(&display);
    auto s = own ? own->Secure() : nullptr;
    return s ? MakeBorrowedRoute(std::move(s)) : nullptr;
  };
  return d;
}

std::function<std::unique_ptr<SessionCapture>(const nlohmann::json&, SessionCaptureAccess)> StreamCapture::With(
    StreamDisplays displays) {
  return [displays](const nlohmann::json&, SessionCaptureAccess access) -> std::unique_ptr<SessionCapture> {
    return std::make_unique<Capture>(std::move(access), displays);
  };
}

}  // namespace Pylonar::Companion
