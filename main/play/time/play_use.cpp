/*
 * Decides whether a minute counts for a play game and keeps the daily budget of watch minutes.
 * PlayUse turns the input ticks and the session test into one answer, whether the person is
 * active. PlayWatch combines that with the current design, the window state and the minutes left.
 * Its entries are read from the file on first use, then kept in memory and written back on each
 * change. Methods ending in Locked expect the caller to hold the watch lock.
 */
#include "main/play/time/play_use.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <limits>
#include <sstream>
#include <vector>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "main/play/time/play_kinds.h"
#include "platform/files.h"
#include "platform/text.h"

namespace Pylonar::Play::Time {

PlayUse::PlayUse(Sources sources) : sources_(std::move(sources)) {}

int64_t PlayUse::TickMs() const { return sources_.tickMs ? sources_.tickMs() : 0; }

int64_t PlayUse::IdleMs() const {
  // The largest value stands for "no local input known", so the minimum below falls back to the
  // link side.
  int64_t local = std::numeric_limits<int64_t>::max();
  try {
    if (sources_.ownWindowInFront && sources_.ownWindowInFront() && sources_.lastInputTick32) {
      if (auto last = sources_.lastInputTick32())
        local = Elapsed32(static_cast<uint32_t>(static_cast<uint64_t>(TickMs())), *last);
    }
  } catch (...) {
    // A source that throws counts as no local input. The tick read for the link side lies outside
    // the try, so an exception from there still reaches the caller.
    local = std::numeric_limits<int64_t>::max();
  }
  return std::min(local, LinkIdleMs());
}

bool PlayUse::SessionActive() const {
  std::function<bool()> hook;
  {
    std::lock_guard l(hookLock_);
    // Copied so that the test runs without the lock and may itself call SetSessionActive. A test
    // that was just replaced can therefore still be running.
    hook = sessionActive_;
  }
  return hook && hook();
}

void PlayUse::SetSessionActive(std::function<bool()> active) {
  std::lock_guard l(hookLock_);
  sessionActive_ = std::move(active);
}

bool PlayUse::UserActive() const { return SessionActive() && IdleMs() <= IdleLimitMs; }

int64_t PlayUse::MarkLinkInput() { return linkTick_.exchange(TickMs()); }

int64_t PlayUse::LinkIdleMs() const { return TickMs() - linkTick_.load(); }

PlayWatch::PlayWatch(std::filesystem::path path, PlayUse& use, std::function<std::string()> design,
                     std::function<int64_t()> dayNumber)
    : path_(std::move(path)), use_(use), design_(std::move(design)), dayNumber_(std::move(dayNumber)) {}

int64_t PlayWatch::DayNumberOf(int year, int month, int day) {
  // Days since 1970-01-01 of a civil date, then moved to 0001-01-01.
  const int y = year - (month <= 2 ? 1 : 0);
  // Division truncates toward zero; y - 399 makes it round down for negative years.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Years start in March here, which puts the leap day at the end. 1 March gives 0, and 1 January
  // gives (153 * 10 + 2) / 5 = 306.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t unixDays = static_cast<int64_t>(era) * 146097 + doe - 719468;
  return unixDays + 719162;
}

int64_t PlayWatch::LocalDayNumber(int64_t unixMs) {
  const std::time_t t = static_cast<std::time_t>(unixMs / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  return DayNumberOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

namespace {

template <class T>
bool ParseNumber(std::string_view text, T& out) {
  text = Sys::TrimAscii(text);
  // std::from_chars does not accept a plus sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Neighbouring blanks give empty parts: "a  b" has three. The parts point into `line` and are
// valid only as long as it is unchanged.
std::vector<std::string_view> SplitSpaces(std::string_view line) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t sp = line.find(' ', start);
    parts.push_back(line.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    if (sp == std::string_view::npos) return parts;
    start = sp + 1;
  }
}

}  // namespace

std::map<std::string, PlayWatch::Entry> PlayWatch::Parse(const std::string& text) {
  std::map<std::string, Entry> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto parts = SplitSpaces(line);
    if (parts.size() != 4) continue;
    Entry e;
    // A number that does not read ends the reading; what was read stays.
    if (!ParseNumber(parts[1], e.Day) || !ParseNumber(parts[2], e.Minutes) || !ParseNumber(parts[3], e.Counter))
      break;
    entries[std::string(parts[0])] = e;
  }
  return entries;
}

// Writes no final line break. Parse reads the text back unchanged as long as no design contains a
// blank or a line break.
std::string PlayWatch::Format(const std::map<std::string, Entry>& entries) {
  std::string text;
  for (const auto& [design, e] : entries) {
    if (!text.empty()) text += '\n';
    text += design + ' ' + std::to_string(e.Day) + ' ' + std::to_string(e.Minutes) + ' ' + std::to_string(e.Counter);
  }
  return text;
}

std::map<std::string, PlayWatch::Entry>& PlayWatch::LoadLocked() {
  if (entries_) return *entries_;
  // Set before reading, so a missing or unreadable file counts as empty and is not tried again.
  entries_.emplace();
  std::error_code ec;
  if (std::filesystem::exists(path_, ec)) {
    if (auto text = Sys::ReadWholeFile(path_)) *entries_ = Parse(*text);
  }
  return *entries_;
}

PlayWatch::Entry PlayWatch::TodayLocked() {
  auto& entries = LoadLocked();
  // The design callback runs under the watch lock here and in Put, so it must not call a method
  // that takes this lock. The entry may be from an earlier day; MinutesLeftLocked compares the
  // day.
  auto it = entries.find(design_());
  return it == entries.end() ? Entry{} : it->second;
}

PlayWatch::Entry PlayWatch::Today() {
  std::lock_guard l(lock_);
  return TodayLocked();
}

void PlayWatch::Put(const Entry& e) {
  std::lock_guard l(lock_);
  LoadLocked()[design_()] = e;
  WriteLocked();
}

void PlayWatch::WriteLocked() {
  try {
    Base::Storage::WriteFileAtomic(path_, Format(LoadLocked()));
  } catch (const std::exception& ex) {
    // The entries in memory keep the change, and the next write that succeeds includes it.
    Base::App::Log(std::string("Play watch minutes could not be written: ") + ex.what());
  }
}

int PlayWatch::MinutesLeftLocked() {
  const Entry e = TodayLocked();
  // With 45 minutes used today 15 are left, with 75 none; an entry of any other day leaves the
  // full 60.
  if (e.Day == dayNumber_()) return std::max(MinutesPerDay - e.Minutes, 0);
  return MinutesPerDay;
}

int PlayWatch::MinutesLeft() {
  std::lock_guard l(lock_);
  return MinutesLeftLocked();
}

bool PlayWatch::IsWatchDesign() const {
  const std::string d = design_();
  for (const char* id : {Design::Trip, Design::Adventure, Design::Plant, Design::Fishing, Design::Bug, Design::Dig})
    if (d == id) return true;
  return false;
}

// MinutesLeft takes the watch lock, so neither this nor Spent or Counts may be called while
// holding it.
bool PlayWatch::SessionCounts() { return On() && IsWatchDesign() && !use_.UserActive() && MinutesLeft() > 0; }

bool PlayWatch::Spent() { return On() && IsWatchDesign() && !use_.UserActive() && MinutesLeft() <= 0; }

bool PlayWatch::Counts(const std::string& gameDesign) {
  return design_() == gameDesign && (use_.UserActive() || SessionCounts());
}

}  // namespace Pylonar::Play::Time
