// The figures of the manager's pages: rates, durations, usage levels, monitor boxes, name colours.
#include "main/remote/manager/pc_manage_text.h"

#include <gtest/gtest.h>

namespace Pylonar::Companion::PcManageText {
namespace {

TEST(PcManageTextTest, RatesPercentsAndSizes) {
  struct Case {
    double bps;
    const char* want;
  };
  for (Case c : {Case{500, "0.5 kbps"}, Case{0, "0 kbps"}, Case{999999, "1000 kbps"}, Case{1500000, "1.5 Mbps"},
                 Case{2000000000, "2 Gbps"}, Case{2345678901.0, "2.35 Gbps"}})
    EXPECT_EQ(RateText(c.bps), c.want) << c.bps;
  EXPECT_EQ(PercentText(std::nullopt), Placeholder);
  EXPECT_EQ(PercentText(42.4), "42%");
  EXPECT_EQ(GbText(8589934592.0), "8.0 GB");
  EXPECT_EQ(GbText(1610612736.0), "1.5 GB");
}

TEST(PcManageTextTest, Durations) {
  struct Case {
    int64_t ms;
    const char* want;
  };
  for (Case c : {Case{30000, "1분"}, Case{0, "1분"}, Case{59 * 60000, "59분"}, Case{90 * 60000, "1시간 30분"},
                 Case{26 * 3600000LL, "1일 2시간"}, Case{(49 * 60 + 59) * 60000LL, "2일 1시간"}})
    EXPECT_EQ(DurationText(c.ms), c.want) << c.ms;
}

TEST(PcManageTextTest, UsageLevelsOfABar) {
  struct Case {
    double percent;
    Level want;
  };
  for (Case c : {Case{0, Level::Normal}, Case{79.9, Level::Normal}, Case{80, Level::Warning}, Case{85, Level::Warning},
                 Case{94.99, Level::Warning}, Case{95, Level::Danger}, Case{96, Level::Danger}, Case{250, Level::Danger},
                 Case{-3, Level::Normal}})
    EXPECT_EQ(UsageLevel(c.percent), c.want) << c.percent;
}

TEST(PcManageTextTest, MonitorBoxes) {
  struct Case {
    double w, h, boxW, boxH;
  };
  for (Case c : {Case{3840, 1080, 88, 24.75}, Case{1080, 1920, 31.5, 56}, Case{0, 0, 88, 49.5}, Case{1920, 0, 88, 49.5},
                 Case{1920, 1080, 88, 49.5}, Case{1000, 1000, 56, 56}}) {
    auto [w, h] = MonitorBox(c.w, c.h);
    EXPECT_DOUBLE_EQ(w, c.boxW) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(h, c.boxH) << c.w << "x" << c.h;
  }
}

TEST(PcManageTextTest, NameColourSlotsAreStableHashes) {
  EXPECT_EQ(NameColourSlot(u""), 0);
  EXPECT_EQ(NameColourSlot(u"a"), 97 % 6);
  EXPECT_EQ(NameColourSlot(u"ab"), (97 * 31 + 98) % 6);
  // 32-bit wrapping: a long name still lands in 0..5 and always in the same slot.
  const std::u16string longName(200, u'\uFFFF');
  uint32_t h = 0;
  for (char16_t c : longName) h = h * 31u + c;
  EXPECT_EQ(NameColourSlot(longName), int(h % 6u));
  EXPECT_EQ(NameColourSlot(u"firefox"), NameColourSlot(u"firefox"));
}

TEST(PcManageTextTest, ShortProcessorNamesAndClockDelays) {
  EXPECT_EQ(ShortCpuName("Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"), "Intel Core i7-8700");
  EXPECT_EQ(ShortCpuName("AMD Ryzen 7 5800H with Radeon Graphics"), "AMD Ryzen 7 5800H");
  EXPECT_EQ(ShortCpuName("  Some   Chip  "), "Some Chip");
  EXPECT_EQ(SecondsUntil(1'000'000, 1'000'000 + 3'600'000), 3600);
  EXPECT_EQ(SecondsUntil(1'000'000, 1'000'000 + 30'000), 60);
  EXPECT_EQ(SecondsUntil(1'000'000, 1'000'000 - 500'000), 60);
}

}  // namespace
}  // namespace Pylonar::Companion::PcManageText
