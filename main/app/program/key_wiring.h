// The end-to-end key windows and the account dialogs in the program: the key windows' account
// (ProgramKeyAccount over the program's CloudLink), the key windows installed with the local
// checks of the person at this PC, and the account dialogs boot reaches (approval requests,
// the QR sign-in, the phones' unlock requests, the key request, received key and key notice
// windows).
#pragma once

#include <functional>
#include <memory>

#include "main/ui/dialogs/account_dialogs.h"
#include "main/ui/keys/key_account.h"

class QWidget;

namespace Pylonar {

struct ProgramAccounts;

namespace Cloud {
class CloudLink;
class CloudSync;
}  // namespace Cloud
namespace UI {
class ApprovalAccount;
class ApprovalDialog;
class SyncDialog;
class E2eWindows;
class MainWindow;
}  // namespace UI

class ProgramKeyAccount final : public UI::KeyAccount {
 public:
  // `approvals` runs the comparison the same way the approval dialog does.
  ProgramKeyAccount(Cloud::CloudLink& link, UI::ApprovalAccount& approvals);

  bool IsSignedIn() override;
  bool E2eOn() override;
  bool HasKey() override;
  std::vector<Ask> Asks() override;
  void HideAsk(const std::string& id) override;
  void SasRun(const std::string& id, std::function<void(const UI::ApprovalSasView&)> report,
              std::shared_ptr<UI::ApprovalSasControl> control) override;
  std::string ComparedCode(const std::string& id) override;
  void GiveKey(const std::string& id, Done done) override;
  Sent SentInfo() override;
  void MarkSentShown() override;
  std::string PendingCode() override;
  bool ComparisonPending() override;
  bool CodeConfirmed() override;
  void ConfirmCode() override;
  void RejectCode() override;
  void Recover(const std::string& code, Done done) override;
  void NewRecoveryCode(std::function<void(Error, std::string)> done) override;
  Wipe WipeState() override;
  void WipeAsk(Done done) override;
  void WipeCancel(Done done) override;
  void WipeJoin(Done done) override;
  void WipeSupport(std::function<void(Error, std::string)> done) override;
  void TurnOn(std::function<void(Error, std::string)> done) override;
  void TurnOff(Done done) override;
  void ResetKey(std::function<void(Error, std::string)> done) override;
  void DropRecoveryCode(Done done) override;

 private:
  // Runs `call` off the UI thread; a failure of the call is its text.
  void Act(std::function<Error()> call, Done done);
  // Runs `call` with a new recovery code off the UI thread, then registers the code's
  // verifier; `done` gets the code when both succeeded.
  void WithNewCode(std::function<Error(const std::string&)> call, std::function<void(Error, std::string)> done);
  Cloud::CloudLink& link_;
  UI::ApprovalAccount& approvals_;
};

// The account dialogs for boot; `window` gives the main window once it exists (null before),
// the devices' requests go to the program's approval dialog `approvals`, the account's data
// leaves this PC through its sync dialogs `sync`, the QR sign-in and the phones' unlock
// requests read the approval account of `accounts` (nothing while it has none), and the key
// request, received key and key notice windows are its key windows.
std::shared_ptr<UI::AccountDialogs> MakeAccountDialogs(std::function<UI::MainWindow*()> window,
                                                       std::shared_ptr<UI::ApprovalDialog> approvals,
                                                       std::shared_ptr<UI::SyncDialog> sync,
                                                       std::shared_ptr<const ProgramAccounts> accounts);
// Installs the key windows of `accounts` over the program's account with their hand-over in
// `approvals` and the key account it makes in `accounts` over its approval account (after
// AttachApprovalWindows), and gives them as the sync dialogs' panels; none without an account.
std::shared_ptr<UI::E2eWindows> AttachKeyWindows(UI::MainWindow* window, Cloud::CloudSync* cloud,
                                                 UI::ApprovalDialog& approvals, ProgramAccounts& accounts);

}  // namespace Pylonar
