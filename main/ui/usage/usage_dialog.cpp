/*
 * Reduces recorded usage to the data of one week, month or year and builds the widgets that show
 * it. PeriodRange picks the first and last day, and Collect folds each host's entry into buckets,
 * totals and an hour-of-week heat grid. The summary, card, table and chart builders then read that
 * data without changing it, and they rely on its rows being sorted by longest use. What a bucket
 * means depends on the period kind, so BucketOf and BucketLabel have to agree. Header clicks in
 * the table change the caller's settings and then call its refresh function.
 */
#include "main/ui/usage/usage_dialog.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <QCollator>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/local_time.h"
#include "main/hosts/vault.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/segment.h"
#include "main/ui/usage/usage_chart.h"
#include "main/ui/usage/usage_layouts.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Base::Lang;
using date::days;
using date::sys_days;

namespace {

constexpr double MinuteMs = 60000.0;
constexpr const char* Placeholder = "—";
double Minutes(UsageDialog::Duration d) { return double(d.count()) / MinuteMs; }
// Days since 1970-01-01, so a difference stays right across month and year ends: 2 January minus
// 30 December is 3.
int DayNumber(UsageDialog::Date d) { return int(sys_days(d).time_since_epoch().count()); }
// Goes through sys_days because a calendar date has no day arithmetic of its own. Month and year
// ends roll over, and n may be negative.
UsageDialog::Date AddDays(UsageDialog::Date d, int n) { return UsageDialog::Date(sys_days(d) + days(n)); }
// 0 = Monday.
int MondayIndex(UsageDialog::Date d) { return int((date::weekday(sys_days(d)).c_encoding() + 6) % 7); }

QString TwoDigits(int v) { return Q(fmt::format("{:02}", v)); }

}  // namespace

// ---- texts ----

QString UsageDialog::WeekdayText(date::weekday day, bool shortForm) {
  // Sunday is encoded as 0 and is handled by the default branch.
  switch (day.c_encoding()) {
    case 1: return Q(shortForm ? Lang::TrContext("월#요일") : Lang::Tr("월요일"));
    case 2: return Q(shortForm ? Lang::TrContext("화#요일") : Lang::Tr("화요일"));
    case 3: return Q(shortForm ? Lang::TrContext("수#요일") : Lang::Tr("수요일"));
    case 4: return Q(shortForm ? Lang::TrContext("목#요일") : Lang::Tr("목요일"));
    case 5: return Q(shortForm ? Lang::TrContext("금#요일") : Lang::Tr("금요일"));
    case 6: return Q(shortForm ? Lang::TrContext("토#요일") : Lang::Tr("토요일"));
    default: return Q(shortForm ? Lang::TrContext("일#요일") : Lang::Tr("일요일"));
  }
}

QString UsageDialog::MonthText(unsigned month, bool shortForm) {
  // December is the default branch, so a number outside 1 to 12 also reads as December.
  switch (month) {
    case 1: return Q(shortForm ? Lang::TrContext("1월#짧게") : Lang::Tr("1월"));
    case 2: return Q(shortForm ? Lang::TrContext("2월#짧게") : Lang::Tr("2월"));
    case 3: return Q(shortForm ? Lang::TrContext("3월#짧게") : Lang::Tr("3월"));
    case 4: return Q(shortForm ? Lang::TrContext("4월#짧게") : Lang::Tr("4월"));
    case 5: return Q(shortForm ? Lang::TrContext("5월#짧게") : Lang::Tr("5월"));
    case 6: return Q(shortForm ? Lang::TrContext("6월#짧게") : Lang::Tr("6월"));
    case 7: return Q(shortForm ? Lang::TrContext("7월#짧게") : Lang::Tr("7월"));
    case 8: return Q(shortForm ? Lang::TrContext("8월#짧게") : Lang::Tr("8월"));
    case 9: return Q(shortForm ? Lang::TrContext("9월#짧게") : Lang::Tr("9월"));
    case 10: return Q(shortForm ? Lang::TrContext("10월#짧게") : Lang::Tr("10월"));
    case 11: return Q(shortForm ? Lang::TrContext("11월#짧게") : Lang::Tr("11월"));
    default: return Q(shortForm ? Lang::TrContext("12월#짧게") : Lang::Tr("12월"));
  }
}

