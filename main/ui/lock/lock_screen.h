// The app's lock as a person sees it: an opaque overlay over a window that asks for the PIN
// (or a phone approval, or the biometric check) while the app is locked, the watch that locks
// the app after a time without input, and the dialog that sets or changes the PIN. The PIN, its
// failures and lock-outs are Security::AppLock's; this is the UI around it. UI thread only.
//
// While locked, windows registered with HideWhileLocked are hidden (they come back on unlock)
// and any keyboard grab of the program is released; session views ask KeyboardCaptureAllowed
// before they capture the keyboard, so a typed PIN never reaches a remote host.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <vector>

#include <QPointer>
#include <QWidget>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "main/kit/ui_timer.h"

class QLineEdit;
class QPushButton;
class QToolButton;

namespace Pylonar::Cloud {
class CloudAccount;
}

namespace Pylonar::UI {

class PresenceCheck;
class TextBlock;

class LockOverlay;

class LockScreen {
 public:
  static constexpr int64_t IdleCheckMs = 2000;
  static constexpr int64_t CountdownMs = 500;
  static constexpr int MaxPinLength = 8;

  // What the lock uses around it; each may be null (no account: no phone button; no check: no
  // biometric button).
  struct Services {
    Cloud::CloudAccount* account = nullptr;
    PresenceCheck* presence = nullptr;
  };

  // The overlay of `owner`: it covers the owner's whole area, follows its size and shows
  // exactly while the app is locked (the owner's other children are disabled meanwhile).
  static LockOverlay* Build(QWidget* owner, bool windowButtons, Services services);
  static LockOverlay* Build(QWidget* owner, bool windowButtons) { return Build(owner, windowButtons, Services()); }

  // Milliseconds since the last input anywhere on the desktop; none when it cannot be read.
  using IdleSource = std::function<std::optional<uint32_t>()>;
  // Starts the idle watch (every IdleCheckMs) and the closing of dialogs on locking; later
  // calls do nothing. An idle time that cannot be read is logged once and never locks.
  static void WatchIdle(IdleSource idle);
  // False after the idle source failed (the settings window shows auto-lock unavailable).
  static bool IdleReadable();

  // The PIN dialog; true when a new PIN was stored.
  static bool EditPin(QWidget* owner);

  // Keeps `window` hidden while the app is locked; it shows again on unlock when it was shown.
  static void HideWhileLocked(QWidget* window);
  static bool KeyboardCaptureAllowed();
  // Raised on the UI thread with true when the app locks and false when it unlocks; session
  // views that hold a keyboard capture end it on true.
  static inline boost::signals2::signal<void(bool)> CaptureSuspended;

  // The biometric button shows while this holds; cleared for the run once the check says it is
  // not on this PC.
  static bool HelloUsable();

  // Keeps only the decimal digits of the box's text (at most MaxPinLength), caret at the end.
  static void FilterDigits(QLineEdit* box);

  // Forgets the watch (tests).
  static void ResetForTests();
};

class LockOverlay : public QWidget {
 public:
  LockOverlay(QWidget* owner, bool windowButtons, LockScreen::Services services);
  ~LockOverlay() override;

  QLineEdit* PinBox() const { return pin_; }
  QPushButton* UnlockButton() const { return unlock_; }
  QPushButton* HelloButton() const { return hello_; }
  QPushButton* PhoneButton() const { return phone_; }
  TextBlock* Message() const { return message_; }
  uint64_t Attempt() const { return attempt_->load(); }

  void Submit();
  void AskPhone();
  void AskHello();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void Follow();
  void OnShown();
  void ShowLockout();
  void ShowMessage(const QString& text, bool error);
  void FocusPin();

  QPointer<QWidget> owner_;
  const LockScreen::Services services_;
  QLineEdit* pin_ = nullptr;
  QPushButton* unlock_ = nullptr;
  QPushButton* hello_ = nullptr;
  QPushButton* phone_ = nullptr;
  TextBlock* message_ = nullptr;
  // Raised each time the overlay shows and each time a phone approval starts; an approval
  // whose number is no longer current is dropped. Shared with the account's wait.
  std::shared_ptr<std::atomic<uint64_t>> attempt_ = std::make_shared<std::atomic<uint64_t>>(0);
  UiTimer countdown_;
  std::vector<QPointer<QWidget>> disabled_;
  boost::signals2::scoped_connection changed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Pylonar::UI
