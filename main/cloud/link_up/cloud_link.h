// The program's cloud account: one object that builds the account's parts (the account and its
// loop, the sign-in, the end-to-end keys, the document sync, deletions, notes, usage counts,
// the small service calls and the live hub) over the vault and the forward store, and serves
// them to the rest of the program as CloudSync (the shell, the link), CloudAccount (the
// account overlay, the lock, the questions) and CloudNotes (the link's offers).
//
// What it builds besides keeps its own state: the loop's own steps (PassSteps: the session
// check, the registration, the device list and the pass's end), the hub's run from the first
// pass that ends Running until sign-out (HubRun), the ways a sign-in ends with the removal
// told once (SignOuts), the link's notes (LinkNotes) and the calls that run beside their
// caller (BackgroundWork). The link wires what the parts tell each other and what they tell
// the program; the approval wait, the access check, the key and the documents are their own
// parts' steps.
//
// Every member may be called from any thread; events are raised on the thread that changed
// the account.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "main/cloud/account/account.h"
#include "main/cloud/approval/access_check.h"
#include "main/cloud/cloud_account.h"
#include "main/cloud/cloud_sync.h"
#include "main/cloud/link_up/link_notes.h"
#include "main/cloud/link_up/sign_outs.h"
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
class BackgroundWork;
class HubRun;
class PassSteps;

// The live hub's address of a test program (its own hub peer); defined by test programs only,
// null keeps the account's.
const std::string* TestHubUrl() __attribute__((weak));
// The browser of the sign-in in a test program (a stand-in that posts the page's result);
// defined by test programs only, null keeps the neighbours' browser.
const std::function<void(const std::string& url)>* TestBrowser() __attribute__((weak));

class CloudLink final : public CloudSync, public CloudAccount {
 public:
  // The link notes' field and the listing's writer member (LinkNotes).
  static constexpr const char* NoteField = LinkNotes::NoteField;
  static constexpr const char* NoteWriterField = LinkNotes::NoteWriterField;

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
  HubRun& Hub() { return *hubRun_; }
  SignOuts& Exits() { return *signOuts_; }
  // Names of the devices the live hub announced lately, by device id (empty while it is down).
  std::map<std::string, std::string> RecentNames();
  // The games whose saves travel with the account through the live hub's play relay.
  void SetPlaySaves(Play::PlaySaves saves);
  // The live hub runs (started after a pass ended Running, stopped at sign-out).
  bool HubRunning() const;

  // Signs out: stops the hub, then the account (SignOuts).
  void SignOut(bool keepKey, bool tellOthers);
  // Signs this PC out and tells the service in the background (SignOuts).
  static constexpr const char* SignOutPath = SignOuts::SignOutPath;
  void SignOutAndTell(bool tell);
  // What a sign-in says when the program has no account service configured.
  static std::string NotConfiguredText();
  // Ends a browser sign-in that waits (the overlay's page goes with it).
  void CancelSignIn();
  // Runs `work` on a thread of its own, joined by the destructor at the latest; failures are
  // logged.
  void RunInBackground(std::function<void()> work);

  // --- The decision on another device's request to use the account (DeviceApproval::Decide).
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


 private:
  SyncNeighbours neighbours_;
  // First made, last gone: the parts below hand it work until they end.
  std::unique_ptr<BackgroundWork> work_;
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
  std::unique_ptr<LinkNotes> linkNotes_;
  std::unique_ptr<HubRun> hubRun_;
  std::unique_ptr<SignOuts> signOuts_;
  std::unique_ptr<PassSteps> steps_;

  std::atomic<uint64_t> serial_{0};
  std::atomic<bool> signingIn_{false};
  std::vector<boost::signals2::scoped_connection> connections_;
};

}  // namespace Pylonar::Cloud