QString UsageDialog::DayText(Date day) {
  return Q(Lang::TrFormat("{0} {1}일", MonthText(unsigned(day.month()), false).toStdString(), unsigned(day.day())));
}

namespace {

QString MonthYearText(UsageDialog::Date d) {
  return Q(Lang::TrFormat("{0}년 {1}", int(d.year()), UsageDialog::MonthText(unsigned(d.month()), false).toStdString()));
}

// Flooring to days splits the local time into a date and a time of day. The day count is wrapped
// as sys_days only to get a calendar date, and no time zone shift is applied.
QString LastUseText(Base::LocalMs at) {
  auto day = date::floor<days>(at);
  UsageDialog::Date d{date::sys_days(day.time_since_epoch())};
  date::hh_mm_ss<std::chrono::milliseconds> t(at - day);
  QString clock = TwoDigits(int(t.hours().count())) + ":" + TwoDigits(int(t.minutes().count()));
  return Q(Lang::TrFormat("{0} {1}", UsageDialog::DayText(d).toStdString(), clock.toStdString()));
}

QString SessionsText(int64_t n) { return Q(Lang::TrFormat("{0}회", n)); }

}  // namespace

// Expects from and to as PeriodRange returns them. Only a week uses both ends.
QString UsageDialog::PeriodTitle(int kind, Date from, Date to) {
  // A week across the new year names each day's year.
  if (kind == Week && from.year() != to.year())
    return Q(Lang::TrFormat("{0}년 {1} – {2}년 {3}", int(from.year()), DayText(from).toStdString(), int(to.year()),
                            DayText(to).toStdString()));
  // Both ends share one year here, so it is written once.
  if (kind == Week)
    return Q(Lang::TrFormat("{0}년 {1} – {2}", int(to.year()), DayText(from).toStdString(), DayText(to).toStdString()));
  // A month or a year is named from its first day alone, since the whole period lies inside it.
  if (kind == Month) return MonthYearText(from);
  return Q(Lang::TrFormat("{0}년", int(from.year())));
}

// A week counts days from its start, so with From on 30 December, 2 January is bucket 3. Month and
// year look only at the day or month number and do not notice a day from another period, so the
// caller has to pass one within From and To.
int UsageDialog::Data::BucketOf(Date day) const {
  if (Kind == Week) return DayNumber(day) - DayNumber(From);
  if (Kind == Month) return int(unsigned(day.day())) - 1;
  return int(unsigned(day.month())) - 1;
}

// The reverse of BucketOf: index 0 is the first day of the week or month, or January. The long
// form serves tips, the short one the axis.
QString UsageDialog::Data::BucketLabel(int index, bool longForm) const {
  if (Kind == Week) {
    Date d = AddDays(From, index);
    if (!longForm) return WeekdayText(date::weekday(sys_days(d)), true);
    return Q(Lang::TrFormat("{0} ({1})", DayText(d).toStdString(),
                            WeekdayText(date::weekday(sys_days(d)), true).toStdString()));
  }
  if (Kind == Month) return longForm ? DayText(AddDays(From, index)) : QString::number(index + 1);
  // Bucket 0 is January, and day 1 is there only to make a full date for the text helpers.
  Date m = From.year() / date::month(unsigned(index + 1)) / 1;
  return longForm ? MonthYearText(m) : MonthText(unsigned(index + 1), true);
}

