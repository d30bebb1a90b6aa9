// The usage window: periods, collecting, short texts, scale ceilings, the table's widths and
// sort clicks, the chart's series and paint, and the window's handlers, over a statistics
// file written by the fixture, in a fixed zone on the fake clock.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/local_time.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/kit/segment.h"
#include "main/ui/usage/usage_chart.h"
#include "main/ui/usage/usage_layouts.h"
#include "platform/files.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

using date::day;
using date::month;
using date::year;
using D = UsageDialog::Date;
using Ms = std::chrono::milliseconds;
constexpr int64_t Min = 60000;

void Click(QWidget* w, QPoint at) {
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
    QApplication::sendEvent(w, &e);
  }
}

int64_t UnixAt(D d, int hour) {
  return Base::FromLocal(Base::LocalMs(date::local_days(date::sys_days(d).time_since_epoch()).time_since_epoch() +
                                       std::chrono::hours(hour)));
}

struct Usage : Tests::WithKitApp, ::testing::Test {
  Usage() {
    ::setenv("TZ", "Europe/Berlin", 1);
    Base::Prefs::SetString(Base::Lang::SettingKey, "ko");
    for (auto [id, name] : {std::pair{"a", "alpha"}, {"b", "Bravo"}, {"c", "charlie"}}) {
      Hosts::Host h;
      h.Id = id;
      h.Name = name;
      h.Address = std::string(name) + ".lan";
      hosts[id] = h;
    }
  }
  void SetToday(D d) { clock->SetUnixMs(UnixAt(d, 12)); }
  // Per host: day -> minutes (and one session each day, hour 10 gets the time).
  void Write(const std::map<std::string, std::map<std::string, int>>& use, const std::map<std::string, int>& extraSessions = {}) {
    nlohmann::json root = nlohmann::json::object();
    for (auto& [host, days] : use) {
      nlohmann::json daily = nlohmann::json::object(), counts = nlohmann::json::object(), hours = nlohmann::json::object();
      for (auto& [d, m] : days) {
        if (m > 0) daily[d] = int64_t(m) * Min;
        counts[d] = 1;
        if (m > 0) hours[d] = {{"10", int64_t(m) * Min}};
      }
      if (auto it = extraSessions.find(host); it != extraSessions.end()) counts["2026-03-04"] = it->second;
      root[host] = {{"count", 1}, {"total", 0}, {"daily", daily}, {"dayCounts", counts}, {"hours", hours}};
    }
    Sys::WriteWholeFileSynced(Activity::Stats::Path(), root.dump());
  }
  UsageDialog::HostLookup Lookup() {
    return [this](const std::string& id) -> std::optional<Hosts::Host> {
      auto it = hosts.find(id);
      return it == hosts.end() ? std::nullopt : std::optional(it->second);
    };
  }
  UsageDialog::Data CollectNow(int kind, int offset = 0) {
    auto [f, t] = UsageDialog::PeriodRange(kind, offset);
    return UsageDialog::Collect(kind, f, t, "", Lookup());
  }
  Tests::ScopedFakeClock clock;
  std::map<std::string, Hosts::Host> hosts;
  UsageDialog::Settings choices;  // the opener's choices, fresh for each test
};

