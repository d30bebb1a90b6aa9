// Physical key tracking and the key request gate.
#include "main/text/key_gate.h"

#include "main/text/friend_keys.h"

namespace Pylonar::Text {

bool PhysicalKeys::OnKey(int virtualKey, uint32_t flags, bool down) {
  if (virtualKey < 1 || virtualKey > 255 || (flags & InjectedFlag)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  size_t code = static_cast<size_t>(virtualKey) + ((flags & ExtendedFlag) ? 256 : 0);
  held_[code] = down;
  if (down) return false;
  if (!friendHeld_[code] && !friendHeld_[code ^ 256]) return false;
  ++kept_;
  return true;
}

void PhysicalKeys::MarkFriend(int code) {
  if (code < 1 || code > 511) return;
  std::lock_guard<std::mutex> guard(lock_);
  friendHeld_[static_cast<size_t>(code)] = true;
}

bool PhysicalKeys::UnmarkFriend(int code) {
  if (code < 1 || code > 511) return true;
  std::lock_guard<std::mutex> guard(lock_);
  size_t c = static_cast<size_t>(code);
  friendHeld_[c] = false;
  return !held_[c] && !held_[c ^ 256];
}

int32_t PhysicalKeys::TakeKept() {
  std::lock_guard<std::mutex> guard(lock_);
  int32_t n = kept_;
  kept_ = 0;
  return n;
}

void PhysicalKeys::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  held_.fill(false);
  friendHeld_.fill(false);
  kept_ = 0;
}

bool KeyAskGate::ShouldAsk(std::string_view name, int64_t now) {
  if (!FriendKeySet::IsKnown(name)) return false;
  std::lock_guard<std::mutex> guard(lock_);
  if (now - lastAsk_ < SpacingMs) return false;
  auto it = asked_.find(name);
  if (it != asked_.end() && now - it->second <= PerKeyMs - 1) return false;
  asked_[std::string(name)] = now;
  lastAsk_ = now;
  return true;
}

void KeyAskGate::Forget(std::string_view name) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = asked_.find(name);
  if (it != asked_.end()) asked_.erase(it);
}

}  // namespace Pylonar::Text
