// The local checks that the person at the PC is the user who is signed in to the desktop.
//
// The biometric check: this desktop has no system consent service a program can ask (face,
// fingerprint or PIN dialog owned by the desktop), so `HelloVerify` is a stand-in that always
// answers None ("cannot be used here"), which sends callers on to the password check.
//
// The password check asks PAM whether the entered password is the login password of the user
// running the program; no other user name can be entered or accepted. It uses a service of its
// own ("pylonar-check", shipped as platform/identity/pylonar-check.pam) so that a site can give it a stack without
// lock-out counters; without that file PAM falls back to its "other" service. At most three
// passwords are tried per check; a cancel ends the check at once.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/identity/secret_text.h"

namespace Pylonar::Sys {

enum class IdentityAnswer { Yes, No, None };

// The biometric stand-in: None, and why in `why` (for the caller's log line).
IdentityAnswer HelloVerify(const std::string& message, std::string* why = nullptr);

// The answer of a password check: `usable` when the check could be made (including a cancel
// or three wrong passwords), `confirmed` when the person proved to be the current user.
struct PasswordAnswer {
  bool usable = false, confirmed = false;
  bool operator==(const PasswordAnswer&) const = default;
};

// One PAM authentication of one entered password.
enum class PasswordOutcome {
  Confirmed,  // the password is the current user's and PAM kept that user
  Refused,    // wrong password, another user, or an account that may not log on now
  Unusable,   // no current user, PAM could not start or a module is missing
};

class PasswordCheck {
 public:
  static constexpr int MaxTries = 3;
  static constexpr const char* DefaultService = "pylonar-check";

  struct Options {
    std::string service = DefaultService;
    // A folder of PAM service files to use in place of the system's (tests); empty: the system's.
    std::string confDir;
  };

  // The login name of the user running the program (empty when the system does not know it).
  static std::string CurrentUser();

  // Authenticates the current user with `password` and wipes it on every path.
  static PasswordOutcome Check(SecretText& password, const Options& options);
  static PasswordOutcome Check(SecretText& password) { return Check(password, Options{}); }

  // The whole check, blocking its thread: `ask` is called for each try with the number of
  // earlier refused tries and answers the entered password, or none for a cancel.
  using Ask = std::function<std::optional<SecretText>(int refusedBefore)>;
  static PasswordAnswer Verify(const Ask& ask, const Options& options);
};

// Counts the tries of one password check, for checks whose prompt lives on another thread.
class PasswordTries {
 public:
  // The final answer after this outcome, or none when the person may try again.
  std::optional<PasswordAnswer> Feed(PasswordOutcome outcome);
  // The final answer of a cancel.
  static PasswordAnswer Cancelled() { return {true, false}; }
  int Refused() const { return refused_; }

 private:
  int refused_ = 0;
};

}  // namespace Pylonar::Sys
