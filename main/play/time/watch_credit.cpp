#include "main/play/time/watch_credit.h"

#include "main/play/time/play_use.h"

namespace Pylonar::Play::Time {

void WatchCredit::Tick() {
  if (!watch_.SessionCounts()) return;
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
