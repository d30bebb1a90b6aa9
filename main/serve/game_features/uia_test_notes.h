// The account's cloud notes in memory for tests of UI element requests: a put replaces the
// note whole and stamps its time mark; a read waits for a field with real time, which stands
// for the other PC's time (its host answers on a thread of its own). `onNewNote`, when set,
// runs after a note is stored under a key for the first time (outside the lock).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/cloud/cloud_notes.h"
#include "main/serve/game_features/uia_host.h"
#include "platform/clock.h"

namespace Pylonar::Tests {

class UiaNotes : public Cloud::CloudNotes {
 public:
  std::function<void(const std::string& key, const nlohmann::json& note)> onNewNote;

  void PutNote(const std::string& key, const nlohmann::json& note) override {
    bool fresh;
    {
      std::lock_guard lock(mu_);
      fresh = !notes_.count(key);
      notes_[key] = note;
      notes_[key][Companion::UiaNote::Time] = Sys::UnixMs();
      cv_.notify_all();
    }
    if (fresh && onNewNote) onNewNote(key, note);
  }
  std::optional<nlohmann::json> GetNote(const std::string& key, const std::string& field, int64_t waitMs) override {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(field.empty() ? 0 : waitMs), [&] {
      auto it = notes_.find(key);
      return it != notes_.end() && it->second.contains(field);
    });
    auto it = notes_.find(key);
    if (it == notes_.end()) return std::nullopt;
    return it->second;
  }
  void DeleteNote(const std::string& key) override {
    std::lock_guard lock(mu_);
    notes_.erase(key);
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return notes_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, nlohmann::json> notes_;
};

}  // namespace Pylonar::Tests
