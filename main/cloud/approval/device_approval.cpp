/*
 * Keeps a pending PC waiting on its own device entry, and sends this PC's decisions on other
 * devices. AwaitApproval publishes the waiting state, reads the protection status and passes
 * control to AwaitApprovalLoop, which alternates between Sleep and one GET of the entry. Wakes
 * travel as a counter: Sleep ends as soon as the counter differs from the value read before the
 * last request, so no wake between the two is lost. waitMu_ guards loopStop_ and the wait's
 * notifications. heldMu_ guards the held table, which Decide fills through Hold and ShowHeld
 * empties.
 */
#include "main/cloud/approval/device_approval.h"
#include "platform/json_fields.h"
#include "main/cloud/account/loop_stop.h"

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/notices.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;
using Kind = AccountState::Kind;

DeviceApproval::DeviceApproval(Account& account, AccountKeys& keys)
    : account_(account), keys_(keys), loopStop_(KeyStop::New()) {
  woke_ = account_.Loop().Woke.connect([this] { Wake(); });
  // Cancels the stop that a running step has copied, then puts a fresh one in its place; without
  // the swap, a loop started again would find its Approval step already cancelled.
  stopping_ = account_.Loop().LoopStopping.connect([this] {
    {
      std::lock_guard lock(waitMu_);
      loopStop_->Cancel();
      loopStop_ = KeyStop::New();
    }
    // Called after the lock's scope has ended, because Wake takes waitMu_ itself and the mutex is
    // not recursive.
    Wake();
  });
}

// The signals are cut first so that no later one swaps loopStop_ after this cancel. The cancel
// does not wait for AwaitApproval to return, so the caller must have ended that call before
// destroying the object.
DeviceApproval::~DeviceApproval() {
  woke_.disconnect();
  stopping_.disconnect();
  std::lock_guard lock(waitMu_);
  loopStop_->Cancel();
}

void DeviceApproval::Install() {
  account_.Loop().SetStep(AccountLoop::PassStep::Approval, [this] {
    if (account_.CurrentState().kind != Kind::WaitingApproval) return AccountLoop::StepResult::Continue;
    std::shared_ptr<KeyStop> stop;
    {
      // The pointer is copied under the lock since the stopping handler replaces it; the copy
      // stays the very stop that handler cancels.
      std::lock_guard lock(waitMu_);
      stop = loopStop_;
    }
    if (AwaitApproval(stop)) return AccountLoop::StepResult::Continue;
    // AwaitApproval returns false both for a cancel and for a lost sign-in; only the record tells
    // them apart. Still signed in ends this pass, signed out stops the loop.
    return account_.Record().IsSignedIn() ? AccountLoop::StepResult::EndPass : AccountLoop::StepResult::StopLoop;
  });
}

void DeviceApproval::Wake() {
  {
    // The counter is atomic, yet it is raised under the mutex: otherwise a wake could fall between
    // a waiter's check and its wait, and go unnoticed until the 100 ms timeout.
    std::lock_guard lock(waitMu_);
    ++wake_;
  }
  waitCv_.notify_all();
}

// Example for wakeSeen: the loop reads 4 and sends its poll, and a wake during the poll makes the
// counter 5. The next Sleep finds 5 instead of 4 and returns at once, so the entry is asked again.
void DeviceApproval::Sleep(int64_t ms, uint64_t wakeSeen, const std::shared_ptr<KeyStop>& cancel, const std::string& heldAt) {
  // Shared with the timer's callback, so the flag outlives this frame if the callback still holds
  // it.
  auto due = std::make_shared<std::atomic<bool>>(false);
  auto timer = Sys::GetClock().Schedule(ms, 0, [this, due] {
    {
      std::lock_guard lock(waitMu_);
      *due = true;
    }
    waitCv_.notify_all();
  });
  // Counted only once the timer is scheduled: a test that sees the new count can move the clock
  // and be sure the timer is there to fire.
  ++waits_;
  const int64_t until = Sys::TickMs() + ms;
  auto stopped = [&] { return due->load() || wake_.load() != wakeSeen || cancel->Cancelled() || Cloud::LoopStopAsked(); };
  if (heldAt.empty() || !HoldDecision(heldAt, until, stopped)) {
    std::unique_lock lock(waitMu_);
    // A cancel from outside the loop does not notify this wait; it is seen within 100 ms.
    while (!stopped()) waitCv_.wait_for(lock, std::chrono::milliseconds(100));
  }
  // A wake, a cancel or a decision may end the wait before the timer is due, so it is withdrawn
  // here.
  timer->Cancel();
}

