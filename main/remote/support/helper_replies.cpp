#include "main/remote/support/helper_replies.h"

#include "main/remote/support/helper_protocol.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace C = ChannelProtocol;
using nlohmann::json;

std::shared_ptr<HelperReplies::Waiter> HelperReplies::Register(uint32_t id, uint32_t generation) {
  auto waiter = std::make_shared<Waiter>();
  waiter->generation = generation;
  std::lock_guard lock(m_);
  waiters_[id] = waiter;
  return waiter;
}

std::optional<json> HelperReplies::WaitOn(const std::shared_ptr<Waiter>& waiter, uint32_t id, int64_t timeoutMs,
                                          const std::function<void()>& send) {
  if (send) send();
  bool fired = false;
  std::unique_ptr<Sys::Timer> timer;
  if (timeoutMs >= 0) {
    timer = Sys::GetClock().Schedule(timeoutMs, 0, [waiter, &fired] {
      {
        std::lock_guard lock(waiter->m);
        fired = true;
      }
      waiter->cv.notify_all();
    });
  }
  std::optional<json> reply;
  {
    std::unique_lock lock(waiter->m);
    // A session that ended before the waiter went in has no one left to wake it.
    waiter->cv.wait(lock, [&] { return waiter->done || fired || generation_ != waiter->generation; });
    if (waiter->done) reply = waiter->reply;
  }
  if (timer) timer->Cancel();
  std::lock_guard lock(m_);
  if (auto it = waiters_.find(id); it != waiters_.end() && it->second == waiter) waiters_.erase(it);
  return reply;
}

void HelperReplies::OnReply(const json& message) {
  auto it = message.find(C::IdKey);
  if (it == message.end() || !it->is_number_unsigned()) return;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(m_);
    auto w = waiters_.find(it->get<uint32_t>());
    if (w == waiters_.end()) return;
    waiter = w->second;
  }
  {
    std::lock_guard lock(waiter->m);
    if (waiter->done) return;
    waiter->done = true;
    waiter->reply = message;
  }
  waiter->cv.notify_all();
}

void HelperReplies::CompleteAll() {
  std::map<uint32_t, std::shared_ptr<Waiter>> all;
  {
    std::lock_guard lock(m_);
    all.swap(waiters_);
  }
  for (auto& [id, waiter] : all) {
    {
      std::lock_guard lock(waiter->m);
      waiter->done = true;
      waiter->reply.reset();
    }
    waiter->cv.notify_all();
  }
}

}  // namespace Pylonar::Companion
