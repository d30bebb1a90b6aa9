// The two proofs a published release must pass before the program offers it and again before
// it installs it:
//   - VerifySignature: the release publisher's ECDSA P-256 signature over the version and the
//     package digest (64-byte r|s form, Base64);
//   - IsTrustedUrl: the download address is https on the default port of the one trusted
//     download host, without user information.
// Only public keys live in the program; the publisher signs outside it. Neither check logs or
// throws: every failure is the answer false, and the caller decides what to log. Both may run
// on any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Pylonar::Releases {

class ReleaseTrust {
 public:
  // The signed message: ContextPrefix + version + Separator + lower-case hex digest.
  static constexpr std::string_view ContextPrefix = "pylonar-release-v1:";
  static constexpr std::string_view Separator = "|";
  // The one host that serves release packages.
  static constexpr std::string_view TrustedHost = "download.pylonar.app";
  static constexpr uint16_t TrustedPort = 443;

  // The trusted release keys: Base64 of DER SubjectPublicKeyInfo, ECDSA on NIST P-256. Keys
  // are tried in order; a release is trusted when any of them verifies it.
  static std::vector<std::string> Keys();

  // True when `signature` (standard Base64 of 64 bytes r|s, white space inside allowed) is a
  // valid signature of one trusted key over the message of `version` and `sha256` (64 hex
  // digits, either case). False for any absent, empty or malformed argument.
  static bool VerifySignature(std::optional<std::string_view> version, std::optional<std::string_view> sha256,
                              std::optional<std::string_view> signature);
  // True when `address` is an absolute https address on the trusted host (any letter case),
  // on port 443 written out or left out, with no user information. Path, query and fragment
  // are not examined.
  static bool IsTrustedUrl(std::optional<std::string_view> address);

  // The message that is signed (exposed for the publisher's tools and the tests).
  static std::string SignedMessage(std::string_view version, std::string_view sha256);

  // What the two proofs trust. The program always uses the built-in anchors; tests put their
  // own key pair and a loopback host in their place, and nullopt restores the built-in ones.
  struct Anchors {
    std::vector<std::string> keys;
    std::string host;
    uint16_t port = TrustedPort;
  };
  static void SetAnchorsForTests(std::optional<Anchors> anchors);
};

}  // namespace Pylonar::Releases
