// The sync's wire to the service: the change feed of a collection read page by page from a
// cursor, and the uploads sent in batches of BatchSize with the account key's check while
// end-to-end protection is on. A document over MaxPayload is never sent (and logged once);
// uploads the service rejects for newer versions there run the loop again, up to NudgeLimit
// times in a row. A refusal because the account key changed throws Rekey.
//
// Every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Cloud {

class Account;

class DocFeed {
 public:
  using Json = nlohmann::json;

  static constexpr const char* FeedPrefix = "/sync/";
  static constexpr const char* FeedInfix = "/changes?since=";
  static constexpr const char* ItemsMember = "items";
  static constexpr const char* MoreMember = "more";
  static constexpr const char* DocsMember = "docs";
  static constexpr const char* DeviceMember = "deviceId";
  static constexpr const char* KeyCheckMember = "keyCheck";
  static constexpr const char* RejectedMember = "rejected";
  static constexpr const char* KeyChangedMarker = "key-changed";
  static constexpr const char* RefusedMarker = "refused";
  static constexpr size_t MaxPayload = 1'000'000;
  static constexpr size_t BatchSize = 200;
  static constexpr int NudgeLimit = 3;

  explicit DocFeed(Account& account) : account_(account) {}

  static std::string FeedPath(const std::string& collection, int64_t cursor);
  // The items changed since `start`, or since the cursor the record keeps under `cursorEntry`
  // (none: 0), and the highest version seen.
  std::pair<std::vector<Json>, int64_t> ChangedSince(const std::string& collection, const std::string& cursorEntry,
                                                     std::optional<int64_t> start);
  // Sends the uploads; with `versions`, what each accepted batch changed is recorded there.
  void PushDocs(const std::string& collection, const std::vector<Json>& entries, Json* versions);

 private:
  Account& account_;
  std::atomic<int> conflicts_{0};
  std::mutex mu_;
  std::set<std::string> oversized_;
};

}  // namespace Pylonar::Cloud
