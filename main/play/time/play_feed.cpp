/*
 * Checks a pushed event, stores a copy without its type member and a time stamp, and then tells
 * the listeners. One lock guards the events and the version, another the listeners, and neither is
 * held while listeners run, so they may read the feed or unsubscribe.
 */
#include "main/play/time/play_feed.h"

#include "main/base/app.h"
#include "main/play/time/play_kinds.h"

namespace Pylonar::Play::Time {

void PlayFeed::Push(const nlohmann::json& message) {
  if (!message.is_object()) return;
  auto kindIt = message.find(KindMember);
  if (kindIt == message.end()) return;
  if (!kindIt->is_string()) {
    Base::App::Log(std::string("A play event was dropped: its kind is ") + kindIt->type_name());
    return;
  }
  const std::string kind = kindIt->get<std::string>();
  if (kind.empty()) return;
  auto data = std::make_shared<nlohmann::json>(message);
  data->erase(TypeMember);
  Item item{kind, data, unixMs_()};

  // Which "last" slot the item takes; a number member that is no integer keeps the item listed
  // only.
  std::optional<Item>* slot = nullptr;
  bool numbered = kind == Kind::Bug || kind == Kind::Dig;
  if (kind == Kind::Fishing) slot = &fish_;
  if (numbered) {
    auto n = data->find(NumberMember);
    if (n != data->end()) {
      // With 0 or more the event becomes the last of its kind; with -1 it is just listed, and 2.5
      // is logged as well. Unsigned is tested first because a huge value could turn negative as
      // int64_t.
      if (!n->is_number_integer()) {
        Base::App::Log(std::string("A play event's number was not an integer: ") + n->dump());
      } else if (n->is_number_unsigned() || n->get<int64_t>() >= 0) {
        slot = kind == Kind::Bug ? &bug_ : &dig_;
      }
    }
  }
  {
    // List, slot and version change under one lock, so a reader who sees the new version also
    // finds the new event.
    std::lock_guard l(lock_);
    recent_.insert(recent_.begin(), item);
    if (recent_.size() > Keep) recent_.resize(Keep);
    if (slot) *slot = item;
    ++version_;
  }
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard l(listenersLock_);
    for (const auto& [id, fn] : listeners_) listeners.push_back(fn);
  }
  for (auto& fn : listeners) fn();
}

std::vector<PlayFeed::Item> PlayFeed::Recent() const {
  std::lock_guard l(lock_);
  return recent_;
}

std::optional<PlayFeed::Item> PlayFeed::LastFish() const {
  std::lock_guard l(lock_);
  return fish_;
}

std::optional<PlayFeed::Item> PlayFeed::LastBug() const {
  std::lock_guard l(lock_);
  return bug_;
}

std::optional<PlayFeed::Item> PlayFeed::LastDig() const {
  std::lock_guard l(lock_);
  return dig_;
}

int PlayFeed::Version() const {
  std::lock_guard l(lock_);
  return version_;
}

int PlayFeed::Subscribe(std::function<void()> changed) {
  std::lock_guard l(listenersLock_);
  listeners_[nextListener_] = std::move(changed);
  return nextListener_++;
}

// A push that has already copied the listeners can still call this one after the return.
void PlayFeed::Unsubscribe(int id) {
  std::lock_guard l(listenersLock_);
  listeners_.erase(id);
}

}  // namespace Pylonar::Play::Time
