// The usage statistics window: how much time the person spent in sessions with their saved
// hosts in one week (Monday to Sunday), one calendar month or one calendar year. Four summary
// cards, then host cards with small bar strips, a sortable table, or a stacked bar chart with
// an hour-of-week heat map. The window reads the statistics store and only changes it through
// its clear button, after a question.
//
// Days are dates of the local calendar (the local zone of main/core/macro_zone.h); "today" is
// the local date of the program clock. UI thread only.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

#include "main/hosts/host.h"
#include "main/activity/usage_stats.h"
#include "main/kit/tone.h"

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::UI {

class UsageDialog {
 public:
  using Duration = Activity::Stats::Duration;
  using Date = date::year_month_day;
  // The saved host of an id, or none when there is no such host.
  using HostLookup = std::function<std::optional<Hosts::Host>(const std::string& id)>;

  enum Kind : int { Week = 0, Month = 1, Year = 2 };
  enum View : int { Cards = 0, Table = 1, Chart = 2 };

  // The window's choices (not stored): period kind, view, table sort. What opens the window
  // keeps them, so they last from one opening to the next for the whole run.
  struct Settings {
    int kind = Week;
    int view = Cards;
    int sortColumn = 2;  // 0 host, 1 sessions, 2 total, 3 share, 4 last use
    int sortDirection = -1;
  };

  struct Row {
    Hosts::Host Host;
    std::vector<Duration> Buckets;
    QString LastText;
    int32_t Sessions = 0;
    Duration Total{0};
  };

  struct Data {
    std::vector<Row> Rows;
    std::array<std::array<Duration, 24>, 7> Heat{};  // [weekday, 0 = Monday][hour]
    int Kind = Week;
    int BucketCount = 7;
    int ElapsedDays = 1;
    int TodayBucket = -1;
    bool HasHeat = false;
    Date From{}, To{};
    Duration Total{0};
    int64_t Sessions = 0;

    int BucketOf(Date day) const;
    QString BucketLabel(int index, bool longForm) const;
  };

  // Opens the window modally for all hosts, or with `host` preselected, with the opener's
  // `choices` (changed as the person changes them); returns when it closes.
  static void Show(QWidget* owner, const Hosts::Vault& vault, Settings& choices, const Hosts::Host* host = nullptr);
  static void Show(QWidget* owner, HostLookup hosts, Settings& choices, const Hosts::Host* host = nullptr);

  static Date Today();
  // The first and last day of the period `offset` periods before the current one (offset <= 0).
  static std::pair<Date, Date> PeriodRange(int kind, int offset, Date today = Today());
  static Data Collect(int kind, Date from, Date to, const std::string& filter, const HostLookup& hosts,
                      const std::vector<Activity::Stats::Usage>& entries, Date today = Today());
  // Reads the statistics store.
  static Data Collect(int kind, Date from, Date to, const std::string& filter, const HostLookup& hosts);

  // Short texts for axis and bar labels: empty under a minute, "42분", "1.5시간", "12시간".
  static QString ShortSpan(Duration span);
  // The longer duration text of the statistics store.
  static QString Span(Duration span);
  // The chart's scale top in minutes for the largest value.
  static double NiceCeiling(double minutes);

  // The translated texts of dates the window shows.
  static QString DayText(Date day);
  static QString WeekdayText(date::weekday day, bool shortForm);
  static QString MonthText(unsigned month, bool shortForm);
  static QString PeriodTitle(int kind, Date from, Date to);

  // The views, each one control for a data set.
  static QWidget* SummaryCards(const Data& data, bool oneHost);
  static QWidget* HostCards(const Data& data);
  // The table sorted by `choices`; a header's click changes their sort and calls `refresh`.
  static QWidget* HostTable(const Data& data, Settings& choices, std::function<void()> refresh);
  static QWidget* ChartView(const Data& data);

  // Table rows in the order of the sort of `choices`.
  static void SortRows(std::vector<const Row*>& rows, const Settings& choices);

  struct Series {
    QString Title;
    std::vector<Duration> Buckets;
    Tone Colour;
  };
  // The chart's series: the first five rows, colours kept apart, and an "others" series.
  static std::vector<Series> ChartSeries(const Data& data);

  // The colour and glyph of a saved host.
};

}  // namespace Pylonar::UI
