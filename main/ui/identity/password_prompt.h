// The login password prompt: asks the person at the PC for the login password of the user
// running the program (only that user; no other name can be entered), checks it on a pool
// thread and allows three tries. Where an app PIN is set, the prompt offers it in place of the
// password (an account without a login password confirms with it), checked with the app lock's
// own count of failures and its lock-out. Cancel, Escape or closing the window end the check at
// once. The entered text is moved into a wiped buffer and the field is cleared before each
// check. The prompt grows to show each text it says whole. UI thread only.
#pragma once

#include <functional>
#include <memory>

#include <QString>

#include "main/kit/modal.h"
#include "platform/identity/identity_check.h"

class QLineEdit;
class QPushButton;

namespace Pylonar::UI {

class TextBlock;

class PasswordPrompt : public Modal {
 public:
  struct Neighbours {
    // One check of one password on a pool thread (default: the PAM check); the buffer is the
    // check's to wipe.
    std::function<Sys::PasswordOutcome(Sys::SecretText&)> check;
    // Runs work off the UI thread (default: a detached thread).
    std::function<void(std::function<void()>)> background;
    // The name shown as the account asked for (default: the current user).
    std::string user;
  };

  // Shows the prompt over `owner` with `reason` as its title; `done` runs once on the UI thread.
  static PasswordPrompt* Open(QWidget* owner, const QString& reason, std::function<void(Sys::PasswordAnswer)> done,
                              Neighbours neighbours = {});

  QLineEdit* Field() const { return field_; }
  TextBlock* ErrorLine() const { return error_; }
  QPushButton* ConfirmButton() const { return confirm_; }
  // The button that turns the prompt to the app PIN (null without a PIN set).
  QPushButton* PinButton() const { return usePin_; }
  bool AsksPin() const { return pinMode_; }
  // Checks the entered password, or the app PIN once asked for (the confirm button and Enter).
  void Submit();
  bool Checking() const { return checking_; }

 private:
  PasswordPrompt(QWidget* owner, const QString& reason, std::function<void(Sys::PasswordAnswer)> done, Neighbours neighbours);
  void Finish(Sys::PasswordAnswer answer);
  void Checked(Sys::PasswordOutcome outcome);
  void AskPin();
  void SubmitPin();
  // Shows `text` on the error line and makes room for all of it.
  void Say(const QString& text);
  void Grow();

  Neighbours neighbours_;
  std::function<void(Sys::PasswordAnswer)> done_;
  Sys::PasswordTries tries_;
  QLineEdit* field_ = nullptr;
  TextBlock* error_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* usePin_ = nullptr;
  TextBlock* lead_ = nullptr;
  bool checking_ = false, finished_ = false, pinMode_ = false;
  // Tells a check still running on its thread that the prompt is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Pylonar::UI
