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
#include <utility>
#include <vector>

namespace Pylonar::Core {

class ReleaseTrust {
 public:
  // The signed message: ContextPrefix + version + Separator + lower-case hex digest.
  static constexpr std::string_view ContextPrefix = "pylonar-release-v1:";
  static constexpr std::string_view Separator = "|";
  // The one host that serves release packages.
  static constexpr std::string_view TrustedHost = "download.pylonar.app";
  static constexpr uint16_t TrustedPort = 443;

  // What the two proofs trust: the release keys (Base64 of DER SubjectPublicKeyInfo, ECDSA on
  // NIST P-256), and the one download host and port.
  struct Anchors {
    std::vector<std::string> keys;
    std::string host;
    uint16_t port = TrustedPort;
  };
  // The program's own anchors: the built-in key, TrustedHost and TrustedPort.
  static Anchors BuiltInAnchors();
  // The proofs over the built-in anchors, the one the program uses.
  static ReleaseTrust BuiltIn() { return ReleaseTrust(BuiltInAnchors()); }

  // The anchors are fixed for the life of the object; tests build one over their own key pair
  // and a loopback host.
  explicit ReleaseTrust(Anchors anchors) : anchors_(std::move(anchors)) {}

  // The trusted release keys. Keys are tried in order; a release is trusted when any of them
  // verifies it.
  const std::vector<std::string>& Keys() const { return anchors_.keys; }

  // True when `signature` (standard Base64 of 64 bytes r|s, white space inside allowed) is a
  // valid signature of one trusted key over the message of `version` and `sha256` (64 hex
  // digits, either case). False for any absent, empty or malformed argument.
  bool VerifySignature(std::optional<std::string_view> version, std::optional<std::string_view> sha256,
                       std::optional<std::string_view> signature) const;
  // True when `address` is an absolute https address on the trusted host (any letter case),
  // on the trusted port written out (or left out for 443), with no user information. Path,
  // query and fragment are not examined.
  bool IsTrustedUrl(std::optional<std::string_view> address) const;

  // The message that is signed (exposed for the publisher's tools and the tests).
  static std::string SignedMessage(std::string_view version, std::string_view sha256);

 private:
  Anchors anchors_;
};

}  // namespace Pylonar::Core
