#include "main/play/time/watch_credit.h"

#include "main/play/time/play_use.h"

namespace Pylonar::Play::Time {

bool WatchCredit::Reaches(const PlayGameSet& g, const std::string& design) {
  if (design == Design::Trip) return g.trip != nullptr;
  if (design == Design::Adventure) return g.adventure != nullptr;
  if (design == Design::Plant) return g.plant != nullptr;
  if (design == Design::Fishing) return g.fishing != nullptr;
  if (design == Design::Bug) return g.bug != nullptr;
  if (design == Design::Dig) return g.dig != nullptr;
  return false;
}

void WatchCredit::Tick() {
  if (!watch_.SessionCounts()) return;
  // A game that is not part of the program takes no minutes of the day's budget.
  if (!Reaches(games_, watch_.CurrentDesign())) return;
  int reached = 0;
  {
    std::lock_guard l(watch_.Lock());
    const PlayWatch::Entry e = watch_.TodayLocked();
    const int64_t today = watch_.DayNumber();
    PlayWatch::Entry n;
    n.Day = today;
    n.Minutes = e.Day == today ? e.Minutes + 1 : 1;
    reached = e.Counter + 1;
    n.Counter = reached >= PlayWatch::CounterWrap ? 0 : reached;
    auto& entries = watch_.LoadLocked();
    entries[watch_.CurrentDesign()] = n;
    watch_.WriteLocked();
  }
  const bool wrapped = reached >= PlayWatch::CounterWrap;
  const std::string design = watch_.CurrentDesign();
  if (design == Design::Trip && games_.trip) {
    if (auto e = games_.trip->Credit(1); e && shows_.tripEvent) shows_.tripEvent(*e);
  } else if (design == Design::Adventure && games_.adventure) {
    if (games_.adventure->CanCredit()) games_.adventure->Credit(1);
  } else if (design == Design::Plant && games_.plant) {
    if (wrapped)
      if (auto stage = games_.plant->Credit(1); stage && shows_.plantStage) shows_.plantStage(*stage);
  } else if (design == Design::Fishing && games_.fishing) {
    if (wrapped)
      if (auto c = games_.fishing->CatchNow(source_); c && shows_.fishCatch) shows_.fishCatch(*c);
  } else if (design == Design::Bug && games_.bug) {
    games_.bug->Credit(1, source_);
  } else if (design == Design::Dig && games_.dig) {
    games_.dig->Credit(1, source_);
  }
}

}  // namespace Pylonar::Play::Time
