// The screen tests' rig: a protocol side with nothing to connect to, over an encoder that
// records the calls and delivers the packets a test gives it, beside a recording gateway.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "main/webremote/screens/screen_source.h"
#include "main/webremote/screens/screen_test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;
using Tests::WaitUntil;

// An encoder that records the calls and delivers the packets a test gives it.
struct CountingCoder final : ScreenCoder {
  std::mutex mu;
  int starts = 0, stops = 0, pushes = 0, keyFrames = 0;
  std::vector<int32_t> rates;
  std::vector<std::pair<int32_t, int32_t>> resizes;
  int32_t startKbps = 0, startFps = 0, startWidth = 0, startHeight = 0;
  uint32_t startFlags = 0;
  FrameFn fn = nullptr;
  void* user = nullptr;
  bool fail = false;
  int live = 0;

  Handle Start(int32_t w, int32_t h, int32_t fps, int32_t kbps, uint32_t flags, FrameFn f, void* u,
               std::string* error) override {
    std::lock_guard lock(mu);
    if (fail) {
      *error = "no encoder here";
      return nullptr;
    }
    ++starts;
    startWidth = w, startHeight = h, startFps = fps, startKbps = kbps, startFlags = flags, fn = f, user = u;
    return &live;
  }
  void Stop(Handle) override {
    std::lock_guard lock(mu);
    ++stops;
  }
  void Push(Handle, const uint8_t*, int32_t, int32_t) override {
    std::lock_guard lock(mu);
    ++pushes;
  }
  void SetBitrate(Handle, int32_t kbps) override {
    std::lock_guard lock(mu);
    rates.push_back(kbps);
  }
  void KeyFrame(Handle) override {
    std::lock_guard lock(mu);
    ++keyFrames;
  }
  void Resize(Handle, int32_t w, int32_t h) override {
    std::lock_guard lock(mu);
    resizes.emplace_back(w, h);
  }
  bool Hardware(Handle) override { return false; }
  int Starts() {
    std::lock_guard lock(mu);
    return starts;
  }
  int KeyFrames() {
    std::lock_guard lock(mu);
    return keyFrames;
  }
  void Packet(size_t size, bool key, int64_t stamp = 1000) {
    std::vector<uint8_t> data(size, 0x5A);
    fn(user, data.data(), static_cast<uint32_t>(data.size()), key ? 1 : 0, stamp);
  }
};

// A protocol side that has nothing to connect to.
class BareScreen final : public ScreenSource {
 public:
  using ScreenSource::ScreenSource;
  using ScreenSource::MarkDirty;
  using ScreenSource::SetFrameSize;
  bool IsVnc() const override { return false; }
  void Pointer(const std::string&, const std::string&, double, double) override {}
  void Wheel(int32_t, bool) override {}
  void Key(const std::string&, const std::string&, bool) override {}
  void TypeText(const std::string&) override {}
  void ReleaseKeys() override {}
  void CtrlAltDel() override {}
  void PutClipboard(const std::string&) override {}
  std::atomic<int> copies{0}, stops{0};

 protected:
  std::string Label() const override { return "TEST"; }
  void Run() override {}
  void CopyFrame(uint8_t*, int32_t, int32_t) override { ++copies; }
  void Stop() override { ++stops; }
  void Refit() override {}
};

struct Rig {
  std::shared_ptr<CountingCoder> coder = std::make_shared<CountingCoder>();
  RecordingGateway gateway;
  std::shared_ptr<BareScreen> screen = std::make_shared<BareScreen>(coder);
  explicit Rig(bool relayed, bool grant = false) { screen->Init(gateway.Setup(relayed, grant)); }
  ~Rig() {
    // The screen's threads still use the gateway until they have let go of the screen.
    screen->Dispose();
    std::weak_ptr<BareScreen> weak = screen;
    screen.reset();
    EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }, 10000));
  }
  // A source size, and the encoder that follows it.
  void Size(int32_t w, int32_t h, int starts = 1) {
    screen->SetFrameSize(w, h);
    // A start ends with its stream message, after the encoder is held, resized and asked for a
    // key frame.
    EXPECT_TRUE(gateway.sent.WaitUntil([&] {
      return coder->Starts() >= starts && screen->Encoding() && gateway.Of(ScreenSource::StreamKind).size() >= static_cast<size_t>(starts);
    }));
  }
};

}  // namespace
}  // namespace Pylonar::Web
