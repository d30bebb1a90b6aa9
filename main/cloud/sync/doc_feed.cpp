/*
 * Moves one collection at a time over the account's hub calls. A pull gathers pages until the
 * service reports no more, then hands the items and the new cursor to the caller, who stores it.
 * An upload drops what is too large, sends the rest in order and writes each accepted batch into
 * the caller's version table before the next goes out, so an exception in a later batch leaves the
 * earlier records standing. The ids already logged as oversized and the count of conflicts outlive
 * a call and are shared between collections.
 */
#include "main/cloud/sync/doc_feed.h"

#include <algorithm>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/cloud/sync/sync_record.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;

std::string DocFeed::FeedPath(const std::string& collection, int64_t cursor) {
  return std::string(FeedPrefix) + collection + FeedInfix + std::to_string(cursor);
}

std::pair<std::vector<Json>, int64_t> DocFeed::ChangedSince(const std::string& collection,
                                                            const std::string& cursorEntry,
                                                            std::optional<int64_t> start) {
  // An explicit start wins, also when it is 0, and the record is then not read.
  int64_t cursor = start ? *start : cursorEntry.empty() ? 0 : SyncRecord::Int(account_.Record(), cursorEntry.c_str());
  std::vector<Json> items;
  for (;;) {
    auto text = account_.Api().Hub("GET", FeedPath(collection, cursor));
    // A missing answer, or one that does not read as an object, counts as an empty page without a
    // more flag: the loop ends and the caller keeps what earlier pages brought.
    Json page = text ? ::Pylonar::Base::JsonFields::Read<Json>(*text) : Json::object();
    if (!page.is_object()) page = Json::object();
    int64_t highest = cursor;
    if (auto it = page.find(ItemsMember); it != page.end() && it->is_array()) {
      for (const Json& item : *it) {
        if (!item.is_object()) continue;
        auto v = item.find(DocSync::VersionMember);
        // Items need not come in version order: after versions 3, 7 and 5 the cursor is 7. It
        // starts from the current cursor, so it never goes back.
        if (v != item.end() && v->is_number_integer()) highest = std::max(highest, v->get<int64_t>());
        items.push_back(item);
      }
    }
    cursor = highest;
    auto more = page.find(MoreMember);
    if (more == page.end() || !more->is_boolean() || !more->get<bool>()) return {items, cursor};
  }
}

void DocFeed::PushDocs(const std::string& collection, const std::vector<Json>& entries, Json* versions) {
  std::vector<const Json*> kept;
  for (const Json& e : entries) {
    auto payload = e.find(DocSync::PayloadMember);
    // A payload of exactly MaxPayload bytes still goes out.
    if (payload != e.end() && payload->is_string() && payload->get_ref<const std::string&>().size() > MaxPayload) {
      std::string id = Base::JsonFields::Text(e, DocSync::IdMember);
      bool first;
      {
        std::lock_guard lock(mu_);
        first = oversized_.insert(id).second;
      }
      if (first) Base::App::Log("cloud: document too large to sync: " + id);
      continue;
    }
    kept.push_back(&e);
  }
  // Stays empty while protection is off or no local key exists, and the member is then left out of
  // the body.
  std::string keyCheck;
  if (account_.Devices().E2eOn()) {
    if (auto key = account_.Record().LocalKey()) keyCheck = Base::Sealing::Base64Encode(E2eCrypto::KeyCheck(*key));
  }
  for (size_t begin = 0; begin < kept.size(); begin += BatchSize) {
    size_t end = std::min(kept.size(), begin + BatchSize);
    Json body{{DeviceMember, account_.Record().DeviceId()}, {DocsMember, Json::array()}};
    for (size_t i = begin; i < end; ++i) {
      // Works on a copy because the local members must not reach the service, yet are read from
      // the kept entry once the answer is in.
      Json copy = *kept[i];
      copy.erase(DocSync::LocalHash);
      copy.erase(DocSync::LocalDeletion);
      copy.erase(DocSync::LocalText);
      body[DocsMember].push_back(std::move(copy));
    }
    if (!keyCheck.empty()) body[KeyCheckMember] = keyCheck;
    auto [text, status] = account_.Api().HubRaw("POST", std::string(FeedPrefix) + collection, &body, false);
    // A 409 without the marker is no key change and ends in the general failure below.
    if (status == 409 && text.find(KeyChangedMarker) != std::string::npos) {
      Base::App::Log("cloud: the account key changed; upload refused");
      throw Rekey("cloud: the account key changed");
    }
    if (status == 403) {
      Json refusal = ::Pylonar::Base::JsonFields::Read<Json>(text);
      if (refusal.is_object() && refusal.contains(AccountApi::ApprovalPendingKey)) {
        throw ApprovalPending("cloud: this device waits for approval");
      }
      if (text.find(RefusedMarker) != std::string::npos) throw Refused(text);
    }
    if (status != 200) {
      throw InvalidOperation("cloud: upload failed: " + collection + " / " + std::to_string(status) + " / " + text);
    }
    Json answer = ::Pylonar::Base::JsonFields::Read<Json>(text);
    int64_t version = 0;
    std::set<std::string> rejected;
    if (answer.is_object()) {
      if (auto v = answer.find(DocSync::VersionMember); v != answer.end() && v->is_number_integer()) version = v->get<int64_t>();
      if (auto r = answer.find(RejectedMember); r != answer.end() && r->is_array()) {
        for (const Json& id : *r)
          if (id.is_string()) rejected.insert(id.get<std::string>());
      }
    }
    if (!rejected.empty()) {
      std::string joined;
      for (const auto& id : rejected) joined += (joined.empty() ? "" : ", ") + id;
      Base::App::Log("cloud: uploads rejected (newer versions in the cloud): " + joined);
      // Conflicts 1 to 3 in a row ask for another pass, the fourth does not, so a lasting
      // rejection cannot keep the loop running. A batch of the main collection without rejections
      // starts the count again; one of another collection leaves it alone.
      if (++conflicts_ <= NudgeLimit) account_.Loop().Nudge("upload conflict");
    } else if (collection == DocSync::DocCollection) {
      conflicts_ = 0;
    }
    if (!versions) continue;
    for (size_t i = begin; i < end; ++i) {
      const Json& e = *kept[i];
      std::string id = Base::JsonFields::Text(e, DocSync::IdMember);
      if (rejected.count(id)) continue;
      // An accepted deletion must lose its record, or the next pass would find a record without a
      // local item and delete it again.
      if (auto d = e.find(DocSync::LocalDeletion); d != e.end() && d->is_boolean() && d->get<bool>()) {
        versions->erase(id);
        continue;
      }
      std::string hash = Base::JsonFields::Text(e, DocSync::LocalHash);
      // An entry without a local hash, such as the AI-key document, gets no record here.
      if (!hash.empty()) (*versions)[id] = Json{{DocSync::HashMember, hash}, {DocSync::VersionMember, version}};
      if (auto t = e.find(DocSync::LocalText); t != e.end() && t->is_string()) {
        Base::Prefs::SetString(DocSync::BundlesBaseSetting, t->get<std::string>());
      }
    }
  }
}

}  // namespace Pylonar::Cloud
