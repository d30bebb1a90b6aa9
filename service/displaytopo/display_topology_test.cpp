// The display-topology calls on a real Xorg with the dummy driver (its outputs DUMMY0..15
// take added modes), and the parts X cannot show (HDR, refused mode changes, embedded
// panels) on a small scripted backend.
#include "service/displaytopo/display_topology.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "service/displaytopo/qvv.h"
#include "service/displaytopo/randr_backend.h"
#include "service/displaytopo/xorg_dummy.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::DisplayTopo {
namespace {

using Tests::XorgDummyDisplay;

const char16_t* VirtualKey = u"RANDR\\DUMMY1\\0";

std::string DumpText(const char16_t* key, int32_t* count = nullptr) {
  char buf[1024];
  int32_t n = qvv_dump(key, buf, sizeof buf);
  if (count != nullptr) *count = n;
  return buf;
}

class XorgTopology : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!x_.Start(&why)) GTEST_SKIP() << why;
    ::setenv("DISPLAY", x_.Name().c_str(), 1);
    // DUMMY1 plays the virtual display: connected, off.
    ASSERT_TRUE(x_.Connect("DUMMY1"));
  }
  XorgDummyDisplay x_;
  Tests::ScopedFakeClock clock_;
};

TEST_F(XorgTopology, ShowMakesTheVirtualOutputTheOnlyOneWithItsModeAndRestoreBringsTheUsersBack) {
  ASSERT_TRUE(x_.Connect("DUMMY2", true, 1024));
  ASSERT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY2 1280x720+1024+0");
  EXPECT_EQ(qvv_active_count(), 2);
  EXPECT_EQ(qvv_vdd_shown(VirtualKey), 0);

  char16_t name[64] = u"untouched";
  ASSERT_EQ(qvv_show(VirtualKey, 1920, 1080, 60, name, 64), 1);
  EXPECT_EQ(std::u16string(name), u"DUMMY1");
  EXPECT_EQ(x_.Lit(), "DUMMY1 1920x1080+0+0");
  EXPECT_EQ(qvv_vdd_shown(VirtualKey), 1);
  EXPECT_EQ(qvv_active_count(), 1);

  // A mode the output does not list yet is added with CVT timings.
  ASSERT_EQ(qvv_show(VirtualKey, 2560, 1440, 30, nullptr, 0), 1);
  EXPECT_EQ(x_.Lit(), "DUMMY1 2560x1440+0+0");

  ASSERT_EQ(qvv_restore(), 1);
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY2 1280x720+1024+0");
  EXPECT_EQ(qvv_vdd_shown(VirtualKey), 0);
}

TEST_F(XorgTopology, HideKeepsTheOthersOrFallsBackToAnotherConnectedOutput) {
  // Virtual display beside another one: hiding it keeps the other as it is.
  ASSERT_TRUE(x_.Connect("DUMMY1", true, 1024));
  ASSERT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0 DUMMY1 1280x720+1024+0");
  EXPECT_EQ(qvv_hide(VirtualKey), 1);
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0");
  EXPECT_EQ(qvv_hide(VirtualKey), 0) << "not active: nothing to do";

  // Virtual display alone: the first other connected output becomes the only one.
  ASSERT_EQ(qvv_show(VirtualKey, 1280, 720, 60, nullptr, 0), 1);
  ASSERT_EQ(x_.Lit(), "DUMMY1 1280x720+0+0");
  EXPECT_EQ(qvv_hide(VirtualKey), 1);
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0");
}

TEST_F(XorgTopology, HideOfTheOnlyConnectedOutputGivesMinusThree) {
  // DUMMY0 as the virtual display, every other output disconnected but DUMMY1: turn DUMMY1's
  // output into the virtual one by its monitor tag instead, so nothing else is left.
  ASSERT_TRUE(x_.SetEdid("DUMMY0", "TZR", 0x1337));
  ASSERT_TRUE(x_.SetEdid("DUMMY1", "TZR", 0x1337));
  EXPECT_EQ(qvv_hide(u"RANDR\\NONE\\0"), -3);
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0") << "the topology is left alone";
}