// Gives the short text for axis and bars, empty under a minute. Minutes are cut, not rounded, so
// 59.9 stays 59 and does not read as 60.
QString UsageDialog::ShortSpan(Duration span) {
  const double m = Minutes(span), h = m / 60;
  if (m < 1) return {};
  if (h < 1) return Q(Lang::Format(Lang::TrContext("{0}분#짧게"), {int64_t(std::trunc(m))}));
  const int64_t minuteOfHour = (span.count() / 60000) % 60;
  // One decimal is used only below ten hours and from three minutes past the hour: 95 minutes
  // reads as 1.6 hours, 122 minutes as 2. From ten hours on the value is rounded, so 630 minutes
  // reads as 11.
  if (h < 10 && minuteOfHour >= 3) return Q(Lang::Format(Lang::TrContext("{0:0.0}시간#짧게"), {h}));
  return Q(Lang::Format(Lang::TrContext("{0}시간#짧게"), {int64_t(std::llround(h))}));
}

// The factor turns milliseconds into units of 100 ns, 10000 to the millisecond.
QString UsageDialog::Span(Duration span) { return Q(Activity::Stats::FormatSpan(int64_t(span.count()) * 10000)); }

// Returns the first step that is not below the value, so 200 gives 240. Past the last step, 43200
// minutes or 30 days, it rounds up to a multiple of that: 50000 gives 86400. The steps have to
// stay in ascending order.
double UsageDialog::NiceCeiling(double minutes) {
  static constexpr double steps[] = {15, 30, 60, 120, 180, 240, 360, 480, 720, 1440, 2880, 4320, 7200, 14400, 28800, 43200};
  for (double s : steps)
    if (s >= minutes) return s;
  return std::ceil(minutes / 43200) * 43200;
}

// ---- periods and collecting ----

UsageDialog::Date UsageDialog::Today() { return Base::LocalDate(Sys::UnixMs()); }

// Both returned days belong to the period. Offset 0 is the period that holds today, -1 the one
// before.
std::pair<UsageDialog::Date, UsageDialog::Date> UsageDialog::PeriodRange(int kind, int offset, Date today) {
  // Positive offsets are cut to 0, so no period after the current one can be chosen.
  offset = std::min(offset, 0);
  if (kind == Week) {
    // Days since Monday: Wednesday is encoded as 3 and gives 2, Sunday as 0 and gives 6. With
    // offset -1 a Wednesday therefore goes back 9 days.
    int back = int((date::weekday(sys_days(today)).c_encoding() + 6) % 7);
    Date start = AddDays(today, -back + 7 * offset);
    return {start, AddDays(start, 6)};
  }
  if (kind == Month) {
    // Stepping whole year_month values carries the year, so January minus one is the previous
    // December. It also avoids dates such as 31 February, which stepping from today's day could
    // produce.
    date::year_month first = today.year() / today.month() + date::months(offset);
    Date start = first / 1;
    // The last day is found as the day before the next month's first, which covers every month
    // length and leap years.
    Date next = (first + date::months(1)) / 1;
    return {start, AddDays(next, -1)};
  }
  date::year y = today.year() + date::years(offset);
  return {y / 1 / 1, y / 12 / 31};
}