TEST_F(Usage, PeriodsCountFromMondayAndFollowTheCalendar) {
  struct Case {
    D today;
    int kind, offset;
    D from, to;
    int buckets, todayBucket, elapsed;
  } cases[] = {
      // A Sunday ends the week that began on Monday.
      {year(2026) / 3 / 8, UsageDialog::Week, 0, year(2026) / 3 / 2, year(2026) / 3 / 8, 7, 6, 7},
      {year(2026) / 3 / 2, UsageDialog::Week, -1, year(2026) / 2 / 23, year(2026) / 3 / 1, 7, -1, 7},
      // February of a leap year has 29 days.
      {year(2028) / 2 / 15, UsageDialog::Month, 0, year(2028) / 2 / 1, year(2028) / 2 / 29, 29, 14, 15},
      {year(2026) / 3 / 15, UsageDialog::Month, -1, year(2026) / 2 / 1, year(2026) / 2 / 28, 28, -1, 28},
      // Back one year from January: the whole previous year.
      {year(2026) / 1 / 10, UsageDialog::Year, -1, year(2025) / 1 / 1, year(2025) / 12 / 31, 12, -1, 365},
      {year(2026) / 1 / 10, UsageDialog::Year, 0, year(2026) / 1 / 1, year(2026) / 12 / 31, 12, 0, 10},
  };
  for (const Case& c : cases) {
    SetToday(c.today);
    auto [f, t] = UsageDialog::PeriodRange(c.kind, c.offset);
    EXPECT_EQ(f, c.from) << date::format("%F", c.today);
    EXPECT_EQ(t, c.to) << date::format("%F", c.today);
    auto data = CollectNow(c.kind, c.offset);
    EXPECT_EQ(data.BucketCount, c.buckets);
    EXPECT_EQ(data.TodayBucket, c.todayBucket);
    EXPECT_EQ(data.ElapsedDays, c.elapsed);
  }
  // The title names the week's year, and each day's year when the week crosses into a new one.
  EXPECT_EQ(UsageDialog::PeriodTitle(UsageDialog::Week, year(2026) / 3 / 2, year(2026) / 3 / 8).toStdString(),
            "2026년 3월 2일 – 3월 8일");
  EXPECT_EQ(UsageDialog::PeriodTitle(UsageDialog::Week, year(2026) / 12 / 28, year(2027) / 1 / 3).toStdString(),
            "2026년 12월 28일 – 2027년 1월 3일");
  // Leap February with narrow slots labels the odd days only.
  SetToday(year(2028) / 2 / 15);
  auto data = CollectNow(UsageDialog::Month);
  EXPECT_EQ(data.BucketLabel(28, false), "29");
}

TEST_F(Usage, CollectKeepsSessionOnlyHostsDropsUnknownOnesAndSortsByTotal) {
  SetToday(year(2026) / 3 / 8);
  Write({{"a", {{"2026-03-02", 30}, {"2026-03-08", 90}}},
         {"b", {{"2026-03-03", 120}, {"2026-02-20", 500}}},
         {"c", {{"2026-03-05", 0}}},
         {"gone", {{"2026-03-04", 600}}}});
  auto data = CollectNow(UsageDialog::Week);
  ASSERT_EQ(data.Rows.size(), 3u);
  EXPECT_EQ(data.Rows[0].Host.Id, "a");  // 120 min, 2 sessions beats 120 min, 1 session
  EXPECT_EQ(data.Rows[1].Host.Id, "b");
  EXPECT_EQ(data.Rows[2].Host.Id, "c");
  EXPECT_EQ(data.Rows[2].Total, Ms(0));
  EXPECT_EQ(data.Rows[2].Sessions, 1);
  EXPECT_EQ(data.Rows[0].Buckets[0], Ms(30 * Min));
  EXPECT_EQ(data.Rows[0].Buckets[6], Ms(90 * Min));
  EXPECT_EQ(data.Rows[0].LastText, "3월 8일");
  EXPECT_EQ(data.Total, Ms(240 * Min));
  EXPECT_EQ(data.Sessions, 4);
  EXPECT_TRUE(data.HasHeat);
  EXPECT_EQ(data.Heat[6][10], Ms(90 * Min));  // Sunday, 10:00
  EXPECT_EQ(data.Heat[0][10], Ms(30 * Min));  // Monday
  // A host filter keeps one row; the window's summary shows the placeholder for no time.
  auto [f, t] = UsageDialog::PeriodRange(UsageDialog::Week, 0);
  auto one = UsageDialog::Collect(UsageDialog::Week, f, t, "c", Lookup());
  ASSERT_EQ(one.Rows.size(), 1u);
  EXPECT_EQ(one.Rows[0].LastText, "—");
}

