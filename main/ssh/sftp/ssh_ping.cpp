/*
 * Times one global request at a time. Send stores its start tick in pendingSince_, where zero
 * means none in flight, and OnReply takes it out and turns the difference into the reading. Attach
 * subscribes both handlers before Send can see the transport, and Detach undoes that. The mutex
 * guards the transport and the tokens; the readings are atomics, so OnReply takes no lock.
 */
#include "main/ssh/sftp/ssh_ping.h"

#include <string>

#include "main/base/app.h"
#include "platform/clock.h"

namespace Pylonar::Sftp {

namespace {

void UnhookAll(PingTransport& t, const std::vector<std::pair<PingTransport::Answer, int>>& neighbours) {
  for (const auto& [answer, token] : neighbours) {
    // Caught for each token, so one failed removal does not keep the other handler subscribed.
    try {
      t.Unsubscribe(answer, token);
    } catch (...) {
    }
  }
}

}  // namespace

void SshPing::Detach() {
  std::shared_ptr<PingTransport> was;
  std::vector<std::pair<PingTransport::Answer, int>> neighbours;
  {
    std::lock_guard<std::mutex> lock(mu_);
    was = std::move(attached_);
    attached_.reset();
    neighbours.swap(neighbours_);
  }
  if (was) UnhookAll(*was, neighbours);
  // Cleared after the handlers are removed, so an answer arriving during the removal leaves no
  // reading behind.
  pendingSince_ = 0;
  hasReading_ = false;
  lastLatency_ = 0;
}

void SshPing::Attach(std::shared_ptr<PingTransport> transport) {
  Detach();
  if (!supported_) return;
  if (!transport) {
    supported_ = false;
    return;
  }
  std::vector<std::pair<PingTransport::Answer, int>> neighbours;
  try {
    bool canSend = transport->CanSend();
    for (auto answer : {PingTransport::Answer::Success, PingTransport::Answer::Failure}) {
      auto token = transport->Subscribe(answer, [this] { OnReply(Sys::TickMs()); });
      if (token) neighbours.emplace_back(answer, *token);
    }
    // With only one event available the list holds one token, and control falls through to remove
    // it and switch the probe off.
    if (canSend && neighbours.size() == 2) {
      std::lock_guard<std::mutex> lock(mu_);
      neighbours_ = std::move(neighbours);
      attached_ = std::move(transport);  // last: a probe needs both handlers in place
      return;
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string(LogPrefix) + e.what());
  } catch (...) {
    Base::App::Log(std::string(LogPrefix) + "unknown failure");
  }
  UnhookAll(*transport, neighbours);
  supported_ = false;
}

bool SshPing::IsAttached() const {
  std::lock_guard<std::mutex> lock(mu_);
  return attached_ != nullptr;
}

bool SshPing::Send(int64_t nowTick) {
  std::shared_ptr<PingTransport> t;
  {
    std::lock_guard<std::mutex> lock(mu_);
    t = attached_;
  }
  if (!t) return false;
  // Zero is taken as the mark for no probe, so a tick of 0 or less counts as 1.
  if (nowTick <= 0) nowTick = 1;
  int64_t none = 0;
  // The slot is claimed before sending, so even an answer that arrives before Send returns finds
  // its start tick.
  if (!pendingSince_.compare_exchange_strong(none, nowTick)) return false;
  if (t->Send()) return true;
  pendingSince_ = 0;
  return false;
}

void SshPing::OnReply(int64_t nowTick) {
  // Taking and clearing in one step gives one reading per probe: sent at 100 and answered at 130
  // reads 30, and a second answer finds 0.
  int64_t sent = pendingSince_.exchange(0);
  if (sent == 0) return;
  lastLatency_ = static_cast<double>(nowTick - sent);
  hasReading_ = true;
}

}  // namespace Pylonar::Sftp
