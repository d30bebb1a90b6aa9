// The account's end-to-end key: finding and keeping it, checking it against the service's
// check value, turning protection on and off and replacing the key (account_keys.cpp); handing
// it to another device of the account in a key box and taking a box (key_boxes.cpp); and the
// six-digit comparison both people check before a box is made (key_compare.cpp). Wire names
// and figures are in docs/cloud.md, "End-to-end keys".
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

namespace Pylonar::Cloud {

// Turning protection on is blocked by devices too old to take key boxes.
class E2eOldDevices : public std::runtime_error {
 public:
  explicit E2eOldDevices(std::vector<std::string> names);
  std::vector<std::string> devices;
};

// A cancellation source of the key flows. Cancel wakes every wait of the flows; a linked stop
// counts as cancelled once its parent is.
class KeyStop {
 public:
  static std::shared_ptr<KeyStop> New(std::shared_ptr<const KeyStop> parent = nullptr);
  void Cancel();
  bool Cancelled() const;

 private:
  std::atomic<bool> cancelled_{false};
  std::shared_ptr<const KeyStop> parent_;
};

class AccountKeys {
 public:
  using Json = nlohmann::json;

  // --- Resources (below the API base).
  static constexpr const char* StatusPath = "/e2e";
  static constexpr const char* KeyPath = "/e2e/key";
  static constexpr const char* ResetPath = "/e2e/reset";
  static constexpr const char* BoxSuffix = "/box";
  static constexpr const char* SasSuffix = "/sas";
  static constexpr const char* HolderPollSuffix = "/watch";  // the holder's long poll
  static constexpr const char* WaiterPollSuffix = "/wait";   // the waiting device's long poll

  // --- Members of the status resource and its key requests.
  static constexpr const char* OnMember = "on";
  static constexpr const char* CheckMember = "keyCheck";
  static constexpr const char* KeyMember = "key";
  static constexpr const char* WipeMember = "wipe";
  static constexpr const char* DeviceMember = "device";
  static constexpr const char* BoxReadyMember = "boxReady";
  static constexpr const char* RequestsMember = "requests";
  static constexpr const char* RequestDeviceMember = "deviceId";
  static constexpr const char* PublicKeyMember = "publicKey";
  static constexpr const char* MacMember = "mac";
  static constexpr const char* PendingMember = "pending";
  static constexpr const char* NameMember = "name";
  static constexpr const char* DevicesMember = "devices";
  // The recovery package.
  static constexpr const char* WrappedMember = "wrappedKey";
  static constexpr const char* NonceMember = "nonce";
  static constexpr const char* DataMember = "data";
  static constexpr const char* VerifierMember = "verifier";
  static constexpr const char* TagHashMember = "tagHash";
  // Key boxes.
  static constexpr const char* BoxMember = "box";
  static constexpr const char* KeyTagMember = "keyTag";
  // The comparison resource.
  static constexpr const char* CommitMember = "commit";
  static constexpr const char* RevealMember = "reveal";
  static constexpr const char* ReadyMember = "ready";  // the status flag
  static constexpr const char* ConfirmedMember = "confirmed";

  // --- Markers inside answers.
  static constexpr const char* ConflictMarker = "e2e-conflict";
  static constexpr const char* OldDevicesMarker = "old-devices";
  static constexpr const char* BoxConflictMarker = "no-comparison";
  static constexpr const char* KeyChangedMarker = "key-changed";
  static constexpr const char* RetryMarker = "retry";
  static constexpr const char* RefusalMarker = "refused";
  static constexpr const char* RestartMarker = ReadyMember;
  static constexpr const char* RenewMarker = "renew";
  static constexpr const char* DoneMarker = "done";

  // --- Account record entries (beside the account's key, check and device-key entries).
  static constexpr const char* PreviousKeyEntry = "previousKey";  // owner, value (sealed Base64)
  static constexpr const char* ReceivedNonceMember = "sasNonce";
  static constexpr const char* ReceivedCheckMember = "sasCheck";
  static constexpr const char* ConfirmedNonceMember = "sasConfirmed";
  static constexpr const char* SecretMember = "sas";

  // --- Figures (ms unless said).
  static constexpr int64_t DistrustWaitMs = 600'000;
  static constexpr int64_t HubActiveWaitMs = 60'000;
  static constexpr int64_t HubIdleWaitMs = 300'000;
  static constexpr int64_t ActiveWaitMs = 15'000;
  static constexpr int64_t IdleWaitMs = 60'000;
  static constexpr int64_t HideAskMs = 600'000;
  static constexpr int64_t GoWaitMs = 15'000;
  static constexpr int64_t HolderRetryMs = 2'000;
  static constexpr int64_t CodeCheckMs = 5'000;
  static constexpr int RunNonceLimit = 3;
  static constexpr size_t DeviceNonceLimit = 6;
  static constexpr int64_t DeviceNonceWindowMs = 600'000;
  static constexpr int64_t WaiterSleepMs = 300'000;
  static constexpr int64_t WaiterPassMs = 5'000;
  static constexpr int64_t RecommitPauseMs = 1'000;
  static constexpr int64_t RevealRetryMs = 2'000;
  // Long polls that the service answers at once are asked again no sooner than this.
  static constexpr int64_t PollFloorMs = 1'000;

