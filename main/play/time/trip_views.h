// What the world trip's views show, as plain values: the leg's progress, the status and
// summary texts, where the pill's and the card's knobs sit, the order of the mode bars, the
// lap medals and the home chooser's entry. The views only read the trip; nothing here changes
// it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "main/play/time/trip.h"

namespace Pylonar::Play::Time {

class TripViews {
 public:
  // Widths of the pill around its route text: badge part, gap, track, right margin.
  static constexpr double PillLead = 35, PillGap = 10, PillTrack = 64, PillMargin = 10, PillHeight = 30;
  static constexpr double PillTextMax = 200;
  static constexpr double CardWidth = 176, CardHeight = 66;
  static constexpr int MaxMedals = 12;

  // The city of the current stop and the length of its leg (metres, from the table).
  static int FromCity(const TripState& s) { return s.CityAt(s.Leg()); }
  static int64_t LegLength(const TripState& s);
  // LegMeters over the leg's length (a length below 1 counts as 1), held inside 0..1.
  static double LegFraction(const TripState& s);
  // Mode below 0 shows as the first mode; an index past the table as the last.
  static int ShownMode(const TripState& s);

  // Names of the tables in the person's language (indexes held inside the tables).
  static std::string CityName(int city);
  static std::string CityDetail(int city);
  static std::string ModeName(int mode);
  static std::string LapTitle(int laps);

  // "<mode> · <time left or mode over> | <leg km> / <length km> · lap n" in the person's language.
  static std::string StatusText(const TripState& s, int64_t nowUnixMs);
  // The time-left text, or the text saying the mode is over.
  static std::string TimeText(const TripState& s, int64_t nowUnixMs);
  static std::string LegText(const TripState& s);
  // "<from> → <to>" with the cities' translated names.
  static std::string RouteText(const TripState& s);
  // The record's one-line summary.
  static std::string Summary(const TripState& s);

  static double PillWidth(double textWidth) { return textWidth + PillLead + PillGap + PillTrack + PillMargin; }
  // The left end of the pill's track, and its knob's centre for a fraction.
  static double PillTrackX(double textWidth) { return textWidth + PillLead + PillGap; }
  static double PillKnobX(double trackX, double fraction);
  // The card's knob centre for a card width and a fraction.
  static double CardKnobX(double width, double fraction);

  // Indexes of the modes that carried the traveller, most metres first (ties in table order).
  static std::vector<int> ModeBarOrder(const TripState& s);
  // The longest bar's metres (at least 1).
  static int64_t LongestBar(const TripState& s);
  // The medals shown for a number of laps and what follows them (laps past the twelfth).
  static int MedalsShown(int64_t laps);
  static int64_t MedalOverflow(int64_t laps);
  // The chooser's entry: Home, or the first city when Home is below 1.
  static int HomeEntry(const TripState& s) { return s.Home < 1 ? 0 : s.Home; }
  // Stop i of the lap (1 .. city count) is reached when i is at most Leg.
  static bool StopReached(const TripState& s, int stop) { return stop <= s.Leg(); }
};

}  // namespace Pylonar::Play::Time
