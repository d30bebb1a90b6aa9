/*
 * Turns the platform's identity answers into one callback value, which is true for confirmed,
 * false for refused and empty where no check could be made, with Hello calling back before it
 * returns and Password once its prompt has an answer.
 */
#include "main/ui/identity/local_checks.h"

#include "main/base/app.h"
#include "main/ui/identity/password_prompt.h"
#include "platform/identity/identity_check.h"

namespace Pylonar::UI {

void LocalChecks::Hello(QWidget*, const QString& reason, std::function<void(std::optional<bool>)> done) {
  std::string why;
  Sys::IdentityAnswer a = Sys::HelloVerify(reason.toStdString(), &why);
  if (a == Sys::IdentityAnswer::None) Base::App::Log("Biometric check: not available (" + why + ")");
  if (a == Sys::IdentityAnswer::Yes) done(true);
  else if (a == Sys::IdentityAnswer::No) done(false);
  else done(std::nullopt);
}

void LocalChecks::Password(QWidget* window, const QString& reason, std::function<void(std::optional<bool>)> done) {
  PasswordPrompt::Open(window, reason, [done = std::move(done)](Sys::PasswordAnswer a) {
    if (!a.usable) {
      Base::App::Log("Password check: PAM could not be used");
      done(std::nullopt);
    } else {
      done(a.confirmed);
    }
  });
}

LocalChecks& LocalChecks::Program() {
  // Never deleted, so windows that still hold it while the program's statics are destroyed keep a
  // valid object.
  static LocalChecks* c = new LocalChecks();
  return *c;
}

}  // namespace Pylonar::UI
