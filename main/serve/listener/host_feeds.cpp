// The announcement on the LAN and to the cloud, and the status feeds pushed to paired
// sessions.
#include <algorithm>
#include <thread>

#include "main/base/app.h"
#include "main/serve/listener/host.h"
#include "main/serve/listener/host_neighbours.h"
#include "main/serve/listener/device_session.h"
#include "main/serve/listener/host_state.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

using Json = nlohmann::json;

// Makes the timer unless one exists, so repeated calls are harmless. It holds the host weakly: the
// host's state owns the timer, and a strong reference would keep the host alive through its own
// timer.
void CompanionHost::EnsureGamesTimer() {
  std::lock_guard lock(S().gamesLock);
  if (!S().gamesTimer)
    S().gamesTimer = Sys::GetClock().Schedule(GamesPeriodMs, GamesPeriodMs, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->PushGamesStatus();
    });
}

void CompanionHost::Advertise(uint16_t port) {
  std::shared_ptr<Announcement> responder = Neighbours()->NewResponder();
  std::shared_ptr<Announcement> previous;
  {
    std::lock_guard lock(S().announceLock);
    // Swapping in the new responder at once marks threads of earlier calls as outdated. The old
    // one is released below, outside the lock.
    previous = std::exchange(S().announcement, responder);
  }
  try {
    previous.reset();
  } catch (...) {
  }
  // Key and id are fetched on this thread, so the caller does not wait for them; `self` keeps the
  // host alive meanwhile.
  std::thread([self = shared_from_this(), responder, port] {
    try {
      const auto key = self->CachedAccountKey();
      const std::string id = self->HostId();
      std::vector<std::pair<std::string, std::string>> props{{IdProperty, id}, {KindProperty, KindValue}};
      if (key) props.emplace_back(TokenProperty, HostCrypto::AccountToken(*key, id));
      std::lock_guard lock(self->S().announceLock);
      // A stop or a newer call has replaced the responder: say nothing. The lock stays held
      // through Advertise, so a replacement comes either before this check or after the
      // advertisement.
      if (self->S().announcement != responder) return;
      responder->Advertise(port, props);
      Base::App::Log(std::string("Companion host: announced on the LAN") + (key ? "" : " (without a token: no link secret)"));
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Companion host: announcement failed: ") + e.what());
    }
  }).detach();
}

void CompanionHost::OnLinkSecretChanged() {
  // Must come before Advertise, or the new token could be made with the cached old key.
  ClearAccountKey();
  // Every admitted session proved the old secret in its hello (a device removed from the
  // account among them): none goes on under the new one. A device that has the new secret
  // proves it in its next session.
  for (auto& s : Sessions())
    if (!s->Account().empty()) s->Revoke(Link::Reason::Stopped);
  bool announced;
  {
    // Only the look at the pointer is locked; Advertise takes this same mutex itself.
    std::lock_guard lock(S().announceLock);
    announced = S().announcement != nullptr;
  }
  if (announced && IsRunning()) Advertise(Port());
}

// Moves the responder out so that it is released after the lock. A thread still preparing to
// advertise then finds another pointer and gives up.
void CompanionHost::StopAnnouncement() {
  std::shared_ptr<Announcement> old;
  {
    std::lock_guard lock(S().announceLock);
    old = std::move(S().announcement);
    S().announcement.reset();
  }
}

// Captures the neighbours, not the host, so it may outlive the host. An exception leaving the
// thread would end the process.
void CompanionHost::Reannounce() {
  std::thread([neighbours = Neighbours()] {
    try {
      neighbours->AnnounceLink("companion-host");
    } catch (...) {
    }
  }).detach();
}

// The list is read once and shared by all paired sessions, and not at all when there are none.
void CompanionHost::SendSessions() {
  const auto sessions = PairedSessions();
  if (sessions.empty()) return;
  const Json list = Neighbours()->SessionList();
  for (auto& s : sessions) s->SendKind(SessionsType, {{"list", list}, {"more", false}});
}

Json CompanionHost::GamesStatusMessage(const Json& status) {
  // A status that is no object becomes an empty one, so setting the type below cannot throw.
  Json m = status.is_object() ? status : Json::object();
  m["type"] = GamesStatusType;
  auto counting = m.find("counting");
  if (counting != m.end() && counting->is_boolean() && counting->get<bool>())
    if (const auto elapsed = Neighbours()->GamesElapsedMs())
      m["elapsed"] = std::clamp<int64_t>(*elapsed, 0, 60'000);
  return m;
}

void CompanionHost::SendGamesStatus(const LinkPtr& session) {
  try {
    session->Send(GamesStatusMessage(Neighbours()->GamesStatus()));
  } catch (...) {
  }
  EnsureGamesTimer();
}

// Run by the timer and after play events. With no paired session left it drops the timer, which
// SendGamesStatus or a later push makes again.
void CompanionHost::PushGamesStatus() {
  const auto sessions = PairedSessions();
  if (sessions.empty()) {
    std::unique_ptr<Sys::Timer> timer;
    {
      std::lock_guard lock(S().gamesLock);
      timer = std::move(S().gamesTimer);
      // Forgotten so that the first push after a pause goes out even if the status is unchanged.
      S().lastGamesStatus.clear();
    }
    if (timer) timer->Cancel();
    return;
  }
  EnsureGamesTimer();
  const Json status = Neighbours()->GamesStatus();
  {
    std::lock_guard lock(S().gamesLock);
    // Compares the status before `elapsed` is added; that field changes constantly and would make
    // every push look new.
    std::string text = status.dump();
    if (text == S().lastGamesStatus) return;
    S().lastGamesStatus = std::move(text);
  }
  const Json message = GamesStatusMessage(status);
  for (auto& s : sessions) s->Send(message);
}

void CompanionHost::PlayEvent(Json event) {
  // The window's own feed gets the event even with no device connected, and before the type is set
  // for the devices.
  Neighbours()->PlayFeedPush(event);
  const auto sessions = PairedSessions();
  if (sessions.empty()) return;
  event["type"] = PlayEventType;
  for (auto& s : sessions) s->Send(event);
  PushGamesStatus();
}

bool CompanionHost::OnPlayRequest(const LinkPtr& session, const Json& message) {
  return Neighbours()->PlayRequest(session, message);
}

}  // namespace Pylonar::Companion
