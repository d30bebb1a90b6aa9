// The cloud account in the program: boot creates it from the settings (CloudLink over the vault
// and the forward store; nothing is signed in until the person signs in), the main window's
// title bar gets the account menu (sign in, the sync dialog, the devices, the history, sign
// out), and the sync dialogs, the account overlay and the questions read the account through
// the adapter here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/signals2/connection.hpp>

#include "main/app/program/approval_wiring.h"
#include "main/releases/remote_flags.h"
#include "main/ui/account/account_overlay.h"
#include "main/ui/syncdialogs/sync_account.h"
#include "main/ui/vault/vault_panel.h"

namespace Pylonar {

struct Neighbours;

namespace Cloud {
class CloudLink;
class CloudSync;
}  // namespace Cloud
namespace Codes {
class OtpStore;
}  // namespace Codes
namespace UI {
class ApprovalDialog;
class MainWindow;
class SyncDialog;
}  // namespace UI

// Sets the boot's maker of the account.
void AddCloudAccount(Neighbours& n);
// Where the remote feature flags are asked: the account's own service, else its configuration.
Releases::RemoteFlags::Source RemoteFlagsSource();
// An install or removal of the service changes what this PC offers: a signed-in account runs a
// pass, which registers this PC again, for as long as the returned connection is held (the
// account boot's maker makes holds it with the account).
[[nodiscard]] boost::signals2::scoped_connection AnnounceAfterServiceChange(const std::shared_ptr<Cloud::CloudLink>& link);

// Runs an account call off the UI thread and hands `done` its answer (null, or a translated
// text); a call that throws answers that the service could not be reached.
void RunAccountCall(Cloud::CloudLink& link, std::function<std::optional<std::string>()> call,
                    std::function<void(std::optional<std::string>)> done);

// What the sync dialogs read and ask of the program's account; the account's data leaving this
// PC takes its one-time codes from `otp` (none: only its saved hosts go).
class ProgramSyncAccount final : public UI::SyncAccount {
 public:
  ProgramSyncAccount(Cloud::CloudLink& link, Codes::OtpStore* otp);
  ~ProgramSyncAccount() override;

  bool IsConfigured() override;
  bool IsSignedIn() override;
  std::string AccountName() override;
  std::string DeviceName() override;
  std::optional<UI::SyncState> State() override;
  int64_t ClockOffset() override;
  void WakeSync() override;
  void SignIn() override;
  std::vector<Device> Devices() override;
  void RefreshDevices(std::function<void()> done) override;
  void RemoveDevice(const std::string& id, Done done) override;
  void ReleaseDevice(const std::string& id, Done done) override;
  void Approve(const std::string& id, bool allow, bool temporary, Done done) override;
  bool IsHeld() override;
  void AskAgain(Done done) override;
  void RcodeAt(std::function<void(int64_t)> done) override;
  bool E2eOn() override;
  std::string PendingPublicKey() override;
  std::optional<std::string> ComparisonCode() override;
  bool ComparisonPending() override;
  bool CodeConfirmed() override;
  AccountIds Ids() override;
  std::pair<int, int> HostCounts(const std::set<std::string>& hosts) override;
  void SignOutAndTell(bool tellOthers) override;
  int RemoveAccountData(const AccountIds& ids) override;
  std::optional<UI::SyncDeletion> Deletion() override;
  void RequestDeletion(bool wholeAccount, Done done) override;
  void CancelDeletion(Done done) override;
  void HistoryDays(std::function<void(HistoryDaysAnswer)> done) override;
  void HistoryTrash(std::function<void(HistoryTrashAnswer)> done) override;
  void HistorySetKeep(bool on, Done done) override;
  void HistoryRestore(int32_t day, std::function<void(Error, int32_t restored)> done) override;
  void HistoryUndelete(const UI::SyncTrashedDoc& doc, Done done) override;
  std::vector<UI::SyncAddressChange> AddressChanges() override;
  void UndoAddressChange(const UI::SyncAddressChange& change, Done done) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program's account as the overlay and the questions read it; null without one.
Cloud::CloudAccount* AccountOf(Cloud::CloudSync* cloud);
// The account overlay's account and its sign-in, sign-out and waiting-page neighbours (nothing
// without an account).
// The sign-out question and the waiting page are those of the program's sync dialogs `sync`, the
// QR sign-in reads the approval account of `accounts` when it opens.
void AddAccountPages(UI::AccountOverlay::Neighbours& neighbours, UI::MainWindow* window, Cloud::CloudSync* cloud,
                     std::shared_ptr<UI::SyncDialog> sync, std::shared_ptr<const ProgramAccounts> accounts);
// What the saved-computers panel's account bar reads and does (all empty without an account);
// it opens the sync dialog of `sync`.
UI::VaultAccount VaultAccountOf(UI::MainWindow* window, Cloud::CloudSync* cloud, std::shared_ptr<UI::SyncDialog> sync);
// Gives the program's sync dialogs `sync` their account and what they do on this PC, and puts the
// account menu in the title bar; nothing without an account. `otp` is the program's one-time-code
// store (may be null); `approvalToast` the tray toast of the program's approval dialog `approvals`.
// The accounts of the sync dialogs, the approval dialog and the key windows are made in
// `accounts`.
void AttachCloudWindows(UI::MainWindow* window, Cloud::CloudSync* cloud, Codes::OtpStore* otp, ApprovalToast approvalToast,
                        UI::ApprovalDialog& approvals, std::shared_ptr<UI::SyncDialog> sync,
                        const std::shared_ptr<ProgramAccounts>& accounts);

}  // namespace Pylonar
