// The capture target of a viewer session and its switches. The picture a viewer sees comes
// from one encoder session started on a target: a monitor of this PC, a virtual monitor made
// for the viewer, or frames of the secure desktop (sign-in, lock screen) that only the
// service's helper can read. During the session the target changes: a virtual monitor still
// being made at the start is switched to once ready, a stream without frames falls back to a
// virtual monitor (once), the secure desktop replaces the normal one while shown, and a
// virtual monitor gets a new mode when the viewer's window asks for it (a portrait monitor is
// turned to landscape for a wide followed window, and back). Every change replaces the
// encoder session without ending the viewer's session.
//
// The session's side (starting and stopping encoders, its rate, pointer and key-frame state,
// its link) is `CaptureHost`; virtual monitors and the secure frame source are neighbours
// declared here as the switches use them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/clock.h"

namespace Pylonar::Companion {

// Frames of the secure desktop, read by the service's helper.
class FrameFeed {
 public:
  virtual ~FrameFeed() = default;
  virtual bool IsOpen() = 0;
  // Starts frames on a source that already is open for other work (a virtual monitor's own).
  virtual bool ReadFrames() = 0;
  // Connects and starts frames.
  virtual bool StartFrames() = 0;
  // The frame size, even in both directions.
  virtual std::pair<int32_t, int32_t> FrameSize() = 0;
  // Pushes frames at `fps` until StopFrames.
  virtual void Pump(const std::function<void(const uint8_t* bgra, int32_t width, int32_t height)>& push,
                    int32_t fps) = 0;
  virtual void StopFrames() = 0;
  virtual void Dispose() = 0;
};

// A virtual monitor made for a viewer.
class SwitchMonitor {
 public:
  virtual ~SwitchMonitor() = default;
  // The monitor index an encoder captures it under; negative when it cannot be found.
  virtual int32_t CaptureIndex() = 0;
  virtual std::pair<int32_t, int32_t> Size() = 0;
  // An exact mode, or the nearest mode of that orientation: the error text, none on success.
  virtual std::optional<std::string> ApplyMode(int32_t width, int32_t height) = 0;
  virtual std::optional<std::string> SetOrientation(int32_t width, int32_t height) = 0;
  // Forgets the mode it was given, so that the next switch sets it again.
  virtual void ForgetMode() = 0;
  // Its own open secure source, or none.
  virtual std::shared_ptr<FrameFeed> OwnSource() { return nullptr; }
  // Kept for a later session of the same viewer, then closed when none comes.
  virtual void Park() = 0;
  virtual void Dispose() = 0;
  // Beside other lit displays: a text that names them; none while it is the only one.
  virtual std::optional<std::string> OtherDisplays() { return std::nullopt; }
  // Made the primary display at (0, 0), the others moved along: the error text, none on success.
  virtual std::optional<std::string> MakePrimary() { return std::nullopt; }
  // Whether it lies at that place with that size.
  virtual bool IsAt(int32_t, int32_t, int32_t, int32_t) { return true; }
  // Its mode set again: the error text, none on success (or without a mode).
  virtual std::optional<std::string> ReapplyMode() { return std::nullopt; }
};

// The viewer session around the switches.
class CaptureHost {
 public:
  using Session = void*;
  struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
  };
  virtual ~CaptureHost() = default;

  // Starts an encoder with the session's rate, codec and frame callback.
  virtual Session StartEncoder(int32_t monitor, int32_t width, int32_t height, int32_t fps, uint32_t flags,
                               std::string* error) = 0;
  // Clears the pointer callback and stops it.
  virtual void StopEncoder(Session s) = 0;
  virtual void RegisterPointer(Session s) = 0;
  virtual void KeyFrame(Session s) = 0;
  virtual Rect CaptureRect(Session s) = 0;
  virtual std::pair<int32_t, int32_t> EncodedSize(Session s) = 0;
  virtual void Push(Session s, const uint8_t* bgra, int32_t width, int32_t height) = 0;
  virtual bool ScreenDrawn() = 0;
  virtual bool Drawing(Session s) = 0;
  virtual int32_t ActiveDisplays() = 0;

  // After a new encoder: rate steps and congestion time, the pointer's last report (hidden
  // for secure frames), the key-frame gate.
  virtual void ResetAfterSwitch(bool secure) = 0;
  virtual void SetStartCap(int64_t until) = 0;
  // After a start on a virtual monitor: the diagnostics are due and the frame count starts
  // again.
  virtual void AfterMonitorStart() = 0;
  virtual void CloseLink() = 0;
  // Queues the hidden-pointer message for the viewer.
  virtual void HiddenPointer() = 0;
  virtual int32_t EffectiveFps() = 0;
  virtual uint32_t EncoderFlags() = 0;
  // The start flags for a target (a virtual monitor or not).
  virtual uint32_t StartFlags(bool virtualMonitor) = 0;
  virtual bool GotFrame() = 0;
  virtual bool CanOpenInputDesktop() = 0;
  virtual bool ServiceUsable() = 0;
  // A new secure source whose keep-open condition is that the session has not ended.
  virtual std::shared_ptr<FrameFeed> NewSecureSource() = 0;
  virtual std::shared_ptr<SwitchMonitor> OpenVirtualMonitor() = 0;
  virtual bool FollowerTargetBound() = 0;
  virtual void WakeFollower() = 0;
  // Runs a switch on a background task.
  virtual void RunTask(std::function<void()> task) = 0;
  virtual void Log(const std::string& line) = 0;
};

