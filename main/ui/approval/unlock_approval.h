// Requests of the account's phones to unlock this PC's app lock: collected as they arrive (and
// from earlier runs), asked about once the app is unlocked and the account signed in, in one
// dialog for one phone or one list for several, and accepted into the phones allowed to unlock.
// DeviceLabel names such a phone for the lock screen and the settings window.
//
// Everything but the request handler runs on the UI thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QString>

class QWidget;

namespace Pylonar::UI {

class ApprovalAccount;

class UnlockApproval {
 public:
  static constexpr int64_t GatherMs = 800;

  // Subscribes to new requests and to the app lock; `owner` owns the dialogs.
  static void Hook(QWidget* owner, ApprovalAccount* account);
  static void AskWaiting();
  static void AskOne(const std::string& id);
  static void AskMany(const std::vector<std::string>& ids);
  static QString DeviceLabel(const std::string& id);
  // For the tests: forgets the hook-up.
  static void Reset();
  static bool Busy();
};

}  // namespace Pylonar::UI
