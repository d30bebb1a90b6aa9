/*
 * Connects the key windows' account interface to the account link, and boot's dialog calls to the
 * main window, the approval and sync dialogs and the key windows. Plain reads go straight to the
 * link's key objects on the caller's thread, while the calls that change the account's key,
 * recovery code or wipe go to the background and report through a callback. Turning encryption on,
 * resetting the key and renewing the recovery code share one path that makes a code, uses it and
 * registers its verifier. AttachKeyWindows stores the account adapter in the shared accounts
 * record, from which the dialogs reach the key windows.
 */
#include "main/app/program/key_wiring.h"

#include <QPointer>

#include "main/app/program/approval_wiring.h"
#include "main/app/program/cloud_wiring.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/cloud/keys/account_keys.h"
#include "main/cloud/keys/key_wipe.h"
#include "main/cloud/keys/recovery_codes.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/ui/approval/approval_dialog.h"
#include "main/ui/approval/unlock_approval.h"
#include "main/ui/identity/local_checks.h"
#include "main/ui/keys/key_windows.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/syncdialogs/sync_dialog.h"

namespace Pylonar {

// Both references are kept without ownership, so the link and the approval account must outlive
// this object.
ProgramKeyAccount::ProgramKeyAccount(Cloud::CloudLink& link, UI::ApprovalAccount& approvals)
    : link_(link), approvals_(approvals) {}

bool ProgramKeyAccount::IsSignedIn() { return link_.IsSignedIn(); }
bool ProgramKeyAccount::E2eOn() { return link_.Keys().E2eOn(); }
// Only the cached key counts: a key that is not in the cache reads as no key here.
bool ProgramKeyAccount::HasKey() { return link_.Keys().CachedKey().has_value(); }

std::vector<ProgramKeyAccount::Ask> ProgramKeyAccount::Asks() {
  std::vector<Ask> out;
  for (const auto& a : link_.Keys().Requests().Asks()) out.push_back({a.DeviceId, a.DeviceName});
  return out;
}

void ProgramKeyAccount::HideAsk(const std::string& id) { link_.Keys().Requests().HideAsk(id); }

// The comparison runs through the approval account rather than the link's keys, so both kinds of
// window share one way of doing it.
void ProgramKeyAccount::SasRun(const std::string& id, std::function<void(const UI::ApprovalSasView&)> report,
                               std::shared_ptr<UI::ApprovalSasControl> control) {
  approvals_.SasRun(id, std::move(report), std::move(control));
}

// Gives an empty text when the holder has no finished record for `id`.
std::string ProgramKeyAccount::ComparedCode(const std::string& id) {
  auto done = link_.Keys().Holder().DoneRec(id);
  return done ? done->Code : std::string();
}

void ProgramKeyAccount::Act(std::function<Error()> call, Done done) { RunAccountCall(link_, std::move(call), std::move(done)); }

void ProgramKeyAccount::GiveKey(const std::string& id, Done done) {
  // The background call captures the link's key object and a copy of `id`, not `this`, because it
  // can still be running after this method has returned. The other calls below capture in the same
  // way, so they depend on the link's lifetime and not on this object's.
  auto& keys = link_.Keys();
  Act([&keys, id] { return keys.GiveKey(id); }, std::move(done));
}

ProgramKeyAccount::Sent ProgramKeyAccount::SentInfo() {
  auto s = link_.Keys().Requests().Sent();
  // The fields are filled by position, so this order has to follow the declaration of Sent; two
  // texts in swapped places would still compile.
  return {s.DeviceId, s.DeviceName, s.Code, s.Failed, s.Waiting, s.Shown};
}

void ProgramKeyAccount::MarkSentShown() {
  // The whole record is read, changed and stored back, which keeps the device, the code and the
  // other flags as they were.
  auto s = link_.Keys().Requests().Sent();
  s.Shown = true;
  link_.Keys().Requests().SetSent(s);
}

std::string ProgramKeyAccount::PendingCode() { return link_.Keys().Waiter().ShownCode(); }
bool ProgramKeyAccount::ComparisonPending() { return link_.Keys().Waiter().SasPending(); }
bool ProgramKeyAccount::CodeConfirmed() { return link_.Keys().Waiter().CodeConfirmed(); }

// No callback reports the end of this call or of RejectCode; CodeConfirmed and ComparisonPending
// read their state from the same waiter.
void ProgramKeyAccount::ConfirmCode() {
  auto& keys = link_.Keys();
  link_.RunInBackground([&keys] { keys.Waiter().ConfirmSas(); });
}

void ProgramKeyAccount::RejectCode() {
  auto& keys = link_.Keys();
  link_.RunInBackground([&keys] { keys.Waiter().SasReject(); });
}

void ProgramKeyAccount::Recover(const std::string& code, Done done) {
  auto& codes = link_.Recovery();
  Act([&codes, code] { return codes.E2eRecover(code); }, std::move(done));
}

// `done` runs inside the background job, not on the caller's thread. It gets either an error with
// an empty code or no error with the new code, so a window never shows a code that failed to
// register.
void ProgramKeyAccount::WithNewCode(std::function<Error(const std::string&)> call, std::function<void(Error, std::string)> done) {
  auto& codes = link_.Recovery();
  link_.RunInBackground([&codes, call = std::move(call), done = std::move(done)] {
    std::string code = Cloud::RecoveryCodes::NewCode();
    Error error;
    // Exceptions are turned into an error text here, so that `done` is still called and the
    // waiting window gets an answer.
    try {
      // The key is wrapped under the new code first; the code's verifier follows.
      error = call(code);
      // Skipped when the key call gave an error, so no verifier is registered for a code that
      // wraps no key. An error of this step reaches `done` just like one of the key call.
      if (!error) error = codes.RcodeMake(code);
    } catch (const Cloud::E2eOldDevices& e) {
      // Joins the device names for the message, with no comma before the first: "Laptop" and
      // "Tablet" become "Laptop, Tablet". This handler stands before the general one because
      // handlers are tried in order, and the general text names no devices.
      std::string names;
      for (const auto& d : e.devices) names += (names.empty() ? "" : ", ") + d;
      error = Base::Lang::TrFormat("종단 간 암호화를 지원하지 않는 기기가 있습니다. 먼저 업데이트하거나 제거하세요: {0}", names);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: the key call with a new recovery code failed: ") + e.what());
      error = Base::Lang::Tr("계정 서비스에 연결하지 못했습니다. 잠시 후 다시 시도하세요.");
    }
    done(error, error ? std::string() : code);
  });
}

void ProgramKeyAccount::NewRecoveryCode(std::function<void(Error, std::string)> done) {
  auto& codes = link_.Recovery();
  WithNewCode([&codes](const std::string& code) { return codes.E2eRotate(code); }, std::move(done));
}

void ProgramKeyAccount::TurnOn(std::function<void(Error, std::string)> done) {
  auto& keys = link_.Keys();
  WithNewCode([&keys](const std::string& code) { return keys.E2eTurnOn(code); }, std::move(done));
}

void ProgramKeyAccount::TurnOff(Done done) {
  auto& keys = link_.Keys();
  Act([&keys] { return keys.E2eTurnOff(); }, std::move(done));
}

void ProgramKeyAccount::ResetKey(std::function<void(Error, std::string)> done) {
  auto& keys = link_.Keys();
  WithNewCode([&keys](const std::string& code) { return keys.E2eReset(code); }, std::move(done));
}

void ProgramKeyAccount::DropRecoveryCode(Done done) {
  auto& codes = link_.Recovery();
  Act([&codes] { return codes.RcodeDrop(); }, std::move(done));
}

// Without wipe information the default Wipe is returned and `present` is not set here, so read
// `present` before the other fields. A missing support link becomes an empty text.
ProgramKeyAccount::Wipe ProgramKeyAccount::WipeState() {
  Wipe out;
  if (auto info = link_.Wipe().Info()) {
    out.present = true;
    out.askedHere = info->AskedHere;
    out.running = info->Running;
    out.deadline = info->Deadline;
    out.device = info->DeviceName;
    out.supportLink = info->SupportLink.value_or("");
  }
  return out;
}

void ProgramKeyAccount::WipeAsk(Done done) {
  auto& wipe = link_.Wipe();
  Act([&wipe] { return wipe.E2eWipeAsk(false); }, std::move(done));
}

void ProgramKeyAccount::WipeCancel(Done done) {
  auto& wipe = link_.Wipe();
  Act([&wipe] { return wipe.E2eWipeCancel(); }, std::move(done));
}

void ProgramKeyAccount::WipeJoin(Done done) {
  auto& wipe = link_.Wipe();
  Act([&wipe] { return wipe.E2eJoin(); }, std::move(done));
}

// Does not use Act, since the answer carries a text besides the error.
void ProgramKeyAccount::WipeSupport(std::function<void(Error, std::string)> done) {
  auto& wipe = link_.Wipe();
  link_.RunInBackground([&wipe, done = std::move(done)] {
    // The first part is the text of the answer and the second the error; `done` takes them in the
    // opposite order.
    std::pair<std::optional<std::string>, std::optional<std::string>> answer;
    try {
      answer = wipe.E2eWipeSupport();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: asking for support with the wipe failed: ") + e.what());
      answer = {std::nullopt, Base::Lang::Tr("계정 서비스에 연결하지 못했습니다. 잠시 후 다시 시도하세요.")};
    }
    done(answer.second, answer.first.value_or(""));
  });
}

// ---------------------------------------------------------------------------------------------
// The account dialogs boot reaches

namespace {

// The main window is asked for on each call instead of being kept, since it may not exist yet;
// calls that need it do nothing until it does. The accounts record is shared, so what
// AttachKeyWindows puts into it later is seen here too.
class ProgramAccountDialogs final : public UI::AccountDialogs {
 public:
  ProgramAccountDialogs(std::function<UI::MainWindow*()> window, std::shared_ptr<UI::ApprovalDialog> approvals,
                        std::shared_ptr<UI::SyncDialog> sync, std::shared_ptr<const ProgramAccounts> accounts)
      : window_(std::move(window)), approvals_(std::move(approvals)), sync_(std::move(sync)),
        accounts_(std::move(accounts)) {}

