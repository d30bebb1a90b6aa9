// The end-to-end key windows: on a PC that holds the account key, the hand-over of the key to
// another device after the comparison of codes (after an allow in the approval dialog, or for a
// key request of its own) and the notice of a key sent; on a PC that waits for the key, the
// received-key window and the panels in which the person confirms that the code matches; the
// recovery-code and wipe windows; and the check of the person at this PC (the biometric check,
// else the login password).
//
// The program makes one object and hands it to what opens the windows (the account dialogs, the
// sync dialogs through Panels); Install gives it the services once the account is there and fills
// the approval dialog's hand-over and comparison neighbours. Everything runs on the UI thread; the
// account's answers are posted to it.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <QString>

class QWidget;

namespace Pylonar::UI {

class ApprovalDialog;
class E2eWindows;
class KeyAccount;
class Modal;
class PresenceCheck;

class KeyWindows {
 public:
  struct Services {
    KeyAccount* account = nullptr;
    PresenceCheck* presence = nullptr;
    // A short notice in the owner's window.
    std::function<void(QWidget* owner, const QString& text, const QString& glyph)> notify;
    // Opens a web page in the desktop's browser (unset: Qt's desktop services).
    std::function<void(const QString& url)> openUrl;
  };
  // Whether a support link from the service may be opened: https with a host, nothing else.
  static bool OpensAsSupportLink(const QString& link);
  // The key card's buttons that change protection itself.
  static constexpr const char* TurnOnName = "keyTurnOn";
  static constexpr const char* TurnOffName = "keyTurnOff";
  static constexpr const char* ResetName = "keyReset";
  static constexpr const char* DropCodeName = "keyDropCode";
  // The windows' state, shared with the windows and panels they open.
  struct State;

  // No services until Install: every window stays shut.
  KeyWindows();
  ~KeyWindows();
  KeyWindows(const KeyWindows&) = delete;
  KeyWindows& operator=(const KeyWindows&) = delete;

  // Sets the services and fills the neighbours of `approvals`, which reach these windows while
  // they live.
  void Install(Services services, ApprovalDialog& approvals);
  // The key windows as the sync dialogs' panels (SyncLocal::keys).
  std::shared_ptr<E2eWindows> Panels();
  // Closes the open key windows (the account's data on this PC went away).
  void CloseAll();

  void ShowKeyRequest(QWidget* owner);
  void ShowKeyReceived(QWidget* owner);
  void ShowKeyNotice(QWidget* owner);

  // Device ids whose comparison runs in an approval dialog (no key window starts its own).
  std::set<std::string>& Comparing();
  // The open key windows, for the tests.
  Modal* OpenGive(const std::string& id);
  Modal* OpenReceived();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace Pylonar::UI
