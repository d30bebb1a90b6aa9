// Test support of the stream tests: a viewer's decoder of H.264 access units and the local
// input that records what the viewer's input reaches (and can refuse it, as a locked desktop does).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <cstdlib>

#include "main/base/prefs.h"
#include "main/serve/neighbours/desk_neighbours.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/stream/screen_stream_native.h"
#include "testsupport/av_decoder.h"
#include "testsupport/events.h"

namespace Pylonar::Companion::StreamTests {

// The host side of streams in a test, capturing `display` with the media library at `library`:
// no address look-ups beyond this machine, a fresh stream state, and neighbours for sessions
// that run beside others (the test adds its own and sets them).
inline StreamNeighbours StartHostSide(const std::string& display, const char* library) {
  setenv("DISPLAY", display.c_str(), 1);
  ScreenStreamNative::UseLibraryFile(library);
  Base::Prefs::SetString("udpStunServer1", "");
  Base::Prefs::SetString("udpStunServer2", "");
  LinkStream::ResetForTests();
  StreamNeighbours n;
  n.udpOnLinkPort = false;
  return n;
}

// H.264 access units in, decoded pictures counted.
class Decoder {
 public:
  void Decode(const std::vector<uint8_t>& unit) {
    std::lock_guard<std::mutex> hold(m_);
    ++units_;
    if (!av_.Decode(unit.data(), unit.size())) ++errors_;
  }
  int Units() {
    std::lock_guard<std::mutex> hold(m_);
    return units_;
  }
  int Pictures() {
    std::lock_guard<std::mutex> hold(m_);
    return pictures_;
  }
  int Errors() {
    std::lock_guard<std::mutex> hold(m_);
    return errors_;
  }
  int Width() {
    std::lock_guard<std::mutex> hold(m_);
    return width_;
  }
  bool ok() const { return av_.ok(); }

 private:
  std::mutex m_;
  int units_ = 0, pictures_ = 0, errors_ = 0, width_ = 0;
  Pylonar::Tests::AvDecoder av_{AV_CODEC_ID_H264, [](AVCodecContext* c) { c->thread_count = 1; }, [this](const AVFrame* f) {
                     ++pictures_;
                     width_ = f->width;
                   }};
};

// What the viewer's input reaches on this PC; `called` is raised after each call recorded.
class RecordingInput final : public LocalInput {
 public:
  Pylonar::Tests::EventCount called;
  void Chord(int, bool, bool, bool, bool) override {}
  void SendKey(int vk, bool down) override { Note("key " + std::to_string(vk) + (down ? " down" : " up")); }
  void Type(const std::string& text) override { Note("type " + text); }
  void Open(const std::string&) override {}
  void Mouse(const std::string& action, const std::string& button, int x, int y, int) override {
    Note("mouse " + action + " " + button + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void MouseRaw(int dx, int dy) override { Note("raw " + std::to_string(dx) + "," + std::to_string(dy)); }
  void Button(const std::string& button, bool down) override { Note("button " + button + (down ? " down" : " up")); }
  void Wheel(int notches, bool) override { Note("wheel " + std::to_string(notches)); }
  void LockWorkStation() override {}
  std::string ForegroundName() override { return {}; }
  // False: the desktop takes no input of this program (it is locked).
  std::atomic<bool> inputDesktop{true};
  bool CanOpenInputDesktop() override { return inputDesktop.load(); }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(m_);
    return calls_;
  }

 private:
  void Note(std::string s) {
    {
      std::lock_guard<std::mutex> hold(m_);
      calls_.push_back(std::move(s));
    }
    called.Add();
  }
  std::mutex m_;
  std::vector<std::string> calls_;
};

}  // namespace Pylonar::Companion::StreamTests