  void AskApproval(const Cloud::CloudDevice& device) override {
    if (UI::MainWindow* w = window_()) approvals_->Ask(w, device);
  }
  bool Handled(const std::string& id, bool allowed) override {
    // True when the request's dialog is open, the request was deferred, or it was decided here
    // with the same `allowed`.
    return approvals_->OpenDialog(id) != nullptr || approvals_->Deferred(id) || approvals_->DecidedHere(id, allowed);
  }
  void ShowQrLogin() override {
    UI::MainWindow* w = window_();
    if (w && accounts_) OpenQrSignIn(w, *accounts_);
  }
  // The account's data leaves this PC without a question (signed out or removed elsewhere).
  void ClearLocalData() override {
    // The key windows close even when there is no main window; clearing the data goes through the
    // sync dialog, which needs one.
    if (accounts_) accounts_->keyWindows->CloseAll();
    if (UI::MainWindow* w = window_()) sync_->ClearLocalData(w);
  }
  void StartUnlockApproval() override {
    UI::MainWindow* w = window_();
    if (w && accounts_ && accounts_->approvals) UI::UnlockApproval::Hook(w, accounts_->approvals.get());
  }
  void ShowKeyRequest() override {
    UI::MainWindow* w = window_();
    if (w && accounts_) accounts_->keyWindows->ShowKeyRequest(w);
  }
  void ShowKeyReceived() override {
    UI::MainWindow* w = window_();
    if (w && accounts_) accounts_->keyWindows->ShowKeyReceived(w);
  }
  void ShowKeyNotice() override {
    UI::MainWindow* w = window_();
    if (w && accounts_) accounts_->keyWindows->ShowKeyNotice(w);
  }

