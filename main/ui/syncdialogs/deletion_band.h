// The band that says that the account's cloud data (or the whole account) is to be deleted,
// with the days left and a way to withdraw the deletion.
#pragma once

#include <cstdint>
#include <functional>

#include <QString>

#include "main/ui/syncdialogs/sync_account.h"

class QWidget;

namespace Pylonar::UI {

class DeletionBand {
 public:
  static constexpr int64_t DayMs = 86'400'000;
  // Whole days left from `now` (a started day counts; never below 0).
  static int DaysLeft(const SyncDeletion& deletion, int64_t nowMs);
  // `withdraw` runs when the person asks to keep the data; unset: no button.
  static QWidget* Create(const SyncDeletion& deletion, int64_t nowMs, std::function<void()> withdraw);
};

}  // namespace Pylonar::UI
