// The player of the qvp_ exports: decodes a received stream (H.264, HEVC or AV1; VAAPI where
// the machine has it, else software) and presents each picture fitted into an X11 window
// (black bars), through shared-memory images where the server offers them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stream/decoder.h"

struct _XDisplay;
struct _XImage;

namespace Pylonar::Stream {

namespace X11 {
class Connection;
}

// The fitted rectangle of a `pw` x `ph` picture inside a `w` x `h` target, centred.
struct FitRect {
  int x = 0, y = 0, width = 0, height = 0;
};
FitRect FitInto(int pw, int ph, int w, int h);

class Player {
 public:
  static Player* Open(uint64_t window, char* error, int32_t errorLength);
  ~Player();
  static int Can(int codec);

  void SetCodec(int codec) { codec_ = codec > 2 || codec < 0 ? 0 : codec; }
  int Restart(bool hardware);
  int Decode(const uint8_t* data, int32_t length, int64_t timestamp);
  void Flush();
  void Resize(int width, int height);
  int Snapshot(uint8_t* dest, int32_t stride, int32_t width, int32_t height);
  int Info(char* text, int32_t length);
  int Width() const { return shownW_; }
  int Height() const { return shownH_; }
  int32_t Pictures() const { return pictures_; }
  int32_t Presented() const { return presented_; }

 private:
  Player() = default;
  bool MakeTarget(int width, int height);
  void DropTarget();
  bool Take(const uint8_t* nv12, int width, int height, bool onHardware);
  // Draws the picture fitted into a `w` x `h` BGRA image of `stride` bytes a row.
  bool Draw(uint8_t* out, int stride, int w, int h);
  int PresentLocked();
  void SetError(const std::string& e) { error_ = e.substr(0, 255); }

  std::mutex mu_;
  // The player's own connection (errors trapped, a lost server is no exit).
  std::unique_ptr<X11::Connection> conn_;
  _XDisplay* display_ = nullptr;
  uint64_t window_ = 0;
  int depth_ = 0;
  void* visual_ = nullptr;
  unsigned long gc_ = 0;  // the GC, as an integer to keep Xlib out of this header
  bool shm_ = false;
  _XImage* image_ = nullptr;
  void* shmInfo_ = nullptr;
  int targetW_ = 0, targetH_ = 0;

  DecoderCore decoder_;
  bool hardwareAsked_ = false;
  int codec_ = 0;
  int lastPath_ = 0;  // 1 hardware surface, 2 system memory
  std::vector<uint8_t> picture_;  // BGRA of the picture size
  int picW_ = 0, picH_ = 0;
  bool hasPicture_ = false;
  int shownW_ = 0, shownH_ = 0;
  std::vector<uint8_t> scaled_;
  void* sws_ = nullptr;
  bool lost_ = false;  // the display connection was lost (sticky)
  int32_t pictures_ = 0, presented_ = 0;
  std::string error_;
};

}  // namespace Pylonar::Stream
