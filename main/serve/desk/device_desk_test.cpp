#include "main/serve/desk/device_desk.h"
#include "main/serve/desk/desk_fixture.h"

#include <png.h>

#include <future>

#include <gtest/gtest.h>

#include "main/base/sealing.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/listener/device_session.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

TEST_F(DeskFixture, MessagesGiveTheRecordedInjectorCalls) {
  struct Case {
    const char* view;  // the view opened first: id|mode
    Json message;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases{
      {"desktop|plain", {{"type", "key-combo"}, {"vk", 65}, {"ctrl", true}}, {"Chord 65 ctrl"}},
      {"desktop|plain", {{"type", "key"}, {"vk", 0x127}, {"down", true}}, {"SendKey 295 down"}},
      {"desktop|plain", {{"type", "text-line"}, {"text", "hello"}}, {"Type \"hello\\n\""}},
      {"desktop|plain", {{"type", "type"}, {"value", "x"}}, {"Type \"x\""}},
      {"desktop|plain", {{"type", "run"}, {"text", "  https://example.org/a b  "}}, {"Open \"https://example.org/a b\""}},
      {"desktop|plain", {{"type", "run"}, {"text", "   "}}, {}},
      {"desktop|plain", {{"type", "action"}, {"name", "next-desktop"}}, {"Chord 295 ctrl win"}},
      {"desktop|plain", {{"type", "action"}, {"name", "snip"}}, {"Chord 83 shift win"}},
      {"desktop|plain", {{"type", "action"}, {"name", "secure-attention"}}, {}},
      {"desktop|plain", {{"type", "action"}, {"name", "new-tab"}}, {"RunCommand new-tab"}},
      {"rdp-1|session", {{"type", "text-line"}, {"text", "dir"}}, {"View.TypeText \"dir\\n\""}},
      {"rdp-1|session", {{"type", "action"}, {"name", "secure-attention"}}, {"View.SendCtrlAltDel"}},
      {"rdp-1|session", {{"type", "action"}, {"name", "lock"}}, {}},
      {"ssh-1|session", {{"type", "key-combo"}, {"vk", 65}, {"ctrl", true}}, {"View.SendText \"\\u0001\""}},
      {"ssh-1|session", {{"type", "key-combo"}, {"vk", 65}, {"ctrl", true}, {"alt", true}}, {"View.SendText \"\\u001b\\u0001\""}},
      {"ssh-1|session", {{"type", "key-combo"}, {"vk", 118}}, {"View.SendText \"\\u001b[18~\""}},
      {"ssh-1|session", {{"type", "key-combo"}, {"vk", 91}}, {}},
      {"ssh-1|session", {{"type", "key"}, {"vk", 65}, {"down", true}}, {}},
      {"ssh-1|session", {{"type", "text-line"}, {"text", "ls"}}, {"View.SendText \"ls\\r\""}},
      {"ssh-1|session", {{"type", "action"}, {"name", "next-desktop"}}, {}},
      {"rdp-1|mirror", {{"type", "rdp-wheel"}, {"n", -3}}, {"View.Pointer 0x0388 0,0", "View.Pointer 0x0388 0,0", "View.Pointer 0x0388 0,0"}},
      {"rdp-1|mirror", {{"type", "rdp-click"}, {"x", 5}, {"y", 6}, {"button", "right"}},
       {"View.Pointer 0x0800 5,6", "View.Pointer 0xa000 5,6", "View.Pointer 0x2000 5,6"}},
      {"desktop|monitors", {{"type", "desk-click"}, {"button", "middle"}}, {"Button middle down", "Button middle up"}},
      {"desktop|monitors", {{"type", "desk-wheel"}, {"n", -40}}, {"Wheel -10"}},
      {"desktop|monitors", {{"type", "desk-move"}, {"dx", 900}, {"dy", -2.5}}, {"MouseRaw 500,-2"}},
      {"desktop|plain", {{"type", "desk-move"}, {"dx", 9}}, {}},  // not a desktop mode
      {"nothing|session", {{"type", "text"}, {"text", "x"}}, {}},
  };
  for (const auto& c : cases) {
    const std::string view = c.view;
    Do({{"type", "open-view"}, {"id", view.substr(0, view.find('|'))}, {"mode", view.substr(view.find('|') + 1)}});
    calls.lines.clear();
    acks = 0;
    Do(c.message);
    EXPECT_EQ(calls.lines, c.calls) << c.message.dump() << " in " << view;
    EXPECT_EQ(acks, 1) << c.message.dump();
  }
}

TEST_F(DeskFixture, MovesKeepTheirFractionsAndHeldButtonsAreReleasedWhenTheModeEnds) {
  Do({{"type", "open-view"}, {"id", "desktop"}, {"mode", "input"}});
  ASSERT_EQ(desk->DesktopMode(), "input");
  calls.lines.clear();
  Do({{"type", "desk-move"}, {"dx", 0.4}, {"dy", 0}});
  Do({{"type", "desk-move"}, {"dx", 0.4}, {"dy", 0}});
  Do({{"type", "desk-move"}, {"dx", 0.4}, {"dy", 0}});
  EXPECT_EQ(calls.lines, std::vector<std::string>{"MouseRaw 1,0"});
  Do({{"type", "desk-button"}, {"button", "right"}, {"down", true}});
  calls.lines.clear();
  Do({{"type", "close-view"}});
  EXPECT_EQ(calls.lines, std::vector<std::string>{"Button right up"});
  // The RDP frames view echoes a pointer only for moves to a new place.
  Do({{"type", "open-view"}, {"id", "rdp-1"}, {"mode", "mirror"}});
  sent.clear();
  for (int x : {3, 3, 4}) Do({{"type", "rdp-move"}, {"x", x}, {"y", 1}});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], Json({{"type", "rdp-pointer"}, {"x", 4}, {"y", 1}}));
  // A session that is not open gets "not found".
  Do({{"type", "open-view"}, {"id", "gone"}, {"mode", "session"}});
  EXPECT_EQ(sent.back()["reason"], "not-found");
}

