// The sync pass: pull, apply, merge duplicates, build the uploads, send them.
#include "main/cloud/sync/doc_sync.h"

#include <algorithm>
#include <cstring>

#include "platform/json_fields.h"
#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/cloud/sync/sync_record.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/codes/otp.h"
#include "main/hosts/port_forward.h"
#include "main/hosts/vault.h"
#include "main/hosts/vault_dedup.h"
#include "main/macros/macro_store.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;

namespace {

// Given to Host::ToJson and Host::FromJson as their text conversion; it changes nothing, as the
// finished document is sealed as a whole.
std::string Same(std::string_view s) { return std::string(s); }

std::string IdOf(const Json& item) { return Base::JsonFields::Text(item, DocSync::IdMember); }

int64_t VersionOf(const Json& item) {
  auto it = item.find(DocSync::VersionMember);
  return it != item.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

using Base::JsonFields::Flag;

// The pointer leads into the table, so it must not be used after the entry is erased. Null stands
// for an item this PC has no record of.
const Json* EntryOf(const Json& versions, const std::string& id) {
  auto it = versions.find(id);
  return it != versions.end() && it->is_object() ? &*it : nullptr;
}

std::string HostIdentifier(const std::string& id) { return std::string(1, DocSync::HostTag) + ":" + id; }

// "h:h1" gives "h" and "h1"; a macro's identifier gives tag, host id and macro id. The result has
// at least one part, even for an empty id.
std::vector<std::string> SplitId(const std::string& id) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = id.find(':', start);
    parts.push_back(id.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

bool HasTag(const std::string& id, char tag) { return id.size() >= 2 && id[0] == tag && id[1] == ':'; }

void Record(Json& versions, const std::string& id, const std::string& hash, int64_t version) {
  versions[id] = Json{{DocSync::HashMember, hash}, {DocSync::VersionMember, version}};
}

std::string LocalBundles() { return Base::Prefs::GetString(DocSync::BundlesSetting, ""); }

}  // namespace

// The helpers get functions that load the pointers at the time of use, since SetOtpStore and
// SetAiKeys may set them after construction.
DocSync::DocSync(Account& account, Hosts::Vault& vault, Hosts::ForwardStore* forwards, Macros::MacroStore* macros)
    : account_(account),
      vault_(vault),
      forwards_(forwards),
      macros_(macros),
      feed_(account),
      merge_(account, vault, {[this] { return otp_.load(); }, [this] { return aiKeys_.load(); }}),
      held_(account),
      prefetch_(account, [this] { return otp_.load() != nullptr; }),
      soon_(account),
      history_(account),
      addresses_(account, vault) {}

// The stores' signals go first, so that no change starts a wait while the wake-up ends.
DocSync::~DocSync() {
  std::lock_guard lock(mu_);
  connections_.clear();
}

// Makes the pass a step of the account loop and lets changes in the stores ask for one soon.
void DocSync::Install() {
  account_.Loop().SetStep(AccountLoop::PassStep::Documents, [this] {
    Sync();
    return AccountLoop::StepResult::Continue;
  });
  std::lock_guard lock(mu_);
  connections_.emplace_back(vault_.Changed.connect([this] { soon_.Changed(); }));
  if (macros_) {
    connections_.emplace_back(macros_->Changed().connect([this](bool fromSync) {
      // Apply during a pass also changes the macro store; without this test the pass would ask for
      // another one.
      if (!fromSync) soon_.Changed();
    }));
  }
}

void DocSync::SetOtpStore(Codes::OtpStore* store) {
  // Null turns code sync off: SyncOtp then returns before it reads the feed.
  otp_ = store;
  if (!store) return;
  std::lock_guard lock(mu_);
  connections_.emplace_back(store->Changed.connect([this] { soon_.Changed(); }));
}

void DocSync::SetAiKeys(SyncAiKeys* keys) { aiKeys_ = keys; }

// ---------------------------------------------------------------------------------------------
// Texts

std::string DocSync::SyncHash(const std::string& text) {
  // The first 12 bytes of the digest, so 24 hex digits. Hashes are stored in the version tables
  // and compared for equality, so a change here would make every recorded document look edited.
  std::string digest = E2eCrypto::Sha256(text);
  return Sys::Hex(std::string_view(digest).substr(0, 12));
}

// Both directions hash this text. If applying and uploading used different forms, a host just
// received would be sent straight back.
std::string DocSync::HostSyncText(const Host& host) { return Host::ToJsonText(host.ToJson(Same, false)); }

void DocSync::KeepLocalMarks(const std::optional<Macros::Macro>& local, Macros::Macro& synced) {
  // The copied-from mark and the schedule are this PC's: a synced document never clears the
  // one (a new macro may bring it, which only asks before its first run) nor arms the other.
  // A macro whose steps or settings came from elsewhere waits until the person here turns its
  // schedule on; only a macro that arrives unchanged but for its schedule keeps the one it has
  // here.
  if (local) synced.FromHost = local->FromHost;
  std::optional<Macros::MacroSchedule> schedule;
  if (local) {
    // Compares with the local schedule filled in, so the schedule alone makes no difference.
    // FromHost was copied above and cannot make one either. With a changed step the comparison
    // fails and the schedule ends up empty, as it does for a macro new to this PC.
    Macros::Macro same = synced;
    same.Schedule = local->Schedule;
    if (same == *local) schedule = local->Schedule;
  }
  synced.Schedule = schedule;
}

std::string DocSync::MacroSyncText(const std::string& hostId, const Macros::Macro& macro) {
  Json doc = Json::object();
  doc[MacroHostMember] = hostId;
  // Parsing into Json sorts the members by name, so the text and its hash do not depend on the
  // order in which ToJson writes them.
  doc[MacroMember] = Json::parse(macro.ToJson().dump());
  return doc.dump();
}

// ---------------------------------------------------------------------------------------------
// The pass

void DocSync::Sync() {
  if (Base::Prefs::GetBool(PausedSetting, false)) return;
  // Keeps passes apart from each other and from RemoveAccountData, which changes the same stores
  // and tables.
  std::lock_guard gate(syncGate_);
  // The loop clears the pass-requested flag as the pass begins.
  lastPassStart_ = Sys::UnixMs();
  std::string accountId = account_.Record().AccountId();
  if (accountId.empty()) return;
  auto key = account_.Record().LocalKey();
  if (key) prefetch_.Prefetch(false, false, true);
  // Without the key nothing can be opened or sealed, so the pass ends before it touches the feed.
  if (!key) return;

  Json versions = SyncRecord::TakeTable(account_.Record(), VersionsEntry);
  // While this answers true, nothing is pulled or uploaded.
  if (merge_.Ask(accountId, versions)) return;

  auto hosts = vault_.Hosts();
  // Hosts exist here but the account's records name none of them, so this PC's data meets the
  // account for the first time. The mark is kept in the record under the account's id: if the pass
  // fails before the copies are merged, the next one still counts as the first, although the
  // version table may be filled by then.
  if (!hosts.empty() && std::none_of(hosts.begin(), hosts.end(), [&](const Host& h) {
        return versions.contains(HostIdentifier(h.Id));
      })) {
    SyncRecord::Set(account_.Record(), FirstPullEntry, Json(accountId));
  }
  bool firstPull = SyncRecord::Text(account_.Record(), FirstPullEntry) == accountId;

  auto changed = feed_.ChangedSince(DocCollection, CursorEntry, std::nullopt);
  auto& items = changed.first;
  const auto cursor = changed.second;
  Json record = account_.Record().RecordCopy();
  // Until the flag is set, the macros come from a read of the whole collection and everything else
  // from the normal read, so no macro is listed twice. The cursor is still the normal read's.
  bool fullMacros = Flag(record, FullMacroPullEntry);
  if (!fullMacros) {
    auto all = feed_.ChangedSince(DocCollection, "", 0).first;
    std::vector<Json> merged;
    for (auto& i : all)
      if (HasTag(IdOf(i), MacroTag)) merged.push_back(std::move(i));
    for (auto& i : items)
      if (!HasTag(IdOf(i), MacroTag)) merged.push_back(std::move(i));
    items = std::move(merged);
  }
  Json savedHere = SyncRecord::TakeTable(account_.Record(), SavedHereEntry);
  for (const Json& item : items) {
    // One damaged document is logged and skipped; it must not hold every later pass back.
    try {
      ApplyItem(item, versions, *key, accountId, savedHere);
    } catch (const std::exception& e) {
      Base::App::Log("cloud: sync item skipped: " + IdOf(item) + " - " + e.what() + ".");
    }
  }
  // One edit for all of these, so that the cursor never runs ahead of the versions. It comes
  // before the uploads: if they fail, the applied items need not be pulled again. The AI merge
  // mark goes as well, so a later AI-key document replaces the local one instead of being merged.
  account_.Record().EditRecord([&](Json& r) {
    r[CursorEntry] = cursor;
    r[FullMacroPullEntry] = true;
    r.erase(AiMergeEntry);
    r[VersionsEntry] = versions;
    r[SavedHereEntry] = savedHere;
  });

  // Has to run after the pull, which brings the possible duplicates, and before BuildUploads,
  // which turns a recorded host that is gone from the vault into a deletion.
  Hosts::VaultDedup::MergeCopies(
      vault_, [&](const std::string& id) { return versions.contains(HostIdentifier(id)); }, firstPull);
  if (firstPull) {
    SyncRecord::Set(account_.Record(), FirstPullEntry, std::nullopt);
    Base::App::Log("cloud: first pull done");
  }

  std::vector<Json> uploads = BuildUploads(versions, *key, accountId);
  held_.Hold(DocCollection, uploads, versions.size(), false);
  std::vector<Json> otpUploads;
  SyncOtp(accountId, *key, otpUploads, &savedHere);
  // Asked after Hold, so that it speaks of the list that is really pushed.
  bool aiSent = std::any_of(uploads.begin(), uploads.end(), [](const Json& u) { return IdOf(u) == AiKeysId; });
  // What the accepted batches recorded stays, also when a later batch fails.
  Json otpVersions = SyncRecord::TakeTable(account_.Record(), OtpVersionsEntry);
  // A host or code that the account first has from this PC's upload is this PC's own.
  std::vector<std::string> firstFromHere;
  // Must be worked out before the push, which fills the version tables and would make every upload
  // look known. Code ids carry a prefix because hosts and codes share the one table.
  for (const Json& u : uploads)
    if (HasTag(IdOf(u), HostTag) && !Flag(u, DeletedMember) && !versions.contains(IdOf(u))) firstFromHere.push_back(IdOf(u));
  for (const Json& u : otpUploads)
    if (!Flag(u, DeletedMember) && !otpVersions.contains(IdOf(u))) firstFromHere.push_back(OtpAadPrefix + IdOf(u));
  // Runs after success and failure alike. An id counts as saved from here only if its upload left
  // a record: with 250 new hosts and the second batch refused, the first 200 are marked and the
  // other 50 are not.
  auto keep = [&] {
    for (const std::string& id : firstFromHere)
      if (versions.contains(id) || (id.starts_with(OtpAadPrefix) && otpVersions.contains(id.substr(std::strlen(OtpAadPrefix)))))
        savedHere[id] = true;
    // What the account no longer holds is no longer this PC's part of it.
    for (auto it = savedHere.begin(); it != savedHere.end();) {
      const std::string id = it.key();
      const bool code = id.starts_with(OtpAadPrefix);
      if (code ? otpVersions.contains(id.substr(std::strlen(OtpAadPrefix))) : versions.contains(id)) ++it;
      else it = savedHere.erase(it);
    }
    account_.Record().EditRecord([&](Json& r) {
      r[VersionsEntry] = versions;
      r[OtpVersionsEntry] = otpVersions;
      r[SavedHereEntry] = savedHere;
    });
  };
  try {
    feed_.PushDocs(DocCollection, uploads, &versions);
    feed_.PushDocs(OtpCollection, otpUploads, &otpVersions);
  } catch (...) {
    // Without this the next pass would send the accepted batches again. The exception goes on to
    // the caller, and codes are not sent when the documents fail.
    keep();
    account_.Record().SaveAccount();
    throw;
  }
  keep();
  // Reached only when both pushes went through; after a failure the flag stays and the AI-key
  // document goes up again.
  if (aiSent) {
    if (auto* ai = aiKeys_.load()) ai->SetPendingUpload(false);
  }
  // Comes after the uploads, so hosts it changes differ from their recorded hash and go up in a
  // later pass.
  RepointHosts();
  account_.Record().SaveAccount();
  AccountState running = AccountState::Of(AccountState::Kind::Running);
  running.account = account_.Record().AccountName();
  running.lastSync = Sys::UnixMs();
  account_.SetState(running);
}

// Applies one feed item to the matching store and records the hash of what is now here with the
// item's version. BuildUploads compares against that hash, so each branch must record the form
// BuildUploads will produce. An exception skips only this item, since Sync catches it.
void DocSync::ApplyItem(const Json& item, Json& versions, const std::string& key, const std::string& accountId, Json& savedHere) {
  std::string id = IdOf(item);
  int64_t version = VersionOf(item);
  bool deleted = Flag(item, DeletedMember);
  const Json* r = EntryOf(versions, id);
  // This PC's own uploads come back in the feed. One recorded at version 7 returns as version 7
  // and is passed over.
  bool current = r && VersionOf(*r) >= version;
  std::string recorded = r ? Base::JsonFields::Text(*r, HashMember) : std::string();
  // Null for an empty payload or one that does not open; the callers then leave store and record
  // as they are. The id given here has to be the one given to Seal.
  auto open = [&]() -> std::optional<std::string> {
    std::string payload = Base::JsonFields::Text(item, PayloadMember);
    if (payload.empty()) return std::nullopt;
    return DocCrypt::Open(key, payload, id);
  };

  if (id == AiKeysId) {
    // A deletion never clears the keys here, and an account for which the local keys were kept
    // does not replace them.
    if (deleted || SyncRecord::Text(account_.Record(), AiKeptLocalEntry) == accountId) return;
    auto text = open();
    if (!text) return;
    SyncAiKeys* ai = aiKeys_.load();
    if (ai && SyncRecord::Text(account_.Record(), AiMergeEntry) == accountId && ai->EntryCount() > 0) {
      AiKeysArrived(MergeAiKeys(*text, ai->DocumentText()));
      // The merged document may hold entries the account lacks, so it is marked for BuildUploads
      // later in the same pass.
      ai->SetPendingUpload(true);
    } else {
      AiKeysArrived(*text);
    }
    return;
  }
  if (id == BundlesId) {
    if (deleted || current) return;
    auto text = open();
    if (!text) return;
    auto parsed = Base::JsonFields::Read<Json>(*text);
    if (!parsed.is_array()) return;
    std::string local = LocalBundles();
    bool exists = !local.empty();
    std::string apply = *text;
    // A local hash that equals the record means no edits since the last exchange, so the account's
    // text is taken whole. Otherwise both sides may have changed and are merged.
    if (exists && SyncHash(local) != recorded) {
      std::string base = Base::Prefs::GetString(BundlesBaseSetting, "");
      apply = MergeBundles(local, *text, base.empty() ? std::nullopt : std::optional<std::string>(base));
    }
    // Base and record take the account's text, not the merged one. If the merge kept something
    // local, its hash differs from the record and BuildUploads sends the result.
    Base::Prefs::SetString(BundlesBaseSetting, *text);
    Record(versions, id, SyncHash(*text), version);
    // Equal text needs no write and no signal.
    if (exists && local == apply) return;
    Base::Prefs::SetString(BundlesSetting, apply);
    BundlesChanged();
    return;
  }

  auto parts = SplitId(id);
  bool isHost = HasTag(id, HostTag), isForward = HasTag(id, ForwardTag), isMacro = HasTag(id, MacroTag);
  if (!isHost && !isForward && !isMacro) return;
  auto localOnlyHost = [&](const std::string& hostId) {
    auto h = vault_.Find(hostId);
    return h && h->LocalOnly;
  };
  // A host kept to this PC is not touched by the account, and neither are its macros. No record is
  // made.
  if ((isHost || isMacro) && parts.size() > 1 && localOnlyHost(parts[1])) return;
  if (isForward && forwards_) {
    // A forward's identifier does not name its host, so the host is found through the local rule.
    for (const auto& rule : forwards_->All())
      if (rule.Id == id.substr(2) && localOnlyHost(rule.HostId)) return;
  }

  if (isMacro) {
    if (current || parts.size() < 3 || !macros_) return;
    if (deleted) {
      // Without a record the deletion does not concern the local macro, for instance when this
      // PC's own accepted deletion comes back.
      if (r) macros_->Apply(parts[1], parts[2], std::nullopt);
      versions.erase(id);
      return;
    }
    auto text = open();
    if (!text) return;
    auto doc = Base::JsonFields::Read<Json>(*text);
    if (!doc.is_object() || !doc.contains(MacroMember)) throw std::invalid_argument("not a macro document");
    Macros::Macro macro = Macros::Macro::FromJson(nlohmann::ordered_json::parse(doc[MacroMember].dump()));
    // The identifier decides, whatever id the document's content carries.
    macro.Id = parts[2];
    std::optional<Macros::Macro> local;
    for (const auto& m : macros_->ForHost(parts[1]))
      if (m.Id == macro.Id) {
        local = m;
        break;
      }
    KeepLocalMarks(local, macro);
    // Taken after the local marks are in, so that it equals the hash BuildUploads computes for the
    // stored macro. Hashing the received text would send the macro back whenever the marks differ.
    std::string hash = SyncHash(MacroSyncText(parts[1], macro));
    if (hash != recorded) macros_->Apply(parts[1], parts[2], macro);
    Record(versions, id, hash, version);
    return;
  }

  if (current) return;
  if (deleted) {
    // Only what the account is recorded to hold is removed. A host that was never recorded stays
    // and can go up as new.
    if (r) {
      if (isHost) vault_.Remove(id.substr(2));
      if (isForward && forwards_) forwards_->Remove(id.substr(2));
    }
    versions.erase(id);
    return;
  }
  auto text = open();
  if (!text) return;
  auto doc = Base::JsonFields::Read<nlohmann::ordered_json>(*text);
  if (!doc.is_object()) throw std::invalid_argument("not a JSON object");
  if (isHost) {
    Host host = Host::FromJson(doc, Same);
    auto saved = vault_.Find(host.Id);
    // The time of the last connection is this PC's own; a host new here starts at 0.
    host.LastConnected = saved ? saved->LastConnected : 0;
    std::string hash = SyncHash(HostSyncText(host));
    // A host this PC held before the account's copy of it came is this PC's own.
    if (saved && !r) savedHere[id] = true;
    // Compares with the record, not with the vault. If the record says A, the vault was edited to
    // B and version 5 still says A, then B stays, the version moves to 5 and B is uploaded. A text
    // other than A replaces what is here.
    if (hash != recorded) {
      // Without end-to-end protection the service could move a host elsewhere: the person
      // sees such a change in the sync history and can undo it.
      if (saved && saved->Address != host.Address && !account_.Devices().E2eOn())
        addresses_.Note({host.Id, host.Name.empty() ? saved->Name : host.Name, saved->Address, host.Address, Sys::UnixMs()});
      vault_.Put(host);
    }
    Record(versions, id, hash, version);
  } else if (forwards_) {
    Hosts::PortForward rule = Hosts::PortForward::FromJson(doc);
    // Hashes the rule as written again, not the received text, since BuildUploads hashes that
    // form.
    std::string hash = SyncHash(rule.ToJson().dump());
    if (hash != recorded) forwards_->Put(rule);
    Record(versions, id, hash, version);
  }
}

// Lists every document this PC should have in the account, then uploads those whose hash differs
// from the record and deletes the recorded ones that are no longer listed. It changes no table;
// PushDocs records what was accepted.
std::vector<Json> DocSync::BuildUploads(const Json& versions, const std::string& key, const std::string& accountId) {
  std::vector<std::pair<std::string, std::string>> docs;  // identifier, text
  auto put = [&](const std::string& id, std::string text) {
    // A second text for an identifier replaces the first in its place, so an upload holds each id
    // once.
    for (auto& d : docs) {
      if (d.first == id) {
        d.second = std::move(text);
        return;
      }
    }
    docs.emplace_back(id, std::move(text));
  };
  std::set<std::string> localOnly;
  for (const Host& h : vault_.HostsWithPending()) {
    // A host switched to local only drops out of the list. If it was recorded, the deletion loop
    // below takes it, its forwards and its macros out of the account, while they stay here.
    if (h.LocalOnly) {
      localOnly.insert(h.Id);
      continue;
    }
    put(HostIdentifier(h.Id), HostSyncText(h));
  }
  if (forwards_) {
    for (const auto& rule : forwards_->All())
      if (!localOnly.count(rule.HostId)) put(std::string(1, ForwardTag) + ":" + rule.Id, rule.ToJson().dump());
  }
  if (macros_) {
    for (const auto& [hostId, list] : macros_->Snapshot()) {
      std::string hid = HostIdentifier(hostId);
      // Macros go up only with their host, so the hosts have to be listed first.
      if (std::none_of(docs.begin(), docs.end(), [&](const auto& d) { return d.first == hid; })) continue;
      for (const auto& m : list) put(std::string(1, MacroTag) + ":" + hostId + ":" + m.Id, MacroSyncText(hostId, m));
    }
  }
  std::string bundles = LocalBundles();
  if (!bundles.empty()) put(BundlesId, bundles);

  std::vector<Json> uploads;
  std::set<std::string> ids;
  for (const auto& [id, text] : docs) {
    ids.insert(id);
    std::string hash = SyncHash(text);
    const Json* r = EntryOf(versions, id);
    if (r && Base::JsonFields::Text(*r, HashMember) == hash) continue;
    Json u{{IdMember, id}, {PayloadMember, DocCrypt::Seal(key, text, id)}, {LocalHash, hash}};
    if (id == BundlesId) {
      // PushDocs strips this before sending and stores it as the merge base once the batch is
      // accepted.
      u[LocalText] = text;
      // The account's version this text builds on, 0 when there is no record.
      u[BaseVersionMember] = r ? VersionOf(*r) : 0;
    }
    uploads.push_back(std::move(u));
  }
  for (const auto& [id, entry] : versions.items()) {
    // The tags keep the bundles out of this: an empty bundle setting is not uploaded, but it does
    // not delete the account's copy either.
    if ((HasTag(id, HostTag) || HasTag(id, ForwardTag) || HasTag(id, MacroTag)) && !ids.count(id))
      uploads.push_back(Json{{IdMember, id}, {DeletedMember, true}, {LocalDeletion, true}});
  }
  SyncAiKeys* ai = aiKeys_.load();
  if (ai && ai->PendingUpload() && SyncRecord::Text(account_.Record(), AiKeptLocalEntry) != accountId) {
    // Carries no hash, so no version is recorded; the pending flag decides whether it goes.
    uploads.push_back(Json{{IdMember, AiKeysId}, {PayloadMember, DocCrypt::Seal(key, ai->DocumentText(), AiKeysId)}});
  }
  return uploads;
}

// ---------------------------------------------------------------------------------------------
// One-time codes

void DocSync::SyncOtp(const std::string& accountId, const std::string& key, std::vector<Json>& uploads, Json* savedHere) {
  (void)accountId;
  Codes::OtpStore* store = otp_.load();
  if (!store) return;
  Json versions = SyncRecord::TakeTable(account_.Record(), OtpVersionsEntry);
  std::vector<Json> items;
  int64_t cursor = 0;
  try {
    // A failing feed ends code sync for this pass with no uploads, and the documents still go out.
    // Nothing was written yet, so the next pass starts from the same cursor.
    std::tie(items, cursor) = feed_.ChangedSince(OtpCollection, OtpCursorEntry, std::nullopt);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: one-time-code feed failed: ") + e.what());
    return;
  }
  auto localOnly = [&](const std::string& id) {
    for (const auto& e : store->All())
      if (e.Id == id) return e.LocalOnly;
    return false;
  };
  auto held = [&](const std::string& id) {
    const auto all = store->All();
    return std::any_of(all.begin(), all.end(), [&](const Codes::OtpEntry& e) { return e.Id == id; });
  };
  for (const Json& item : items) {
    std::string id = IdOf(item);
    if (localOnly(id)) continue;
    const Json* r = EntryOf(versions, id);
    if (r && VersionOf(*r) >= VersionOf(item)) continue;
    if (Flag(item, DeletedMember)) {
      // Noted before the erase, because the record pointer is not valid afterwards.
      bool existed = r != nullptr;
      versions.erase(id);
      if (existed) store->ApplyRemote(id, std::nullopt);
      continue;
    }
    std::string payload = Base::JsonFields::Text(item, PayloadMember);
    if (payload.empty()) continue;
    auto text = DocCrypt::Open(key, payload, OtpAadPrefix + id);
    if (!text) continue;
    Codes::OtpEntry entry = Codes::OtpEntry::FromJson(Base::JsonFields::ReadOrThrow<nlohmann::ordered_json>(*text));
    entry.Id = id;
    // A code this PC held before the account's copy of it came is this PC's own.
    if (!r && savedHere && held(id)) (*savedHere)[OtpAadPrefix + id] = true;
    // The id is set first, as it is part of what is hashed and must match the hash taken in the
    // upload loop below.
    std::string hash = SyncHash(entry.ToJson().dump());
    if (!r || Base::JsonFields::Text(*r, HashMember) != hash) store->ApplyRemote(id, entry);
    Record(versions, id, hash, VersionOf(item));
  }
  // Stored before the uploads are built, so codes already applied are not read again if the push
  // fails.
  account_.Record().EditRecord([&](Json& rec) {
    rec[OtpCursorEntry] = cursor;
    rec[OtpVersionsEntry] = versions;
  });
  std::set<std::string> candidates;
  for (const auto& e : store->All()) {
    // A local-only code is no candidate; if it has a record, the loop below deletes it from the
    // account and it stays here.
    if (e.LocalOnly) continue;
    candidates.insert(e.Id);
    std::string text = e.ToJson().dump();
    std::string hash = SyncHash(text);
    const Json* r = EntryOf(versions, e.Id);
    if (r && Base::JsonFields::Text(*r, HashMember) == hash) continue;
    uploads.push_back(Json{{IdMember, e.Id}, {PayloadMember, DocCrypt::Seal(key, text, OtpAadPrefix + e.Id)},
                           {LocalHash, hash}});
  }
  for (const auto& [id, entry] : versions.items())
    if (!candidates.count(id)) uploads.push_back(Json{{IdMember, id}, {DeletedMember, true}, {LocalDeletion, true}});
  // When the store lists no codes, each record has just become a deletion. Hold therefore gets the
  // number of records and whether loading the store failed.
  held_.Hold(OtpCollection, uploads, versions.size(), store->LoadFailed());
}

// ---------------------------------------------------------------------------------------------
// What is the account's on this PC

DocSync::AccountCopies DocSync::AccountData() {
  // The account's part is what has a record but no saved-here mark. If h1 was here first and h2
  // came from another device, only h2 is returned. The ids come without tag or prefix, as
  // RemoveAccountData compares them with the stores' own.
  AccountCopies copies;
  const Json record = account_.Record().RecordCopy();
  auto table = [&](const char* entry) {
    auto it = record.find(entry);
    return it != record.end() && it->is_object() ? *it : Json::object();
  };
  const Json here = table(SavedHereEntry), docs = table(VersionsEntry), codes = table(OtpVersionsEntry);
  for (const auto& [id, _] : docs.items())
    if (HasTag(id, HostTag) && !here.contains(id)) copies.hosts.insert(id.substr(2));
  for (const auto& [id, _] : codes.items())
    if (!here.contains(OtpAadPrefix + id)) copies.codes.insert(id);
  return copies;
}

int DocSync::RemoveAccountData(const AccountCopies& ids) {
  // A pass between the removals and the clearing of the tables would see recorded items gone and
  // delete them from the account.
  std::lock_guard gate(syncGate_);
  int removed = 0;
  for (const Host& h : vault_.Hosts()) {
    if (!ids.hosts.count(h.Id)) continue;
    vault_.Remove(h.Id);
    ++removed;
  }
  if (Codes::OtpStore* store = otp_.load()) {
    for (const auto& e : store->All()) {
      if (!ids.codes.count(e.Id)) continue;
      store->Remove(e.Id);
      ++removed;
    }
  }
  // With the tables gone, a later pass has no record that could turn the removed items into
  // deletions, and reads the feeds from 0.
  account_.Record().EditRecord([](Json& r) {
    for (const char* entry : {VersionsEntry, CursorEntry, OtpVersionsEntry, OtpCursorEntry, SavedHereEntry, FirstPullEntry})
      r.erase(entry);
  });
  account_.Record().SaveAccount();
  Base::App::Log("cloud: the account's data left this PC: " + std::to_string(removed) + " items; what this PC brought stays");
  return removed;
}

// ---------------------------------------------------------------------------------------------
// Other devices' ids on saved hosts

void DocSync::RepointHosts() {
  std::string previous = SyncRecord::Text(account_.Record(), AccountRecord::PreviousDeviceIdEntry);
  if (previous.empty()) return;
  // Cleared before the hosts are changed, so the repointing happens once for each previous id.
  SyncRecord::Set(account_.Record(), AccountRecord::PreviousDeviceIdEntry, std::nullopt);
  std::string current = account_.Record().DeviceId();
  int count = 0;
  for (Host h : vault_.Hosts()) {
    if (h.GetOptionText(ViaDeviceOption) != previous) continue;
    h.SetOption(ViaDeviceOption, Host::Json(current));
    // The new device id changes the host's sync text, which carries it to the account.
    vault_.Put(h);
    ++count;
  }
  Base::App::Log("cloud: hosts repointed to this device: " + std::to_string(count));
}

// ---------------------------------------------------------------------------------------------
// The catch-up

void DocSync::CatchUp() {
  if (account_.Record().AccountId().empty()) return;
  // Taken before the prefetch, so that a pass that begins during it is recognised below.
  int64_t start = Sys::UnixMs();
  bool feeds = !Base::Prefs::GetBool(PausedSetting, false) && account_.Record().LocalKey().has_value();
  try {
    prefetch_.Prefetch(true, true, feeds);
    try {
      account_.Devices().ReadDevices();
    } catch (const ApprovalPending&) {
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: catch-up: the device list failed: ") + e.what());
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: catch-up failed: ") + e.what());
  }
  // With a start of 1000, a last pass at 900 leads to a nudge, while one that began at 1200 has
  // already done the work.
  if (lastPassStart_.load() < start) {
    account_.Loop().Nudge("catch-up");
  } else {
    account_.Loop().Trace("catch-up: a pass already ran");
  }
}

}  // namespace Pylonar::Cloud