bool DeviceApproval::HoldDecision(const std::string& path, int64_t until, const std::function<bool()>& stopped) {
  while (!stopped()) {
    const int64_t left = until - Sys::TickMs();
    // No time left counts as a finished wait, so Sleep skips the plain wait.
    if (left <= 0) return true;
    try {
      const int64_t asked = Sys::TickMs();
      // One request never asks for more than the time left. With 60 s to wait and each request
      // held in full, the waits asked are 25 s, 25 s and 10 s.
      auto [text, status] = account_.Api().HubPoll(path + "?wait=" + std::to_string(std::min(left, DecisionWaitMs)), stopped);
      Json object = ::Pylonar::Base::JsonFields::Read<Json>(text);
      if (status != 200 || !object.is_object()) return false;
      auto approved = object.find(DeviceRegistration::ApprovedKey);
      // A missing flag means no decision here, whereas the entry's poll in AwaitApprovalLoop takes
      // it as approval.
      if (approved == object.end() || !approved->is_boolean()) return false;
      // Allowed (the entry's own poll reads it): the wait ends for it.
      if (approved->get<bool>()) return true;
      // Else the service's wait ran out, and the next one is held; a service that answers at
      // once holds nothing, and the plain wait goes on.
      if (Sys::TickMs() - asked < DecisionFloorMs) return false;
    } catch (const std::exception&) {
      // Cancelled by the wait's own end, or a failure the entry's poll will meet again.
      return stopped();
    }
  }
  return true;
}

// Each bound belongs to the slower step. Active: 119'999 ms gives 10 s, 120'000 gives 30 s,
// 600'000 gives 60 s. Away: 599'999 gives 60 s, 600'000 gives 300 s.
int64_t DeviceApproval::PollPeriod(int64_t e, bool activeAtWindow) {
  if (activeAtWindow) return e < FastForMs ? ActiveFastMs : e < MidForMs ? ActiveMidMs : ActiveSlowMs;
  return e < MidForMs ? AwayFastMs : AwaySlowMs;
}

bool DeviceApproval::AwaitApproval(const std::shared_ptr<KeyStop>& cancel) {
  // A wake from here on (the other device approved this one since the registration's answer)
  // cuts the first wait short.
  const uint64_t wake = wake_.load();
  AccountState waiting = AccountState::Of(Kind::WaitingApproval);
  waiting.account = account_.Record().AccountName();
  waiting.device = account_.Registration().DeviceName();
  waiting.deadline = account_.Registration().ApprovalDeadline();
  account_.SetState(waiting);

  // Outside any try block: an exception from this read goes to the caller before the comparison
  // thread exists.
  auto [text, status] = account_.Api().HubRaw("GET", KeyNames::StatusPath);
  Json object = ::Pylonar::Base::JsonFields::Read<Json>(text);
  // Any other answer leaves the protection flag and wipe information as they were. In a usable
  // answer, a missing or non-boolean flag counts as off, and a wipe that is no object is replaced
  // by a null value.
  if (status == 200 && object.is_object()) {
    auto on = object.find(KeyNames::OnMember);
    keys_.SetE2e(on != object.end() && on->is_boolean() && on->get<bool>(), false);
    auto wipe = object.find(KeyNames::WipeMember);
    keys_.SetWipeInfo(wipe != object.end() && wipe->is_object() ? *wipe : Json());
  }
  keys_.Waiter().ClearShownCode();

  // A separate stop made from the caller's, so that End can stop the comparison when approval ends
  // the wait and nobody cancelled.
  auto linked = KeyStop::New(cancel);
  std::thread comparison;
  std::string id = account_.Record().AccountId();
  if (keys_.E2eOn() && !account_.Record().LocalKey() && !id.empty()) {
    comparison = std::thread([this, id, linked] { keys_.Waiter().SasWait(id, linked); });
  }
  // Runs on return and on exception alike. The cancel must precede the join, or the join would
  // wait for SasWait to finish by itself; a thread destroyed while still joinable would terminate
  // the process. Declared after the thread, so it is destroyed first.
  struct End {
    std::shared_ptr<KeyStop> linked;
    std::thread& comparison;
    ~End() {
      linked->Cancel();
      if (comparison.joinable()) comparison.join();
    }
  } end{linked, comparison};
  return AwaitApprovalLoop(cancel, wake);
}

