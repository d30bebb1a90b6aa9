// The account's data sync: one pass pulls what the account's other devices changed into this
// PC's stores (saved hosts, port-forward rules, macros, multi-connect bundles, AI keys and the
// one-time-code entries) and uploads what changed here, every document sealed with the
// account key (docs/cloud.md, "Sync"). Its parts keep their own state: the change feed and
// the uploads (DocFeed), the merge question before a PC's first upload (MergeAsk), the
// deletions held back (HeldDeletions), the batched prefetch into the GET answer cache
// (SyncPrefetch), the wake-up after local changes (SyncSoon), the sync history's calls at the
// service (SyncHistory) and the addresses that synced documents changed (AddressLog).
//
// The account loop runs Sync() as its Documents step (Install); nothing else runs a pass.
// Every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/cloud/account/account.h"
#include "main/cloud/cloud_account.h"
#include "main/cloud/sync/address_log.h"
#include "main/cloud/sync/doc_feed.h"
#include "main/cloud/sync/held_deletions.h"
#include "main/cloud/sync/merge_ask.h"
#include "main/cloud/sync/sync_history.h"
#include "main/cloud/sync/sync_prefetch.h"
#include "main/cloud/sync/sync_soon.h"
#include "main/hosts/host.h"
#include "main/macros/macro.h"

namespace Pylonar::Hosts {
class Vault;
class ForwardStore;
}  // namespace Pylonar::Hosts
namespace Pylonar::Macros {
class MacroStore;
}
namespace Pylonar::Codes {
class OtpStore;
}

namespace Pylonar::Cloud {

using Hosts::Host;

// The service refused an upload because the account key changed since this PC took it.
class Rekey : public InvalidOperation {
 public:
  using InvalidOperation::InvalidOperation;
};

// What the sync needs of the AI-key store (the store lives with the SSH assistant; the
// application connects it).
class SyncAiKeys {
 public:
  virtual ~SyncAiKeys() = default;
  virtual int EntryCount() = 0;
  virtual std::string DocumentText() = 0;
  virtual bool PendingUpload() = 0;
  virtual void SetPendingUpload(bool on) = 0;
};

class DocSync {
 public:
  using Json = nlohmann::json;
  using MergeQuestion = CloudAccount::MergeQuestion;

  // --- Wire texts (shared by every device of the account and the service).
  static constexpr const char* DocCollection = "docs";
  static constexpr const char* OtpCollection = "otp";
  static constexpr const char* IdMember = "id";
  static constexpr const char* VersionMember = "version";
  static constexpr const char* DeletedMember = "deleted";
  static constexpr const char* PayloadMember = "payload";
  static constexpr const char* BaseVersionMember = "baseVersion";
  static constexpr const char* LocalHash = "localHash";
  static constexpr const char* LocalDeletion = "localDeletion";
  static constexpr const char* LocalText = "localText";

  // --- Document identifiers and texts.
  static constexpr char HostTag = 'h';
  static constexpr char ForwardTag = 'f';
  static constexpr char MacroTag = 'm';
  static constexpr const char* BundlesId = "bundles";
  static constexpr const char* AiKeysId = "aikeys";
  static constexpr const char* OtpAadPrefix = "otp:";
  static constexpr const char* MacroHostMember = "hostId";
  static constexpr const char* MacroMember = "macro";
  static constexpr const char* BundleKeyMember = "name";
  static constexpr const char* BundleSameMember = "hosts";
  static constexpr const char* AiEntriesMember = "entries";
  static constexpr const char* AiKeyMember = "key";
  static constexpr const char* AiIdMember = "id";
  // The option of a saved host that names the PC it is reached through.
  static constexpr const char* ViaDeviceOption = "viaPc";

  // --- Account record entries and settings.
  static constexpr const char* VersionsEntry = "docVersions";
  static constexpr const char* CursorEntry = "docCursor";
  static constexpr const char* OtpVersionsEntry = "otpVersions";
  static constexpr const char* OtpCursorEntry = "otpCursor";
  static constexpr const char* FullMacroPullEntry = "macroFullPull";
  static constexpr const char* FirstPullEntry = "firstPull";
  static constexpr const char* AiKeptLocalEntry = "aiKeysLocal";
  static constexpr const char* AiMergeEntry = "aiKeysMerge";
  // The documents this PC brought into the account (a host or code saved here before the
  // account had it, uploaded from here or already here when the account's copy came): they are
  // this PC's own and stay on it when the account's data leaves it. Keys are document ids, a
  // code's with OtpAadPrefix.
  static constexpr const char* SavedHereEntry = "savedHere";
  static constexpr const char* HashMember = "hash";
  static constexpr const char* PausedSetting = "syncPaused";
  static constexpr const char* BundlesSetting = "multiConnectBundles";
  static constexpr const char* BundlesBaseSetting = "multiConnectBundlesBase";

