// Protection of small secrets for the current user, so that a protected blob opens only for
// this user on this machine.
//
// A per-user protection key is kept in the Secret Service (the desktop keyring, reached over
// the session bus through libsecret) when a keyring answers and its default collection is
// unlocked; otherwise in a private key file (0600 in a 0700 folder under the user's config
// folder). A blob records which of the two protected it. Nothing ever prompts the user.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Pylonar::Sys {

enum class UnprotectStatus {
  Ok,
  // The blob cannot be opened for this user: damaged, made by another user or machine, made
  // with another entropy, or its protection key is gone from a keyring that answers.
  CannotUnprotect,
  // The keyring that protected the blob does not answer, or is locked: try again later; the
  // blob may be perfectly good.
  Unavailable,
};

struct UnprotectResult {
  UnprotectStatus status = UnprotectStatus::CannotUnprotect;
  std::string data;    // the plain bytes when status is Ok
  std::string detail;  // why not, for the log
};

enum class ProtectionMethod { SecretService, KeyFile };

// Protects `data` with `entropy` as additional secret input. Throws std::runtime_error when
// neither the keyring nor the key file can be used.
std::string ProtectForUser(std::string_view data, std::string_view entropy);
UnprotectResult UnprotectForUser(std::string_view blob, std::string_view entropy);
// Which method protected `blob` (KeyFile for anything that is not a blob of ours).
ProtectionMethod MethodOf(std::string_view blob);

// The fall-back protection key file.
std::filesystem::path UserKeyFilePath();

}  // namespace Pylonar::Sys
