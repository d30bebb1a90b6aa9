// What the collection games fed by session minutes (the bug hunt, the fossil dig) share beside
// their logs: what they ask of the program, whether a minute counts now, the source text of
// minute-clock finds, the listeners of every change and the hand-over of the best find to the UI
// thread. Any thread; the source text and the session test are guarded here, the game's log by
// the game's own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "main/play/bugs/game_file.h"
#include "platform/clock.h"

namespace Pylonar::Play::GameFile {

// What a minute game asks of the program; empty members answer false, a huge idle time, nothing.
template <class Find>
struct MinuteNeighbours {
  std::function<bool()> designCurrent;  // the game's look is the current look
  std::function<bool()> sessionOpen;    // a remote session is open
  std::function<int64_t()> idleMs;      // time since the person's last input
  std::function<bool()> sessionCounts;  // idle time counts for an open session
  std::function<void(std::function<void()>)> postToUi;
  std::function<void(const Find&)> tellCompanions;  // on the UI thread
  std::function<void(const Find&)> showFind;        // on the UI thread, after the companions
  std::function<int64_t()> unixMs;                  // the UTC clock
};

template <class Find>
class MinuteSide {
 public:
  // A minute counts when the person was idle for at most this long.
  static constexpr int64_t IdleLimitMs = 300000;

  MinuteSide(std::string game, const MinuteNeighbours<Find>& neighbours)
      : neighbours_(neighbours), listeners_(std::move(game)), sessionOpen_(neighbours.sessionOpen) {
    if (!neighbours_.unixMs)
      neighbours_.unixMs = [] { return Sys::UnixMs(); };
  }

  bool DesignCurrent() const { return neighbours_.designCurrent && neighbours_.designCurrent(); }
  int64_t IdleMs() const { return neighbours_.idleMs ? neighbours_.idleMs() : INT64_MAX; }
  int64_t UnixMs() const { return neighbours_.unixMs(); }
  // The main window's minute counts: the game's look is current and the person is not idle.
  bool MinuteCounts() const { return DesignCurrent() && IdleMs() <= IdleLimitMs; }
  // Time counts for a session: an open one with a person at it, or one whose idle time counts.
  bool SessionCounts() const {
    std::function<bool()> open;
    {
      std::lock_guard g(lock_);
      open = sessionOpen_;
    }
    if (open && open() && IdleMs() <= IdleLimitMs) return true;
    return neighbours_.sessionCounts && neighbours_.sessionCounts();
  }
  void SetSessionOpen(std::function<bool()> open) {
    std::lock_guard g(lock_);
    sessionOpen_ = std::move(open);
  }

  void SetSource(std::string source) {
    std::lock_guard g(lock_);
    source_ = std::move(source);
  }
  std::string Source() const {
    std::lock_guard g(lock_);
    return source_;
  }

  int Subscribe(std::function<void()> changed) { return listeners_.Subscribe(std::move(changed)); }
  void Unsubscribe(int id) { listeners_.Unsubscribe(id); }
  void RaiseChanged() { listeners_.Raise(); }

  // Hands `find` to the UI thread: the companion devices first, then the main window's card.
  void Announce(const Find& find) const {
    if (!neighbours_.postToUi) return;
    auto tell = neighbours_.tellCompanions;
    auto show = neighbours_.showFind;
    neighbours_.postToUi([find, tell, show] {
      if (tell) tell(find);
      if (show) show(find);
    });
  }

 private:
  MinuteNeighbours<Find> neighbours_;
  Listeners listeners_;
  mutable std::mutex lock_;  // the source text and the session test
  std::string source_;
  std::function<bool()> sessionOpen_;
};

}  // namespace Pylonar::Play::GameFile
