#include "main/serve/windows/capture_switch.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace Pylonar::Companion {

namespace {

std::string Size(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

CaptureSwitch::CaptureSwitch(CaptureHost& host, std::atomic<Session>& encoder, std::mutex& encoderLock)
    : host_(host), encoder_(encoder), encoderLock_(encoderLock), begun_(Sys::TickMs()) {}

CaptureSwitch::~CaptureSwitch() {
  fallback_.reset();
  StopPump();
  if (pump_.joinable()) pump_.detach();
}

void CaptureSwitch::SetRequest(int32_t requestedW, int32_t requestedH, int32_t streamW, int32_t streamH,
                               int32_t monitorIndex) {
  std::lock_guard<std::mutex> hold(lock_);
  requestedW_ = requestedW;
  requestedH_ = requestedH;
  streamW_ = streamW;
  streamH_ = streamH;
  monitorIndex_ = monitorIndex;
}

void CaptureSwitch::SetPending(std::shared_future<std::shared_ptr<SwitchMonitor>> pending) {
  std::lock_guard<std::mutex> hold(lock_);
  pending_ = std::move(pending);
}

void CaptureSwitch::SetMonitor(std::shared_ptr<SwitchMonitor> vm) {
  std::lock_guard<std::mutex> hold(lock_);
  vm_ = std::move(vm);
}

std::shared_ptr<SwitchMonitor> CaptureSwitch::Monitor() {
  std::lock_guard<std::mutex> hold(lock_);
  return vm_;
}

CaptureHost::Rect CaptureSwitch::Capture() {
  std::lock_guard<std::mutex> hold(lock_);
  return capture_;
}

std::pair<int32_t, int32_t> CaptureSwitch::StreamSize() {
  std::lock_guard<std::mutex> hold(lock_);
  return {streamW_, streamH_};
}

std::pair<int32_t, int32_t> CaptureSwitch::RequestedSize() {
  std::lock_guard<std::mutex> hold(lock_);
  return {requestedW_, requestedH_};
}

int32_t CaptureSwitch::RunWithEncoder(const std::function<int32_t(Session)>& fn) {
  std::lock_guard<std::mutex> hold(encoderLock_);
  Session s = encoder_.load();
  return s == nullptr ? -1 : fn(s);
}

CaptureSwitch::Session CaptureSwitch::TakeEncoder() {
  Session old;
  {
    std::lock_guard<std::mutex> hold(encoderLock_);
    old = encoder_.exchange(nullptr);
  }
  // Stopped outside the lock: the intake on the old encoder's thread finishes first.
  if (old != nullptr) host_.StopEncoder(old);
  return old;
}

bool CaptureSwitch::Replace(Session fresh, bool secure, bool readSize) {
  if (fresh == nullptr) return false;
  const auto rect = host_.CaptureRect(fresh);
  {
    std::lock_guard<std::mutex> hold(lock_);
    capture_ = rect;
    if (readSize) std::tie(encodedW_, encodedH_) = host_.EncodedSize(fresh);
  }
  host_.ResetAfterSwitch(secure);
  if (!secure) host_.RegisterPointer(fresh);
  {
    std::lock_guard<std::mutex> hold(encoderLock_);
    encoder_ = fresh;
  }
  host_.WakeFollower();
  host_.KeyFrame(fresh);
  host_.Log("capture now " + Size(rect.width, rect.height) + " at " + std::to_string(rect.x) + "," +
            std::to_string(rect.y));
  return true;
}

void CaptureSwitch::RunSwitch(std::function<void()> body) {
  ++switchRunning_;
  host_.RunTask([this, body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      host_.Log(std::string("switch failed: ") + e.what());
    }
    --switchRunning_;
  });
}

std::shared_ptr<SwitchMonitor> CaptureSwitch::TakeVirtualMonitor() {
  std::optional<std::shared_future<std::shared_ptr<SwitchMonitor>>> pending;
  {
    std::lock_guard<std::mutex> hold(lock_);
    pending.swap(pending_);
  }
  if (pending) {
    try {
      return pending->get();
    } catch (const std::exception& e) {
      host_.Log(std::string("the virtual monitor failed: ") + e.what());
      return nullptr;
    }
  }
  return host_.OpenVirtualMonitor();
}

void CaptureSwitch::SwitchToVirtualMonitor() {
  auto vm = TakeVirtualMonitor();
  if (!vm) {
    host_.Log("no virtual monitor to switch to");
    RunWithEncoder([&](Session s) {
      host_.KeyFrame(s);
      return 0;
    });
    ScheduleNoFrameFallback();
    return;
  }
  if (ended_) {
    vm->Park();
    return;
  }
  TakeEncoder();
  host_.SetStartCap(Sys::TickMs() + StartCapMs);
  int32_t w, h;
  {
    std::lock_guard<std::mutex> hold(lock_);
    w = streamW_;
    h = streamH_;
  }
  const int32_t index = vm->CaptureIndex();
  std::string error;
  Session s = nullptr;
  if (index >= 0)
    s = host_.StartEncoder(index, w, h, host_.EffectiveFps(), host_.StartFlags(true), &error);
  else
    error = "the virtual monitor is not among the monitors";
  if (s != nullptr) {
    Replace(s, false, true);
    {
      std::lock_guard<std::mutex> hold(lock_);
      vm_ = vm;
    }
  } else {
    host_.Log("start on the virtual monitor failed: " + error);
    vm->Dispose();
    error.clear();
    s = host_.StartEncoder(0, w, h, host_.EffectiveFps(), host_.StartFlags(false), &error);
    if (s == nullptr) {
      host_.Log("start on monitor 1 failed too: " + error);
      host_.CloseLink();
      return;
    }
    Replace(s, false, true);
  }
  host_.AfterMonitorStart();
  std::pair<int32_t, int32_t> encoded;
  {
    std::lock_guard<std::mutex> hold(lock_);
    encoded = {encodedW_, encodedH_};
  }
  host_.Log("streaming " + Size(encoded.first, encoded.second) + "; " + std::to_string(host_.ActiveDisplays()) +
            " virtual displays");
}

bool CaptureSwitch::StartVmSwitchOnce(const char* why) {
  if (!vmSwitch_) return false;
  int32_t zero = 0;
  if (!switchStarted_.compare_exchange_strong(zero, 1)) return false;
  host_.Log(why);
  RunSwitch([this] { SwitchToVirtualMonitor(); });
  return true;
}

void CaptureSwitch::ScheduleNoFrameFallback() {
  const int64_t wait = std::max<int64_t>(0, FallbackAfterMs - (Sys::TickMs() - begun_));
  auto check = [this] {
    if (host_.GotFrame() || ended_ || Monitor()) return;
    const std::string why = "no frame after " + std::to_string(Sys::TickMs() - begun_) + " ms";
    StartVmSwitchOnce(why.c_str());
  };
  fallback_ = Sys::GetClock().Schedule(wait, 0, check);
}

void CaptureSwitch::StartPump(const std::shared_ptr<FrameFeed>& feed) {
  if (pump_.joinable()) pump_.detach();
  auto done = std::make_shared<std::promise<void>>();
  pumpEnded_ = done->get_future().share();
  const int32_t fps = std::min(host_.EffectiveFps(), SecureMaxFps);
  pump_ = std::thread([this, feed, done, fps] {
    pthread_setname_np(pthread_self(), "secure-frames");
    try {
      feed->Pump(
          [this](const uint8_t* bgra, int32_t w, int32_t h) {
            std::lock_guard<std::mutex> hold(encoderLock_);
            if (Session s = encoder_.load()) host_.Push(s, bgra, w, h);
          },
          fps);
    } catch (const std::exception& e) {
      host_.Log(std::string("secure frames ended: ") + e.what());
    }
    done->set_value();
  });
}

// Stops the pump and waits a while for it; true when none runs any more.
bool CaptureSwitch::StopPump() {
  std::shared_ptr<FrameFeed> feed;
  {
    std::lock_guard<std::mutex> hold(routeLock_);
    feed = frameSource_;
  }
  if (feed) feed->StopFrames();
  if (!pump_.joinable()) return true;
  if (pumpEnded_.valid() && pumpEnded_.wait_for(std::chrono::milliseconds(PumpStopMs)) == std::future_status::ready) {
    pump_.join();
    return true;
  }
  host_.Log("the secure frame pump did not stop in time");
  pump_.detach();
  return false;
}

void CaptureSwitch::CheckSecureDesktop() {
  Session current;
  {
    std::lock_guard<std::mutex> hold(encoderLock_);
    current = encoder_.load();
  }
  if (current == nullptr || ended_) return;
  const auto vm = Monitor();
  int32_t monitor;
  {
    std::lock_guard<std::mutex> hold(lock_);
    monitor = monitorIndex_;
  }
  if (secureFrames_) {
    if (!host_.ScreenDrawn() || !host_.CanOpenInputDesktop()) return;
    StopPump();
    const int32_t index = vm ? vm->CaptureIndex() : monitor;
    auto [w, h] = StreamSize();
    std::string error;
    Session s = index >= 0 ? host_.StartEncoder(index, w, h, host_.EffectiveFps(), host_.StartFlags(vm != nullptr), &error)
                           : nullptr;
    if (s != nullptr) {
      TakeEncoder();
      Replace(s, false, false);
      secureFrames_ = false;
      {
        std::lock_guard<std::mutex> hold(routeLock_);
        frameSource_ = nullptr;
        ownFrameSource_ = false;
      }
      host_.Log("back on the desktop");
      if (!vm) StartVmSwitchOnce("switching to a virtual monitor after the secure desktop");
    } else {
      host_.Log("back to the desktop failed: " + error);
      std::shared_ptr<FrameFeed> feed;
      {
        std::lock_guard<std::mutex> hold(routeLock_);
        feed = frameSource_;
      }
      if (feed && !pump_.joinable()) StartPump(feed);
    }
    return;
  }
  if (!host_.ServiceUsable()) return;
  if (host_.Drawing(current) && host_.CanOpenInputDesktop()) return;
  const int64_t now = Sys::TickMs();
  if (now - secureRetryAt_ < SecureRetryMs) return;
  host_.Log("the desktop is not drawn: secure frames");
  std::shared_ptr<FrameFeed> source;
  bool own = false;
  {
    std::lock_guard<std::mutex> hold(routeLock_);
    auto vmSource = vm ? vm->OwnSource() : nullptr;
    if (vmSource && vmSource->IsOpen() && vmSource->ReadFrames()) {
      source = vmSource;
    } else {
      if (ownSource_) ownSource_->Dispose();
      ownSource_ = nullptr;
      auto fresh = host_.NewSecureSource();
      if (fresh && fresh->StartFrames()) {
        ownSource_ = fresh;
        source = fresh;
        own = true;
      } else if (fresh) {
        fresh->Dispose();
      }
    }
  }
  if (!source) {
    secureRetryAt_ = now;
    host_.Log("no secure frames");
    return;
  }
  auto [w, h] = source->FrameSize();
  w &= ~1;
  h &= ~1;
  const int32_t fps = std::min(host_.EffectiveFps(), SecureMaxFps);
  const uint32_t flags = (host_.EncoderFlags() & SecureFlagMask) | PushedFrames;
  std::string error;
  Session s = host_.StartEncoder(0, w, h, fps, flags, &error);
  if (s == nullptr) {
    secureRetryAt_ = now;
    host_.Log("secure frames at " + Size(w, h) + " failed: " + error);
    if (!own) source->StopFrames();
    return;
  }
  TakeEncoder();
  Replace(s, true, false);
  {
    std::lock_guard<std::mutex> hold(routeLock_);
    frameSource_ = source;
    ownFrameSource_ = own;
  }
  secureFrames_ = true;
  host_.HiddenPointer();
  StartPump(source);
  host_.KeyFrame(s);
  host_.Log("secure frames " + Size(w, h) + " at " + std::to_string(fps) + " fps");
}

void CaptureSwitch::KeepPlaced() {
  const auto vm = Monitor();
  if (!vm || ended_ || SwitchBusy() || secureFrames_) return;
  const int64_t now = Sys::TickMs();
  if (auto done = std::exchange(placing_.retarget, nullptr)) {
    const auto c = Capture();
    const bool placed = !done->load() && vm->IsAt(c.x, c.y, c.width, c.height);
    placing_.nextCheckAt = now + (placed ? PlaceRecheckMs : PlaceRetryMs);
    return;
  }
  auto others = vm->OtherDisplays();
  if (!others) return;
  if (placing_.fixes < PlaceFixesMax && now >= placing_.nextFixAt) {
    ++placing_.fixes;
    placing_.nextFixAt = now + PlaceFixMs;
    const auto error = vm->MakePrimary();
    host_.Log("virtual monitor made the primary display (" + *others + "): " + error.value_or("done"));
    if (!error) placing_.nextCheckAt = 0;
  }
  if (now < placing_.nextCheckAt) return;
  const auto c = Capture();
  if (vm->IsAt(c.x, c.y, c.width, c.height)) return;
  host_.Log("the virtual monitor is not where the capture is: " + Size(c.width, c.height) + " at " +
            std::to_string(c.x) + "," + std::to_string(c.y));
  const auto [width, height] = RequestedSize();
  const auto [streamW, streamH] = StreamSize();
  auto failed = std::make_shared<std::atomic<bool>>(false);
  const bool started = Retarget(
      width, height, streamW, streamH, "re-placement", [this](const std::string& line) { host_.Log(line); }, true,
      [failed](SwitchMonitor& m) {
        auto error = m.ReapplyMode();
        if (error) *failed = true;
        return error;
      });
  if (started)
    placing_.retarget = std::move(failed);
  else
    placing_.nextCheckAt = now + PlaceRetryMs;
}

bool CaptureSwitch::Retarget(int32_t width, int32_t height, int32_t streamW, int32_t streamH,
                             const std::string& reason, const std::function<void(const std::string&)>& log, bool exact,
                             Before before) {
  const auto vm = Monitor();
  const char* refused = nullptr;
  if (!vm)
    refused = "no virtual monitor";
  else if (SwitchBusy())
    refused = "another switch is running";
  else if (secureFrames_)
    refused = "secure frames";
  else if (width <= 0 || height <= 0 || streamW <= 0 || streamH <= 0)
    refused = "a size is not positive";
  if (refused) {
    log(std::string("retarget refused (") + reason + "): " + refused);
    return false;
  }
  RunSwitch([=, this] {
    const int64_t t0 = Sys::TickMs();
    std::optional<std::string> failure = before ? before(*vm) : exact ? vm->ApplyMode(width, height)
                                                                      : vm->SetOrientation(width, height);
    if (failure) {
      log(*failure);
      return;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      requestedW_ = width;
      requestedH_ = height;
      streamW_ = streamW;
      streamH_ = streamH;
    }
    if (ended_) return;
    TakeEncoder();
    host_.SetStartCap(Sys::TickMs() + StartCapMs);
    std::string error;
    const int32_t index = vm->CaptureIndex();
    Session s = index >= 0 ? host_.StartEncoder(index, streamW, streamH, host_.EffectiveFps(), host_.StartFlags(true), &error)
                           : nullptr;
    if (s != nullptr) {
      Replace(s, false, true);
      const auto c = Capture();
      log(reason + " after " + std::to_string(Sys::TickMs() - t0) + " ms: " + Size(streamW, streamH) + ", capture " +
          Size(c.width, c.height));
      return;
    }
    vm->ForgetMode();
    log(reason + ": " + (error.empty() ? std::string("the virtual monitor is not among the monitors") : error));
    // Without an encoder the viewer would look at a still picture for good: the first
    // monitor streams instead, and when that fails too the session ends.
    error.clear();
    s = host_.StartEncoder(0, streamW, streamH, host_.EffectiveFps(), host_.StartFlags(false), &error);
    if (s != nullptr) {
      Replace(s, false, true);
      log("streaming monitor 1 instead");
    } else {
      log("monitor 1 failed too: " + error);
      host_.CloseLink();
    }
  });
  return true;
}

void CaptureSwitch::OnFollowerSize(int32_t width, int32_t height) {
  auto shared = [this](const std::string& line) { host_.Log(line); };
  if (width > 0) {
    const auto vm = Monitor();
    if (!vm || host_.FollowerTargetBound()) return;
    const auto [w, h] = vm->Size();
    if (w >= h || height >= width || (w >= width && h >= height)) return;
    Rotated before;
    {
      std::lock_guard<std::mutex> hold(lock_);
      before = {true, requestedW_, requestedH_, streamW_, streamH_};
    }
    host_.Log("a wide window of " + Size(width, height) + " on a portrait monitor of " + Size(w, h));
    if (Retarget(std::max(before.requestedW, before.requestedH), std::min(before.requestedW, before.requestedH),
                 std::max(before.streamW, before.streamH), std::min(before.streamW, before.streamH), "landscape",
                 shared, false)) {
      std::lock_guard<std::mutex> hold(lock_);
      rotated_ = before;
    }
    return;
  }
  Rotated back;
  {
    std::lock_guard<std::mutex> hold(lock_);
    back = rotated_;
  }
  if (!back.set) return;
  if (Retarget(back.requestedW, back.requestedH, back.streamW, back.streamH, "portrait again", shared, false)) {
    std::lock_guard<std::mutex> hold(lock_);
    rotated_ = {};
  }
}

void CaptureSwitch::End(bool closeMonitor) {
  ended_ = true;
  fallback_.reset();
  {
    std::lock_guard<std::mutex> hold(routeLock_);
    if (ownSource_) ownSource_->Dispose();
  }
  StopPump();
  std::shared_ptr<SwitchMonitor> vm, pending;
  std::optional<std::shared_future<std::shared_ptr<SwitchMonitor>>> p;
  {
    std::lock_guard<std::mutex> hold(lock_);
    vm = std::exchange(vm_, nullptr);
    p.swap(pending_);
  }
  if (vm) {
    if (closeMonitor)
      vm->Dispose();
    else
      vm->Park();
  }
  if (p) {
    try {
      if (auto left = p->get()) left->Dispose();
    } catch (const std::exception&) {
    }
  }
}

}  // namespace Pylonar::Companion
