// The program's cloud account: one object that builds the account's parts (the account and its
// loop, the sign-in, the end-to-end keys, the document sync, deletions, notes, usage counts,
// the small service calls and the live hub) over the vault and the forward store, and serves
// them to the rest of the program as CloudSync (the shell, the link), CloudAccount (the
// account overlay, the lock, the questions) and CloudNotes (the link's offers).
//
// The account loop's own steps are here: the session check, the registration, the device list
// and the pass's end; the approval wait and the access check are their parts' own steps. After a successful sign-in the loop starts; the first pass that ends
// Running starts the live hub and the usage counter, and signing out stops both.
//
// Every member may be called from any thread; events are raised on the thread that changed
// the account.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "main/cloud/account/account.h"
#include "main/cloud/approval/access_check.h"
#include "main/cloud/cloud_account.h"
#include "main/cloud/cloud_sync.h"
#include "main/play/play_saves.h"

namespace Pylonar::Macros {
class MacroStore;
}

namespace Pylonar::Cloud {

class AccountSignIn;
class AccountKeys;
class DocSync;
class AccountDeletions;
class AccountNotes;
class UsageCounts;
class ServiceExtras;
class PhoneUnlock;
class LiveHub;
class PlayRelay;
class StopFlag;
class DeviceApproval;
class AccessCheck;
class LinkSecrets;
class RecoveryCodes;
class KeyWipe;

// The live hub's address of a test program (its own hub peer); defined by test programs only,
// null keeps the account's.
const std::string* TestHubUrl() __attribute__((weak));
// The browser of the sign-in in a test program (a stand-in that posts the page's result);
// defined by test programs only, null keeps the neighbours' browser.
const std::function<void(const std::string& url)>* TestBrowser() __attribute__((weak));

class CloudLink final : public CloudSync, public CloudAccount {
 public:
  // How long a sign-out waits for the hub to close.
  static constexpr int64_t HubCloseWaitMs = 8'000;
  // The going-offline message of SignOff.
  static constexpr const char* GoingOfflineMessage = "{\"type\":\"pc-going-away\"}";
  // The account notes' field that carries a link note as JSON text.
  static constexpr const char* NoteField = "json";
  // The listing's member that names the device that stored a note, as the service saw it.
  static constexpr const char* NoteWriterField = "writer";

  // The live hub delivered a message addressed to this PC, or its welcome said that such
  // messages wait (raised on the hub's thread).
  boost::signals2::signal<void()> AddressedMessage;
  // The live hub delivered a note addressed to this PC whole (its name and fields as the
  // mailbox lists them; raised on the hub's thread). Without a watcher of this, or for a
  // message that carries no note, AddressedMessage is raised instead.
  boost::signals2::signal<void(const std::string&, const std::map<std::string, std::string>&)> NoteCarried;
  // The live hub said that a browser session of this PC ended (session id, reason; raised on
  // the hub's thread).
  boost::signals2::signal<void(const std::string&, const std::string&)> WebSessionEnded;

  CloudLink(Hosts::Vault* vault, Hosts::ForwardStore* forwards, Macros::MacroStore* macros = nullptr,
            SyncNeighbours neighbours = {});
  ~CloudLink() override;
  CloudLink(const CloudLink&) = delete;
  CloudLink& operator=(const CloudLink&) = delete;

  // Starts the loop when the record holds a signed-in account (boot calls it once).
  void Begin();

  // The parts, for the windows' adapters.
  Account& Acct() { return *account_; }
  AccountSignIn& SignInFlow() { return *signIn_; }
  AccountKeys& Keys() { return *keys_; }
  DocSync& Docs() { return *docs_; }
  // What the account was given of the rest of the program.
  const SyncNeighbours& Neighbours() const { return neighbours_; }
  AccountDeletions& Deletions() { return *deletions_; }
  ServiceExtras& Extras() { return *extras_; }
  DeviceApproval& Approval() { return *approval_; }
  AccessCheck& Access() { return *access_; }
  LinkSecrets& Secrets() { return *secrets_; }
  RecoveryCodes& Recovery() { return *recovery_; }
  KeyWipe& Wipe() { return *wipe_; }
  // Names of the devices the live hub announced lately, by device id (empty while it is down).
  std::map<std::string, std::string> RecentNames();
  // The games whose saves travel with the account through the live hub's play relay.
  void SetPlaySaves(Play::PlaySaves saves);
  // The live hub runs (started after a pass ended Running, stopped at sign-out).
  bool HubRunning() const { return hubRunning_.load(); }

  // Signs out: stops the hub and the usage counter, then the account (Account::SignOut).
  void SignOut(bool keepKey, bool tellOthers);
  // Signs out a PC the account no longer holds and tells its person once, whichever of the
  // hub's word and the refused registration comes first.
  void SignOutRemoved(const std::string& text);
  // Signs this PC out and tells the service in the background with the credentials held
  // before, so that the session ends there too (`tell`: the other devices may hear of it).
  static constexpr const char* SignOutPath = "/identity/signout";
  void SignOutAndTell(bool tell);
  // The hub's welcome: its end-to-end flag against this PC's view of protection.
  void TakeWelcomeE2e(const nlohmann::json& welcome);
  // The hub's device update: another device's entry changed (the list is read again), or this
  // PC's entry is gone (signed out at once).
  void TakeDeviceUpdate(const std::string& from, const nlohmann::json& device);
  // What a sign-in says when the program has no account service configured.
  static std::string NotConfiguredText();
  // Ends a browser sign-in that waits (the overlay's page goes with it).
  void CancelSignIn();
  // Runs `work` on a thread of its own, joined by the destructor at the latest; failures are
  // logged.
  void RunInBackground(std::function<void()> work);

