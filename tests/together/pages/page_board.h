// The PC's screen in the browser page tests: a window of the test's own over the whole of a
// private X screen that shows a picture with detail in it and records what arrives at it, the
// way a program there would see it (button presses with their place, the keys' names and the
// text the keys make). Kept apart from the tests because of the X headers' macros.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Pylonar::Tests {

class PageBoard {
 public:
  struct Press {
    int button = 0, x = 0, y = 0;
  };
  PageBoard() = default;
  ~PageBoard();
  PageBoard(const PageBoard&) = delete;
  PageBoard& operator=(const PageBoard&) = delete;

  // Opens the window on `display` (`width` x `height`, the screen's size) with the focus.
  bool Open(const std::string& display, int width, int height, std::string* why);
  // What arrived since the start: presses, key names (X keysym names) and the text.
  std::vector<Press> Presses() const;
  std::vector<std::string> Keys() const;
  std::string Typed() const;
  // Paints a rectangle of one colour over the picture, so that the screen changes.
  void Mark(int x, int y, int width, int height, uint32_t rgb);
  // The screen's pixels as RGB, row by row; empty when it cannot be read.
  std::vector<uint8_t> Grab() const;
  int Width() const { return width_; }
  int Height() const { return height_; }

 private:
  void Run();
  std::string display_;
  int width_ = 0, height_ = 0;
  void* x_ = nullptr;  // Display*
  unsigned long window_ = 0;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Press> presses_;
  std::vector<std::string> keys_;
  std::string typed_;
};

// The peak signal-to-noise ratio of two RGB pictures of the same size, in dB (99 when equal).
double PictureDb(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace Pylonar::Tests