// Each entry becomes at most one row, built by walking the days from first to last inclusive.
// Daily time, session counts and hours are looked up separately, so a day may have one without the
// others.
UsageDialog::Data UsageDialog::Collect(int kind, Date from, Date to, const std::string& filter, const HostLookup& hosts,
                                       const std::vector<Activity::Stats::Usage>& entries, Date today) {
  Data data;
  data.Kind = kind;
  data.From = from;
  data.To = to;
  // A month takes its bucket count from the day number of to, which therefore has to be the
  // month's last day.
  data.BucketCount = kind == Week ? 7 : kind == Month ? int(unsigned(to.day())) : 12;
  // For the current period only the days up to today count, so a week seen on its Wednesday has 3
  // elapsed days, not 7. The minimum of 1 keeps the count usable as a divisor when the period
  // starts after today.
  Date until = sys_days(today) < sys_days(to) ? today : to;
  data.ElapsedDays = std::max(1, DayNumber(until) - DayNumber(from) + 1);
  // Set only when today lies in the period; otherwise the field keeps its initial value.
  if (sys_days(from) <= sys_days(today) && sys_days(today) <= sys_days(to)) data.TodayBucket = data.BucketOf(today);
  for (const auto& e : entries) {
    // With an empty lookup function no host is found and each entry is skipped, as is an entry
    // whose key the lookup does not know.
    std::optional<Hosts::Host> host = hosts ? hosts(e.Key) : std::nullopt;
    if (!host || (!filter.empty() && filter != host->Id)) continue;
    Row row;
    row.Host = *host;
    row.Buckets.assign(size_t(data.BucketCount), Duration(0));
    std::optional<Date> lastActive;
    for (sys_days d = sys_days(from); d <= sys_days(to); d += days(1)) {
      Date day(d);
      if (auto t = e.Daily.find(day); t != e.Daily.end() && t->second.count() > 0) {
        int b = data.BucketOf(day);
        if (b >= 0 && b < data.BucketCount) row.Buckets[size_t(b)] += t->second;
        row.Total += t->second;
        // Days are visited in ascending order, so the last assignment leaves the latest day with
        // use.
        lastActive = day;
      }
      if (auto n = e.DayCounts.find(day); n != e.DayCounts.end()) row.Sessions += n->second;
      if (auto hs = e.Hours.find(day); hs != e.Hours.end()) {
        // The heat grid is indexed by weekday and hour and is summed over all rows, so in a month
        // the Mondays add up in row 0.
        int w = MondayIndex(day);
        for (int h = 0; h < 24; ++h)
          if (hs->second[size_t(h)].count() > 0) {
            data.Heat[size_t(w)][size_t(h)] += hs->second[size_t(h)];
            data.HasHeat = true;
          }
      }
    }
    // A host with sessions but no recorded time keeps its row; one with neither is dropped.
    if (row.Total.count() == 0 && row.Sessions == 0) continue;
    // The minimum value stands for no last use. A last use outside the period is not shown, so an
    // older period falls back to its own latest active day, and to the placeholder when it has
    // only sessions.
    if (e.Last != Base::LocalMs::min()) {
      Date lastDay(sys_days(date::floor<days>(e.Last).time_since_epoch()));
      if (sys_days(from) <= sys_days(lastDay) && sys_days(lastDay) <= sys_days(to)) row.LastText = LastUseText(e.Last);
    }
    if (row.LastText.isEmpty()) row.LastText = lastActive ? DayText(*lastActive) : Q(Lang::Tr(Placeholder));
    data.Total += row.Total;
    data.Sessions += row.Sessions;
    data.Rows.push_back(std::move(row));
  }
  // Longest use first, then more sessions, then the order of the entries. The summary takes the
  // first row as the most used host and the chart gives the first five their own series, so both
  // depend on this order.
  std::stable_sort(data.Rows.begin(), data.Rows.end(), [](const Row& a, const Row& b) {
    if (a.Total != b.Total) return a.Total > b.Total;
    return a.Sessions > b.Sessions;
  });
  return data;
}

// Runs the collecting above on the entries that Activity::Stats::Entries returns, with today left
// to its default.
UsageDialog::Data UsageDialog::Collect(int kind, Date from, Date to, const std::string& filter, const HostLookup& hosts) {
  return Collect(kind, from, to, filter, hosts, Activity::Stats::Entries());
}

// ---- hosts ----

namespace {

QString TotalText(UsageDialog::Duration d) { return d.count() == 0 ? Q(Lang::Tr(Placeholder)) : UsageDialog::Span(d); }

// A rounded badge in the host's colour at alpha 40 holding its glyph.
QWidget* Badge(const Hosts::Host& host, int side, double glyphSize) {
  auto* frame = new CardFrame(8);
  Tone tone = Ui::HostTone(host);
  frame->fill = tone.WithAlpha(40);
  frame->border = Tone::Fixed(0);
  frame->setFixedSize(side, side);
  auto* l = new QHBoxLayout(frame);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(Ui::IconText(Ui::HostGlyph(host), glyphSize, tone));
  return frame;
}

}  // namespace

// ---- summary cards ----

