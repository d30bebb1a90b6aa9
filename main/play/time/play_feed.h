// The latest play events, for the play scenes to react to: fish caught, bugs found, fossils
// dug up, adventure events, here or on a linked device. Keeps the three newest, the newest fish,
// bug and dig event, a change counter and change listeners. Device messages are display data
// only: nothing here acts on them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Play::Time {

class PlayFeed {
 public:
  static constexpr const char* KindMember = "kind";
  static constexpr const char* TypeMember = "type";
  static constexpr const char* NumberMember = "n";
  static constexpr size_t Keep = 3;

  struct Item {
    std::string Kind;
    std::shared_ptr<const nlohmann::json> Data;  // the message without its type member
    int64_t AtMs = 0;
    bool operator==(const Item& o) const { return Kind == o.Kind && Data == o.Data && AtMs == o.AtMs; }
  };

  explicit PlayFeed(std::function<int64_t()> unixMs) : unixMs_(std::move(unixMs)) {}

  void Push(const nlohmann::json& message);
  std::vector<Item> Recent() const;
  std::optional<Item> LastFish() const;
  std::optional<Item> LastBug() const;
  std::optional<Item> LastDig() const;
  int Version() const;
  // Listeners run on the pushing thread, outside the feed's lock.
  int Subscribe(std::function<void()> changed);
  void Unsubscribe(int id);

 private:
  std::function<int64_t()> unixMs_;
  mutable std::mutex lock_;
  std::vector<Item> recent_;
  std::optional<Item> fish_, bug_, dig_;
  int version_ = 0;
  mutable std::mutex listenersLock_;
  std::map<int, std::function<void()>> listeners_;
  int nextListener_ = 0;
};

}  // namespace Pylonar::Play::Time
