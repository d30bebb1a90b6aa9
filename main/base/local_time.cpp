/*
 * Converts between Unix milliseconds and local calendar time through the tz library, with
 * LocalZone supplying the zone when a caller passes null. LocalStamp instead asks the C library,
 * which reads TZ by its own rules.
 */
#include "main/base/local_time.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/clock.h"

namespace Pylonar::Base {

const date::time_zone* LocalZone() {
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string name(tz);
    if (name.front() == ':') name.erase(0, 1);
    try {
      return date::locate_zone(name);
    } catch (const std::exception&) {
      // Not a zone of the tzdata (a bare POSIX rule, a typo): fall back to the system's zone.
    }
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    // Reached when the system's zone cannot be determined; UTC keeps the result non-null.
    return date::locate_zone("Etc/UTC");
  }
}

LocalMs ToLocal(int64_t unixMs, const date::time_zone* zone) {
  if (zone == nullptr) zone = LocalZone();
  return zone->to_local(SysMs(std::chrono::milliseconds(unixMs)));
}

int64_t FromLocal(LocalMs local, const date::time_zone* zone) {
  if (zone == nullptr) zone = LocalZone();
  date::local_info info = zone->get_info(date::floor<std::chrono::seconds>(local));
  switch (info.result) {
    case date::local_info::nonexistent:
      // If clocks jump from 02:00 to 03:00, 02:30 does not exist; the old offset's end is the jump
      // itself.
      return date::floor<std::chrono::milliseconds>(info.first.end).time_since_epoch().count();
    case date::local_info::ambiguous:
    case date::local_info::unique:
    default:
      // For a repeated time, `first` is the offset before the change. Going from +2 to +1, 02:30
      // gives 00:30 UTC, not 01:30. Subtracting from `local` keeps the milliseconds.
      return (local.time_since_epoch() - std::chrono::duration_cast<std::chrono::milliseconds>(info.first.offset)).count();
  }
}

date::year_month_day LocalDate(int64_t unixMs, const date::time_zone* zone) {
  // Flooring, unlike truncation, also gives the right day before 1970.
  return date::year_month_day(date::floor<date::days>(ToLocal(unixMs, zone)));
}

std::string LocalStamp(const char* pattern) {
  time_t secs = static_cast<time_t>(Sys::UnixMs() / 1000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  char buf[64];
  size_t n = strftime(buf, sizeof(buf), pattern, &tm);
  // strftime returns 0 when the result does not fit in the buffer, which makes the stamp empty.
  return std::string(buf, n);
}

}  // namespace Pylonar::Base
