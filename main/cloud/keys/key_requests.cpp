/*
 * Keeps the waiting key requests and the last sent notice under one mutex and raises signals to
 * announce changes. SetAsks replaces the list less the devices that HideAsk put aside, and
 * ShowSent looks up the device name before SetSent stores the notice. Signals are raised after the
 * lock is released, because a handler that calls Asks or Sent would otherwise deadlock on the
 * non-recursive mutex.
 */
#include "main/cloud/keys/key_requests.h"

#include "main/base/app.h"
#include "main/cloud/account/account_devices.h"
#include "main/cloud/keys/key_names.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

std::vector<KeyRequests::KeyAsk> KeyRequests::Asks() const {
  std::lock_guard lock(mu_);
  return asks_;
}

void KeyRequests::SetAsks(std::vector<KeyAsk> asks) {
  bool changed = false;
  size_t count = 0;
  {
    std::lock_guard lock(mu_);
    int64_t now = Sys::TickMs();
    // Expired entries go first: a device hidden at tick 1,000 can be shown again by the first
    // SetAsks from tick 601,000 on.
    for (auto it = hidden_.begin(); it != hidden_.end();) it = it->second <= now ? hidden_.erase(it) : std::next(it);
    std::vector<KeyAsk> shown;
    for (auto& a : asks) {
      if (!hidden_.count(a.DeviceId)) shown.push_back(std::move(a));
    }
    auto ids = [](const std::vector<KeyAsk>& list) {
      std::vector<std::string> out;
      for (const auto& a : list) out.push_back(a.DeviceId);
      return out;
    };
    // Only the ids and their order count, so a new name alone neither replaces the list nor raises
    // KeyAsked.
    if (ids(shown) != ids(asks_)) {
      asks_ = std::move(shown);
      changed = true;
      count = asks_.size();
    }
  }
  if (!changed) return;
  Base::App::Log("cloud: key requests waiting: " + std::to_string(count));
  KeyAsked();
}

void KeyRequests::HideAsk(const std::string& deviceId) {
  {
    std::lock_guard lock(mu_);
    hidden_[deviceId] = Sys::TickMs() + KeyFigures::HideAskMs;
  }
  DropAsk(deviceId);
}

void KeyRequests::ClearAsks() {
  bool had;
  {
    std::lock_guard lock(mu_);
    had = !asks_.empty();
    asks_.clear();
  }
  if (had) KeyAsked();
}

void KeyRequests::DropAsk(const std::string& deviceId) {
  {
    std::lock_guard lock(mu_);
    std::erase_if(asks_, [&](const KeyAsk& a) { return a.DeviceId == deviceId; });
  }
  KeyAsked();
}

KeyRequests::SasSentInfo KeyRequests::Sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

void KeyRequests::SetSent(SasSentInfo info) {
  {
    std::lock_guard lock(mu_);
    if (sent_ == info) return;
    sent_ = std::move(info);
  }
  Notified();
}

// The name stays empty when the device is not in the cached list.
void KeyRequests::ShowSent(const std::string& deviceId, const std::string& code, bool failed, bool waiting) {
  std::string name;
  if (auto devices = devices_.CachedDevices()) {
    for (const auto& d : *devices) {
      if (d.Id == deviceId) name = d.Name;
    }
  }
  SetSent(SasSentInfo{deviceId, name, code, failed, waiting, true});
}

}  // namespace Pylonar::Cloud
