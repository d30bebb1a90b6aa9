// The account's end-to-end key: finding and keeping it, checking it against the service's
// check value, turning protection on and off and replacing the key (account_keys.cpp); handing
// it to another device of the account in a key box and taking a box (key_boxes.cpp). Its parts
// keep the other devices' requests (KeyRequests) and the two sides of the six-digit comparison
// both people check before a box is made (KeyCompareHolder, KeyCompareWaiter). Wire names and
// figures are in key_names.h and docs/cloud.md, "End-to-end keys".
//
// The operations block the calling thread; the account loop runs ObtainKey, HandOutKey and
// AwaitKey as its Key step (Install), windows run the others on a pool thread. Every member
// may be called from any thread; events are raised on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/cloud/account/account.h"
#include "main/cloud/keys/key_compare_holder.h"
#include "main/cloud/keys/key_compare_waiter.h"
#include "main/cloud/keys/key_names.h"
#include "main/cloud/keys/key_requests.h"
#include "main/cloud/keys/key_stop.h"

namespace Pylonar::Cloud {

// Turning protection on is blocked by devices too old to take key boxes.
class E2eOldDevices : public std::runtime_error {
 public:
  explicit E2eOldDevices(std::vector<std::string> names);
  std::vector<std::string> devices;
};

class AccountKeys {
 public:
  using Json = nlohmann::json;

  explicit AccountKeys(Account& account);
  ~AccountKeys();
  AccountKeys(const AccountKeys&) = delete;
  AccountKeys& operator=(const AccountKeys&) = delete;

  // Makes ObtainKey, HandOutKey and AwaitKey the account loop's Key step.
  void Install();

  // --- Key lifecycle.
  std::optional<std::string> ObtainKey(const std::string& accountId);
  bool AwaitKey(const std::shared_ptr<KeyStop>& stop);
  bool AwaitKeyLoop(const std::shared_ptr<KeyStop>& stop);
  // Null when done, else a translated text. E2eTurnOn throws E2eOldDevices.
  std::optional<std::string> E2eTurnOn(const std::string& code);
  std::optional<std::string> E2eTurnOff();
  std::optional<std::string> E2eReset(const std::string& code);
  std::optional<std::string> CachedKey() const;
  void SetCachedKey(std::optional<std::string> key);
  bool E2eOn() const { return on_.load(); }
  bool E2eKnown() const { return known_.load(); }
  bool Distrust() const { return distrust_.load(); }
  void SetE2e(bool on, bool distrust);
  Json WipeInfo() const;
  void SetWipeInfo(Json wipe);
  static std::string ErrorText(int status, const std::string& body);
  // The key wrapped under a recovery code, with its check value, verifier and tag hash.
  Json RecoveryPackage(const std::string& codeBytes, const std::string& key);
  // Record helpers.
  std::optional<std::string> PreviousKey() const;
  void ForgetKey();
  void StoreCheck(const std::string& check);
  void DropCheck();
  void DropDeviceKeys();

  // --- Hand-out and receipt.
  std::optional<std::string> GiveKey(const std::string& deviceId);
  void HandOutKey();
  std::optional<std::string> TakeBox(const std::string& accountId, const std::string& check);
  // A live-hub message: a key request of another device, or a box for this one.
  void OnKeyRequest(const std::string& deviceId);
  void OnBox(const std::string& deviceId);
  // A key message of the live hub by its kind: a request, a box or a comparison step of
  // `from`; any other kind wakes the key wait.
  void TakeHubMessage(const std::string& kind, const std::string& from);
  // The service's word on protection (the hub's welcome) against this PC's view of it.
  void TakeServiceE2e(bool on);
  // Wakes AwaitKeyLoop and the account loop.
  void WakeKeys();

  boost::signals2::signal<void()> E2eChanged;
  boost::signals2::signal<void()> WipeChanged;

  // --- The parts: the requests and the sent notice, the two sides of the comparison.
  KeyRequests& Requests() { return requests_; }
  KeyCompareHolder& Holder() { return holder_; }
  KeyCompareWaiter& Waiter() { return waiter_; }
  const KeyCompareWaiter& Waiter() const { return waiter_; }

 private:
  std::optional<std::string> HeldKey() const;
  std::pair<Json, int> Status();

  Account& account_;
  std::atomic<bool> on_{false}, known_{false}, distrust_{false};
  std::atomic<uint64_t> keyWake_{0};
  std::shared_ptr<KeyStop> loopStop_;

  mutable std::mutex mu_;
  std::optional<std::string> cached_;
  Json wipe_;
  KeyRequests requests_;
  KeyCompareHolder holder_;
  KeyCompareWaiter waiter_;
  boost::signals2::scoped_connection stopping_;
};

}  // namespace Pylonar::Cloud