  // --- Records.
  enum class SasStep : int32_t { Waiting = 0, Started = 1, CodeReady = 2, Mismatch = 3, NoKey = 5, Failed = 6 };
  struct SasView {
    SasStep Step = SasStep::Waiting;
    std::string Code;
    std::string Message;
    bool Flag = false;
    bool operator==(const SasView&) const = default;
  };
  // The start signal of a comparison: the caller sets Started, then calls Fire.
  class SasGo {
   public:
    std::atomic<bool> Started{false};
    void Fire();
    uint64_t Fired() const { return fired_.load(); }

   private:
    std::atomic<uint64_t> fired_{0};
  };
  struct SasDoneRec {
    std::string PublicKey;
    std::string Code;
    std::string Nonce;
  };
  struct KeyAsk {
    std::string DeviceId;
    std::string DeviceName;
    bool operator==(const KeyAsk&) const = default;
  };
  struct SasSentInfo {
    std::string DeviceId;
    std::string DeviceName;
    std::string Code;
    bool Failed = false;
    bool Waiting = false;
    bool Shown = false;
    bool operator==(const SasSentInfo&) const = default;
  };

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
  std::vector<KeyAsk> Asks() const;
  void SetAsks(std::vector<KeyAsk> asks);
  void HideAsk(const std::string& deviceId);
  void DropAsk(const std::string& deviceId);
  SasSentInfo Sent() const;
  void SetSent(SasSentInfo info);
  void ShowSent(const std::string& deviceId, const std::string& code, bool failed, bool waiting);
  // A live-hub message: a key request of another device, or a box for this one.
  void OnKeyRequest(const std::string& deviceId);
  void OnBox(const std::string& deviceId);

  // --- Comparison codes.
  void SasRun(const std::string& deviceId, const std::function<void(const SasView&)>& report, SasGo& go,
              const std::shared_ptr<KeyStop>& stop);
  void SasWait(const std::string& accountId, const std::shared_ptr<KeyStop>& stop);
  void ConfirmSas();
  void SasSendOk(const std::string& nonce);
  void SasReject();
  void SasRecommit();
  std::optional<std::string> PendingSasCode(const std::string& accountId);
  bool SasConfirmed() const;
  std::shared_ptr<const SasDoneRec> DoneRec(const std::string& deviceId) const;
  void ForgetSas(const std::string& deviceId);
  // A live-hub comparison message about a device: ends a holder's wait for the start.
  void OnSasMessage(const std::string& deviceId);
  // The main window became active (or not): releases the sleeping waiting side.
  void SetActive(bool active);
  bool SasPending() const { return sasPending_.load(); }
  std::string ShownCode() const;
  // Forgets the comparison code shown on this PC (a new approval wait starts without one).
  void ClearShownCode() { SetShownCode(std::nullopt); }
  bool CodeConfirmed() const { return codeConfirmed_.load(); }
  // Wakes AwaitKeyLoop and the account loop.
  void WakeKeys();

  boost::signals2::signal<void()> E2eChanged;
  boost::signals2::signal<void()> WipeChanged;
  boost::signals2::signal<void()> KeyAsked;
  boost::signals2::signal<void()> KeyTaken;
  boost::signals2::signal<void()> Notified;
  boost::signals2::signal<void()> CodeChanged;

 private:
  std::optional<std::string> HeldKey() const;
  std::pair<Json, int> Status();
  std::string DevicePath(const std::string& deviceId, const char* suffix) const;
  // Comparison values of the device key entry.
  std::string EntryText(const char* member) const;
  void SetKeyMembers(const std::map<std::string, std::optional<std::string>>& members);
  void SetShownCode(std::optional<std::string> code);
  void SetPending(bool pending);
  bool Sleep(int64_t ms, const std::shared_ptr<KeyStop>& stop, const std::function<bool()>& early = {});

  Account& account_;
  std::atomic<bool> on_{false}, known_{false}, distrust_{false};
  std::atomic<bool> sasPending_{false}, codeConfirmed_{false}, active_{true};
  std::atomic<uint64_t> keyWake_{0}, activeWake_{0};
  std::shared_ptr<KeyStop> loopStop_;

  mutable std::mutex mu_;
  std::optional<std::string> cached_;
  Json wipe_;
  std::optional<std::string> shownCode_;
  std::vector<KeyAsk> asks_;
  std::map<std::string, int64_t> hidden_;
  SasSentInfo sent_;
  std::set<std::string> sentNonce_;
  std::map<std::string, std::deque<int64_t>> nonceTimes_;
  std::map<std::string, std::shared_ptr<const SasDoneRec>> done_;
  std::map<std::string, uint64_t> sasMessages_;
  boost::signals2::scoped_connection stopping_;
};

}  // namespace Pylonar::Cloud
