#include "main/macros/macro_scheduler.h"

#include "main/base/app.h"
#include "main/macros/macro_steps.h"

namespace Pylonar::Macros {

void MacroScheduler::RunDue(const Sessions& sessions, int64_t lastMs, int64_t nowMs) {
  std::vector<MacroSession*> ready;
  for (MacroSession* s : sessions ? sessions() : std::vector<MacroSession*>())
    if (s && s->Ready()) ready.push_back(s);
  MacroStore& store = MacroStore::Instance();
  for (const auto& [hostId, macros] : store.Snapshot()) {
    for (const Macro& macro : macros) {
      MacroSchedule sched = macro.ScheduleOrNone();
      if (sched.Mode == MacroSchedule::Modes::AFTER &&
          nowMs >= sched.SinceMs + static_cast<int64_t>(sched.EveryMinutes) * 60000) {
        Macro once = macro;
        once.Schedule.reset();
        store.Replace(hostId, once);
      }
      auto due = sched.NextRun(lastMs);
      if (!due || nowMs < *due) continue;
      MacroSession* session = nullptr;
      for (MacroSession* s : ready)
        if (s->HostId() == hostId) {
          session = s;
          break;
        }
      if (!session) continue;
      auto [w, h] = session->FrameSize();
      if (session->Playing() || session->Recording() || macro.CheckScreen(w, h) != 0) {
        Base::App::Log("Scheduled macro skipped: \"" + macro.Name + "\" (session busy or not fitting)");
        MacroHistory::Instance().Add(MacroLog(*due, hostId, macro.Id, macro.Name, MacroLog::Vias::SCHEDULE,
                                              MacroLog::Results::SKIPPED, 0,
                                              static_cast<int32_t>(MacroEdit::Analyze(macro.Steps).size()), 0));
        continue;
      }
      session->Play(macro, MacroLog::Vias::SCHEDULE);
    }
  }
}

std::optional<MacroScheduler::Due> MacroScheduler::NextDue(const std::vector<Macro>& macros, int64_t nowMs) {
  std::optional<Due> best;
  for (const Macro& m : macros) {
    auto t = m.ScheduleOrNone().NextRun(nowMs);
    if (t && (!best || *t < best->AtMs)) best = Due{m, *t};
  }
  return best;
}

}  // namespace Pylonar::Macros
