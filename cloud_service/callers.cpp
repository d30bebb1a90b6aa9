/*
 * Keeps caller records in memory and gives one back only while the counters in its mark still
 * match and it is young enough. The mark from Now must be taken before the record is read, so that
 * a change during the read makes the kept entry fail its next Find.
 */
#include "cloud_service/callers.h"

namespace Pylonar::CloudService {

Callers::Mark Callers::Now(const std::string& account, uint64_t storeChanges, uint64_t counted) {
  std::lock_guard lock(mu_);
  return {storeChanges, accounts_[Slot(account)], listening_, counted, on_};
}

std::optional<CallerRecord> Callers::Find(const std::string& key, const Mark& mark, int64_t nowMs) {
  if (!mark.on) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = kept_.find(key);
  if (it == kept_.end()) return std::nullopt;
  const Kept& k = it->second;
  // An entry exactly KeptMs old is already stale; one dated after nowMs, as when the clock went
  // back, is dropped too.
  if (k.mark.changes != mark.changes || k.mark.account != mark.account || k.mark.listening != mark.listening ||
      k.mark.counted != mark.counted || nowMs - k.at >= KeptMs || nowMs < k.at) {
    kept_.erase(it);
    return std::nullopt;
  }
  return k.caller;
}

void Callers::Keep(const std::string& key, const Mark& mark, const CallerRecord& caller, int64_t nowMs) {
  if (!mark.on) return;
  std::lock_guard lock(mu_);
  // A full map is emptied whole, even if this key is in it.
  if (kept_.size() >= MaxKept) kept_.clear();
  kept_[key] = {caller, mark, nowMs};
}

// Leaves the entry's age alone, so being seen does not prolong its life.
void Callers::Seen(const std::string& key, int64_t atMs) {
  std::lock_guard lock(mu_);
  if (auto it = kept_.find(key); it != kept_.end()) it->second.caller.lastSeen = atMs;
}

void Callers::Changed(const std::string& account) {
  std::lock_guard lock(mu_);
  ++accounts_[Slot(account)];
  ++told_;
}

void Callers::Listening(bool on) {
  std::lock_guard lock(mu_);
  on_ = on;
  ++listening_;
  ++told_;
  // A later Keep with an older mark can still add an entry, but the raised listening_ makes Find
  // reject it.
  kept_.clear();
}

uint64_t Callers::Told() {
  std::lock_guard lock(mu_);
  return told_;
}

}  // namespace Pylonar::CloudService
