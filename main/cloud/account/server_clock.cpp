/*
 * Reads HTTP dates and keeps two things: the last server time, shared by the process, and each
 * ServerOffset's difference between server and local time. NoteAnswer sets the first from an
 * answer's headers and returns the time; passing it on to NoteServerTime is left to the caller.
 */
#include "main/cloud/account/server_clock.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Cloud {

std::optional<int64_t> ServerClock::ParseHttpDate(std::string_view text) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string s(Sys::TrimAscii(text));
  char wday[4] = {}, mon[4] = {}, zone[4] = {};
  int day = 0, year = 0, h = 0, m = 0, sec = 0, used = 0;
  // %n is not counted among the 8 fields; it records where reading stopped, so "GMT x" fails on
  // length.
  if (std::sscanf(s.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3s%n", wday, &day, mon, &year, &h, &m, &sec,
                  zone, &used) != 8 ||
      static_cast<size_t>(used) != s.size() || std::strcmp(zone, "GMT") != 0) {
    return std::nullopt;
  }
  int month = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::strcmp(mon, months[i]) == 0) month = i;
  }
  // Second 60 is a leap second, which timegm carries into the next minute.
  if (month < 0 || day < 1 || day > 31 || year < 1970 || h > 23 || m > 59 || sec > 60) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = sec;
  time_t t = timegm(&tm);
  if (t < 0) return std::nullopt;
  return static_cast<int64_t>(t) * 1000;
}

std::optional<int64_t> ServerClock::NoteAnswer(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    if (!Sys::AsciiIEquals(name, "date")) continue;
    auto ms = ParseHttpDate(value);
    if (!ms) return std::nullopt;
    // Stored before known_, so whoever sees Known() true reads a time that was set.
    lastMs_ = *ms;
    known_ = true;
    return ms;
  }
  return std::nullopt;
}

void ServerOffset::NoteServerTime(int64_t serverUnixMs) {
  int64_t measured = serverUnixMs - Sys::UnixMs();
  int64_t kept = offset_.load();
  // Small differences keep the old offset: from 0, a measured 2000 changes nothing and 2001 is
  // taken.
  if (measured - kept > OffsetStepMs || kept - measured > OffsetStepMs) offset_ = measured;
}

}  // namespace Pylonar::Cloud
