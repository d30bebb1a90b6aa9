// The approval windows in the program: the account they read (ProgramApprovalAccount over the
// program's CloudLink), the dialog's services (the tray toast while the window is away, the
// window's own notices, bringing it to front), the requests the account announces opening the
// approval dialog, and the QR sign-in window; the holder of the account windows' accounts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <boost/signals2/connection.hpp>

#include "main/ui/approval/approval_account.h"

namespace Pylonar {

namespace Cloud {
class CloudLink;
}  // namespace Cloud
namespace UI {
class ApprovalDialog;
class KeyWindows;
class MainWindow;
}  // namespace UI

class ProgramApprovalAccount;
class ProgramKeyAccount;
class ProgramSyncAccount;

// The accounts the program's account windows read over its CloudLink. The application makes
// the holder empty and hands it to boot's account dialogs, the account's pages and the account
// windows, which fill it once the main window and the account exist (it stays empty without
// an account). UI thread.
struct ProgramAccounts {
  ProgramAccounts();
  ProgramAccounts(const ProgramAccounts&) = delete;
  ProgramAccounts& operator=(const ProgramAccounts&) = delete;
  ~ProgramAccounts();
  // The approval dialog's, the QR sign-in's and the phones' unlock requests' account.
  std::unique_ptr<ProgramApprovalAccount> approvals;
  // The key windows' account (over `approvals`, made after it).
  std::unique_ptr<ProgramKeyAccount> keys;
  // The sync dialogs' account.
  std::unique_ptr<ProgramSyncAccount> sync;
  // The key windows boot's account dialogs open and the sync dialogs embed, over `keys` once the
  // account windows gave them their services.
  std::shared_ptr<UI::KeyWindows> keyWindows;
};

class ProgramApprovalAccount final : public UI::ApprovalAccount {
 public:
  explicit ProgramApprovalAccount(Cloud::CloudLink& link);
  ~ProgramApprovalAccount() override;

  bool IsSignedIn() override;
  std::string AccountName() override;
  int64_t ClockOffset() override;
  std::vector<Device> Devices() override;
  void RefreshDevices(std::function<void()> done) override;
  std::map<std::string, std::string> RecentNames() override;
  bool NeedsCodes(const Device& device) override;
  void Approve(const std::string& id, bool allow, bool temporary, std::function<void(Error)> done) override;
  std::string Explain(const std::string& id, bool allowed) override;
  bool IsHeld(const std::string& id) override;
  void ShowHeld(const std::string& id, std::function<void(std::optional<bool>)> done) override;
  void SasRun(const std::string& id, std::function<void(const UI::ApprovalSasView&)> report,
              std::shared_ptr<UI::ApprovalSasControl> control) override;
  void QrSignIn(std::function<void(const UI::QrLoginStep&)> step, std::shared_ptr<std::atomic<bool>> cancelled) override;

 private:
  Cloud::CloudLink& link_;
  std::vector<boost::signals2::scoped_connection> connections_;
};

// The tray toast the approval dialog offers while the main window is away: (title, text, click,
// decline, allow) -> the toast's close action (none: no toast, as before the tray exists).
using ApprovalToast = std::function<std::function<void()>(const QString&, const QString&, std::function<void()>,
                                                          std::function<void()>, std::function<void()>)>;

// Fills the services of the program's approval dialog `approvals` for `window` (boot's account
// dialogs open it for each request the account announces) over the approval account it makes
// in `accounts`. Nothing without an account.
void AttachApprovalWindows(UI::MainWindow* window, Cloud::CloudLink* link, ApprovalToast toast,
                           UI::ApprovalDialog& approvals, ProgramAccounts& accounts);
// Opens the QR sign-in window over `window` with the approval account of `accounts` (nothing
// before AttachApprovalWindows made it).
void OpenQrSignIn(UI::MainWindow* window, const ProgramAccounts& accounts);

}  // namespace Pylonar
