/*
 * Gathers the GET paths whose cached answers have gone stale, asks for them in one request and
 * splits the answer back into one cache entry per path. Prefetch lets one caller through at a time
 * and turns exceptions into log lines; PrefetchNow does the work while that gate is held. A list
 * of pairs links the two halves: the first string names the part in the query and in the answer,
 * the second is the path under which the part is cached. Refusals set backOff_, which the next run
 * checks before it builds anything.
 */
#include "main/cloud/sync/sync_prefetch.h"

#include <chrono>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/cloud/account/account.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/cloud/sync/sync_record.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;

void SyncPrefetch::Prefetch(bool accountReads, bool deviceReads, bool changeFeeds) {
  if (!gate_.try_lock_for(std::chrono::milliseconds(PrefetchGateMs))) {
    Base::App::Log("cloud: prefetch skipped: another one is running");
    return;
  }
  // The timed wait above already took the mutex; adopt_lock only hands it over, so that every way
  // out from here releases it.
  std::lock_guard gate(gate_, std::adopt_lock);
  try {
    PrefetchNow(accountReads, deviceReads, changeFeeds);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: prefetch failed: ") + e.what() + ".");
  }
}

void SyncPrefetch::PrefetchNow(bool accountReads, bool deviceReads, bool changeFeeds) {
  if (account_.Record().AccountId().empty()) return;
  // backOff_ is a point in Unix time, not a duration; its initial 0 lies in the past, so the first
  // run is not held up.
  if (Sys::UnixMs() < backOff_.load()) {
    Base::App::Log("cloud: prefetch paused");
    return;
  }
  // The cursors are read once and used for both the feed paths and the query, so each answer is
  // cached under the position it was asked for. An account with no cursor yet starts at 0.
  int64_t docs = SyncRecord::Int(account_.Record(), DocSync::CursorEntry);
  int64_t otp = SyncRecord::Int(account_.Record(), DocSync::OtpCursorEntry);
  std::vector<std::pair<std::string, std::string>> pairs;
  if (changeFeeds) {
    pairs.emplace_back(DocSync::DocCollection, DocFeed::FeedPath(DocSync::DocCollection, docs));
    // Without a callback the codes count as not synced, and their feed is left out.
    if (codesSynced_ && codesSynced_()) {
      pairs.emplace_back(DocSync::OtpCollection, DocFeed::FeedPath(DocSync::OtpCollection, otp));
    }
  }
  if (accountReads) pairs.emplace_back("access", AccessPath);
  if (deviceReads) {
    pairs.emplace_back("devices", DeviceList::DeviceListPath);
    if (!account_.Devices().IsHeld()) pairs.emplace_back("link", LinkSecretPath);
  }
  // Taken before the request goes out: if the cache is emptied while the service answers, the
  // store below refuses the old generation and outdated answers don't get back in.
  uint64_t generation = account_.Cache().CacheGeneration();
  // An age of exactly 10,000 ms still counts as fresh; 10,001 ms is asked for again.
  std::erase_if(pairs, [&](const auto& p) { return account_.Cache().CachedAge(p.second) <= PrefetchFreshMs; });
  if (pairs.empty()) return;
  std::string keys;
  for (const auto& p : pairs) keys += (keys.empty() ? "" : PrefetchKeySeparator) + p.first;
  // With docs at 12 and otp at 7, both feeds give "/prefetch?keys=docs,otp&docs=12&otp=7". Both
  // cursors are sent even when neither feed is among the keys.
  std::string path = PrefetchPrefix + keys + PrefetchDocsPart + std::to_string(docs) + PrefetchOtpPart + std::to_string(otp);
  auto [text, status] = account_.Api().HubRaw("GET", path, nullptr, false);
  if (status == 404) {
    backOff_ = Sys::UnixMs() + BackOff404Ms;
    Base::App::Log("cloud: the service has no prefetch; paused for an hour");
    return;
  }
  if (status == 403) {
    backOff_ = Sys::UnixMs() + BackOff403Ms;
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
    // A part that is missing or malformed is skipped on its own; the others are still stored.
    if (it == answer.end() || !it->is_object()) continue;
    auto st = it->find(StatusMember);
    if (st == it->end() || !st->is_number_integer()) continue;
    int sub = st->get<int>();
    auto body = it->find(BodyMember);
    if (sub == 403) {
      // The inner body may come as JSON text or as a nested value; both forms are read.
      Json refusal = body != it->end() && body->is_string() ? ::Pylonar::Base::JsonFields::Read<Json>(body->get<std::string>())
                     : body != it->end()                    ? *body
                                                            : Json();
      bool keepTrying = refusal.is_object() && refusal.value(KeepTrying403Member, false) == true;
      // One refused part pauses the whole prefetch, yet the loop goes on, so the other parts of
      // this answer still reach the cache.
      if (!keepTrying) backOff_ = stored + BackOff403Ms;
      list += " " + key + ":403";
    } else if (sub == 200 || sub == 404) {
      // A 404 is cached like a 200, with the default body if none came, so that a known absence
      // isn't asked for again while fresh.
      std::string bodyText = body == it->end()    ? std::string(AccountApi::DefaultBody)
                             : body->is_string() ? body->get<std::string>()
                                                 : body->dump();
      if (!account_.Cache().StoreCachedGet(subPath, bodyText, sub, generation)) {
        Base::App::Log("cloud: prefetch answer dropped: the cache was emptied meanwhile");
        return;
      }
      list += " " + key;
    } else {
      // Any other status is only logged, as in " access:500", and leaves the cache as it was.
      list += " " + key + ":" + std::to_string(sub);
    }
  }
  Base::App::Log("cloud: prefetched" + list);
}

}  // namespace Pylonar::Cloud