TEST(DeviceDeskRules, TerminalKeys) {
  EXPECT_EQ(DeviceDesk::TerminalKey(9, false, false, true), "\x1b[Z");
  EXPECT_EQ(DeviceDesk::TerminalKey(32, true, false, false), std::string(1, '\0'));
  EXPECT_EQ(DeviceDesk::TerminalKey(66, false, false, true), "B");
  EXPECT_EQ(DeviceDesk::TerminalKey(66, false, false, false), "b");
  EXPECT_EQ(DeviceDesk::TerminalKey(123, false, true, false), "\x1b\x1b[24~");
  EXPECT_EQ(DeviceDesk::TerminalKey(91, false, false, false), std::nullopt);
}

// The PNG decoded back with libpng, as straight RGBA rows.
std::vector<uint8_t> DecodePng(const std::vector<uint8_t>& file, int& w, int& h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) return {};
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> out(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return {};
  w = static_cast<int>(img.width);
  h = static_cast<int>(img.height);
  return out;
}

TEST(LinkStreamPng, RoundTripsColourAndAlphaAndRefusesBadSizes) {
  int w = 0, h = 0;
  EXPECT_EQ(DecodePng(LinkStream::ToPng({10, 20, 30, 128}, 1, 1), w, h), (std::vector<uint8_t>{30, 20, 10, 128}));
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(1, 1));
  std::vector<uint8_t> shape(32 * 32 * 4);
  for (size_t i = 0; i < shape.size(); ++i) shape[i] = static_cast<uint8_t>(i * 7 + i / 128);
  auto rgba = DecodePng(LinkStream::ToPng(shape, 32, 32), w, h);
  ASSERT_EQ(rgba.size(), shape.size());
  for (size_t p = 0; p < 32 * 32; ++p) {
    ASSERT_EQ(rgba[p * 4 + 0], shape[p * 4 + 2]) << p;
    ASSERT_EQ(rgba[p * 4 + 1], shape[p * 4 + 1]) << p;
    ASSERT_EQ(rgba[p * 4 + 2], shape[p * 4 + 0]) << p;
    ASSERT_EQ(rgba[p * 4 + 3], shape[p * 4 + 3]) << p;
  }
  auto longer = shape;
  longer.resize(shape.size() + 9, 0xEE);
  EXPECT_EQ(DecodePng(LinkStream::ToPng(longer, 32, 32), w, h), rgba);
  EXPECT_THROW(LinkStream::ToPng(std::vector<uint8_t>(shape.begin(), shape.end() - 1), 32, 32), std::out_of_range);
  EXPECT_THROW(LinkStream::ToPng(shape, 0, 32), std::invalid_argument);
  EXPECT_THROW(LinkStream::ToPng(shape, 32, -1), std::invalid_argument);
}

TEST(LinkStreamSleep, AfterAGoodbyeTheSystemSleepsOnceAndARefusalChangesNothing) {
  Tests::ScopedFakeClock clock;
  std::promise<void> asked;
  std::atomic<int> calls{0};
  LinkStream::SleepAfterGoodbye([&] {
    if (++calls == 1) asked.set_value();
    return false;
  });
  auto f = asked.get_future();
  EXPECT_TRUE(WaitUntil([&] {
    clock->Advance(100);
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }, 10'000));
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace Pylonar::Tests
