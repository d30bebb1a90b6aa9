/*
 * Confirms through PAM that an entered password belongs to the user running the program. Verify
 * loops over asking, Check and PasswordTries::Feed until Feed gives a final answer or the person
 * cancels. Check runs one PAM transaction, during which PAM calls Talk back to fetch the password.
 * PAM's many codes fold into three outcomes: Refused uses up a try, while Confirmed and Unusable
 * end the loop. Check wipes the password it is given, so each try needs a new entry.
 */
#include "platform/identity/identity_check.h"

#include <pwd.h>
#include <security/pam_appl.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace Pylonar::Sys {

IdentityAnswer HelloVerify(const std::string&, std::string* why) {
  if (why) *why = "this desktop has no face, fingerprint or PIN consent service";
  return IdentityAnswer::None;
}

std::string PasswordCheck::CurrentUser() {
  // sysconf answers -1 when there is no fixed limit, in which case 16384 bytes are used.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  passwd entry{}, *found = nullptr;
  // A user without an entry is reported as success with a null `found`, so both are tested. The
  // name points into `buffer` and is copied into the returned string before that goes away.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) return {};
  return found->pw_name;
}

namespace {

// Shared by all Talk calls of one transaction. It borrows the password, so both must outlive the
// PAM handle.
struct Conversation {
  const SecretText* password;
  bool answered = false;
};

// Works on a partly filled array, since unused slots hold null. explicit_bzero is used because a
// plain memset just before free may be optimised away.
void FreeReplies(pam_response* replies, int count) {
  if (!replies) return;
  for (int i = 0; i < count; ++i)
    if (replies[i].resp) {
      explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
      std::free(replies[i].resp);
    }
  std::free(replies);
}

// Answers the one hidden prompt (the password) with a copy that PAM owns and frees; info and
// error texts are read and dropped. Any other question (a second password, a visible prompt such
// as a user name or a one-time code) cannot be answered from this check and fails the talk.
int Talk(int count, const pam_message** messages, pam_response** out, void* data) {
  auto* c = static_cast<Conversation*>(data);
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  // Zeroed memory gives each slot a null text, which info messages keep and FreeReplies relies on.
  auto* replies = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        // The flag outlasts this call, so a second hidden prompt is refused even when PAM asks it
        // in a separate call.
        if (c->answered) {
          FreeReplies(replies, count);
          return PAM_CONV_ERR;
        }
        replies[i].resp = strndup(c->password->CStr(), c->password->Size());
        if (!replies[i].resp) {
          FreeReplies(replies, count);
          return PAM_BUF_ERR;
        }
        c->answered = true;
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        break;
      default:
        FreeReplies(replies, count);
        return PAM_CONV_ERR;
    }
  }
  *out = replies;
  return PAM_SUCCESS;
}

// The listed failures mean the login was judged and turned down. Other codes, such as a module
// that cannot be loaded, say nothing about the password and must not use up a try.
PasswordOutcome OfAuthenticate(int rc) {
  switch (rc) {
    case PAM_SUCCESS:
      return PasswordOutcome::Confirmed;
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
    case PAM_PERM_DENIED:
    case PAM_CRED_INSUFFICIENT:
      return PasswordOutcome::Refused;
    default:
      return PasswordOutcome::Unusable;
  }
}

PasswordOutcome OfAccount(int rc) {
  switch (rc) {
    case PAM_SUCCESS:
    case PAM_NEW_AUTHTOK_REQD:  // the password is right, only its age is due
      return PasswordOutcome::Confirmed;
    case PAM_ACCT_EXPIRED:
    case PAM_PERM_DENIED:
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
      return PasswordOutcome::Refused;
    default:
      return PasswordOutcome::Unusable;
  }
}

}  // namespace

PasswordOutcome PasswordCheck::Check(SecretText& password, const Options& options) {
  // Stands ahead of the first return, so its destructor wipes the password on the early exits and
  // on an exception too.
  struct WipeOnReturn {
    SecretText& p;
    ~WipeOnReturn() { p.Wipe(); }
  } wipe{password};
  std::string user = CurrentUser();
  if (user.empty()) return PasswordOutcome::Unusable;
  if (password.Empty()) return PasswordOutcome::Refused;

  Conversation c{&password};
  pam_conv conv{&Talk, &c};
  pam_handle_t* pamh = nullptr;
  // A null folder makes PAM use the system's service files.
  int rc = pam_start_confdir(options.service.c_str(), user.c_str(), &conv,
                             options.confDir.empty() ? nullptr : options.confDir.c_str(), &pamh);
  if (rc != PAM_SUCCESS || !pamh) {
    if (pamh) pam_end(pamh, rc);
    return PasswordOutcome::Unusable;
  }
  // The flag makes PAM refuse an account whose stored password is blank.
  rc = pam_authenticate(pamh, PAM_DISALLOW_NULL_AUTHTOK);
  PasswordOutcome outcome = OfAuthenticate(rc);
  if (outcome == PasswordOutcome::Confirmed) {
    // Authentication proves only the password; this asks whether the account may log on now, and
    // can turn a confirmed outcome into a refusal.
    rc = pam_acct_mgmt(pamh, PAM_DISALLOW_NULL_AUTHTOK);
    outcome = OfAccount(rc);
  }
  if (outcome == PasswordOutcome::Confirmed) {
    // A module may map the login to another account; only the user running the program counts.
    const void* item = nullptr;
    if (pam_get_item(pamh, PAM_USER, &item) != PAM_SUCCESS || !item || user != static_cast<const char*>(item))
      outcome = PasswordOutcome::Refused;
  }
  // `item` belongs to PAM, so the name had to be compared before this call ends the transaction.
  pam_end(pamh, rc);
  return outcome;
}

std::optional<PasswordAnswer> PasswordTries::Feed(PasswordOutcome outcome) {
  switch (outcome) {
    case PasswordOutcome::Confirmed:
      return PasswordAnswer{true, true};
    case PasswordOutcome::Unusable:
      return PasswordAnswer{false, false};
    case PasswordOutcome::Refused:
      // With MaxTries at 3, the first two refusals return none and the third returns usable but
      // not confirmed.
      if (++refused_ >= PasswordCheck::MaxTries) return PasswordAnswer{true, false};
      return std::nullopt;
  }
  return PasswordAnswer{false, false};
}

PasswordAnswer PasswordCheck::Verify(const Ask& ask, const Options& options) {
  // Without a current user no password could be confirmed, so the person is not prompted at all.
  if (CurrentUser().empty()) return {false, false};
  PasswordTries tries;
  // An exception, for instance from `ask`, ends the check as unusable and does not reach the
  // caller.
  try {
    for (;;) {
      std::optional<SecretText> entered = ask(tries.Refused());
      if (!entered) return PasswordTries::Cancelled();
      if (auto done = tries.Feed(Check(*entered, options))) return *done;
    }
  } catch (...) {
    return {false, false};
  }
}

}  // namespace Pylonar::Sys
