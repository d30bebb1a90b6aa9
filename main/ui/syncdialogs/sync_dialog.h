// The sync dialog: the account of this PC at a glance (its state, what it syncs, the history
// card), the Sync/Devices tabs with the account's devices, signing out, clearing this PC's
// account data, deleting the cloud data or the whole account with a typed confirmation, and
// the waiting-for-approval card and page. The program makes one SyncDialog over its account and
// hands it to what opens the dialogs. Every opening builds a fresh dialog from the current
// state; only the tab last shown is remembered. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "main/kit/tone.h"
#include "main/ui/syncdialogs/sync_account.h"

class QLineEdit;
class QScrollArea;
class QWidget;

namespace Pylonar::UI {

class E2eWindows;
class Modal;
class TextBlock;

// What the dialogs do on this PC beside the account; the application fills it. Unset members
// are skipped.
struct SyncLocal {
  std::function<void(QWidget* owner)> closeAllTabs;
  std::function<void(QWidget* owner, const QString& text, const QString& glyph)> notify;
  std::function<void()> clearAiKeys, clearAiHistory, clearStats, deleteShots, clearTransfers;
  // The one-time-code entries of this PC: (id, kept on this PC only).
  std::function<std::vector<std::pair<std::string, bool>>()> codes;
  // The main window shows the account state again (leaves the waiting page).
  std::function<void()> onSyncState;
  // The approval dialog for a device that waits (none: Allow is not offered here).
  std::function<void(QWidget* owner, const Cloud::CloudDevice& device, QWidget* parent)> approve;
  std::function<void(const QString& url)> openUrl;  // default: the desktop's browser
  // The end-to-end key windows (none: what stands in for them, e2e_windows.h).
  std::shared_ptr<E2eWindows> keys;
};

class SyncDialog {
 public:
  using Device = Cloud::CloudDevice;
  using Kind = SyncState::Kind;

  static constexpr int Width = 520;
  static constexpr int DefaultLimit = 5;
  static constexpr int64_t TickMs = 1000;
  static constexpr const char* PausedSetting = "syncPaused";
  static constexpr const char* InfoAddress = "https://pylonar.net/account/data";
  // Device kinds and the phone marker of model texts.
  static constexpr const char* WebKind = "web";
  static constexpr const char* PhoneKind = "phone";
  static constexpr const char* TabletKind = "tablet";
  static constexpr const char* ComputerKind = "pc";
  static constexpr const char* OtherKind = "other";
  static constexpr const char* PhoneMarker = "phone";
  static constexpr const char* PhonesGroup = "Phones";
  static constexpr const char* GroupSeparator = " \u00B7 ";
  static constexpr const char* SignatureSeparator = ",";
  static constexpr int SignOutRemovalLimit = 3;

  SyncDialog();
  ~SyncDialog();
  SyncDialog(const SyncDialog&) = delete;
  SyncDialog& operator=(const SyncDialog&) = delete;
  // The account the dialogs use (null: none, signed out or not configured) and what they do on
  // this PC; the program gives them once it has the account.
  void Use(SyncAccount* account, SyncLocal local);
  SyncAccount* Account() const { return account_; }
  const SyncLocal& Local() const { return local_; }
  // The given key windows, else the stand-ins.
  E2eWindows& Keys();

  // --- The dialog.
  std::optional<bool> Open(QWidget* owner);
  struct StatusLook {
    QString text;
    Tone tone;
  };
  static StatusLook Status(const std::optional<SyncState>& state, bool paused);
  // The footer's buttons, left to right.
  enum class Button { SignOut, Pause, Close, Resume, SyncNow, SignIn };
  static std::vector<Button> Buttons(const std::optional<SyncState>& state, bool signedIn, bool configured, bool paused);

  // --- Devices.
  static bool IsPhone(const Device& d);
  static bool IsTemporaryWeb(const Device& d);
  static std::pair<QString, int> DeviceStatus(const Device& d);
  static std::pair<int, int> DeviceCounts(const std::vector<Device>& list);
  static bool PendingRequest(const std::vector<Device>& list, int64_t now);
  static std::string ExpiredSignature(const std::vector<Device>& list, int64_t now);
  // Service time: local Unix ms plus the account's clock offset.
  int64_t Now() const;
  QWidget* Tabs(QWidget* owner, Modal* dialog, QWidget* page, QScrollArea* scroll);
  using CountsFn = std::function<void(int used, int limit, bool pending)>;
  QWidget* DeviceList(QWidget* owner, Modal* dialog, CountsFn counts);
  QWidget* DeviceRow(QWidget* owner, Modal* dialog, const Device& d, const std::vector<Device>& list, int64_t now,
                     std::function<void()> refresh);
  QWidget* Actions(QWidget* owner, Modal* dialog, const Device& d, const std::vector<Device>& list, bool expired,
                   std::function<void()> refresh);
  static QWidget* UsageBar(int used, int limit);
  static QWidget* Badge(const QString& text, Tone tone);
  static QWidget* SmallButton(const QString& text, bool primary);
  static QString LocalTime(int64_t unixMs);
  // The tab the next opening shows (the one last shown).
  int RememberedTab = 0;
  // Opens the settings' account page at the service's address (none: not offered). Without
  // an address the dialog offers it in place of the sign-in.
  std::function<void(QWidget* owner)> OpenServiceSettings;

  // --- Signing out and deleting.
  bool ConfirmSignOut(QWidget* owner, QWidget* parent);
  // The sign-out question's message for (hosts from the account, local-only hosts,
  // local-only codes).
  static QString SignOutMessage(int fromAccount, int localHosts, int localCodes);
  void ClearLocalData(QWidget* mainWindow);
  QWidget* DeletionRow(QWidget* owner, Modal* dialog);
  std::optional<bool> ConfirmDelete(QWidget* owner, Modal* dialog, bool wholeAccount);
  // The text of the box with what the input method still composes, trimmed.
  static QString TypedText(QLineEdit* box);
  static QString ConfirmWord(bool wholeAccount);

  // --- Waiting for approval.
  // `deviceId`: this PC's id, whose mark the approving device shows beside the same name.
  QWidget* WaitingCard(QWidget* owner, const std::string& deviceName, QWidget* parent, bool compact,
                       const std::string& deviceId = {});
  // The line that tells this PC apart from another of the same name; empty for no id.
  static QString DeviceMarkLine(const std::string& deviceId);
  QWidget* WaitingPage(QWidget* mainWindow);
  // "m:ss" for the milliseconds left (a started second counts).
  static QString CountdownText(int64_t remainingMs);

 private:
  void AskAgain(QWidget* button, QWidget* owner);

  SyncAccount* account_ = nullptr;
  SyncLocal local_;
  std::unique_ptr<E2eWindows> standIns_;
};

}  // namespace Pylonar::UI
