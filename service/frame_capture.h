// Frames of the session's screen for request F: the whole picture of the session's X
// display with the mouse cursor drawn in, uncompressed.
//
// Reply: int32 width, int32 height (little-endian), then width x height pixels of 4 bytes,
// rows top to bottom without padding, bytes blue, green, red and a fourth byte without
// meaning. A failure gives exactly 8 zero bytes.
//
// The picture comes through a shared-memory image (MIT-SHM) when the X server can attach the
// segment; any failure of that path backs off (5 s, 10 s, ... at most 60 s) and the frame is
// read with a plain image request meanwhile. A change of the screen size drops the shared
// image at once, without back-off, and the next frame makes one of the new size. A helper
// started by hand with PYLONAR_HELPER_TEST set answers a synthetic 1280 x 720 test picture
// when it cannot capture; a privileged helper never does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/helper_supervise.h"

namespace Pylonar::Service {

inline constexpr int64_t FrameBackOffStepMs = 5000;
inline constexpr int FrameBackOffMaxSteps = 12;
inline constexpr int32_t TestFrameWidth = 1280, TestFrameHeight = 720;

// The reply of F for a picture of `w` x `h` BGRx pixels (`pixels` holds w*h*4 bytes).
std::string FrameReply(int32_t w, int32_t h, const uint8_t* pixels);

// The test picture after the counter moved on to `counter`: pixel (row i, column j) has the
// bytes counter + j, counter + i, i + j and 255, each modulo 256.
std::string TestFrameReply(uint8_t counter);

// Draws a cursor image (ARGB words with premultiplied alpha, as the X server gives them) of
// `cw` x `ch` into a BGRx picture with its top left corner at (x, y); what lies outside the
// picture is cut off.
void DrawCursor(uint8_t* pixels, int32_t w, int32_t h, const uint32_t* argb, int32_t cw, int32_t ch, int32_t x,
                int32_t y);

class FrameCapture {
 public:
  // `display` empty takes $DISPLAY. `privileged` switches the test picture off.
  FrameCapture(std::string display, bool privileged, LogFn log);
  ~FrameCapture();
  FrameCapture(const FrameCapture&) = delete;
  FrameCapture& operator=(const FrameCapture&) = delete;

  // One whole reply of F. Calls are serialised here (the socket's frame lock does too).
  std::string SendFrame();

  // For tests: how many times the shared image failed in a row, and until when it waits.
  int FailureCount() const { return failures_; }
  int64_t RetryAfter() const { return retryAfter_; }

 private:
  struct X;
  bool OpenDisplay();
  void CloseDisplay();
  bool SharedFrame(int32_t w, int32_t h, std::vector<uint8_t>& out);
  bool StartShared(int32_t w, int32_t h);
  void StopShared();
  void BackOff(const char* word, uint32_t status);
  bool PlainFrame(int32_t w, int32_t h, std::vector<uint8_t>& out);
  void AddCursor(std::vector<uint8_t>& pixels, int32_t w, int32_t h);

  std::mutex mu_;
  std::string displayName_;
  bool privileged_;
  LogFn log_;
  std::unique_ptr<X> x_;
  int64_t retryAfter_ = 0;
  int failures_ = 0;
  bool onLogged_ = false;
  uint8_t testCounter_ = 0;
};

}  // namespace Pylonar::Service
