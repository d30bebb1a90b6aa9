/*
 * Gives the account loop four steps and passes control on through their results: Continue goes to
 * what follows in the pass, EndPass leaves the pass, and StopLoop is returned where no sign-in can
 * be used. The steps work on the one account and publish what they find through its state. The
 * session step has to come before the others, since it makes the device id and reads the token,
 * and the finish step has to come last, since it publishes Running.
 */
#include "main/cloud/link_up/pass_steps.h"

#include "main/base/app.h"
#include "main/base/guid.h"
#include "main/base/lang.h"
#include "main/cloud/account/account.h"
#include "main/cloud/link_up/hub_run.h"
#include "main/cloud/link_up/sign_outs.h"
#include "main/cloud/services/usage_counts.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

using Step = AccountLoop::StepResult;
using Kind = AccountState::Kind;

PassSteps::PassSteps(Account& account, UsageCounts& usage, HubRun& hub, SignOuts& signOuts)
    : account_(account), usage_(usage), hub_(hub), signOuts_(signOuts) {}

void PassSteps::Install() {
  auto& loop = account_.Loop();
  loop.SetStep(AccountLoop::PassStep::Session, [this] { return SessionStep(); });
  loop.SetStep(AccountLoop::PassStep::Register, [this] { return RegisterStep(); });
  loop.SetStep(AccountLoop::PassStep::Devices, [this] { return DevicesStep(); });
  loop.SetStep(AccountLoop::PassStep::Finish, [this] { return FinishStep(); });
}

Step PassSteps::SessionStep() {
  if (!account_.IsConfigured()) {
    account_.SetState(AccountState::Of(Kind::Unavailable));
    return Step::StopLoop;
  }
  if (!account_.Record().IsSignedIn()) {
    account_.SetState(AccountState::Of(Kind::SignedOut));
    return Step::StopLoop;
  }
  if (account_.Record().DeviceId().empty()) {
    // This PC's id in the account, made once and kept across sign-outs.
    account_.Record().EditRecord([](nlohmann::json& r) { r[AccountRecord::DeviceIdEntry] = Base::NewGuid(); });
    // Saved before a later step can register the PC, so that a restart finds the same id instead
    // of making a second one.
    account_.Record().SaveAccount();
  }
  Kind kind = account_.CurrentState().kind;
  // Only these two states turn into SigningIn. A pass that begins while Running must not publish
  // it again, because SignOuts clears its removal flags on that state.
  if (kind == Kind::SignedOut || kind == Kind::Unavailable) account_.SetState(AccountState::Of(Kind::SigningIn));
  try {
    (void)account_.Tokens().Token(0);
  } catch (const std::exception& e) {
    // A revoked session signed the account out already; anything else waits for the next pass.
    if (!account_.Record().IsSignedIn()) return Step::StopLoop;
    throw;
  }
  // Checked once more, since a sign-out on another thread may have come in while the token was
  // read.
  return account_.Record().IsSignedIn() ? Step::Continue : Step::StopLoop;
}

Step PassSteps::RegisterStep() {
  AccountState s;
  s.account = account_.Record().AccountName();
  // Approved publishes nothing here: the state stays as it was until FinishStep sets Running.
  switch (account_.Registration().PutDevice()) {
    case DeviceRegistration::Put::Approved:
      return Step::Continue;
    case DeviceRegistration::Put::Pending:
      s.kind = Kind::WaitingApproval;
      s.device = account_.Registration().DeviceName();
      s.deadline = account_.Registration().ApprovalDeadline();
      account_.SetState(s);
      // The approval wait runs next in the same pass.
      return Step::Continue;
    case DeviceRegistration::Put::Conflict:
      s.kind = Kind::Failed;
      s.message = Base::Lang::Tr("이 PC의 등록이 다른 기기와 충돌합니다. 잠시 후 다시 시도하세요.");
      account_.SetState(s);
      return Step::EndPass;
    case DeviceRegistration::Put::Removed:
      Base::App::Log("cloud: this device was removed from the account");
      signOuts_.SignOutRemoved(Base::Lang::Tr("이 PC의 계정 사용 요청이 거절되었거나 기기가 제거되어 로그아웃되었습니다."));
      return Step::StopLoop;
  }
  // Reached only with a value outside the four cases; the pass ends without a new state.
  return Step::EndPass;
}

Step PassSteps::DevicesStep() {
  auto devices = account_.Devices().ReadDevices();
  account_.Devices().NoteHeldDevices(devices);
  return Step::Continue;
}

Step PassSteps::FinishStep() {
  AccountState s = AccountState::Of(Kind::Running);
  s.account = account_.Record().AccountName();
  s.lastSync = Sys::UnixMs();
  account_.SetState(s);
  usage_.FlushIfPending();
  // Called in each pass that gets this far, also when an earlier one has started the hub.
  hub_.Start();
  return Step::Continue;
}

}  // namespace Pylonar::Cloud
