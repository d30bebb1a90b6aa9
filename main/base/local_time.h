// Local time for the program's libraries: the time zone that "local" means, and conversions
// between Unix milliseconds and the local calendar, over the system's tzdata.
//
// The local zone is the one named by the TZ environment variable when it names a zone of the
// tzdata (a leading ':' is allowed), otherwise the system's zone (/etc/localtime). It is
// looked up on each call, so a test can set TZ before it reads the clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <date/tz.h>

namespace Pylonar::Base {

using LocalMs = date::local_time<std::chrono::milliseconds>;
using SysMs = date::sys_time<std::chrono::milliseconds>;

// The local time zone (never null).
const date::time_zone* LocalZone();

// `unixMs` as a wall-clock time of `zone` (the local zone when null).
LocalMs ToLocal(int64_t unixMs, const date::time_zone* zone = nullptr);

// The instant of a local wall-clock time. A time the zone skips gives the instant of the
// change itself; a time it has twice gives the earlier instant.
int64_t FromLocal(LocalMs local, const date::time_zone* zone = nullptr);

// The local calendar date of `unixMs`.
date::year_month_day LocalDate(int64_t unixMs, const date::time_zone* zone = nullptr);

// The local wall-clock time now (Sys::UnixMs, whole seconds) in strftime's `pattern`, as the
// C library's local time sees it: the stamps in the names of files set aside.
std::string LocalStamp(const char* pattern);

}  // namespace Pylonar::Base
