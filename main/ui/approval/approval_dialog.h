// The deciding side of a device's request to use the account: ApprovalDialog::Ask takes every
// request (the live hub's announcement, the home card, the notice's actions, the device list),
// keeps its notice current, holds it back with a tray toast while the main window is away,
// shows a held key hand-over again, and otherwise opens the dialog in which the person allows,
// declines or (for a browser session) allows for a while. With end-to-end protection on, the
// comparison of codes runs first; allowing needs the person's confirmation (the biometric
// check, else the app PIN, else the login password, else a plain question).
//
// The program makes one and hands it to what asks; it keeps its requests itself. Everything
// runs on the UI thread; the account's callbacks are posted to it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QString>

#include "main/ui/approval/approval_account.h"

class QWidget;

namespace Pylonar::UI {

class Modal;
class PresenceCheck;
struct ApprovalDialogState;

class ApprovalDialog {
 public:
  using Device = Cloud::CloudDevice;

  // The action words the notice and the toast pass.
  static constexpr const char* DeclineWord = "decline";
  static constexpr const char* AllowWord = "allow";
  static constexpr const char* TemporaryWord = "temporary";
  // The kind of a browser session, and the marker of a phone's model.
  static constexpr const char* SpecialKind = "web";
  static constexpr const char* PhoneMarker = "phone";
  static constexpr int NotifyMs = 4500;
  static constexpr int64_t ExpiryCheckMs = 1000;
  static constexpr int64_t HintMs = 10'000;

  // What the dialog uses around it. Unset neighbours are skipped (no toast: the request waits for
  // the window; no hand-over: the dialog closes after an allow).
  struct Services {
    ApprovalAccount* account = nullptr;
    PresenceCheck* presence = nullptr;
    // (title, text, click, decline, allow) -> the toast's close action.
    std::function<std::function<void()>(const QString&, const QString&, std::function<void()>,
                                        std::function<void()>, std::function<void()>)>
        toast;
    std::function<void(QWidget* owner, const QString& text, const QString& glyph, int ms)> notify;
    std::function<void(QWidget* owner)> bringToFront;
    std::function<bool(QWidget* owner)> lockShown;
    // The key hand-over takes the dialog over after an allow; true when it did.
    std::function<bool(Modal* dialog, QWidget* owner, const std::string& id)> handOver;
    // The key windows' comparison set: (id, true) when this dialog compares codes, (id, false) after.
    std::function<void(const std::string& id, bool on)> comparing;
  };
  ApprovalDialog();
  explicit ApprovalDialog(Services services);
  ~ApprovalDialog();
  ApprovalDialog(const ApprovalDialog&) = delete;
  ApprovalDialog& operator=(const ApprovalDialog&) = delete;
  // The services, filled in by the program once it has them (the key windows add theirs).
  Services& Use();

  void Ask(QWidget* owner, const Device& device, QWidget* parent = nullptr, const char* action = nullptr);

  // The requests held back and the dialogs open.
  bool Deferred(const std::string& id) const;
  Modal* OpenDialog(const std::string& id) const;
  // Whether this PC itself gave the request this verdict (true for an allow).
  bool DecidedHere(const std::string& id, bool allowed) const;

  // The translated text of a final refusal: the request can no longer be decided here.
  static std::string FinalRefusalText();
  // Whole seconds of a lock-out, rounded up.
  static int64_t LockoutSeconds(int64_t ms) { return (ms + 999) / 1000; }

 private:
  // Shared with the callbacks it hands out, which do nothing once it is gone.
  std::shared_ptr<ApprovalDialogState> state_;
};

}  // namespace Pylonar::UI
