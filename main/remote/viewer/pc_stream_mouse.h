// The local mouse read raw (XInput2 raw events on a connection of its own) while the stream
// view has the pointer captured: relative motion is folded and handed on every 4 ms, buttons
// and wheel notches at once, after any motion that came before them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Pylonar::Companion {

class PcStreamMouse {
 public:
  static constexpr int64_t BatchMs = 4;
  static constexpr int32_t Notch = 120;

  // What one raw report holds, as the window thread reads it from the X server.
  struct Report {
    int32_t Dx = 0, Dy = 0;
    bool Absolute = false;  // Dx, Dy are a position in screen pixels
    int Button = 0;         // X button number (1 left, 2 middle, 3 right, 4..7 wheel, 8 and 9 side)
    bool Down = false;
  };

  // `runThreads` false leaves the X connection and the sender to the test, which feeds
  // reports with Handle and flushes with Flush.
  explicit PcStreamMouse(bool runThreads = true);
  ~PcStreamMouse();
  PcStreamMouse(const PcStreamMouse&) = delete;
  PcStreamMouse& operator=(const PcStreamMouse&) = delete;

  // Assigned by the owner right after construction; called on the mouse's threads.
  std::function<bool()> IsActive = [] { return false; };
  std::function<void(int32_t, int32_t)> OnMove;
  std::function<void(const std::string&, bool)> OnButton;
  std::function<void(int32_t, bool)> OnWheel;
  std::function<bool()> SideButtonsOn = [] { return false; };

  void SetCapturing(bool on);
  bool Capturing() const { return capture_.load(); }
  // Whether raw events reach this object (the X server has them selected).
  bool Listening() const { return listening_.load(); }
  void Dispose();

  // One raw report (the window thread's step; tests call it directly).
  void Handle(const Report& r);
  // Hands the pending motion on when there is any.
  void Flush();

  static const char* ButtonName(int xButton);

 private:
  void WindowThread();
  void SenderThread();

  std::atomic<bool> stop_{false}, capture_{false}, listening_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<int32_t> dx_{0}, dy_{0};
  int32_t lastX_ = -1, lastY_ = 0;
  int32_t wheel_ = 0, hwheel_ = 0;
  std::atomic<unsigned long> wakeWindow_{0};
  std::thread window_, sender_;
};

}  // namespace Pylonar::Companion
