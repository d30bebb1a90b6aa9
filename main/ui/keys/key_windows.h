// The end-to-end key windows: on a PC that holds the account key, the hand-over of the key to
// another device after the comparison of codes (after an allow in the approval dialog, or for a
// key request of its own) and the notice of a key sent; on a PC that waits for the key, the
// received-key window and the panels in which the person confirms that the code matches; the
// recovery-code and wipe windows; and the check of the person at this PC (the biometric check,
// else the login password).
//
// Install sets the services and fills the given approval dialog's hand-over and comparison neighbours;
// Panels are the windows that the sync dialogs embed or open. Everything runs on the UI thread; the account's answers are posted to it.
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
  // Sets the services and fills the neighbours of `approvals`.
  static void Install(Services services, ApprovalDialog& approvals);
  // The key windows as the sync dialogs' panels (SyncLocal::keys).
  static std::shared_ptr<E2eWindows> Panels();
  // Forgets the services and every open window (between tests).
  static void Reset();
  // Closes the open key windows (the account's data on this PC went away).
  static void CloseAll();

  static void ShowKeyRequest(QWidget* owner);
  static void ShowKeyReceived(QWidget* owner);
  static void ShowKeyNotice(QWidget* owner);
  // After an allow that needed codes: the approval dialog becomes the hand-over (true), or
  // false without an account.
  static bool HandOver(Modal* dialog, QWidget* owner, const std::string& id);
  static void ConfirmIdentity(QWidget* owner, const QString& reason, std::function<void(bool)> done);
  static void Recovery(QWidget* owner, QWidget* parent, bool flag);

  // Device ids whose comparison runs in an approval dialog (no key window starts its own).
  static std::set<std::string>& Comparing();
  // The open key windows, for the tests.
  static Modal* OpenGive(const std::string& id);
  static Modal* OpenReceived();
};

}  // namespace Pylonar::UI
