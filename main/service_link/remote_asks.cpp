#include "main/service_link/remote_asks.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "platform/clock.h"

namespace Pylonar::ServiceLink {

using Json = nlohmann::json;

std::string RdpHostTuning::UnavailableText() { return Base::Lang::Tr("이 PC에서는 사용할 수 없습니다."); }

Json RemoteAppAllowAsk::Error(const std::string& text) {
  return Json{{TypeKey, ErrorType}, {ErrorKey, text}, {MessageKey, text}};
}

Json RemoteAppAllowAsk::Handle(const Neighbours& neighbours, const std::string& requester) {
  const Neighbours h = neighbours;
  Base::App::Log("RemoteApp: asked by " + requester);
  if (!h.unavailable || h.unavailable()) return Error(RdpHostTuning::UnavailableText());
  if (h.isAllowed && h.isAllowed()) return Json{{TypeKey, SuccessType}, {AlreadyKey, true}};
  const std::string busy = Base::Lang::Tr("이 PC에서 다른 요청을 확인하는 중입니다. 잠시 후 다시 시도하세요.");
  if (asking_.exchange(true)) return Error(busy);

  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false, ok = false, allowed = false;
  };
  auto pending = std::make_shared<Pending>();
  auto finish = [pending](bool ok, bool allowed) {
    asking_ = false;
    std::lock_guard lock(pending->mu);
    pending->done = true;
    pending->ok = ok;
    pending->allowed = allowed;
    pending->cv.notify_all();
  };
  if (!h.ask) {
    finish(false, false);
  } else {
    h.ask(requester, [h, finish](std::optional<bool> confirmed) {
      if (!confirmed) {
        Base::App::Log("RemoteApp: the question failed");
        finish(false, false);
      } else if (!*confirmed) {
        Base::App::Log("RemoteApp: declined");
        finish(true, false);
      } else {
        bool set = false;
        try {
          set = h.setAllowed && h.setAllowed(true);
        } catch (const std::exception& e) {
          Base::App::Log(std::string("RemoteApp: ") + e.what());
        }
        finish(set, set);
        if (h.notify) h.notify(set);
      }
    });
  }
  // The wait is a timer of the process clock, so a test's fake clock ends it. The deadline is
  // taken before the timer is set, so the timer's wake never finds it still ahead.
  const int64_t deadline = Sys::TickMs() + AskWaitMs;
  auto timer = Sys::GetClock().Schedule(AskWaitMs, 0, [pending] {
    std::lock_guard lock(pending->mu);
    pending->cv.notify_all();
  });
  std::unique_lock lock(pending->mu);
  pending->cv.wait(lock, [&] { return pending->done || Sys::TickMs() >= deadline; });
  bool done = pending->done, ok = pending->ok, allowed = pending->allowed;
  lock.unlock();
  timer->Cancel();
  // A question nobody answered keeps the flag until the person answers it.
  if (!done) return Error(busy);
  if (!ok) return Error(Base::Lang::Tr("이 PC에서 설정을 바꾸지 못했습니다."));
  if (!allowed) return Error(Base::Lang::Tr("이 PC의 사용자가 요청을 거절했습니다."));
  return Json{{TypeKey, SuccessType}};
}

}  // namespace Pylonar::ServiceLink
