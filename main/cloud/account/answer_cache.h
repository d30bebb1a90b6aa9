// The GET answer cache of the service's API: answers kept for the signed-in account for
// CacheMaxAgeMs. Every member may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Pylonar::Cloud {

class AccountRecord;

class AnswerCache {
 public:
  static constexpr int64_t CacheMaxAgeMs = 20'000;
  struct CachedAnswer {
    bool found = false;
    std::string text;
    int status = 0;
  };

  // Answers belong to the account `record` names when they are stored.
  explicit AnswerCache(const AccountRecord& record) : record_(record) {}

  CachedAnswer CachedGet(const std::string& path);
  // Milliseconds since the signed-in account's entry for `path` was stored; INT64_MAX without one.
  int64_t CachedAge(const std::string& path);
  void DropCachedGets();
  void DropCachedGet(const std::string& path);
  uint64_t CacheGeneration();
  // Stores an answer for the signed-in account when the generation has not moved since
  // `generation` was read; false when it was not stored.
  bool StoreCachedGet(const std::string& path, std::string text, int status, uint64_t generation);

 private:
  struct Entry {
    std::string text;
    int status = 0;
    int64_t storedAt = 0;
    std::string accountId;
  };
  const AccountRecord& record_;
  std::mutex mu_;
  std::map<std::string, Entry> cache_;
  uint64_t generation_ = 0;
};

}  // namespace Pylonar::Cloud
