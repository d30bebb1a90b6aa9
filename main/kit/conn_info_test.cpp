// The connection-information window and its texts: formatter edges, the rows with their
// tones, refreshing once a second on the program clock, and no refresh once the view is gone.
#include <gtest/gtest.h>

#include <QApplication>

#include "main/kit/conn_info.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

TEST(ConnInfo, TextsOfCountsRatesAndTimes) {
  // The rows sit on both sides of a unit step: 1023 stays in bytes and 1024 becomes 1.0 KB. TB is
  // the last unit, so 2^52 bytes give 2^52 / 2^40 = 4096.0 TB.
  struct Bytes {
    int64_t in;
    const char* out;
  } bytes[] = {{-5, "0 B"},           {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KB"},
               {1536, "1.5 KB"},      {1048576, "1.0 MB"}, {1073741824, "1.0 GB"},   {int64_t(1) << 40, "1.0 TB"},
               {int64_t(1) << 52, "4096.0 TB"}};
  for (const auto& c : bytes) EXPECT_EQ(ConnInfo::FormatBytes(c.in), c.out) << c.in;
  EXPECT_EQ(ConnInfo::FormatRate(2048), "2.0 KB/s");
  // Parts of a second are dropped, not rounded: 59999 ms is still 0:00:59. Hours do not roll over
  // into days: 90061000 ms is 90061 s, which is 25 * 3600 + 61, so 25:01:01.
  struct Since {
    int64_t ms;
    const char* out;
  } since[] = {{-1000, "0:00:00"}, {999, "0:00:00"}, {59999, "0:00:59"}, {3600000, "1:00:00"}, {90061000, "25:01:01"}};
  for (const auto& c : since) EXPECT_EQ(ConnInfo::FormatSince(c.ms), c.out) << c.ms;
  EXPECT_EQ(ConnInfo::FormatKbps(999), "999 kbit/s");
  EXPECT_NE(ConnInfo::FormatKbps(1500).find("1.5"), std::string::npos);
}

TEST(ConnInfo, TheWindowFollowsTheViewWhileItLives) {
  Tests::KitApp();
  Motion::SetEnabled(false);
  Tests::ScopedFakeClock clock;
  int asked = 0;
  std::string state = "connecting";
  auto alive = std::make_shared<int>(0);
  // Both variables are captured by reference, so a later change of the state shows at the next
  // call, and the counter tells how often the window asked.
  auto sections = [&] {
    ++asked;
    std::vector<InfoSection> out{{"Connection", {{"State", state, state == "up" ? Ui::OkTone : Ui::WarningTone}}}};
    if (state == "up") out[0].Rows.push_back({"Since", "0:00:01"});
    return out;
  };
  Modal* info = ConnInfo::Show(nullptr, "Host", "SSH", sections, "the server closed the connection", alive);
  ASSERT_NE(info, nullptr);
  // The blocks are looked up anew on each call, because a refresh may replace them and a kept
  // pointer would dangle.
  auto texts = [&] {
    std::vector<std::pair<QString, Tone>> out;
    for (auto* t : info->Content()->findChildren<TextBlock*>()) out.emplace_back(t->FullText(), t->GetTone());
    return out;
  };
  auto has = [&](const QString& text) {
    for (const auto& [t, tone] : texts())
      if (t == text) return true;
    return false;
  };
  EXPECT_TRUE(has("Connection"));
  EXPECT_TRUE(has("the server closed the connection"));
  for (const auto& [t, tone] : texts()) {
    if (t == "connecting") {
      EXPECT_EQ(tone, Ui::WarningTone);
    }
  }
  // Building the window asks once; the fake clock has not moved yet, so no refresh is counted.
  EXPECT_EQ(asked, 1);

  // A second later the values follow, a new row brings its own block.
  state = "up";
  clock->Advance(ConnInfo::RefreshMs);
  QApplication::processEvents();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(has("0:00:01"));
  for (const auto& [t, tone] : texts()) {
    if (t == "up") {
      EXPECT_EQ(tone, Ui::OkTone);
    }
  }

  // The view is gone: nothing is asked any more.
  alive.reset();
  // The test held the only shared owner, so the window's weak pointer has now expired. Three
  // periods pass, and the count must stay at 2.
  clock->Advance(3 * ConnInfo::RefreshMs);
  QApplication::processEvents();
  EXPECT_EQ(asked, 2);
  info->close();
  Motion::SetEnabled(true);
}

}  // namespace
}  // namespace Pylonar::UI
