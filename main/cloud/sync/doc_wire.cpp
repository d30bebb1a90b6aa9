// The wire layer of sync (change feed, uploads in batches) and its scheduling (the wake-up
// after local changes, the batched prefetch, the catch-up after the hub reconnects).
#include <algorithm>

#include "main/base/app.h"
#include "main/base/json_fields.h"
#include "main/base/prefs.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/base/sealing.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;

std::string DocSync::FeedPath(const std::string& collection, int64_t cursor) {
  return std::string(FeedPrefix) + collection + FeedInfix + std::to_string(cursor);
}

std::pair<std::vector<Json>, int64_t> DocSync::ChangedSince(const std::string& collection,
                                                            const std::string& cursorEntry,
                                                            std::optional<int64_t> start) {
  int64_t cursor = start ? *start : cursorEntry.empty() ? 0 : RecordInt(cursorEntry.c_str());
  std::vector<Json> items;
  for (;;) {
    auto text = account_.Api().Hub("GET", FeedPath(collection, cursor));
    Json page = text ? ::Pylonar::Base::JsonFields::Read<Json>(*text) : Json::object();
    if (!page.is_object()) page = Json::object();
    int64_t highest = cursor;
    if (auto it = page.find(ItemsMember); it != page.end() && it->is_array()) {
      for (const Json& item : *it) {
        if (!item.is_object()) continue;
        auto v = item.find(VersionMember);
        if (v != item.end() && v->is_number_integer()) highest = std::max(highest, v->get<int64_t>());
        items.push_back(item);
      }
    }
    cursor = highest;
    auto more = page.find(MoreMember);
    if (more == page.end() || !more->is_boolean() || !more->get<bool>()) return {items, cursor};
  }
}

