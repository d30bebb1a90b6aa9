// Requests that wait for a change, and the signals that wake them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {

// Requests held until something changes: a handler names a key; Signal wakes whoever waits
// on it. The generation lets the server see a signal that came while the handler ran.
class Waits {
 public:
  uint64_t Generation(const std::string& key);
  void Signal(const std::string& key);
  // Signals `key` on this instance alone: the other instances hear of it in a hub message that
  // names it (Hub::ToDevice's `wake`).
  void SignalHere(const std::string& key);
  // Calls `wake` once, at the next signal of `key` after `generation` (at once when it came
  // already). The returned id drops the call (Forget) when the wait ends otherwise.
  uint64_t OnSignal(const std::string& key, uint64_t generation, std::function<void()> wake);
  void Forget(const std::string& key, uint64_t id);
  // How many requests wait on `key` now.
  size_t Held(const std::string& key);
  // With other instances on one database: `relay` takes every signal for them; Deliver is
  // a signal one of them relayed; WakeAll wakes every wait, as after signals that were lost.
  void SetRelay(std::function<void(const nlohmann::json&)> relay) { relay_ = std::move(relay); }
  void Deliver(const std::string& key);
  void WakeAll();
  // The store whose transactions a signal given inside one waits for (set before serving).
  void UseStore(Store* store) { store_ = store; }

 private:
  void SignalNow(const std::string& key);
  Store* store_ = nullptr;
  std::function<void(const nlohmann::json&)> relay_;
  std::mutex mu_;
  // Generations by a hash of the key, in a table of fixed size: keys that callers without an
  // account name (a join code, a room) must not grow it. Two keys that share a slot only wake
  // each other's waits once more, and those read again and wait on.
  static constexpr size_t Slots = 4096;
  std::vector<uint64_t> generations_ = std::vector<uint64_t>(Slots, 0);
  std::map<std::string, std::map<uint64_t, std::function<void()>>> waiting_;
  uint64_t next_ = 1;
};

}  // namespace Pylonar::CloudService