 private:
  std::function<UI::MainWindow*()> window_;
  std::shared_ptr<UI::ApprovalDialog> approvals_;
  std::shared_ptr<UI::SyncDialog> sync_;
  std::shared_ptr<const ProgramAccounts> accounts_;
};

}  // namespace

std::shared_ptr<UI::AccountDialogs> MakeAccountDialogs(std::function<UI::MainWindow*()> window,
                                                       std::shared_ptr<UI::ApprovalDialog> approvals,
                                                       std::shared_ptr<UI::SyncDialog> sync,
                                                       std::shared_ptr<const ProgramAccounts> accounts) {
  return std::make_shared<ProgramAccountDialogs>(std::move(window), std::move(approvals), std::move(sync),
                                                 std::move(accounts));
}

std::shared_ptr<UI::E2eWindows> AttachKeyWindows(UI::MainWindow* window, Cloud::CloudSync* cloud,
                                                 UI::ApprovalDialog& approvals, ProgramAccounts& accounts) {
  // A null `cloud` and an account of another kind both give null here, so the check below covers
  // the two cases. On that early return `accounts` is left unchanged.
  auto* link = dynamic_cast<Cloud::CloudLink*>(cloud);
  if (!window || !link || !accounts.approvals) return nullptr;
  accounts.keys = std::make_unique<ProgramKeyAccount>(*link, *accounts.approvals);
  UI::KeyWindows::Services s;
  // A bare pointer: `accounts` owns the key account and must keep it for as long as the key
  // windows use it.
  s.account = accounts.keys.get();
  s.presence = &UI::LocalChecks::Program();
  s.notify = [](QWidget* owner, const QString& text, const QString& glyph) {
    // The notice appears only if the owner's top-level window is the main window; without an
    // owner, or with one in a separate window, nothing is shown.
    if (auto* w = dynamic_cast<UI::MainWindow*>(owner ? owner->window() : nullptr)) w->Notify(text, glyph);
  };
  accounts.keyWindows->Install(std::move(s), approvals);
  return accounts.keyWindows->Panels();
}

}  // namespace Pylonar