TEST_F(XorgTopology, KeysAreNormalisedAndEmptyKeysTouchNothing) {
  for (const char16_t* key : {static_cast<const char16_t*>(nullptr), u""}) {
    EXPECT_EQ(qvv_show(key, 1920, 1080, 60, nullptr, 0), -2);
    EXPECT_EQ(qvv_hide(key), -2);
    EXPECT_EQ(qvv_vdd_shown(key), -2);
  }
  EXPECT_EQ(x_.Lit(), "DUMMY0 1024x768+0+0");
  // Another case and backslashes still match the adapter path with its '#' separators.
  EXPECT_EQ(qvv_show(u"randr\\dummy1\\0", 1280, 720, 60, nullptr, 0), 1);
  EXPECT_EQ(qvv_vdd_shown(u"RANDR\\DUMMY1\\0"), 1);
  EXPECT_EQ(qvv_vdd_shown(u"RANDR#DUMMY1#0"), 1);
  // An output whose name merely starts the same is not the virtual one.
  EXPECT_EQ(qvv_vdd_shown(u"RANDR\\DUMMY\\0"), 0);
  // A disconnected virtual output cannot be shown.
  EXPECT_EQ(qvv_show(u"RANDR\\DUMMY5\\0", 1280, 720, 60, nullptr, 0), 0);
}

TEST_F(XorgTopology, DumpDescribesActivePathsAndTheConnectedVirtualOne) {
  ASSERT_TRUE(x_.SetEdid("DUMMY1", "TZR", 0x1337));
  int32_t count = -9;
  std::string text = DumpText(VirtualKey, &count);
  EXPECT_EQ(count, 1);
  // Output ids are X resource ids, so only their shape is fixed.
  EXPECT_THAT(text, ::testing::MatchesRegex(
                        "A v DUMMY0 1024x768@0,0 \\[- t[0-9]+\\]; a\\(vdd\\) v - \\[tzr1337 t[0-9]+\\]"));
  // Without the key the monitor tag finds it.
  text = DumpText(u"");
  EXPECT_THAT(text, ::testing::MatchesRegex(
                        "A v DUMMY0 1024x768@0,0 \\[- t[0-9]+\\]; a\\(vdd-mon\\) v - \\[tzr1337 t[0-9]+\\]"));

  char one[1] = {'x'};
  EXPECT_EQ(qvv_dump(VirtualKey, one, 1), 1);
  EXPECT_EQ(one[0], 0);
  char small[8];
  EXPECT_EQ(qvv_dump(VirtualKey, small, sizeof small), 1);
  EXPECT_STREQ(small, "A v DUM");
  EXPECT_EQ(qvv_dump(VirtualKey, nullptr, 64), -2);
  EXPECT_EQ(qvv_dump(VirtualKey, small, 0), -2);
}

TEST_F(XorgTopology, TheDummyOutputsAreNoBuiltInPanelAndHaveNoHdr) {
  EXPECT_EQ(qvv_internal_only(), 0);
  EXPECT_EQ(qvv_hdr_state(u"DUMMY0"), 0);
  EXPECT_EQ(qvv_hdr(u"dummy0", 0), 1);
  EXPECT_EQ(qvv_hdr(u"DUMMY0", 1), 0);
  EXPECT_EQ(qvv_hdr(u"DUMMY7", 1), -1) << "not active";
  EXPECT_EQ(qvv_hdr(nullptr, 1), -1);
}

TEST(DisplayTopology, WithoutADisplayEveryCallFailsAsAQuery) {
  ::setenv("DISPLAY", ":59999", 1);
  EXPECT_EQ(qvv_active_count(), -1);
  EXPECT_EQ(qvv_show(VirtualKey, 1920, 1080, 60, nullptr, 0), -2);
  EXPECT_EQ(qvv_hide(VirtualKey), -2);
  EXPECT_EQ(qvv_vdd_shown(VirtualKey), -2);
  EXPECT_EQ(qvv_restore(), 0);
  EXPECT_EQ(qvv_internal_only(), -1);
  char buf[32];
  EXPECT_EQ(qvv_dump(VirtualKey, buf, sizeof buf), -2);
  EXPECT_STREQ(buf, "unreadable");
}

// A scripted backend for what X cannot show.
class Scripted final : public DisplayBackend {
 public:
  std::vector<DisplayPath> paths;
  std::vector<std::optional<AdvancedColor>> colour;  // one answer per read, the last repeats
  bool setOk = true, modeOk = true;
  int modeCalls = 0, reads = 0;
  bool Query(bool all, std::vector<DisplayPath>& out) override {
    out.clear();
    for (const auto& p : paths) {
      if (all || p.active) out.push_back(p);
    }
    return true;
  }
  int ApplyAlone(const DisplayPath& p) override {
    for (auto& q : paths) q.active = q.targetId == p.targetId;
    return 0;
  }
  int ApplyActive(const std::vector<DisplayPath>&) override { return 0; }
  bool ChangeMode(const std::string&, uint32_t, uint32_t, uint32_t) override {
    ++modeCalls;
    return modeOk;
  }
  int ApplyDatabase() override { return 0; }
  int ApplyExtend() override { return 0; }
  std::optional<AdvancedColor> ReadAdvancedColor(const DisplayPath&) override {
    size_t i = std::min(static_cast<size_t>(reads++), colour.size() - 1);
    return colour[i];
  }
  bool SetAdvancedColor(const DisplayPath&, bool) override { return setOk; }
  void SleepMs(int64_t) override {}
};