QWidget* UsageDialog::SummaryCards(const Data& data, bool oneHost) {
  std::vector<QWidget*> cards;
  auto card = [&](const QString& label, const QString& value, std::optional<Tone> tone) {
    auto* inner = new QWidget;
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(3);
    v->addWidget(Ui::Text(label, 12, Ui::SubTone));
    v->addWidget(Ui::Text(value, 18, tone, 700));
    cards.push_back(Ui::ClothButton(inner, 13));
  };
  card(Q(Lang::Tr("총 사용 시간")), TotalText(data.Total), std::nullopt);
  card(Q(Lang::Tr("세션")), SessionsText(data.Sessions), std::nullopt);
  // The empty case comes first because front() on an empty vector is undefined. For one host the
  // card shows its last use, otherwise the most used host in that host's colour.
  if (data.Rows.empty())
    card(Q(oneHost ? Lang::Tr("마지막 사용") : Lang::Tr("가장 많이 사용")), Q(Lang::Tr(Placeholder)), std::nullopt);
  else if (oneHost)
    card(Q(Lang::Tr("마지막 사용")), data.Rows.front().LastText, std::nullopt);
  else
    card(Q(Lang::Tr("가장 많이 사용")), Q(data.Rows.front().Host.Title()), Ui::HostTone(data.Rows.front().Host));
  // The average runs over elapsed days, so 6 hours by the third day of a week give 2 hours a day.
  card(Q(Lang::Tr("하루 평균")),
       data.Total.count() == 0 ? Q(Lang::Tr(Placeholder)) : Span(data.Total / std::max(1, data.ElapsedDays)),
       std::nullopt);
  return new SummaryGrid(std::move(cards));
}

// ---- host cards ----

QWidget* UsageDialog::HostCards(const Data& data) {
  std::vector<QWidget*> cards;
  // A week has 7 buckets and a year 12, so only a month is drawn dense.
  const bool dense = data.BucketCount >= 13;
  for (const Row& row : data.Rows) {
    Tone tone = Ui::HostTone(row.Host);
    auto* inner = new QWidget;
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setSpacing(9);
    head->addWidget(Badge(row.Host, 26, 12));
    head->addWidget(Ui::Text(Q(row.Host.Title()), 13, std::nullopt, 600), 1);
    v->addLayout(head);
    v->addSpacing(10);
    v->addWidget(Ui::Text(TotalText(row.Total), 19, std::nullopt, 700));
    v->addSpacing(1);
    v->addWidget(Ui::Text(SessionsText(row.Sessions), 12, Ui::SubTone));
    v->addSpacing(10);
    std::vector<BarStrip::Bar> bars;
    for (int i = 0; i < data.BucketCount; ++i) {
      // Collect sizes the buckets of each row to BucketCount, which keeps this index in range.
      Duration d = row.Buckets[size_t(i)];
      // Today's bar is opaque and the others are paler; a bucket without use gets the neutral
      // tone.
      Tone c = d.count() > 0 ? tone.WithAlpha(i == data.TodayBucket ? 255 : 140) : Ui::SubtleTone;
      QString tip = data.BucketLabel(i, true) + QStringLiteral(" · ") + (d.count() > 0 ? Span(d) : Q(Lang::Tr("사용 없음")));
      bars.push_back({Minutes(d), c, tip});
    }
    v->addWidget(new BarStrip(std::move(bars), dense));
    QWidget* cardW = Ui::ClothButton(inner, 14);
    cardW->setToolTip(Q(row.Host.Endpoint()));
    cardW->setFixedWidth(190);
    cards.push_back(cardW);
  }
  return new CardWrap(std::move(cards));
}

// ---- table ----

void UsageDialog::SortRows(std::vector<const Row*>& rows, const Settings& s) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Returns a negative, zero or positive number. Total time and share, columns 2 and 3, use the
  // same comparison, because dividing by a common total does not change the order.
  auto cmp = [&](const Row* a, const Row* b) -> int {
    switch (s.sortColumn) {
      case 0: return collator.compare(Q(a->Host.Title()), Q(b->Host.Title()));
      case 1: return a->Sessions < b->Sessions ? -1 : a->Sessions > b->Sessions;
      case 4: return a->LastText < b->LastText ? -1 : a->LastText > b->LastText;
      default: return a->Total < b->Total ? -1 : a->Total > b->Total;
    }
  };
  // Multiplying by the direction leaves equal rows at 0 both ways, so they stay in their collected
  // order and the comparison remains valid for the sort.
  std::stable_sort(rows.begin(), rows.end(), [&](const Row* a, const Row* b) { return cmp(a, b) * s.sortDirection < 0; });
}

