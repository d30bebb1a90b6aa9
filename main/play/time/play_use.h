// When the play games count time. A game counts a minute when its look is current and either
// the person uses the PC through a session of this program (a session is open and the person
// was idle for at most IdleLimitMs) or a watch minute counts: the play records window is in
// front while nobody uses the PC, for at most WatchMinutesPerDay minutes per design and day.
//
// Idle time: the smaller of the local idle time and the time since the last input a linked
// device sent. Local input counts only while one of this program's windows is in front, so
// input made in other programs never moves a game.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Pylonar::Play::Time {

class PlayUse {
 public:
  static constexpr int64_t IdleLimitMs = 300'000;
  // The link input tick before any linked device sent input: the idle time is then about 2^62
  // and the subtraction cannot overflow.
  static constexpr int64_t NoLinkInput = -(int64_t{1} << 62);

  struct Sources {
    std::function<int64_t()> tickMs;            // the 64-bit steady tick
    std::function<bool()> ownWindowInFront;     // one of this program's windows is active
    // The low 32 bits of the tick at the session's last keyboard or mouse input; none when it
    // cannot be read.
    std::function<std::optional<uint32_t>()> lastInputTick32;
  };

  explicit PlayUse(Sources sources);

  int64_t IdleMs() const;
  // A session of the main window is open; false until the window hands its test in.
  bool SessionActive() const;
  void SetSessionActive(std::function<bool()> active);
  // A session is open and the person was idle for at most IdleLimitMs.
  bool UserActive() const;
  // Notes input from a linked device now; returns the previous mark.
  int64_t MarkLinkInput();
  int64_t LinkIdleMs() const;
  int64_t TickMs() const;

  // Milliseconds from a 32-bit tick to a later one, correct across one wrap of the counter.
  static int64_t Elapsed32(uint32_t now, uint32_t then) { return static_cast<uint32_t>(now - then); }

 private:
  Sources sources_;
  std::atomic<int64_t> linkTick_{NoLinkInput};
  mutable std::mutex hookLock_;
  std::function<bool()> sessionActive_;
};

// The watch minutes' budget: per design the day, the minutes credited on it and a counter of
// watch minutes that wraps from 20 to 0 (plant and fishing step on each wrap). Kept in a small
// text file, one line per design: "<design> <day> <minutes> <counter>".
class PlayWatch {
 public:
  static constexpr const char* FileName = "play-watch.txt";
  static constexpr int MinutesPerDay = 60;
  static constexpr int CounterWrap = 20;

  struct Entry {
    int64_t Day = -1;  // local day number; -1: no day recorded
    int Minutes = 0;
    int Counter = 0;
    bool operator==(const Entry&) const = default;
  };

  // `design` names the current look's design; `dayNumber` the local day (see DayNumber).
  PlayWatch(std::filesystem::path path, PlayUse& use, std::function<std::string()> design,
            std::function<int64_t()> dayNumber);

  // The records window is visible, not minimised and active.
  bool On() const { return on_.load(); }
  void SetOn(bool on) { on_ = on; }

  // Today's entry of the current design, and replacing it (rewrites the file): for tests, which
  // read and set up the budget this way; the watch minute updates it under the watch lock.
  Entry Today();
  void Put(const Entry& e);
  int MinutesLeft();
  bool IsWatchDesign() const;
  // Watch minutes count now.
  bool SessionCounts();
  // The watch is on but today's minutes of the current design are spent.
  bool Spent();
  // The activity rule of a game whose look is `gameDesign`.
  bool Counts(const std::string& gameDesign);
  std::string CurrentDesign() const { return design_(); }
  // The watch lock, held by the watch minute's update.
  std::mutex& Lock() { return lock_; }
  PlayUse& Use() { return use_; }
  int64_t DayNumber() const { return dayNumber_(); }

  // Days from 0001-01-01 to the date (proleptic Gregorian calendar).
  static int64_t DayNumberOf(int year, int month, int day);
  // The local date of a Unix time, as a day number.
  static int64_t LocalDayNumber(int64_t unixMs);
  static std::map<std::string, Entry> Parse(const std::string& text);
  static std::string Format(const std::map<std::string, Entry>& entries);

 private:
  std::map<std::string, Entry>& LoadLocked();
  void WriteLocked();
  Entry TodayLocked();
  int MinutesLeftLocked();

  const std::filesystem::path path_;
  PlayUse& use_;
  std::function<std::string()> design_;
  std::function<int64_t()> dayNumber_;
  std::atomic<bool> on_{false};
  std::mutex lock_;
  std::optional<std::map<std::string, Entry>> entries_;
  friend class WatchCredit;
};

}  // namespace Pylonar::Play::Time
