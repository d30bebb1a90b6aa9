// The authenticator window: the one-time codes of the store, group by group, each with its
// seconds left and a shrinking bar; one click copies a code. The list hides behind the code
// list's lock (OtpLock) until the person proves presence. At most one window exists.
// UI thread only; the store's change event may come from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include "main/codes/otp.h"
#include "main/phone/phone_approval.h"
#include "main/ui/dialogs/presence_check.h"
#include "main/kit/ui_timer.h"

class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace Pylonar::UI {

class TextBlock;
class CodeCard;
class CodeBar;
class WrapRow;

// What the window uses of the program around it. Only the store is required.
struct OtpWindowNeighbours {
  Codes::OtpStore* Store = nullptr;
  Link::PhoneApproval* Phones = nullptr;
  PresenceCheck* Presence = nullptr;
  std::function<bool()> SignedIn;
  std::function<bool()> MainVisible;
  // The main window's app-lock screen is up.
  std::function<bool()> LockScreenUp;
  std::function<void()> BringMainToFront;
  // A toast in the main window: text, glyph, duration in ms.
  std::function<void(const QString&, const QString&, int)> Notify;
};

class OtpWindow : public QWidget {
 public:
  // Settings keys.
  static constexpr const char* CloseAfterCopyKey = "otpCloseAfterCopy";  // default on
  static constexpr const char* CollapsedKey = "otpCollapsedGroups";
  // Each line of the collapsed-groups setting: this marker, then the group name.
  static constexpr const char* CollapsedMarker = "g:";
  // The request kind sent to the phones.
  static constexpr const char* ApprovalKind = "otp-unlock";
  static constexpr int TickMs = 250;
  static constexpr int ClipboardClearMs = 30'000;
  static constexpr int ToastMs = 4500;
  static constexpr int WarnSeconds = 5;
  // The search box shows with more codes than this.
  static constexpr int SearchAbove = 5;
  static constexpr int ScreenReadDelayMs = 250;
  // The clipboard format that asks clipboard managers not to keep the text.
  static constexpr const char* SecretHintFormat = "x-kde-passwordManagerHint";

  // Opens the window, or shows and activates the open one; returns it. While the app is locked
  // it brings the main window forward instead (and returns none).
  static OtpWindow* Open(const OtpWindowNeighbours& neighbours);
  // Closes the window when it is open and active, else Open.
  static void OpenFromSession(const OtpWindowNeighbours& neighbours);

  // The code split in two: 4 + 4 for eight digits, else after the third.
  static QString Grouped(const std::string& code);
  // One of eight fixed colours, from a hash of the upper-cased title.
  static QColor BadgeColor(const QString& title);
  static std::set<std::string> CollapsedGroups();
  static void SaveCollapsed(const std::set<std::string>& groups);
  // The text put on the clipboard last by Copy, until it is cleared (tests).
  static std::optional<QString> PendingClear();

  explicit OtpWindow(const OtpWindowNeighbours& neighbours);
  ~OtpWindow() override;

  // The lock panel, or the list when no proof is needed (`automatic`: the window just opened).
  void Lock(bool automatic);
  void ShowList();
  void Render();
  void Tick();
  void Copy(const Codes::OtpEntry& entry);
  void ImportText(const std::optional<std::string>& text, const QString& failure);
  void ReadScreen();
  void Paste();
  void AddByHand();
  void Edit(const Codes::OtpEntry& entry);
  void MoveToGroup(const Codes::OtpEntry& entry);
  void RenameGroup(const std::string& name);
  void DeleteGroup(const std::string& name);
  QMenu* EntryMenu(const Codes::OtpEntry& entry);
  QMenu* SettingsMenu();
  QMenu* AddMenu();

  // What the list shows now (tests and the drag).
  struct Entry {
    Codes::OtpEntry Otp;
    TextBlock* Code = nullptr;
    TextBlock* Countdown = nullptr;
    CodeBar* Bar = nullptr;
    CodeCard* Card = nullptr;
  };
  const std::vector<Entry>& Entries() const { return entries_; }
  bool Unlocked() const { return unlocked_; }
  QLineEdit* SearchBox() const { return search_; }
  QWidget* ChipPanel() const;
  TextBlock* CountLine() const { return countLine_; }
  TextBlock* Status() const { return status_; }
  QPushButton* HelloButton() const { return helloButton_; }
  QPushButton* PhoneButton() const { return phoneButton_; }
  QPushButton* PasswordButton() const { return passwordButton_; }
  QLineEdit* PinBox() const { return pinBox_; }
  QVBoxLayout* ListLayout() const { return list_; }
  std::optional<std::string> SelectedGroup;

  // The drag of one card (driven by its handle).
  void DragStart(CodeCard* card, int globalY);
  void DragMove(int globalY);
  void DragEnd();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void SetContent(QWidget* content);
  void ByHello(bool automatic);
  void ByPhone();
  void ByPassword();
  void PinEntered();
  void CancelApproval();
  void FillChips(const std::vector<std::pair<std::string, std::vector<Codes::OtpEntry>>>& groups, bool searching);
  QWidget* Row(const Codes::OtpEntry& entry, bool handle);
  QWidget* GroupHeader(const std::string& name, int count, bool expanded, bool collapsible);
  QWidget* GroupPicks(QLineEdit* box, const std::vector<std::string>& names, bool offerNoGroup);
  std::vector<std::string> StoredOrderOf(const std::vector<std::string>& ids) const;

  OtpWindowNeighbours neighbours_;
  QWidget* host_ = nullptr;  // content host
  QWidget* content_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QLineEdit* search_ = nullptr;
  WrapRow* chips_ = nullptr;
  TextBlock* countLine_ = nullptr;
  QToolButton* topmost_ = nullptr;
  UiTimer timer_;
  std::vector<Entry> entries_;
  std::set<std::string> multiGroups_;
  bool reorderAllowed_ = false;
  bool unlocked_ = false;
  bool opened_ = false;
  int64_t inactiveSince_;
  Link::PhoneApproval::Cancel pendingApproval_;
  // The lock panel's controls (null while the list is shown).
  TextBlock* status_ = nullptr;
  QPushButton* helloButton_ = nullptr;
  QPushButton* phoneButton_ = nullptr;
  QPushButton* passwordButton_ = nullptr;
  QLineEdit* pinBox_ = nullptr;
  // The running drag.
  QPointer<CodeCard> dragCard_;
  int dragStart_ = 0, dragOffset_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  boost::signals2::scoped_connection storeChanged_, appLockChanged_;
};

}  // namespace Pylonar::UI
