#include "main/serve/support/support.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/serve/support/support_protocol.h"
#include "main/serve/support/support_shared.h"

namespace Pylonar::Companion {

namespace P = RoomProtocol;
using Base::App;
using Base::Lang;

namespace {

// The variable that names this PC to the helper in place of the host name.
constexpr const char* HostNameVariable = "PYLONAR_SUPPORT_NAME";

// Runs `work` on a thread of its own: the future tells when it ended, and whoever lets the
// future go waits for nothing (std::async's would wait for the work as it went, so that the
// window that started a room waited for the service's answer).
std::future<void> OnItsOwnThread(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([work = std::move(work), done] {
    try {
      work();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  }).detach();
  return ended;
}

}  // namespace

std::shared_ptr<Support> Support::Create(Neighbours n) { return std::shared_ptr<Support>(new Support(std::move(n))); }

Support::~Support() = default;

void Support::SetAskAccept(AskAcceptFn fn) { offers_.SetAskAccept(std::move(fn)); }
void Support::SetAskFile(AskFileFn fn) { sessions_.SetAskFile(std::move(fn)); }
void Support::SetAskControl(AskControlFn fn) { sessions_.SetAskControl(std::move(fn)); }

#define PYLONAR_SUPPORT_GETTER(type, name, field) \
  type Support::name() const {                    \
    std::lock_guard lock(state_.m);               \
    return state_.field;                          \
  }
PYLONAR_SUPPORT_GETTER(Support::Phase, GetPhase, phase)
PYLONAR_SUPPORT_GETTER(std::string, Status, status)
PYLONAR_SUPPORT_GETTER(std::string, Code, code)
PYLONAR_SUPPORT_GETTER(std::string, HelperName, room.helperName)
PYLONAR_SUPPORT_GETTER(std::string, HelperLabel, room.helperLabel)
PYLONAR_SUPPORT_GETTER(bool, ViewOnly, room.viewOnly)
PYLONAR_SUPPORT_GETTER(uint32_t, Serial, room.serial)
PYLONAR_SUPPORT_GETTER(int64_t, Deadline, deadline)
PYLONAR_SUPPORT_GETTER(int64_t, HeldUntil, heldUntil)
#undef PYLONAR_SUPPORT_GETTER

std::string Support::HostName() {
  const char* named = std::getenv(HostNameVariable);
  if (named && *named) return named;
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  std::string name(buf);
  return name.substr(0, name.find('.'));
}

// --- Phases and ending.

void Support::SetPhaseLocked(Phase phase, const std::string& text) {
  state_.phase = phase;
  if (!(text.empty() && phase == Phase::Ended)) state_.status = text;
}

void Support::Announce(Phase phase, const std::string& text) {
  App::Log(std::string("support: phase ") + SupportPhaseName(phase) + (text.empty() ? "" : " " + text));
  Changed();
}

void Support::SetPhase(Phase phase, const std::string& text) {
  {
    std::lock_guard lock(state_.m);
    SetPhaseLocked(phase, text);
  }
  Announce(phase, text);
}

void Support::BeforeLivePhase(Phase phase) const {
  if (n_.beforePhase) n_.beforePhase(phase);
}

bool Support::SetLivePhase(const Sys::CancelSource& cancel, Phase phase, const std::string& text,
                           const std::function<bool()>& current) {
  BeforeLivePhase(phase);
  {
    // Leaving a room cancels its work under this lock.
    std::lock_guard lock(state_.m);
    if (cancel.IsCancelled() || (current && !current())) return false;
    SetPhaseLocked(phase, text);
  }
  Announce(phase, text);
  return true;
}

void Support::End(const std::string& message, bool notify, const std::string& reason) {
  CurrentRoom left;
  {
    std::lock_guard lock(state_.m);
    if (state_.phase == Phase::Ended && !state_.room.cancel) return;
    left = state_.TakeRoomLocked();
    state_.code.clear();
  }
  // A running session owns the peer.
  if (left.stop) {
    left.stop(reason);
  } else if (left.peer) {
    left.peer->Dispose();
  }
  SetPhase(Phase::Ended, message);
  if (notify && !left.id.empty()) {
    Detach([self = shared_from_this(), id = left.id, token = left.token] { self->EndRoom(id, token, P::HostRole); });
  }
}

void Support::Cancel(const std::string& message) {
  End(message.empty() ? SupportTexts::Stopped() : message, true, P::NormalReason);
}

std::future<void> Support::Close() {
  return std::async(std::launch::async, [self = shared_from_this()] {
    auto teardown = [last = self->n_.lastTeardown] {
      if (!last) return;
      auto done = last();
      if (done.valid()) done.wait_for(std::chrono::milliseconds(TeardownWaitMs));
    };
    CurrentRoom left;
    {
      std::lock_guard lock(self->state_.m);
      // A room still being made or joined is left as well: its work is called off.
      if (!self->state_.room.id.empty() || self->state_.room.cancel) left = self->state_.TakeRoomLocked();
    }
    if (left.id.empty()) {
      teardown();
      return;
    }
    if (left.stop) left.stop(P::NormalReason);
    if (left.peer) left.peer->Dispose();
    auto ending = std::async(std::launch::async, [self, id = left.id, token = left.token] {
      self->EndRoom(id, token, P::CloseReason);
    });
    if (left.served) teardown();
    ending.wait();
  });
}

void Support::EndRoom(const std::string& id, const std::string& token, const std::string& reason) {
  try {
    App::Log("support: end call " + std::to_string(rooms_.EndRoom(id, token, reason)));
  } catch (const std::exception& e) {
    App::Log(std::string("support: end call failed: ") + e.what());
  }
}

// --- Make and join.

std::future<void> Support::Make() {
  return OnItsOwnThread([self = shared_from_this()] { self->entry_.RunMake(); });
}

std::future<void> Support::Join(const std::string& code) {
  std::string digits;
  for (char c : code) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits.size() != 9) {
    {
      std::lock_guard lock(state_.m);
      state_.status = Lang::Tr("지원 코드는 9자리 숫자입니다.");
    }
    Changed();
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }
  return OnItsOwnThread([self = shared_from_this(), digits] { self->entry_.RunJoin(digits); });
}

}  // namespace Pylonar::Companion