bool DeviceApproval::AwaitApprovalLoop(const std::shared_ptr<KeyStop>& cancel, uint64_t wake) {
  // Set once and not reset by wakes: the period grows with the whole time waited.
  int64_t start = Sys::TickMs();
  for (;;) {
    if (cancel->Cancelled() || Cloud::LoopStopAsked() || !account_.Record().IsSignedIn()) return false;
    // Active: the window is active and the last input is less than IdleLimitMs old.
    const std::string path = std::string(AccountApi::DevicePathPrefix) + AccountApi::Escape(account_.Record().DeviceId());
    Sleep(PollPeriod(Sys::TickMs() - start, account_.Activity().IsActiveNow()), wake, cancel, path + DecisionSuffix);
    // Sleep does not say why it ended, so the stops are checked again before a request is sent.
    if (cancel->Cancelled() || Cloud::LoopStopAsked()) return false;
    // A wake while the poll is under way may come after the service's answer: it polls again.
    wake = wake_.load();
    try {
      auto [text, status] = account_.Api().HubRaw("GET", path);
      AccountState now = account_.CurrentState();
      // Any HTTP answer, even an error status, proves the service reachable, so the flag is
      // cleared before the status is judged.
      if (now.kind == Kind::WaitingApproval && now.offline) {
        Base::App::Log("cloud: the approval poll is answered again");
        account_.SetState(now.WithOffline(false));
      }
      if (status == 404) {
        Base::App::Log("cloud: this PC's device entry is gone; signing out");
        // Signing out comes before the signal, so its listeners find the account already signed
        // out.
        account_.SignOut(false, false);
        ForcedSignOut(Base::Lang::Tr("이 PC의 계정 사용 요청이 거절되었거나 기기가 제거되어 로그아웃되었습니다."));
        return false;
      }
      Json object = ::Pylonar::Base::JsonFields::Read<Json>(text);
      // A status such as 503 decides nothing; the loop goes back to Sleep and keeps the normal
      // period.
      if (status != 200 || !object.is_object()) continue;
      auto approved = object.find(DeviceRegistration::ApprovedKey);
      // Only an explicit false keeps this PC waiting: {} approves as much as {"approved":true}
      // does.
      if (approved == object.end() || !approved->is_boolean() || approved->get<bool>()) {
        Base::App::Log("cloud: this PC was approved");
        Base::Notices::Post(ApprovedNoticeKind, Base::Lang::Tr("이 PC가 승인되었습니다"),
                            Base::Lang::Tr("다른 기기에서 이 PC의 계정 사용을 허용했습니다."), "", "", "");
        return true;
      }
      auto deadline = object.find(DeadlineMember);
      if (deadline != object.end() && deadline->is_number()) {
        int64_t value = WholeOf(object, DeadlineMember);
        // Read again, since clearing the offline flag above may have replaced the state. An
        // unchanged deadline sets nothing.
        AccountState current = account_.CurrentState();
        if (value != current.deadline && current.kind == Kind::WaitingApproval) {
          current.deadline = value;
          current.offline = false;
          account_.SetState(current);
        }
      }
    } catch (const std::exception& e) {
      // While signed in, a failure is logged and the next poll tries again; once the sign-in is
      // gone there is nothing to poll for, and the exception goes to the caller.
      if (!account_.Record().IsSignedIn()) throw;
      Base::App::Log(std::string("cloud: the approval poll failed: ") + e.what());
      AccountState now = account_.CurrentState();
      if (Account::IsNetworkError(std::current_exception()) && now.kind == Kind::WaitingApproval && !now.offline) {
        account_.SetState(now.WithOffline(true));
      }
    }
  }
}

// Replaces the device's earlier record as a whole. Records are never altered in place, so a
// pointer obtained from Held stays valid after a replacement or removal.
void DeviceApproval::Hold(const std::string& deviceId, HeldRec rec) {
  std::lock_guard lock(heldMu_);
  held_[deviceId] = std::make_shared<const HeldRec>(std::move(rec));
}

std::shared_ptr<const DeviceApproval::HeldRec> DeviceApproval::Held(const std::string& deviceId) const {
  std::lock_guard lock(heldMu_);
  auto it = held_.find(deviceId);
  return it == held_.end() ? nullptr : it->second;
}