  // --- The parts' records, as the program names them.
  using HistoryDay = SyncHistory::HistoryDay;
  using TrashedDoc = SyncHistory::TrashedDoc;
  using AddressChange = AddressLog::AddressChange;

  DocSync(Account& account, Hosts::Vault& vault, Hosts::ForwardStore* forwards, Macros::MacroStore* macros);
  ~DocSync();
  DocSync(const DocSync&) = delete;
  DocSync& operator=(const DocSync&) = delete;

  // Runs Sync as the account loop's Documents step (a Rekey ends the pass like any failure).
  void Install();
  void SetOtpStore(Codes::OtpStore* store);
  void SetAiKeys(SyncAiKeys* keys);

  // --- The pass.
  void Sync();
  // `savedHere` (the SavedHereEntry table) takes the codes that were on this PC before the
  // account's copy of them came.
  void SyncOtp(const std::string& accountId, const std::string& key, std::vector<Json>& uploads, Json* savedHere = nullptr);

  // --- What is the account's on this PC.
  struct AccountCopies {
    std::set<std::string> hosts, codes;  // saved-host ids, one-time-code ids
  };
  // The saved hosts and codes that this PC holds as the account's copies: what the sync
  // recorded, less what this PC brought into the account.
  AccountCopies AccountData();
  // Takes the account's copies `ids` (AccountData, read before the sign-out) off this PC and
  // returns how many went. What this PC brought into the account stays, and the sync's record
  // of the account's documents goes, so that what stayed is this PC's alone again (a later
  // sign-in offers it to an account as on a first one) and a later pass reads the account's
  // documents anew.
  int RemoveAccountData(const AccountCopies& ids);

  // --- Texts and merges.
  static std::string SyncHash(const std::string& text);
  static std::string MergeBundles(const std::string& local, const std::string& remote,
                                  const std::optional<std::string>& base);
  static std::string MergeAiKeys(const std::string& incoming, const std::string& local);
  static std::string HostSyncText(const Host& host);
  static std::string MacroSyncText(const std::string& hostId, const Macros::Macro& macro);
  // A synced macro as this PC keeps it, given its local copy: with that copy's copied-from
  // mark and schedule.
  static void KeepLocalMarks(const std::optional<Macros::Macro>& local, Macros::Macro& synced);

  // Hosts reached through this PC's previous device id take its current one.
  void RepointHosts();

  // After the hub connected again: prefetches what changed and asks for a pass unless one
  // began meanwhile.
  void CatchUp();
  int64_t LastPassStart() const { return lastPassStart_.load(); }

  // --- The parts.
  DocFeed& Feed() { return feed_; }
  MergeAsk& Merge() { return merge_; }
  HeldDeletions& Deletions() { return held_; }
  SyncPrefetch& Prefetcher() { return prefetch_; }
  SyncHistory& History() { return history_; }
  AddressLog& Addresses() { return addresses_; }

  boost::signals2::signal<void()> BundlesChanged;
  boost::signals2::signal<void(const std::string&)> AiKeysArrived;

 private:
  void ApplyItem(const Json& item, Json& versions, const std::string& key, const std::string& accountId, Json& savedHere);
  std::vector<Json> BuildUploads(const Json& versions, const std::string& key, const std::string& accountId);

  Account& account_;
  Hosts::Vault& vault_;
  Hosts::ForwardStore* forwards_;
  Macros::MacroStore* macros_;
  std::atomic<Codes::OtpStore*> otp_{nullptr};
  std::atomic<SyncAiKeys*> aiKeys_{nullptr};
  DocFeed feed_;
  MergeAsk merge_;
  HeldDeletions held_;
  SyncPrefetch prefetch_;
  SyncSoon soon_;
  SyncHistory history_;
  AddressLog addresses_;

  std::mutex syncGate_;
  std::atomic<int64_t> lastPassStart_{0};
  std::mutex mu_;  // the connections
  std::vector<boost::signals2::scoped_connection> connections_;
};

}  // namespace Pylonar::Cloud