DisplayPath Panel(const char* name, int32_t tech, uint32_t id) {
  DisplayPath p;
  p.active = p.targetAvailable = true;
  p.adapterPath = std::string("\\\\?\\PCI#") + name;
  p.monitorPath = "";
  p.sourceName = std::string("\\\\.\\") + name;
  p.technology = tech;
  p.targetId = id;
  return p;
}

TEST(DisplayTopology, HdrSwitchAndItsPolling) {
  struct Case {
    const char* what;
    std::vector<std::optional<AdvancedColor>> colour;
    bool setOk;
    bool on;
    int expected;
  };
  const AdvancedColor unsupported{false, false}, off{true, false}, on{true, true};
  const std::vector<Case> cases = {
      {"unsupported, off wanted", {unsupported}, true, false, 1},
      {"unsupported, on wanted", {unsupported}, true, true, 0},
      {"already on", {on}, true, true, 1},
      {"unreadable", {std::nullopt}, true, true, -2},
      {"set refused", {off}, false, true, -2},
      {"reaches on after two polls", {off, off, off, on}, true, true, 1},
      {"never reaches on", {off}, true, true, -3},
      {"unreadable while polling", {off, std::nullopt}, true, true, -4},
  };
  for (const auto& c : cases) {
    Scripted b;
    b.paths = {Panel("DISPLAY1", TechHdmi, 1)};
    b.colour = c.colour;
    b.setOk = c.setOk;
    EXPECT_EQ(Hdr(b, "\\\\.\\display1", c.on), c.expected) << c.what;
  }
  Scripted b;
  b.paths = {Panel("DISPLAY1", TechHdmi, 1)};
  b.colour = {std::nullopt};
  EXPECT_EQ(HdrState(b, "\\\\.\\DISPLAY1"), 0) << "unreadable";
  b.colour = {on};
  EXPECT_EQ(HdrState(b, "\\\\.\\DISPLAY1"), 1);
  EXPECT_EQ(HdrState(b, "\\\\.\\DISPLAY2"), -1);
}

TEST(DisplayTopology, ShowSucceedsWhenBothModeChangesFail) {
  Scripted b;
  DisplayPath vdd = Panel("DISPLAY2", TechIndirectVirtual, 2);
  vdd.active = false;
  vdd.adapterPath = "\\\\?\\ROOT#DISPLAY#0000#{guid}";
  b.paths = {Panel("DISPLAY1", TechHdmi, 1), vdd};
  b.modeOk = false;
  std::string name;
  EXPECT_EQ(Show(b, "ROOT\\DISPLAY\\0000", 1920, 1080, 60, &name), 1);
  EXPECT_EQ(name, "\\\\.\\DISPLAY2");
  EXPECT_EQ(b.modeCalls, 2) << "with the rate, then without";
}

TEST(DisplayTopology, EmbeddedPanelsCountAsInternalAndDumpTheirLetters) {
  Scripted b;
  b.paths = {Panel("DISPLAY1", TechUdiEmbedded, 7)};
  EXPECT_EQ(InternalOnly(b), 1);
  std::string text;
  EXPECT_EQ(Dump(b, "", text), 1);
  EXPECT_EQ(text, "A x DISPLAY1 [- t7]") << "UDI-embedded is written 'x'";
  b.paths.push_back(Panel("DISPLAY2", TechDisplayPortEmbedded, 8));
  b.paths.push_back(Panel("DISPLAY3", TechInternal, 9));
  EXPECT_EQ(InternalOnly(b), 1);
  EXPECT_EQ(Dump(b, "", text), 3);
  EXPECT_EQ(text, "A x DISPLAY1 [- t7]; A e DISPLAY2 [- t8]; A i DISPLAY3 [- t9]");
  b.paths.push_back(Panel("DISPLAY4", TechHdmi, 10));
  EXPECT_EQ(InternalOnly(b), 0);
  b.paths.clear();
  EXPECT_EQ(InternalOnly(b), -1);
  EXPECT_EQ(Dump(b, "", text), 0);
  EXPECT_EQ(text, "none");
}

}  // namespace
}  // namespace Pylonar::DisplayTopo