QWidget* UsageDialog::HostTable(const Data& data, Settings& s, std::function<void()> refresh) {
  // Sorts pointers, so the shared data keeps its order by total, which the summary and chart need.
  // The pointers are used only while the table is being built.
  std::vector<const Row*> rows;
  for (const Row& r : data.Rows) rows.push_back(&r);
  SortRows(rows, s);
  auto* table = new UsageTable;
  const QString headers[] = {Q(Lang::Tr("호스트")), Q(Lang::Tr("세션")), Q(Lang::Tr("총 시간")), Q(Lang::Tr("비율")),
                             Q(Lang::Tr("마지막 사용"))};
  for (int c = 0; c < 5; ++c) {
    QString text = headers[c];
    if (c == s.sortColumn) text += s.sortDirection < 0 ? QStringLiteral(" ▾") : QStringLiteral(" ▴");
    // The callback copies the column and refresh but refers to the settings, so those have to
    // outlive the table. The arrow is set while building, so a new order shows only once the table
    // is built again.
    table->AddHeader(c, text, c == s.sortColumn, Q(Lang::Tr("눌러서 정렬")), [c, refresh, &st = s] {
      if (st.sortColumn == c) st.sortDirection = -st.sortDirection;
      else {
        st.sortColumn = c;
        // A newly chosen column starts with the largest value first, except host names, which
        // start in alphabetical order. A second click on the same column reverses it.
        st.sortDirection = c == 0 ? 1 : -1;
      }
      if (refresh) refresh();
    });
  }
  for (const Row* r : rows) {
    Tone tone = Ui::HostTone(r->Host);
    auto* name = new QWidget;
    auto* h = new QHBoxLayout(name);
    h->setContentsMargins(14, 8, 8, 8);
    h->setSpacing(10);
    h->addWidget(Badge(r->Host, 28, 13));
    auto* stack = new QVBoxLayout;
    stack->setSpacing(0);
    stack->addWidget(Ui::Text(Q(r->Host.Title()), 13.5, std::nullopt, 600));
    stack->addWidget(Ui::Text(Q(r->Host.Endpoint()), 11.5, Ui::SubTone));
    h->addLayout(stack, 1);
    // The total is 0 when the rows have only sessions, and the check avoids dividing by it.
    double share = data.Total.count() > 0 ? double(r->Total.count()) / double(data.Total.count()) : 0;
    QString percent = Q(Lang::TrFormat("{0:0}%", share * 100));
    table->AddRow(name, SessionsText(r->Sessions), TotalText(r->Total), share, tone, percent, r->LastText);
  }
  return table;
}

// ---- chart ----

std::vector<UsageDialog::Series> UsageDialog::ChartSeries(const Data& data) {
  static const Tone spare[6] = {Tone(0xFF4C8DFF), Tone(0xFF3FBF7F), Tone(0xFFE5A43B),
                                Tone(0xFFE05A5F), Tone(0xFF9B6BFF), Tone(0xFF3BB8C9)};
  std::vector<Series> out;
  // At most five hosts get a series of their own, and the rest share one added at the end.
  for (size_t i = 0; i < data.Rows.size() && i < 5; ++i)
    out.push_back({Q(data.Rows[i].Host.Title()), data.Rows[i].Buckets, Ui::HostTone(data.Rows[i].Host)});
  auto used = [&](const Tone& t, size_t upTo) {
    for (size_t k = 0; k < upTo; ++k)
      if (out[k].Colour == t) return true;
    return false;
  };
  // The first series keeps its colour, and a later one changes only when an earlier one already
  // has it. The replacement is checked against all series, so it cannot cause a new clash further
  // on. At most five colours are in use, so one of the six spares is free.
  for (size_t i = 1; i < out.size(); ++i) {
    if (!used(out[i].Colour, i)) continue;
    for (const Tone& t : spare)
      if (!used(t, out.size())) {
        out[i].Colour = t;
        break;
      }
  }
  // Sums the sixth row onwards. It is added after the colour pass, so its faint tone is not
  // replaced.
  if (data.Rows.size() >= 6) {
    Series others{Q(Lang::Tr("기타")), std::vector<Duration>(size_t(data.BucketCount), Duration(0)), Ui::FaintTone};
    for (size_t i = 5; i < data.Rows.size(); ++i)
      for (size_t b = 0; b < others.Buckets.size() && b < data.Rows[i].Buckets.size(); ++b)
        others.Buckets[b] += data.Rows[i].Buckets[b];
    out.push_back(std::move(others));
  }
  return out;
}

