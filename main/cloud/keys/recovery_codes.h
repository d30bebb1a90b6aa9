// Recovery codes of the account's end-to-end key: registering a code's verifier, reading when
// the code was made, changing and deleting the code, and using it to get the key back when no
// device that holds it is left. The code itself never leaves this PC: the service receives the
// key wrapped under it, a verifier and, when it is used, the secret derived from it
// (docs/cloud.md, "Recovery codes and the wipe").
//
// The calls block; windows run them on a pool thread. A text result is null on success, else a
// translated text for the person.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "main/cloud/account/account.h"
#include "main/cloud/keys/account_keys.h"

namespace Pylonar::Cloud {

class RecoveryCodes {
 public:
  using Json = nlohmann::json;

  // Resources below the API base.
  static constexpr const char* CodePath = "/e2e/recovery-code";     // PUT {verifier}, DELETE
  static constexpr const char* RecoveryPath = "/e2e/recovery";      // GET {wrappedKey, keyCheck}
  static constexpr const char* CheckPath = "/e2e/recovery/check";   // POST {secret}
  // Members.
  static constexpr const char* RecoveryMember = "recovery";  // of the status answer
  static constexpr const char* NoTimeMember = "noTime";
  static constexpr const char* MadeAtMember = "createdAt";
  static constexpr const char* SecretMember = "secret";
  static constexpr const char* RotateMember = "rotate";
  static constexpr const char* CountMember = "count";
  // The four members a 429 answer may carry to say how long the limit lasts.
  static constexpr const char* LimitMembers[] = {"retryAfter", "remaining", "limit", "windowMs"};
  // Markers inside answers.
  static constexpr const char* KeyTagMarker = "key-tag";
  static constexpr const char* LockMarker = "locked";
  // The account record's cache of the code time: {owner, value}.
  static constexpr const char* CodeTimeEntry = "recoveryCodeTime";

  RecoveryCodes(Account& account, AccountKeys& keys) : account_(account), keys_(keys) {}

  // A new code: 20 random bytes in groups of four symbols.
  static std::string NewCode();
  std::optional<std::string> RcodeMake(const std::string& code);
  // (ok, code time): 0 = no code, 1 = a code without a usable time, else the time it was made.
  std::pair<bool, int64_t> RcodeAt();
  std::optional<std::string> RcodeDrop();
  std::optional<std::string> E2eRotate(const std::string& code);
  std::optional<std::string> E2eRecover(const std::string& code);
  // The cached code time of the signed-in account (none before the first RcodeAt).
  std::optional<int64_t> CodeTime() const;

  // The translated texts the answers map to.
  static std::string KeyNotCurrentText();
  static std::string TryLaterText(bool limitsGiven);
  static std::string LockText(int64_t count);

 private:
  std::optional<std::string> CheckAnswer(const std::string& text, int status);

  Account& account_;
  AccountKeys& keys_;
};

}  // namespace Pylonar::Cloud
