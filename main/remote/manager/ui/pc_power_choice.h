// The PC manager's power page's choice: the action picked, and when it runs (now, after a
// preset delay, after a delay of the person's own or at a clock time). Only an action of the
// system takes a delay. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QDateTime>

namespace Pylonar::UI {

class PcPowerChoice {
 public:
  static constexpr int DelayPresets[4] = {10, 30, 60, 120};

  const std::optional<std::string>& Action() const { return action_; }
  int DelayMinutes() const { return delayMinutes_; }
  const std::optional<QDateTime>& ClockTime() const { return clockTime_; }
  // The delay is the person's own (asked, or a clock time), not a preset.
  bool Custom() const { return delayMinutes_ > 0 && (customDelay_ || clockTime_); }
  bool IsPreset(int minutes) const { return delayMinutes_ == minutes && !clockTime_ && !customDelay_; }

  // The tile of `kind` was pressed: it is chosen, or no action is when it was.
  void Toggle(const std::string& kind);
  void Choose(std::optional<std::string> kind) { action_ = std::move(kind); }
  void Now();
  void Preset(int minutes);
  // The person's clock time `at`, `nowMs` being now.
  void At(const QDateTime& at, int64_t nowMs);
  // An action that runs at once, or none, drops the delay.
  void KeepDelayOnlyIf(bool delayable);

 private:
  std::optional<std::string> action_;
  int delayMinutes_ = 0;
  bool customDelay_ = false;
  std::optional<QDateTime> clockTime_;
};

}  // namespace Pylonar::UI
