// The waiting device's side of the six-digit comparison (SasWait), what the person answers on
// it, and the key box that waits for that answer. Every member may be called from any thread;
// events are raised on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/signals2/signal.hpp>

namespace Pylonar::Cloud {

class Account;
class KeyStop;

class KeyCompareWaiter {
 public:
  // What the waiting side asks of the key flows: wake the key wait (and the account loop),
  // and drop this PC's device keys.
  struct Hooks {
    std::function<void()> wakeKeys;
    std::function<void()> dropDeviceKeys;
  };
  KeyCompareWaiter(Account& account, Hooks hooks);

  void SasWait(const std::string& accountId, const std::shared_ptr<KeyStop>& stop);
  void ConfirmSas();
  void SasSendOk(const std::string& nonce);
  void SasReject();
  void SasRecommit();
  std::optional<std::string> PendingSasCode(const std::string& accountId);
  bool SasConfirmed() const;
  // The main window became active (or not): releases the sleeping waiting side.
  void SetActive(bool active);
  // A key box waits for the person to confirm the code.
  bool SasPending() const { return sasPending_.load(); }
  // A box came that waits for the code (the person confirms anew), or the wait ended.
  void SetPending(bool pending);
  void BoxWaits();
  std::string ShownCode() const;
  void SetShownCode(std::optional<std::string> code);
  // Forgets the comparison code shown on this PC (a new approval wait starts without one).
  void ClearShownCode() { SetShownCode(std::nullopt); }
  bool CodeConfirmed() const { return codeConfirmed_.load(); }
  // A comparison value of the device key entry (of the signed-in account; empty otherwise).
  std::string EntryText(const char* member) const;

  boost::signals2::signal<void()> KeyTaken;
  boost::signals2::signal<void()> CodeChanged;

 private:
  void SetKeyMembers(const std::map<std::string, std::optional<std::string>>& members);

  Account& account_;
  Hooks hooks_;
  std::atomic<bool> sasPending_{false}, codeConfirmed_{false}, active_{true};
  std::atomic<uint64_t> activeWake_{0};
  mutable std::mutex mu_;
  std::optional<std::string> shownCode_;
};

}  // namespace Pylonar::Cloud
