/*
 * Parks callbacks by key and runs each at most once, on a signal for its key. A caller takes
 * Generation, reads its state, then hands that number to OnSignal, so a signal landing in between
 * is not lost.
 */
#include "cloud_service/waits.h"

namespace Pylonar::CloudService {

uint64_t Waits::Generation(const std::string& key) {
  std::lock_guard lock(mu_);
  return generations_[std::hash<std::string>{}(key) % Slots];
}

void Waits::Signal(const std::string& key) {
  // A wait woken inside the change's transaction could read what was there before, wait on
  // and miss the change until its hold ends: the signal goes once the change is committed.
  if (store_) return store_->AfterCommit([this, key] { SignalNow(key); });
  SignalNow(key);
}

// Wakes only this object's waits; nothing goes to relay_.
void Waits::SignalHere(const std::string& key) {
  if (store_) return store_->AfterCommit([this, key] { Deliver(key); });
  Deliver(key);
}

void Waits::SignalNow(const std::string& key) {
  Deliver(key);
  if (relay_) relay_({{"k", "signal"}, {"key", key}});
}

void Waits::WakeAll() {
  // Keys are copied first because Deliver locks mu_ and erases from waiting_.
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, waiting] : waiting_) keys.push_back(key);
  }
  for (const std::string& key : keys) Deliver(key);
}

void Waits::Deliver(const std::string& key) {
  std::map<uint64_t, std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    // Keys hashing to one slot share its counter, so another key's signal can move it.
    ++generations_[std::hash<std::string>{}(key) % Slots];
    if (auto it = waiting_.find(key); it != waiting_.end()) {
      wake.swap(it->second);
      waiting_.erase(it);
    }
  }
  for (auto& [id, f] : wake) f();
}

uint64_t Waits::OnSignal(const std::string& key, uint64_t generation, std::function<void()> wake) {
  {
    std::lock_guard lock(mu_);
    // Taken at 7 and still 7, the callback is parked; at 8 it runs at once.
    if (generations_[std::hash<std::string>{}(key) % Slots] == generation) {
      const uint64_t id = next_++;
      waiting_[key].emplace(id, std::move(wake));
      return id;
    }
  }
  wake();
  return 0;
}

size_t Waits::Held(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = waiting_.find(key);
  return it == waiting_.end() ? 0 : it->second.size();
}

// A callback that Deliver has already swapped out can still run afterwards.
void Waits::Forget(const std::string& key, uint64_t id) {
  std::lock_guard lock(mu_);
  auto it = waiting_.find(key);
  if (it == waiting_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) waiting_.erase(it);
}

}  // namespace Pylonar::CloudService
