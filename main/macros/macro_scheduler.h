// Finding and starting due macros: one tick of the schedule timer over the open sessions, the
// next due macro of a list, and what a session must offer them. A tick looks only at due times
// after the previous tick (a time that passed while the program was not running is not caught
// up), removes a one-shot schedule once its time has passed, and logs a due macro as skipped
// when its session is busy or the macro does not fit the session.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/macros/macro.h"
#include "main/macros/macro_store.h"

namespace Pylonar::Macros {

// A session in which macros run: what the scheduler and the macro windows need of it.
class MacroSession {
 public:
  virtual ~MacroSession() = default;
  virtual std::string HostId() const = 0;
  // Connected, with a player.
  virtual bool Ready() const = 0;
  virtual bool Recording() const = 0;
  virtual bool Playing() const = 0;
  // The remote screen's pixel size; (0, 0) when unknown.
  virtual std::pair<int32_t, int32_t> FrameSize() const = 0;
  // Starts playing; the player counts as playing when this returns.
  virtual void Play(const Macro& macro, MacroLog::Vias via) = 0;
};

class MacroScheduler {
 public:
  static constexpr int64_t TickMs = 15000;
  using Sessions = std::function<std::vector<MacroSession*>()>;

  // One tick from `lastMs` (exclusive) to `nowMs`.
  static void RunDue(const Sessions& sessions, int64_t lastMs, int64_t nowMs);
  struct Due {
    Macro Which;
    int64_t AtMs = 0;
  };
  // The macro of the list that is due first after `nowMs` (the first of equal times).
  static std::optional<Due> NextDue(const std::vector<Macro>& macros, int64_t nowMs);
};

}  // namespace Pylonar::Macros
