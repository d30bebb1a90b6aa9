/*
 * Decides whether a release's signature and its address are acceptable, measured against the keys,
 * host and port held as anchors. The signature path checks the shape of its input, turns the
 * fixed-size signature into DER, rebuilds the signed message and tries the keys in turn. The
 * address path splits the URL by hand and compares scheme, port and host. Both answer false for
 * malformed input and for exceptions, and neither depends on the other having run.
 */
#include "main/releases/release_trust.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>
#include <memory>

#include "main/base/sealing.h"
#include "platform/text.h"

namespace Pylonar::Releases {
namespace {

// The release publisher's public key (P-256). The private half is kept by the publisher only.
constexpr const char* BuiltInKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE1c2ctpB2tSUMsm3BsbSTPXR7BLWNFrZ2lppbNdO8NHNXBY5NNgJi"
    "i6R563jT7C9NooDhicM49+cn23aft8LsHQ==";

// The cast matters: the <cctype> functions are undefined for negative values, which a plain char
// can hold.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return Sys::AsciiIEquals(a, b); }

// Lets a signature wrapped over several lines decode. Only whitespace is dropped; any other
// character is left for the decoder to judge.
std::optional<std::string> DecodeBase64SkippingSpace(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (Sys::IsAsciiSpace(c)) continue;
    compact.push_back(c);
  }
  return Base::Sealing::Base64Decode(compact);
}

// These deleters let unique_ptr free the OpenSSL objects on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct SigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

// The 64-byte r|s form as the DER sequence the verifier takes; none on failure.
std::optional<std::string> FixedToDer(const std::string& fixed) {
  // The caller must pass exactly 64 bytes, as the two 32-byte reads below do not check the length.
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  if (!sig) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(fixed.data());
  BIGNUM* r = BN_bin2bn(bytes, 32, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so they are freed by hand
  // here and nowhere else. BN_free accepts null.
  if (!r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  // The first call only measures, because the DER length varies with the values. The second writes
  // and moves `out` forward, which is why it gets a pointer of its own.
  int len = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (len <= 0) return std::nullopt;
  std::string der(static_cast<size_t>(len), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_ECDSA_SIG(sig.get(), &out) != len) return std::nullopt;
  return der;
}

// 1: verified; 0: not by this key; -1: an error that ends the whole check.
int VerifyWithKey(const std::string& keyB64, const std::string& message, const std::string& der) {
  // Keys are the base64 of a DER SubjectPublicKeyInfo. One that does not decode, or is not an EC
  // key, counts as an error rather than a mismatch.
  auto spki = Base::Sealing::Base64Decode(keyB64);
  if (!spki || spki->empty()) return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(spki->data());
  std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki->size())));
  if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_EC) return -1;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return -1;
  int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (rc == 1) return 1;
  if (rc == 0) return 0;
  return -1;
}

// RFC 3986 character classes of the parts this check reads.
bool IsUnreserved(char c) {
  // Together with IsSubDelim this gives the characters allowed in a host name. The percent sign is
  // in neither, so a percent-encoded host is refused.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

}  // namespace

ReleaseTrust::Anchors ReleaseTrust::BuiltInAnchors() {
  return Anchors{{BuiltInKey}, std::string(TrustedHost), TrustedPort};
}

// The hash is lowered so that upper and lower case hex give the same message; the version goes in
// byte for byte. Any change here invalidates signatures already made.
std::string ReleaseTrust::SignedMessage(std::string_view version, std::string_view sha256) {
  std::string m;
  m.reserve(ContextPrefix.size() + version.size() + Separator.size() + sha256.size());
  m.append(ContextPrefix).append(version).append(Separator);
  for (char c : sha256) m.push_back(Sys::AsciiLower(c));
  return m;
}

bool ReleaseTrust::VerifySignature(std::optional<std::string_view> version, std::optional<std::string_view> sha256,
                                   std::optional<std::string_view> signature) const {
  try {
    // 64 hex digits are the 32 bytes of a SHA-256. The length and digit checks come before any
    // cryptographic work.
    if (!version || version->empty() || !sha256 || sha256->size() != 64 || !signature || signature->empty()) return false;
    for (char c : *sha256) {
      if (!IsHex(c)) return false;
    }
    auto fixed = DecodeBase64SkippingSpace(*signature);
    if (!fixed || fixed->size() != 64) return false;
    auto der = FixedToDer(*fixed);
    if (!der) return false;
    std::string message = SignedMessage(*version, *sha256);
    for (const std::string& key : Keys()) {
      // A mismatch moves on to the next key, but an error ends the check even if a later key would
      // have matched.
      int rc = VerifyWithKey(key, message, *der);
      if (rc == 1) return true;
      if (rc < 0) return false;
    }
    return false;
  } catch (...) {
    // An exception, such as a failed allocation, counts as a refusal and does not reach the
    // caller.
    return false;
  }
}

bool ReleaseTrust::IsTrustedUrl(std::optional<std::string_view> address) const {
  try {
    if (!address) return false;
    std::string_view a = *address;
    for (char c : a) {
      // Controls, spaces, backslashes and bytes outside ASCII make no valid URI.
      auto u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u >= 0x7F || c == '\\') return false;
    }
    // scheme ":" "//" authority
    size_t colon = a.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view scheme = a.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (char c : scheme) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    if (!EqualsIgnoreCase(scheme, "https")) return false;
    std::string_view rest = a.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    // The authority ends at the first slash, question mark or hash, or at the end of the text if
    // there is none.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      // A non-empty user-information part (a user name, a password or both) is refused.
      if (at > 0) return false;
      authority.remove_prefix(1);
    }
    std::string_view host = authority;
    std::string_view port;
    // An IPv6 literal holds colons of its own, so the port is looked for only after the closing
    // bracket. The brackets stay part of the host for the comparison.
    if (!host.empty() && host.front() == '[') {
      size_t close = host.find(']');
      if (close == std::string_view::npos) return false;
      std::string_view after = host.substr(close + 1);
      host = host.substr(0, close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return false;
        port = after.substr(1);
      }
    } else {
      // Splits at the last colon. An earlier one would remain in the host and fail the character
      // check below.
      size_t pc = host.rfind(':');
      if (pc != std::string_view::npos) {
        port = host.substr(pc + 1);
        host = host.substr(0, pc);
      }
      if (host.empty()) return false;
      for (char c : host) {
        if (!IsUnreserved(c) && !IsSubDelim(c)) return false;
      }
    }
    const Anchors& anchors = anchors_;
    // An absent or empty port means 443, the https default.
    unsigned long portValue = 443;
    if (!port.empty()) {
      // Five digits at most keep the sum small: "8443" builds up as 8, 84, 844, 8443, while
      // "99999" passes here and fails the range check.
      if (port.size() > 5) return false;
      portValue = 0;
      for (char c : port) {
        if (c < '0' || c > '9') return false;
        portValue = portValue * 10 + static_cast<unsigned long>(c - '0');
      }
      if (portValue > 65535) return false;
    }
    // Host and port must both match the anchors; path and query play no part in the decision.
    if (portValue != anchors.port) return false;
    return EqualsIgnoreCase(host, anchors.host);
  } catch (...) {
    return false;
  }
}

}  // namespace Pylonar::Releases
