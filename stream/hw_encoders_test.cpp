// The hardware slots on a machine without (or with) an encoding device: each open either gives
// an encoder or a reason of its own form, and the session then goes on to the software encoder.
#include "stream/hw_encoders.h"

#include <gtest/gtest.h>

#include <cctype>

#include "stream/stream_session.h"
#include "stream/stream_test_util.h"

namespace Pylonar::Stream {
namespace {

// "<vendor> <step> (<status>)": the form of every open failure.
bool IsReason(const std::string& text, const std::string& vendor) {
  if (text.rfind(vendor + " ", 0) != 0 || text.size() < vendor.size() + 5 || text.back() != ')') return false;
  size_t open = text.rfind(" (");
  if (open == std::string::npos || open <= vendor.size()) return false;
  std::string num = text.substr(open + 2, text.size() - open - 3);
  if (!num.empty() && num[0] == '-') num.erase(0, 1);
  if (num.empty()) return false;
  for (char c : num)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

EncoderConfig Config(bool hevc, bool hdr) {
  EncoderConfig c;
  c.width = 64;
  c.height = 48;
  c.frameRate = 30;
  c.bitRate = 1000;
  c.hevc = hevc;
  c.hdr = hdr;
  return c;
}

TEST(HardwareSlots, HdrWithoutHevcIsRefusedByBoth) {
  std::string why;
  EXPECT_EQ(OpenNvencEncoder(Config(false, true), why), nullptr);
  EXPECT_EQ(why, "NVENC HDR needs HEVC");
  EXPECT_EQ(OpenVaapiEncoder(Config(false, true), why), nullptr);
  EXPECT_EQ(why, "AMF HDR needs HEVC");
}

TEST(HardwareSlots, OpenGivesAnEncoderOrAReasonWithItsStatus) {
  for (bool hevc : {false, true}) {
    std::string why;
    auto n = OpenNvencEncoder(Config(hevc, false), why);
    if (n) EXPECT_TRUE(why.empty());
    else EXPECT_TRUE(IsReason(why, "NVENC")) << why;
    auto v = OpenVaapiEncoder(Config(hevc, false), why);
    if (v) EXPECT_TRUE(why.empty());
    else EXPECT_TRUE(IsReason(why, "AMF")) << why;
  }
}

TEST(HardwareSlots, WithoutADeviceTheChoiceMovesOnToSoftware) {
  std::string why;
  if (OpenNvencEncoder(Config(false, false), why) || OpenVaapiEncoder(Config(false, false), why))
    GTEST_SKIP() << "this machine has a hardware encoder";
  RegisterHardwareSlots();
  TestUtil::Collector col;
  StartParams p;
  p.width = 64;
  p.height = 48;
  p.frameRate = 30;
  p.bitRate = 1000;
  p.flags = PushedFrames;
  p.callback = &TestUtil::Collector::OnFrame;
  p.user = &col;
  char err[256] = {};
  StreamSession* s = StreamSession::Start(p, nullptr, err, sizeof err);
  ASSERT_NE(s, nullptr) << err;
  EXPECT_EQ(s->Encoding().HardwareEncoder(), 0);
  // The later slot's reason stands in brackets after the software encoder's name.
  const std::string name = s->Encoding().Name();
  EXPECT_NE(name.find("libx264"), std::string::npos) << name;
  const size_t open = name.find(" [");
  ASSERT_NE(open, std::string::npos) << name;
  ASSERT_EQ(name.back(), ']');
  EXPECT_TRUE(IsReason(name.substr(open + 2, name.size() - open - 3), "AMF")) << name;
  int pushed = 0;
  EXPECT_TRUE(Tests::WaitUntil([&] {
    auto pic = TestUtil::Picture(64, 48, pushed++);
    s->Capturing().Push(pic.data(), 64, 48);
    return col.Count() >= 1;
  }, 10000));
  StreamSession::Stop(s);
  ClearHardwareSlot(SlotId::Nvenc);
  ClearHardwareSlot(SlotId::Amf);
}

}  // namespace
}  // namespace Pylonar::Stream