void DocSync::PushDocs(const std::string& collection, const std::vector<Json>& entries, Json* versions) {
  std::vector<const Json*> kept;
  for (const Json& e : entries) {
    auto payload = e.find(PayloadMember);
    if (payload != e.end() && payload->is_string() && payload->get_ref<const std::string&>().size() > MaxPayload) {
      std::string id = Base::JsonFields::Text(e, IdMember);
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
  std::string keyCheck;
  if (account_.Devices().E2eOn()) {
    if (auto key = account_.Record().LocalKey()) keyCheck = Base::Sealing::Base64Encode(E2eCrypto::KeyCheck(*key));
  }
  for (size_t begin = 0; begin < kept.size(); begin += BatchSize) {
    size_t end = std::min(kept.size(), begin + BatchSize);
    Json body{{DeviceMember, account_.Record().DeviceId()}, {DocsMember, Json::array()}};
    for (size_t i = begin; i < end; ++i) {
      Json copy = *kept[i];
      copy.erase(LocalHash);
      copy.erase(LocalDeletion);
      copy.erase(LocalText);
      body[DocsMember].push_back(std::move(copy));
    }
    if (!keyCheck.empty()) body[KeyCheckMember] = keyCheck;
    auto [text, status] = account_.Api().HubRaw("POST", std::string(FeedPrefix) + collection, &body, false);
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
      if (auto v = answer.find(VersionMember); v != answer.end() && v->is_number_integer()) version = v->get<int64_t>();
      if (auto r = answer.find(RejectedMember); r != answer.end() && r->is_array()) {
        for (const Json& id : *r)
          if (id.is_string()) rejected.insert(id.get<std::string>());
      }
    }
    if (!rejected.empty()) {
      std::string joined;
      for (const auto& id : rejected) joined += (joined.empty() ? "" : ", ") + id;
      Base::App::Log("cloud: uploads rejected (newer versions in the cloud): " + joined);
      if (++conflicts_ <= NudgeLimit) account_.Loop().Nudge("upload conflict");
    } else if (collection == DocCollection) {
      conflicts_ = 0;
    }
    if (!versions) continue;
    for (size_t i = begin; i < end; ++i) {
      const Json& e = *kept[i];
      std::string id = Base::JsonFields::Text(e, IdMember);
      if (rejected.count(id)) continue;
      if (auto d = e.find(LocalDeletion); d != e.end() && d->is_boolean() && d->get<bool>()) {
        versions->erase(id);
        continue;
      }
      std::string hash = Base::JsonFields::Text(e, LocalHash);
      if (!hash.empty()) (*versions)[id] = Json{{HashMember, hash}, {VersionMember, version}};
      if (auto t = e.find(LocalText); t != e.end() && t->is_string()) {
        Base::Prefs::SetString(BundlesBaseSetting, t->get<std::string>());
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Scheduling

void DocSync::PushSoon() {
  int64_t stamp = Sys::TickMs();
  // Calls within the same millisecond still count as one: the later one wins by its timer.
  pushStamp_ = stamp;
  auto timer = Sys::GetClock().Schedule(PushQuietMs, 0, [this, stamp] {
    if (pushStamp_.load() != stamp) return;
    auto kind = account_.CurrentState().kind;
    if (kind != AccountState::Kind::Running && kind != AccountState::Kind::Failed) return;
    account_.Loop().Trace("local changes: sync soon");
    account_.Loop().WakeSync();
  });
  std::unique_ptr<Sys::Timer> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(pushTimer_);
    pushTimer_ = std::move(timer);
  }
  // The earlier call's wait is superseded.
  if (old) old->Cancel();
}

void DocSync::Prefetch(bool accountReads, bool deviceReads, bool changeFeeds) {
  if (!prefetchGate_.try_lock_for(std::chrono::milliseconds(PrefetchGateMs))) {
    Base::App::Log("cloud: prefetch skipped: another one is running");
    return;
  }
  std::lock_guard gate(prefetchGate_, std::adopt_lock);
  try {
    PrefetchNow(accountReads, deviceReads, changeFeeds);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: prefetch failed: ") + e.what() + ".");
  }
}

void DocSync::PrefetchNow(bool accountReads, bool deviceReads, bool changeFeeds) {
  if (account_.Record().AccountId().empty()) return;
  if (Sys::UnixMs() < prefetchBackOff_.load()) {
    Base::App::Log("cloud: prefetch paused");
    return;
  }
  int64_t docs = RecordInt(CursorEntry), otp = RecordInt(OtpCursorEntry);
  std::vector<std::pair<std::string, std::string>> pairs;
  if (changeFeeds) {
    pairs.emplace_back(DocCollection, FeedPath(DocCollection, docs));
    if (otp_.load()) pairs.emplace_back(OtpCollection, FeedPath(OtpCollection, otp));
  }
  if (accountReads) pairs.emplace_back("access", AccessPath);
  if (deviceReads) {
    pairs.emplace_back("devices", DeviceList::DeviceListPath);
    if (!account_.Devices().IsHeld()) pairs.emplace_back("link", LinkSecretPath);
  }
  uint64_t generation = account_.Cache().CacheGeneration();
  std::erase_if(pairs, [&](const auto& p) { return account_.Cache().CachedAge(p.second) <= PrefetchFreshMs; });
  if (pairs.empty()) return;
  std::string keys;
  for (const auto& p : pairs) keys += (keys.empty() ? "" : PrefetchKeySeparator) + p.first;
  std::string path = PrefetchPrefix + keys + PrefetchDocsPart + std::to_string(docs) + PrefetchOtpPart + std::to_string(otp);
  auto [text, status] = account_.Api().HubRaw("GET", path, nullptr, false);
  if (status == 404) {
    prefetchBackOff_ = Sys::UnixMs() + BackOff404Ms;
    Base::App::Log("cloud: the service has no prefetch; paused for an hour");
    return;
  }
  if (status == 403) {
    prefetchBackOff_ = Sys::UnixMs() + BackOff403Ms;
    Base::App::Log("cloud: prefetch refused; paused for ten minutes");
    return;
  }
  Json answer = ::Pylonar::Base::JsonFields::Read<Json>(text);
  if (status != 200 || !answer.is_object()) {
    Base::App::Log("cloud: prefetch answer unusable: HTTP " + std::to_string(status));
    return;
  }
  int64_t stored = Sys::UnixMs();
  std::string list;
  for (const auto& [key, subPath] : pairs) {
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_object()) continue;
    auto st = it->find(StatusMember);
    if (st == it->end() || !st->is_number_integer()) continue;
    int sub = st->get<int>();
    auto body = it->find(BodyMember);
    if (sub == 403) {
      Json refusal = body != it->end() && body->is_string() ? ::Pylonar::Base::JsonFields::Read<Json>(body->get<std::string>())
                     : body != it->end()                    ? *body
                                                            : Json();
      bool keepTrying = refusal.is_object() && refusal.value(KeepTrying403Member, false) == true;
      if (!keepTrying) prefetchBackOff_ = stored + BackOff403Ms;
      list += " " + key + ":403";
    } else if (sub == 200 || sub == 404) {
      std::string bodyText = body == it->end()    ? std::string(AccountApi::DefaultBody)
                             : body->is_string() ? body->get<std::string>()
                                                 : body->dump();
      if (!account_.Cache().StoreCachedGet(subPath, bodyText, sub, generation)) {
        Base::App::Log("cloud: prefetch answer dropped: the cache was emptied meanwhile");
        return;
      }
      list += " " + key;
    } else {
      list += " " + key + ":" + std::to_string(sub);
    }
  }
  Base::App::Log("cloud: prefetched" + list);
}

void DocSync::CatchUp() {
  if (account_.Record().AccountId().empty()) return;
  int64_t start = Sys::UnixMs();
  bool feeds = !Base::Prefs::GetBool(PausedSetting, false) && account_.Record().LocalKey().has_value();
  try {
    Prefetch(true, true, feeds);
    try {
      account_.Devices().ReadDevices();
    } catch (const ApprovalPending&) {
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: catch-up: the device list failed: ") + e.what());
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: catch-up failed: ") + e.what());
  }
  if (lastPassStart_.load() < start) {
    account_.Loop().Nudge("catch-up");
  } else {
    account_.Loop().Trace("catch-up: a pass already ran");
  }
}

}  // namespace Pylonar::Cloud
