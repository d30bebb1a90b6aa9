// The account's data sync: one pass pulls what the account's other devices changed into this
// PC's stores (saved hosts, port-forward rules, macros, multi-connect bundles, AI keys and the
// one-time-code entries) and uploads what changed here, every document sealed with the
// account key. Also the change feed and upload wire layer, the batched prefetch into the GET
// answer cache, the wake-up after local changes and the merge question before a PC's first
// upload (docs/cloud.md, "Sync"). Its parts keep their own state: the sync history's calls at
// the service (SyncHistory) and the addresses that synced documents changed (AddressLog).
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
#include "main/cloud/sync/sync_history.h"
#include "main/hosts/host.h"
#include "main/macros/macro.h"

namespace Pylonar::Sys {
class Timer;
}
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
  static constexpr const char* FeedPrefix = "/sync/";
  static constexpr const char* FeedInfix = "/changes?since=";
  static constexpr const char* IdMember = "id";
  static constexpr const char* VersionMember = "version";
  static constexpr const char* DeletedMember = "deleted";
  static constexpr const char* PayloadMember = "payload";
  static constexpr const char* ItemsMember = "items";
  static constexpr const char* MoreMember = "more";
  static constexpr const char* DocsMember = "docs";
  static constexpr const char* DeviceMember = "deviceId";
  static constexpr const char* KeyCheckMember = "keyCheck";
  static constexpr const char* RejectedMember = "rejected";
  static constexpr const char* BaseVersionMember = "baseVersion";
  static constexpr const char* LocalHash = "localHash";
  static constexpr const char* LocalDeletion = "localDeletion";
  static constexpr const char* LocalText = "localText";
  static constexpr const char* KeyChangedMarker = "key-changed";
  static constexpr const char* RefusedMarker = "refused";
  static constexpr size_t MaxPayload = 1'000'000;
  static constexpr size_t BatchSize = 200;
  static constexpr int NudgeLimit = 3;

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
  static constexpr const char* MergePendingEntry = "mergePending";
  static constexpr const char* MergeAnsweredEntry = "mergeAnswered";
  static constexpr const char* FirstPullEntry = "firstPull";
  static constexpr const char* AiKeptLocalEntry = "aiKeysLocal";
  static constexpr const char* AiMergeEntry = "aiKeysMerge";
  static constexpr const char* HashMember = "hash";
  static constexpr const char* PausedSetting = "syncPaused";
  static constexpr const char* BundlesSetting = "multiConnectBundles";
  static constexpr const char* BundlesBaseSetting = "multiConnectBundlesBase";

  // --- Deletions held back: a pass that would delete at least MassDeleteMin documents of one
  // collection and more than half of what this PC has synced of it sends no deletion until
  // ConfirmDeletions; neither does a pass while the one-time-code store failed to load.
  static constexpr int MassDeleteMin = 5;

  // --- Scheduling and prefetch.
  static constexpr int64_t PushQuietMs = 1'500;
  static constexpr int64_t PrefetchGateMs = 50'000;
  static constexpr int64_t PrefetchFreshMs = 10'000;
  static constexpr int64_t BackOff404Ms = 3'600'000;
  static constexpr int64_t BackOff403Ms = 600'000;
  static constexpr const char* PrefetchPrefix = "/prefetch?keys=";
  static constexpr const char* PrefetchKeySeparator = ",";
  static constexpr const char* PrefetchDocsPart = "&docs=";
  static constexpr const char* PrefetchOtpPart = "&otp=";
  static constexpr const char* StatusMember = "status";
  static constexpr const char* BodyMember = "body";
  static constexpr const char* KeepTrying403Member = "retry";
  static constexpr const char* AccessPath = "/access";
  static constexpr const char* LinkSecretPath = "/devices/link";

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
  void SyncOtp(const std::string& accountId, const std::string& key, std::vector<Json>& uploads);

  // --- Wire layer.
  std::pair<std::vector<Json>, int64_t> ChangedSince(const std::string& collection, const std::string& cursorEntry,
                                                     std::optional<int64_t> start);
  void PushDocs(const std::string& collection, const std::vector<Json>& entries, Json* versions);
  static std::string FeedPath(const std::string& collection, int64_t cursor);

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

  // --- The merge question.
  std::optional<MergeQuestion> MergeCheck(const std::string& accountId, const Json& versions);
  struct MergeCounts {
    int hosts = 0, entries = 0;
    bool ai = false;
  };
  MergeCounts CountMerge(const std::string& accountId, const Json& versions);
  void AnswerMerge(bool merge);
  std::optional<MergeQuestion> PendingMerge();
  void DropPendingMerge();
  void RepointHosts();

  // --- Deletions held back.
  void ConfirmDeletions();

  // --- Scheduling.
  void PushSoon();
  void Prefetch(bool accountReads, bool deviceReads, bool changeFeeds);
  void CatchUp();
  int64_t LastPassStart() const { return lastPassStart_.load(); }

  // --- The parts: the history's calls, and the addresses synced documents changed.
  SyncHistory& History() { return history_; }
  AddressLog& Addresses() { return addresses_; }

  boost::signals2::signal<void()> BundlesChanged;
  boost::signals2::signal<void(const std::string&)> AiKeysArrived;
  boost::signals2::signal<void(const MergeQuestion&)> MergeAsked;
  // Deletions held back: the collection and how many.
  boost::signals2::signal<void(const std::string&, int)> DeletionsHeld;

 private:
  struct Applied;
  void PrefetchNow(bool accountReads, bool deviceReads, bool changeFeeds);
  void ApplyItem(const Json& item, Json& versions, const std::string& key, const std::string& accountId);
  std::vector<Json> BuildUploads(const Json& versions, const std::string& key, const std::string& accountId);
  void HoldMassDeletions(const std::string& collection, std::vector<Json>& uploads, const Json& versions);
  int64_t RecordInt(const char* entry);
  std::string RecordText(const char* entry);
  void SetRecord(const char* entry, std::optional<Json> value);

  Account& account_;
  Hosts::Vault& vault_;
  Hosts::ForwardStore* forwards_;
  Macros::MacroStore* macros_;
  std::atomic<Codes::OtpStore*> otp_{nullptr};
  std::atomic<SyncAiKeys*> aiKeys_{nullptr};
  SyncHistory history_;
  AddressLog addresses_;

  std::mutex syncGate_;
  std::timed_mutex prefetchGate_;
  std::atomic<int64_t> lastPassStart_{0}, pushStamp_{0}, prefetchBackOff_{0};
  std::atomic<int> conflicts_{0};
  std::atomic<bool> deletionsConfirmed_{false};
  std::mutex mu_;  // pending question, oversized set, push timer, held counts, connections
  std::optional<MergeQuestion> pending_;
  std::set<std::string> oversized_;
  std::map<std::string, int> heldReported_;
  std::unique_ptr<Sys::Timer> pushTimer_;
  std::vector<boost::signals2::scoped_connection> connections_;
};

}  // namespace Pylonar::Cloud
