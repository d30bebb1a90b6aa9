#include "main/remote/manager/ui/pc_power_choice.h"

#include "main/remote/manager/pc_manage_text.h"

namespace Pylonar::UI {

void PcPowerChoice::Toggle(const std::string& kind) {
  if (action_ == kind) action_.reset();
  else action_ = kind;
}

void PcPowerChoice::Now() {
  delayMinutes_ = 0;
  clockTime_.reset();
}

void PcPowerChoice::Preset(int minutes) {
  delayMinutes_ = minutes;
  clockTime_.reset();
  customDelay_ = false;
}

void PcPowerChoice::At(const QDateTime& at, int64_t nowMs) {
  delayMinutes_ = int(Companion::PcManageText::SecondsUntil(nowMs, at.toMSecsSinceEpoch()) / 60);
  clockTime_ = at;
  customDelay_ = true;
}

void PcPowerChoice::KeepDelayOnlyIf(bool delayable) {
  if (delayable) return;
  delayMinutes_ = 0;
  clockTime_.reset();
}

}  // namespace Pylonar::UI
