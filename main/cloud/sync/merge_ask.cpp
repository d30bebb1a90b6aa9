/*
 * Decides whether a sync pass must stop for the merge question, and carries out the answer. Ask
 * runs Check, which reads the account record and has Count find what is here but not recorded as
 * synced; Answer counts again, then marks things as merged or local. The waiting state is kept
 * twice: in the account record, which outlasts a restart, and in pending_ under mu_, which Pending
 * reads.
 */
#include "main/cloud/sync/merge_ask.h"

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/cloud/account/account.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/cloud/sync/sync_record.h"
#include "main/codes/otp.h"
#include "main/hosts/vault.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;

bool MergeAsk::Ask(const std::string& accountId, const Json& versions) {
  auto question = Check(accountId, versions);
  if (!question) return false;
  bool was;
  {
    std::lock_guard lock(mu_);
    was = pending_.has_value();
    pending_ = question;
  }
  // Later passes refresh the counts in pending_ without raising Asked again. After a restart
  // pending_ starts empty, so a question still in the record is raised once more.
  if (!was) {
    Base::App::Log("cloud: merge question: " + std::to_string(question->hosts) + " hosts, " +
                   std::to_string(question->codes) + " codes" + (question->aiKeys ? ", AI keys" : ""));
    // Raised without the lock, because a slot may call Answer at once and that takes mu_ itself.
    // Even then this pass returns true and stops; the next one goes on.
    Asked(*question);
  }
  return true;
}

MergeAsk::Counts MergeAsk::Count(const std::string& accountId, const Json& versions) {
  Counts counts;
  for (const Host& h : vault_.Hosts())
    counts.hosts += !h.LocalOnly && !versions.contains(std::string(1, DocSync::HostTag) + ":" + h.Id);
  Json record = account_.Record().RecordCopy();
  if (auto* otp = stores_.codes ? stores_.codes() : nullptr) {
    Json table = record.contains(DocSync::OtpVersionsEntry) && record[DocSync::OtpVersionsEntry].is_object() ? record[DocSync::OtpVersionsEntry]
                                                                                            : Json::object();
    for (const auto& e : otp->All()) counts.entries += !e.LocalOnly && !table.contains(e.Id);
  }
  SyncAiKeys* ai = stores_.aiKeys ? stores_.aiKeys() : nullptr;
  // Once the keys were kept local for this account they no longer count, while another account id
  // in the entry leaves them open to the question.
  counts.ai = ai && Base::JsonFields::Text(record, DocSync::AiKeptLocalEntry) != accountId && ai->PendingUpload() &&
              ai->EntryCount() > 0;
  return counts;
}

std::optional<MergeAsk::MergeQuestion> MergeAsk::Check(const std::string& accountId, const Json& versions) {
  Json record = account_.Record().RecordCopy();
  bool pendingHere = Base::JsonFields::Text(record, PendingEntry) == accountId;
  // A question already waiting skips these checks. Otherwise an earlier answer for this account, a
  // recorded host document (tag, colon and at least one more character) or any recorded code means
  // there is nothing to ask.
  if (!pendingHere) {
    if (Base::JsonFields::Text(record, AnsweredEntry) == accountId) return std::nullopt;
    for (const auto& [id, entry] : versions.items())
      if (id.size() > 2 && id[0] == DocSync::HostTag && id[1] == ':') return std::nullopt;
    auto otp = record.find(DocSync::OtpVersionsEntry);
    if (otp != record.end() && otp->is_object() && !otp->empty()) return std::nullopt;
  }
  Counts counts = Count(accountId, versions);
  // Nothing of this PC's own is left, for instance after its hosts were removed, so a waiting
  // question is withdrawn. AnsweredEntry stays unset, so the question can still come later.
  if (counts.hosts == 0 && counts.entries == 0 && !counts.ai) {
    if (pendingHere) {
      SyncRecord::Set(account_.Record(), PendingEntry, std::nullopt);
      account_.Record().SaveAccount();
    }
    std::lock_guard lock(mu_);
    pending_.reset();
    return std::nullopt;
  }
  if (!pendingHere) {
    SyncRecord::Set(account_.Record(), PendingEntry, Json(accountId));
    account_.Record().SaveAccount();
  }
  return MergeQuestion{account_.Record().AccountName(), counts.hosts, counts.entries, counts.ai};
}

void MergeAsk::Answer(bool merge) {
  std::string accountId = account_.Record().AccountId();
  // Ignores an answer with no question waiting for the signed-in account, so a second Answer does
  // nothing.
  if (accountId.empty() || SyncRecord::Text(account_.Record(), PendingEntry) != accountId) return;
  Json record = account_.Record().RecordCopy();
  Json versions = record.contains(DocSync::VersionsEntry) && record[DocSync::VersionsEntry].is_object() ? record[DocSync::VersionsEntry]
                                                                                       : Json::object();
  // Counted before anything is marked, since local-only items drop out of the count.
  Counts counts = Count(accountId, versions);
  if (merge) {
    if (counts.ai) {
      SyncRecord::Set(account_.Record(), DocSync::AiMergeEntry, Json(accountId));
      Base::App::Log("cloud: AI keys will be merged with the account's");
    }
  } else {
    for (const Host& h : vault_.Hosts())
      if (!h.LocalOnly && !versions.contains(std::string(1, DocSync::HostTag) + ":" + h.Id))
        vault_.Put(Hosts::Vault::WithLocalOnly(h, true));
    if (auto* otp = stores_.codes ? stores_.codes() : nullptr) {
      Json table = record.contains(DocSync::OtpVersionsEntry) && record[DocSync::OtpVersionsEntry].is_object()
                       ? record[DocSync::OtpVersionsEntry]
                       : Json::object();
      std::vector<std::string> ids;
      for (const auto& e : otp->All())
        if (!e.LocalOnly && !table.contains(e.Id)) ids.push_back(e.Id);
      otp->SetLocalOnly(ids, true);
    }
    if (counts.ai) SyncRecord::Set(account_.Record(), DocSync::AiKeptLocalEntry, Json(accountId));
    Base::App::Log("cloud: kept on this PC only: " + std::to_string(counts.hosts) + " hosts, " +
                   std::to_string(counts.entries) + " codes");
  }
  // Comes after the marking above: once the question is cleared, a pass no longer stops for it and
  // would find hosts and codes not yet marked local-only.
  SyncRecord::Set(account_.Record(), PendingEntry, std::nullopt);
  SyncRecord::Set(account_.Record(), AnsweredEntry, Json(accountId));
  {
    std::lock_guard lock(mu_);
    pending_.reset();
  }
  account_.Record().SaveAccount();
  account_.Loop().Nudge("merge answered");
}

std::optional<MergeAsk::MergeQuestion> MergeAsk::Pending() {
  std::lock_guard lock(mu_);
  return pending_;
}

void MergeAsk::DropPending() {
  std::lock_guard lock(mu_);
  pending_.reset();
}

}  // namespace Pylonar::Cloud
