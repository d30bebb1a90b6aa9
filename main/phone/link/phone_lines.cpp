// Kept lines to other devices and the relay servers.
#include "main/phone/link/phone_lines.h"

#include <algorithm>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/link/requests.h"
#include "main/link/rtc_peer.h"
#include "main/phone/link/phone_link_prefs.h"
#include "platform/clock.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }

constexpr int64_t RelayTtlMaxS = 7 * 86'400;
}  // namespace

PhoneLines::PhoneLines(std::shared_ptr<PhoneAccount> account, RtcRoutes routes, PhoneTasks& tasks, Cloud::StopFlag& closing)
    : account_(std::move(account)), routes_(std::move(routes)), tasks_(tasks), closing_(closing) {}

std::shared_ptr<RemoteLink::Line> PhoneLines::LineFor(const Peer& peer, bool fresh) {
  std::lock_guard changes(lineMu_);
  std::shared_ptr<RemoteLink::Line> old;
  {
    std::lock_guard lock(lineTableMu_);
    auto it = lines_.find(peer.Id);
    if (it != lines_.end()) {
      if (!fresh && it->second->IsOpen()) return it->second;
      old = it->second;
      lines_.erase(it);
      lineUsed_.erase(peer.Id);
    }
  }
  if (old) old->Dispose();
  std::shared_ptr<RemoteLink::Line> line =
      RemoteLink::OpenLine(account_->Notes(), account_->DeviceId(), account_->DeviceName(), peer, routes_);
  {
    std::lock_guard lock(lineTableMu_);
    lines_[peer.Id] = line;
    lineUsed_[peer.Id] = Sys::TickMs();
  }
  Log("a line to " + peer.Name + " is open");
  tasks_.Spawn([this, id = peer.Id, line] { KeepLine(id, line); });
  return line;
}

void PhoneLines::KeepLine(std::string peerId, std::shared_ptr<RemoteLink::Line> line) {
  while (line->IsOpen() && !closing_.Requested()) {
    Cloud::ClockSleep(LineCheckMs, &closing_);
    if (closing_.Requested()) break;
    int64_t used = 0;
    {
      std::lock_guard lock(lineTableMu_);
      auto it = lineUsed_.find(peerId);
      auto entry = lines_.find(peerId);
      // A line the table no longer holds is done.
      if (entry == lines_.end() || entry->second != line) break;
      used = it != lineUsed_.end() ? it->second : 0;
    }
    if (Sys::TickMs() - used > LineIdleMs) break;
    try {
      PL::Ping(*line->Channel);
    } catch (...) {
    }
  }
  {
    std::lock_guard changes(lineMu_);
    std::lock_guard lock(lineTableMu_);
    auto it = lines_.find(peerId);
    if (it != lines_.end() && it->second == line) {
      lines_.erase(it);
      lineUsed_.erase(peerId);
    }
  }
  line->Dispose();
  Log("a line closed");
}

void PhoneLines::Touch(const std::string& peerId) {
  std::lock_guard lock(lineTableMu_);
  if (lines_.count(peerId)) lineUsed_[peerId] = Sys::TickMs();
}

bool PhoneLines::HasLine(const std::string& peerId) {
  std::lock_guard lock(lineTableMu_);
  auto it = lines_.find(peerId);
  return it != lines_.end() && it->second->IsOpen();
}

void PhoneLines::CloseAll() {
  std::lock_guard lock(lineMu_);
  std::lock_guard table(lineTableMu_);
  for (auto& [id, line] : lines_) line->Dispose();
  lines_.clear();
  lineUsed_.clear();
}

std::vector<std::string> PhoneLines::Relays() {
  const int64_t now = Sys::TickMs();
  {
    std::lock_guard lock(relayMu_);
    if (!relays_.empty() && now < relayExpiry_ - RelayEarlyMs) return relays_;
  }
  try {
    const Json answer = account_->RelayIce();
    auto list = RtcPeer::ReadIceServers(answer);
    // Seconds the list holds, at most a week (a larger one is no reason to keep it longer).
    const int64_t ttl = std::clamp<int64_t>(Base::JsonFields::Int64(answer, "ttl", 0), 0, RelayTtlMaxS);
    if (list.empty()) Log("the account gave no relay servers");
    std::lock_guard lock(relayMu_);
    relays_ = std::move(list);
    relayExpiry_ = now + ttl * 1000;
    return relays_;
  } catch (const std::exception& e) {
    Log(std::string("the relay servers could not be read: ") + e.what());
    std::lock_guard lock(relayMu_);
    relays_.clear();
    return relays_;
  }
}

void PhoneLines::KeepRelays(Cloud::StopFlag& stop) {
  while (!stop.Requested()) {
    if (PhoneLinkPrefs::RemoteLines()) Relays();
    Cloud::ClockSleep(RelayKeepMs, &stop);
  }
}

void PhoneLines::ReportRelayUse(int64_t bytes) {
  if (bytes <= 0 || !account_) return;
  auto account = account_;
  tasks_.Spawn([account, bytes] {
    try {
      account->RelayUsed(bytes);
    } catch (const std::exception& e) {
      Log(std::string("the relay use was not reported: ") + e.what());
    }
  });
}

}  // namespace Pylonar::Link