  // --- The decision on another device's request to use the account.
  static constexpr const char* ApproveSuffix = "/approve";
  static constexpr const char* AllowMember = "allow";
  static constexpr const char* TemporaryMember = "temporary";
  // Sends the decision (POST /devices/<id>/approve {allow, temporary}); null when the service
  // took it, else a translated text. An allow the service answers by holding the device
  // ({held: true, check}) goes into the held table with the comparison code shown for it, and
  // its hand-over is shown. Blocks.
  std::optional<std::string> Approve(const std::string& id, bool allow, bool temporary);

  // --- The failed-login protection's account calls.
  static constexpr const char* CountryPath = AccessCheck::CountryPathPrefix;
  static constexpr const char* BlockedReportPath = AccessCheck::ReportPath;
  // The service's country code of a blocked address; empty when signed out, none or failing.
  std::string BlockedCountry(const std::string& address);
  // Reports blocked addresses to the account's other devices; the address fields go only with
  // a count of 1. True when the service answered 200.
  bool TellBlocked(int32_t count, const std::string& address, const std::string& label, const std::string& country,
                   int64_t atMs, const std::string& detail);

  // --- CloudSync.
  bool IsSignedIn() override;
  void SignIn() override;
  void SignOff() override;
  void SetActive(bool active) override;
  void OnResume() override;
  void OnSuspend() override;
  void WakeSync() override;
  void DropHub(const std::string& reason) override;
  void SetOtpStore(OtpStore* store) override;
  int64_t ClockOffset() override;
  bool SayLook(const nlohmann::json& look) override;
  std::string DeviceId() override;
  std::vector<Device> Devices() override;
  bool HasOpenRequest(const std::string& id) override;
  std::string Explain(const std::string& id, bool flag) override;
  void CountUse(const std::string& kind, bool success, int64_t ms, const std::string& way,
                const std::string& failure) override;

  // --- CloudNotes: a link note is kept as the JSON text of one field.
  void PutNote(const std::string& key, const nlohmann::json& note) override;
  std::optional<nlohmann::json> GetNote(const std::string& key, const std::string& field, int64_t waitMs) override;
  void DeleteNote(const std::string& key) override;

  // --- CloudAccount.
  bool HasSession() override;
  State CurrentState() override;
  uint64_t StateSerial() override { return serial_.load(); }
  bool DeviceApproved() override;
  bool SetupPending() override;
  std::string FailureText() override;
  bool FailureIsWarning() override;
  void Retry() override;
  void CheckDevicesAgain() override;
  std::string AccountId() override;
  void AskPhoneUnlock(std::function<void(PhoneAsk)> done) override;
  void WaitPhoneUnlock(const std::string& requestId, std::function<bool()> stop,
                       std::function<void(PhoneAnswer)> done) override;
  void Marketing(std::function<void(std::optional<MarketingFlags>)> done) override;
  void SetMarketing(bool consent, std::function<void(bool)> done) override;
  std::optional<MergeQuestion> PendingMerge() override;
  void DropPendingMerge() override;
  void ResolveMerge(bool merge) override;

  // --- The loop's steps (public for the tests of their tables).
  AccountLoop::StepResult SessionStep();
  AccountLoop::StepResult RegisterStep();
  AccountLoop::StepResult DevicesStep();
  AccountLoop::StepResult FinishStep();

 private:
  void StartHub();
  void StopHub();
  // Asks the hub to stop and joins it on another thread (for the hub's own thread).
  void StopHubSoon();
  void OnKeyMessage(const nlohmann::json& m);

  SyncNeighbours neighbours_;
  std::unique_ptr<Account> account_;
  std::unique_ptr<AccountSignIn> signIn_;
  std::unique_ptr<AccountKeys> keys_;
  std::unique_ptr<DocSync> docs_;
  std::unique_ptr<AccountDeletions> deletions_;
  std::unique_ptr<AccountNotes> notes_;
  std::unique_ptr<UsageCounts> usage_;
  // The usage counters' own counter: a view's count that races the link's end counts nothing.
  std::function<void(const std::string&, bool, int64_t, const std::string&, const std::string&)> counts_;
  std::unique_ptr<ServiceExtras> extras_;
  std::unique_ptr<PhoneUnlock> phone_;
  std::unique_ptr<LiveHub> hub_;
  std::shared_ptr<PlayRelay> play_;  // ends before the hub it uses
  std::unique_ptr<DeviceApproval> approval_;
  std::unique_ptr<AccessCheck> access_;
  std::unique_ptr<LinkSecrets> secrets_;
  std::unique_ptr<RecoveryCodes> recovery_;
  std::unique_ptr<KeyWipe> wipe_;

  std::atomic<uint64_t> serial_{0};
  std::atomic<bool> signingIn_{false}, hubRunning_{false}, closing_{false};
  std::mutex hubMu_;
  std::shared_ptr<StopFlag> hubStop_;
  std::thread hubThread_;
  std::atomic<bool> removalTold_{false};  // for this sign-in
  std::mutex workMu_;
  struct Work {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Work> work_;
  std::vector<boost::signals2::scoped_connection> connections_;
};

}  // namespace Pylonar::Cloud
