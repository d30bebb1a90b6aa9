/*
 * Turns a TripState, and for the time text a moment in Unix milliseconds, into the texts,
 * fractions, knob places and bar order to display. It keeps no state of its own: the numbers come
 * from the trip and TripTables, and the texts pass through Lang. Name lookups clamp their index
 * first, so an index outside the table still gives a name.
 */
#include "main/play/time/trip_views.h"

#include <algorithm>
#include <numeric>

#include "main/base/lang.h"

namespace Pylonar::Play::Time {

namespace {
using Base::Lang;

// A name of the trip's tables in the person's language.
std::string TableText(const char* source) { return Lang::Tr(source); }
}  // namespace

std::string TripViews::CityName(int city) {
  return TableText(TripTables::Cities()[static_cast<size_t>(std::clamp(city, 0, TripTables::CityCount - 1))].Name.c_str());
}

std::string TripViews::CityDetail(int city) {
  const std::string& detail =
      TripTables::Cities()[static_cast<size_t>(std::clamp(city, 0, TripTables::CityCount - 1))].Detail;
  return detail.empty() ? std::string() : TableText(detail.c_str());
}

std::string TripViews::ModeName(int mode) {
  return TableText(TripTables::Modes()[static_cast<size_t>(std::clamp(mode, 0, TripTables::ModeCount - 1))].Name.c_str());
}

std::string TripViews::LapTitle(int laps) {
  return TableText(TripTables::LapTitles()[static_cast<size_t>(TripTables::LapIndex(laps))].c_str());
}

int64_t TripViews::LegLength(const TripState& s) { return TripTables::Legs()[static_cast<size_t>(FromCity(s))]; }

// Both sides are cast before dividing, as an integer division would give 0 along the whole leg:
// 712 500 of 950 000 m is 0.75.
double TripViews::LegFraction(const TripState& s) {
  const double f = static_cast<double>(s.LegMeters()) / static_cast<double>(std::max<int64_t>(1, LegLength(s)));
  return std::clamp(f, 0.0, 1.0);
}

int TripViews::ShownMode(const TripState& s) { return std::clamp(s.Mode, 0, TripTables::ModeCount - 1); }

std::string TripViews::TimeText(const TripState& s, int64_t nowUnixMs) {
  if (s.Due(nowUnixMs)) return Lang::Tr("이번 이동 수단의 시간이 끝났습니다");
  // FormatDuration rounds up, so a single millisecond left still reads 0h 01m.
  return Lang::TrFormat("{0} 남음", Trip::FormatDuration(s.ModeUntil - nowUnixMs));
}

std::string TripViews::LegText(const TripState& s) {
  return Lang::TrFormat("{0} / {1} · {2}바퀴째", PlayLive::FormatKm(s.LegMeters(), 1),
                        PlayLive::FormatKm(LegLength(s), 0), s.Laps() + 1);
}

std::string TripViews::StatusText(const TripState& s, int64_t nowUnixMs) {
  std::string first = TimeText(s, nowUnixMs);
  // Asks s.Mode itself, because ShownMode turns -1 into 0 and would name the first mode before one
  // is drawn.
  if (s.Mode >= 0) first = ModeName(ShownMode(s)) + " · " + first;
  return first + " | " + LegText(s);
}

std::string TripViews::RouteText(const TripState& s) { return CityName(FromCity(s)) + " \u2192 " + CityName(s.To()); }

std::string TripViews::Summary(const TripState& s) {
  return Lang::TrFormat("지금까지 {0} · 이번 바퀴 도시 {1}/{2} · {3}바퀴째", PlayLive::FormatKm(s.Meters, 1), s.Leg(),
                        TripTables::CityCount, s.Laps() + 1);
}

double TripViews::PillKnobX(double trackX, double fraction) {
  return std::clamp(trackX + PillTrack * fraction, trackX + 4, trackX + PillTrack - 4);
}

// At width 176 the fractions 0, 0.5 and 1 give 9, 88 and 167, held to 14, 88 and 162. The inner
// max keeps the upper bound from falling below the lower one, for which std::clamp is undefined.
double TripViews::CardKnobX(double width, double fraction) {
  const double x = (width - 18) * fraction + 9;
  // A card narrower than 28 has no range left; its knob stays at the left end.
  return std::clamp(x, 14.0, std::max(14.0, width - 14));
}

std::vector<int> TripViews::ModeBarOrder(const TripState& s) {
  const auto& metres = *s.ModeMeters;
  std::vector<int> order;
  for (int i = 0; i < TripTables::ModeCount; ++i)
    if (metres[static_cast<size_t>(i)] > 0) order.push_back(i);
  // order is filled by rising index, and a stable sort keeps that order for equal metres.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return metres[static_cast<size_t>(a)] > metres[static_cast<size_t>(b)]; });
  return order;
}

int64_t TripViews::LongestBar(const TripState& s) {
  return std::max<int64_t>(1, *std::max_element(s.ModeMeters->begin(), s.ModeMeters->end()));
}

// Clamps as int64_t before the cast, so a huge lap count cannot wrap. 13 laps give 12 medals and
// an overflow of 1.
int TripViews::MedalsShown(int64_t laps) { return static_cast<int>(std::clamp<int64_t>(laps, 0, MaxMedals)); }

int64_t TripViews::MedalOverflow(int64_t laps) { return std::max<int64_t>(0, laps - MaxMedals); }

}  // namespace Pylonar::Play::Time