bool DeviceApproval::ShowHeld(const std::string& deviceId) {
  auto rec = Held(deviceId);
  if (!rec) return false;
  // Shown before the service is asked, so the code is already up while the request blocks.
  if (!rec->Code.empty()) keys_.Requests().ShowSent(deviceId, rec->Code, true, true);
  auto reshow = [&] {
    // Read afresh, because another device's hand-over may have taken the place during the request;
    // that one is left alone.
    auto sent = keys_.Requests().Sent();
    if (sent.DeviceId == deviceId && sent.Shown) {
      sent.Shown = false;
      keys_.Requests().SetSent(sent);
    }
  };
  std::string path = std::string(AccountApi::DevicePathPrefix) + AccountApi::Escape(deviceId) + HoldSuffix;
  auto [text, status] = account_.Api().HubRaw("GET", path);
  // A failure such as 503 says nothing about the hold, so the record stays. A record without a
  // code has nothing to show and falls through to being forgotten, whatever the status.
  if (status != 200 && status != 404 && status != 410 && !rec->Code.empty()) {
    reshow();
    return true;
  }
  Json object = ::Pylonar::Base::JsonFields::Read<Json>(text);
  if (!rec->Code.empty() && status == 200 && object.is_object()) {
    auto held = object.find(HeldMember);
    // The check text must match too: a record with "c-1" is forgotten when the service reports
    // "c-2", since its code belongs to another hold.
    if (held != object.end() && held->is_boolean() && held->get<bool>() &&
        Base::JsonFields::Text(object, CheckMember) == rec->Check) {
      reshow();
      return true;
    }
  }
  Base::App::Log("cloud: device " + deviceId.substr(0, 8) + " is no longer held (" + std::to_string(status) + ")");
  {
    std::lock_guard lock(heldMu_);
    auto it = held_.find(deviceId);
    // Compares pointers, not contents: a record that Hold stored during the request is a newer one
    // and must survive.
    if (it != held_.end() && it->second == rec) held_.erase(it);
  }
  if (keys_.Requests().Sent().DeviceId == deviceId) keys_.Requests().SetSent({});
  return false;
}

// ---------------------------------------------------------------------------------------------
// Deciding another device's request

std::optional<std::string> DeviceApproval::Decide(const std::string& id, bool allow, bool temporary) {
  if (!account_.Record().IsSignedIn() || account_.Record().AccountId().empty()) {
    return Base::Lang::Tr("클라우드 계정에 로그인되어 있지 않습니다.");
  }
  try {
    // A decline with temporary set still sends temporary as false.
    Json body{{AllowMember, allow}, {TemporaryMember, allow && temporary}};
    auto [text, status] =
        account_.Api().HubRaw("POST", std::string(AccountApi::DevicePathPrefix) + AccountApi::Escape(id) + ApproveSuffix, &body);
    Json answer = Base::JsonFields::Read<Json>(text);
    if (status >= 200 && status < 300) {
      Base::App::Log(std::string("cloud: device ") + id.substr(0, 8) + (allow ? " allowed" : " declined"));
      if (allow && answer.is_object()) {
        auto held = answer.find(HeldMember);
        if (held != answer.end() && held->is_boolean() && held->get<bool>()) {
          auto done = keys_.Holder().DoneRec(id);
          // Without a finished record the code is empty; the device is held all the same, but the
          // next ShowHeld forgets it.
          std::string code = done ? done->Code : std::string();
          Base::App::Log("cloud: the service holds device " + id.substr(0, 8) + " after the allow");
          Hold(id, {code, Base::JsonFields::Text(answer, CheckMember)});
          keys_.Requests().ShowSent(id, code, true, false);
        }
      }
      // Has its own try because the service has already taken the decision: a failed list refresh
      // must not reach the outer catch, which would report the decision as not sent.
      try {
        account_.Devices().RefreshDevices();
      } catch (const std::exception& e) {
        Base::App::Log(std::string("cloud: the device list was not read after a decision: ") + e.what());
      }
      return std::nullopt;
    }
    // The request is gone or decided: nothing is left to decide here.
    if (status == 404 || status == 409 || status == 410) return Base::Lang::Tr("이 요청은 더 이상 이 PC에서 결정할 수 없습니다.");
    if (status == 403) return account_.Devices().IsHeld() ? account_.Devices().HoldText() : Base::Lang::Tr("이 기기에서는 허용되지 않는 작업입니다.");
    if (status == 401) {
      // The service no longer takes this PC's sign-in (the account was removed, or this PC
      // taken out of it): the account no longer says it syncs, and a pass now finds out what
      // is left of it.
      Base::App::Log("cloud: a decision was refused as from no account's PC (HTTP 401)");
      const std::string words = DeviceList::SignInGoneText();
      // Only Running is replaced, so a state such as WaitingApproval is not overwritten.
      if (account_.CurrentState().kind == AccountState::Kind::Running) {
        AccountState failed = AccountState::Of(AccountState::Kind::Failed);
        failed.account = account_.Record().AccountName();
        failed.message = words;
        failed.untranslated = true;  // whole words already
        account_.SetState(failed);
      }
      account_.Loop().Nudge("a decision was refused: HTTP 401");
      return words;
    }
    return DeviceList::DeviceFailurePrefix + std::to_string(status);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: the decision was not sent: ") + e.what());
    return Base::Lang::Tr("계정 서비스에 연결하지 못했습니다. 잠시 후 다시 시도하세요.");
  }
}

}  // namespace Pylonar::Cloud
