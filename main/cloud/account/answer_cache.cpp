#include "main/cloud/account/answer_cache.h"

#include "main/cloud/account/account_record.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

AnswerCache::CachedAnswer AnswerCache::CachedGet(const std::string& path) {
  std::string account = record_.AccountId();
  std::lock_guard lock(mu_);
  auto it = cache_.find(path);
  if (it == cache_.end() || account.empty() || it->second.accountId != account ||
      Sys::UnixMs() - it->second.storedAt > CacheMaxAgeMs) {
    return {};
  }
  return {true, it->second.text, it->second.status};
}

int64_t AnswerCache::CachedAge(const std::string& path) {
  std::string account = record_.AccountId();
  std::lock_guard lock(mu_);
  auto it = cache_.find(path);
  if (it == cache_.end() || account.empty() || it->second.accountId != account) return INT64_MAX;
  return Sys::UnixMs() - it->second.storedAt;
}

void AnswerCache::DropCachedGets() {
  std::lock_guard lock(mu_);
  cache_.clear();
  ++generation_;
}

void AnswerCache::DropCachedGet(const std::string& path) {
  std::lock_guard lock(mu_);
  cache_.erase(path);
}

uint64_t AnswerCache::CacheGeneration() {
  std::lock_guard lock(mu_);
  return generation_;
}

bool AnswerCache::StoreCachedGet(const std::string& path, std::string text, int status, uint64_t generation) {
  std::string account = record_.AccountId();
  if (account.empty()) return false;
  std::lock_guard lock(mu_);
  if (generation != generation_) return false;
  cache_[path] = Entry{std::move(text), status, Sys::UnixMs(), account};
  return true;
}

}  // namespace Pylonar::Cloud