// Builds the chart with its legend and, when there is hourly data, the heat map below. Both
// painted controls take their own copy of the data, so it need not outlive this call.
QWidget* UsageDialog::ChartView(const Data& data) {
  auto series = ChartSeries(data);
  auto* box = new QWidget;
  auto* outer = new QVBoxLayout(box);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(12);
  auto* inner = new QWidget;
  auto* v = new QVBoxLayout(inner);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  auto* chart = new UsageChart(data, series);
  chart->setObjectName("usageChart");
  chart->setFixedHeight(250);
  v->addWidget(chart);
  std::vector<QWidget*> legend;
  for (const Series& s : series) {
    auto* item = new QWidget;
    auto* h = new QHBoxLayout(item);
    h->setContentsMargins(0, 0, 18, 6);
    h->setSpacing(7);
    auto* swatch = new CardFrame(4);
    swatch->fill = s.Colour;
    swatch->border = Tone::Fixed(0);
    swatch->setFixedSize(10, 10);
    h->addWidget(swatch, 0, Qt::AlignVCenter);
    Duration total{0};
    for (auto d : s.Buckets) total += d;
    QString text = s.Title;
    // A series with sessions but no time shows its name alone.
    if (total.count() > 0) text += QStringLiteral(" · ") + Span(total);
    h->addWidget(Ui::Text(text, 12.5, Ui::SubTone));
    legend.push_back(item);
  }
  auto* wrap = new FlowPanel(std::move(legend));
  // Lines the legend up with the left edge of the chart's plot, which also starts at 44.
  wrap->setContentsMargins(44, 0, 0, 0);
  v->addWidget(wrap);
  outer->addWidget(Ui::ClothButton(inner, 14));
  if (data.HasHeat) {
    auto* heatBox = new QWidget;
    auto* hv = new QVBoxLayout(heatBox);
    hv->setContentsMargins(0, 0, 0, 0);
    hv->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->addWidget(Ui::Text(Q(Lang::Tr("요일과 시간대")), 13, std::nullopt, 600));
    auto* hint = Ui::Text(Q(Lang::Tr("진할수록 많이 사용했습니다")), 12, Ui::SubTone);
    hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    head->addWidget(hint, 1);
    hv->addLayout(head);
    auto* heat = new HourHeat(data);
    heat->setObjectName("hourHeat");
    hv->addWidget(heat);
    outer->addWidget(Ui::ClothButton(heatBox, 14));
  }
  return box;
}

// ---- the window ----

void UsageDialog::Show(QWidget* owner, const Hosts::Vault& vault, Settings& choices, const Hosts::Host* host) {
  // The lambda refers to the vault, which only has to live as long as this call, because the
  // window is a local object of the overload below.
  Show(owner, [&vault](const std::string& id) { return vault.Find(id); }, choices, host);
}

void UsageDialog::Show(QWidget* owner, HostLookup hosts, Settings& choices, const Hosts::Host* host) {
  UsageWindow w(owner, std::move(hosts), choices, host);
  w.Dialog()->ShowModal();
}

}  // namespace Pylonar::UI
