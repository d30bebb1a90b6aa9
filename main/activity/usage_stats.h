// Usage statistics of the saved hosts: for each host, how many sessions were opened, when the
// last one started, and how much connected time was spent, per day and per hour of the day.
//
// The main window calls Begin when a session view becomes connected and End when it
// disconnects or closes; the application flushes open sessions once a minute. Everything
// lives in one JSON object file in the data folder, read and rewritten whole on each change
// (one write per change, however many sessions a flush covers; nothing is written when nothing
// changed). Day entries older than KeepDays are dropped whenever a host's figures are
// updated, so a host's entry never holds more than KeepDays days.
//
// Days and hours are those of the local clock (the local time zone of main/base/local_time.h); a
// session's time is split at every full local hour, so a span over midnight is shared between
// the two days. Every member may be called from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "main/base/local_time.h"

namespace Pylonar::Activity {

class Stats {
 public:
  static constexpr const char* FileName = "usage_stats.json";
  static constexpr int32_t KeepDays = 731;

  using Duration = std::chrono::milliseconds;
  using Date = date::year_month_day;

  // One host's figures, as read from the file.
  struct Usage {
    std::string Key;  // the host's Id
    int32_t Count = 0;
    Duration Total{0};
    std::map<Date, Duration> Daily;
    Base::LocalMs Last = Base::LocalMs::min();  // start of the last session; min when never
    std::map<Date, int32_t> DayCounts;
    std::map<Date, std::array<Duration, 24>> Hours;  // index = hour of the local clock
    bool operator==(const Usage&) const = default;
  };

  // A session view (by identity) became connected to the saved host `hostId`. A view that is
  // already open counts once.
  static void Begin(const void* view, const std::string& hostId);
  // That view disconnected or closed; its time since the last flush is written. A view that
  // was never begun is ignored.
  static void End(const void* view);
  // Writes the time of every open session up to now and restarts their spans.
  static void FlushAll();
  // One entry per host of the file, in file order (flushes first).
  static std::vector<Usage> Entries();
  // Deletes the host's figures.
  static void Remove(const std::string& hostId);
  // Deletes the file; open sessions start a new one at their next flush.
  static void Reset();
  // A duration given in 100-nanosecond ticks as a short translated text.
  static std::string FormatSpan(int64_t ticks);

  static std::filesystem::path Path();
};

}  // namespace Pylonar::Activity