TEST_F(Usage, ShortSpanAndScaleCeilings) {
  struct S {
    int64_t ms;
    const char* text;
  } spans[] = {{59'999, ""}, {60'000, "1분"}, {59 * Min + 59'000, "59분"}, {90 * Min, "1.5시간"},
               {2 * 60 * Min + 2 * Min, "2시간"}, {9 * 60 * Min + 30 * Min, "9.5시간"},
               {10 * 60 * Min + 40 * Min, "11시간"}};
  for (const S& s : spans) EXPECT_EQ(UsageDialog::ShortSpan(Ms(s.ms)).toStdString(), s.text) << s.ms;
  struct C {
    double in, out;
  } ceilings[] = {{1, 15}, {15, 15}, {15.5, 30}, {61, 120}, {500, 720}, {43200, 43200}, {43201, 86400}, {90000, 129600}};
  for (const C& c : ceilings) EXPECT_EQ(UsageDialog::NiceCeiling(c.in), c.out) << c.in;
}

TEST_F(Usage, TableWidthsHideShareAndItsBars) {
  SetToday(year(2026) / 3 / 8);
  Write({{"a", {{"2026-03-02", 30}}}, {"b", {{"2026-03-03", 60}}}});
  auto data = CollectNow(UsageDialog::Week);
  std::unique_ptr<QWidget> table(UsageDialog::HostTable(data, choices, {}));
  auto* t = static_cast<UsageTable*>(table.get());
  struct W {
    int width;
    bool share, bar;
    int totalWidth;
  } widths[] = {{559, false, false, 84}, {719, true, false, 96}, {720, true, true, 130}};
  table->show();
  for (const W& w : widths) {
    table->resize(w.width, 200);
    QApplication::processEvents();
    EXPECT_EQ(t->Cell(0, 3)->isVisible(), w.share) << w.width;
    EXPECT_EQ(t->Header(3)->isVisible(), w.share) << w.width;
    EXPECT_EQ(t->ShareBar(0)->isVisible(), w.bar) << w.width;
    EXPECT_EQ(t->Cell(0, 2)->width(), w.totalWidth) << w.width;
  }
}

TEST_F(Usage, SortClicksTurnTheDirectionOrPickAColumn) {
  SetToday(year(2026) / 3 / 8);
  Write({{"a", {{"2026-03-02", 30}}}, {"b", {{"2026-03-03", 90}}}, {"c", {{"2026-03-04", 60}}}});
  auto data = CollectNow(UsageDialog::Week);
  auto order = [&] {
    std::vector<const UsageDialog::Row*> rows;
    for (auto& r : data.Rows) rows.push_back(&r);
    UsageDialog::SortRows(rows, choices);
    std::string s;
    for (auto* r : rows) s += r->Host.Id;
    return s;
  };
  EXPECT_EQ(order(), "bca");
  int refreshes = 0;
  auto click = [&](int column) {
    std::unique_ptr<QWidget> table(UsageDialog::HostTable(data, choices, [&] { ++refreshes; }));
    table->resize(800, 300);
    table->show();
    QWidget* h = static_cast<UsageTable*>(table.get())->Header(column);
    Click(h, QPoint(5, 5));
  };
  click(2);  // the sort column: smallest first
  EXPECT_EQ(choices.sortDirection, 1);
  EXPECT_EQ(order(), "acb");
  click(0);  // the host column: A to Z, ignoring case
  EXPECT_EQ(choices.sortColumn, 0);
  EXPECT_EQ(order(), "abc");
  click(1);  // another number column starts largest first
  EXPECT_EQ(choices.sortDirection, -1);
  EXPECT_EQ(refreshes, 3);
}

TEST_F(Usage, ChartSeriesKeepColoursApartAndGatherOthers) {
  UsageDialog::Data data;
  data.BucketCount = 1;
  for (int i = 0; i < 6; ++i) {
    UsageDialog::Row r;
    r.Host.Name = "h" + std::to_string(i);
    r.Host.Colour = i < 2 ? 1 : i + 1;  // the first two share label 1
    r.Buckets = {Ms((10 - i) * Min)};
    data.Rows.push_back(r);
  }
  auto series = UsageDialog::ChartSeries(data);
  ASSERT_EQ(series.size(), 6u);
  EXPECT_EQ(series[5].Title, "기타");
  EXPECT_EQ(series[5].Buckets[0], Ms(5 * Min));
  for (size_t i = 0; i < 5; ++i)
    for (size_t j = i + 1; j < 5; ++j) EXPECT_NE(series[i].Colour, series[j].Colour) << i << " " << j;
  data.Rows.pop_back();
  EXPECT_EQ(UsageDialog::ChartSeries(data).size(), 5u);
}

TEST_F(Usage, ChartPaintsStubsBarsAndSkipsOverlappingLabels) {
  UsageDialog::Data data;
  data.Kind = UsageDialog::Month;
  data.From = year(2026) / 3 / 1;
  data.BucketCount = 31;
  data.TodayBucket = -1;
  std::vector<Ms> buckets(31, Ms(0));
  buckets[0] = Ms(20'000);         // 20 s: a stub, no label
  buckets[10] = Ms(120 * Min);    // two neighbours whose labels collide
  buckets[11] = Ms(115 * Min);
  buckets[20] = Ms(30 * Min);
  Tone colour = Tone::Fixed(0xFF20C060);
  UsageChart chart(data, {{"h", buckets, colour}});
  chart.resize(400, 250);
  QImage img = Tests::Render(&chart);
  const double c = (400 - 52) / 31.0, u = std::clamp(c * 0.62, 3.0, 40.0), l = 250 - 24;
  auto barX = [&](int j) { return int((c - u) / 2 + j * c + 44 + u / 2); };
  // The stub sits on the baseline in the border colour; a bar in the series colour at alpha 204.
  EXPECT_EQ(QColor(img.pixel(barX(0), int(l) - 1)).rgb() & 0xFFFFFF, Ui::LineTone.Color().rgb() & 0xFFFFFF);
  QColor bar = img.pixelColor(barX(10), int(l) - 20), empty = img.pixelColor(barX(5), int(l) - 20);
  EXPECT_GT(bar.green(), bar.red() + 60);
  EXPECT_GT(bar.green(), bar.blue() + 20);
  EXPECT_LT(empty.green(), empty.red() + 30);  // an empty slot shows the background
  // Value labels: the larger neighbour's drawn, the smaller one's skipped, the stub has none.
  std::vector<int> drawn;
  for (auto& [bucket, rect] : chart.DrawnLabels()) drawn.push_back(bucket);
  EXPECT_EQ(drawn, (std::vector<int>{10, 20}));
  // Hovering shows the band and the tip over a bucket.
  QMouseEvent move(QEvent::MouseMove, QPointF(barX(20), 100), QPointF(barX(20), 100), Qt::NoButton, Qt::NoButton, {});
  QApplication::sendEvent(&chart, &move);
  EXPECT_EQ(chart.Hovered(), 20);
}

TEST_F(Usage, HeatCellsUnderHalfAMinuteAreSubtle) {
  UsageDialog::Data data;
  data.Heat[2][5] = Ms(20'000);
  data.Heat[4][20] = Ms(60 * Min);
  HourHeat heat(data);
  heat.resize(30 + 24 * 20, 158);
  QImage img = Tests::Render(&heat);
  const double c = (158 - 18) / 7.0;
  auto at = [&](int day, int hour) { return img.pixelColor(int(hour * 20 + 31 + 9), int(day * c + 19 + c / 2)); };
  EXPECT_EQ(at(2, 5).rgb(), Ui::SubtleTone.Color().rgb());
  EXPECT_EQ(at(0, 0).rgb(), Ui::SubtleTone.Color().rgb());
  EXPECT_EQ(at(4, 20).rgb() & 0xFFFFFF, Ui::AccentTone.Color().rgb() & 0xFFFFFF);  // the largest cell: full alpha
}

TEST_F(Usage, WindowHandlersMoveThePeriodAndTheFilter) {
  Motion::SetEnabled(false);
  SetToday(year(2026) / 3 / 8);
  Write({{"a", {{"2026-03-02", 30}}}, {"b", {{"2026-02-25", 60}}}});
  UsageWindow w(nullptr, Lookup(), choices, nullptr);
  const int start = w.Refreshes();
  // Next at offset 0 does nothing and is drawn faint.
  w.Next()->click();
  EXPECT_EQ(w.Offset(), 0);
  EXPECT_EQ(w.Refreshes(), start);
  EXPECT_DOUBLE_EQ(static_cast<QGraphicsOpacityEffect*>(w.Next()->graphicsEffect())->opacity(), 0.3);
  w.Previous()->click();
  EXPECT_EQ(w.Offset(), -1);
  EXPECT_EQ(w.Title()->FullText().toStdString(), "2026년 2월 23일 – 3월 1일");
  // The same key does not refresh; another one filters and hides the view choice.
  int before = w.Refreshes();
  w.HostSelector()->setCurrentIndex(0);
  EXPECT_EQ(w.Refreshes(), before);
  w.HostSelector()->setCurrentIndex(w.HostSelector()->findText("Bravo"));
  EXPECT_EQ(w.Filter(), "b");
  EXPECT_EQ(w.Refreshes(), before + 1);
  EXPECT_TRUE(w.ViewSegment()->isHidden());
  // Changing the period kind goes back to the current period.
  Click(w.PeriodSegment()->Item(1), QPoint(4, 4));
  EXPECT_EQ(w.Offset(), 0);
  EXPECT_EQ(choices.kind, UsageDialog::Month);
  // A period without use shows the empty card; deleting the host's figures keeps the others.
  w.ClearConfirmed();
  EXPECT_NE(w.Content()->findChild<QWidget*>("usageEmpty"), nullptr);
  auto left = Activity::Stats::Entries();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].Key, "a");
}

}  // namespace
}  // namespace Pylonar::UI