class CaptureSwitch {
 public:
  using Session = void*;
  static constexpr int64_t FallbackAfterMs = 2500;
  static constexpr int64_t StartCapMs = 3000;
  static constexpr int64_t SecureRetryMs = 10000;
  static constexpr int64_t PumpStopMs = 3000;
  static constexpr int32_t SecureMaxFps = 60;
  static constexpr uint32_t PushedFrames = 0x8, SecureFlagMask = 0xEE0;
  // The virtual monitor's place among other displays.
  static constexpr int32_t PlaceFixesMax = 3;
  static constexpr int64_t PlaceFixMs = 10000, PlaceRecheckMs = 6000, PlaceRetryMs = 30000;

  // `encoder` and `encoderLock` are the session's own.
  CaptureSwitch(CaptureHost& host, std::atomic<Session>& encoder, std::mutex& encoderLock);
  ~CaptureSwitch();

  // The request's sizes and monitor (at the session start).
  void SetRequest(int32_t requestedW, int32_t requestedH, int32_t streamW, int32_t streamH, int32_t monitorIndex);
  // A virtual monitor being opened while the session starts on the physical desktop.
  void SetPending(std::shared_future<std::shared_ptr<SwitchMonitor>> pending);
  // The deferred switch is set up (the session can switch to a virtual monitor).
  void SetVmSwitch(bool on) { vmSwitch_ = on; }
  // A virtual monitor captured from the start.
  void SetMonitor(std::shared_ptr<SwitchMonitor> vm);

  std::shared_ptr<SwitchMonitor> TakeVirtualMonitor();
  void SwitchToVirtualMonitor();
  // Waits (on the clock) until 2.5 s after the session start, then switches once when no
  // frame came.
  void ScheduleNoFrameFallback();
  void CheckSecureDesktop();
  // The virtual monitor's upkeep of one monitor tick while other displays are lit (no switch
  // running, no secure frames): it is made the primary display (at most PlaceFixesMax times,
  // PlaceFixMs apart), and while it does not lie where the capture is, the capture is retargeted
  // to the requested size with its mode set again first; after a retarget it looks again in
  // PlaceRecheckMs, or in PlaceRetryMs when that failed or left it out of place. The session's
  // monitor thread.
  void KeepPlaced();
  using Before = std::function<std::optional<std::string>(SwitchMonitor&)>;
  bool Retarget(int32_t width, int32_t height, int32_t streamW, int32_t streamH, const std::string& reason,
                const std::function<void(const std::string&)>& log, bool exact, Before before = {});
  void OnFollowerSize(int32_t width, int32_t height);
  int32_t RunWithEncoder(const std::function<int32_t(Session)>& fn);
  // At the session's end: the pump and the own source stop, the virtual monitor is parked or
  // closed.
  void End(bool closeMonitor);

  bool SecureFrames() const { return secureFrames_.load(); }
  bool SwitchBusy() const { return switchRunning_.load() > 0; }
  std::shared_ptr<SwitchMonitor> Monitor();
  CaptureHost::Rect Capture();
  std::pair<int32_t, int32_t> StreamSize();
  std::pair<int32_t, int32_t> RequestedSize();

 private:
  // Takes the old encoder out and stops it; false when `start` gave none.
  bool Replace(Session fresh, bool secure, bool readSize);
  Session TakeEncoder();
  bool StartVmSwitchOnce(const char* why);
  void StartPump(const std::shared_ptr<FrameFeed>& feed);
  bool StopPump();
  void RunSwitch(std::function<void()> body);

  CaptureHost& host_;
  std::atomic<Session>& encoder_;
  std::mutex& encoderLock_;
  std::mutex lock_;  // the fields below
  int64_t begun_;
  int32_t requestedW_ = 0, requestedH_ = 0, streamW_ = 0, streamH_ = 0, monitorIndex_ = 0;
  CaptureHost::Rect capture_;
  int32_t encodedW_ = 0, encodedH_ = 0;
  std::shared_ptr<SwitchMonitor> vm_;
  std::optional<std::shared_future<std::shared_ptr<SwitchMonitor>>> pending_;
  std::atomic<bool> vmSwitch_{false}, ended_{false}, secureFrames_{false};
  std::atomic<int32_t> switchStarted_{0}, switchRunning_{0};
  struct Rotated {
    bool set = false;
    int32_t requestedW = 0, requestedH = 0, streamW = 0, streamH = 0;
  } rotated_;
  // Secure frames.
  std::mutex routeLock_;
  std::shared_ptr<FrameFeed> ownSource_, frameSource_;
  bool ownFrameSource_ = false;
  std::thread pump_;
  std::shared_ptr<std::promise<void>> pumpDone_;
  std::shared_future<void> pumpEnded_;
  int64_t secureRetryAt_ = INT64_MIN / 2;
  std::unique_ptr<Sys::Timer> fallback_;
  // The virtual monitor's upkeep (the monitor thread's).
  struct Placing {
    int32_t fixes = 0;
    int64_t nextFixAt = 0, nextCheckAt = 0;
    // The re-placement retarget started last, until looked at: whether it failed.
    std::shared_ptr<std::atomic<bool>> retarget;
  } placing_;
};

}  // namespace Pylonar::Companion
