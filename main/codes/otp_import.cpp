/*
 * Turns pasted or scanned text into OtpEntry values: a key URI, a migration URI with many entries,
 * or a bare Base32 secret. Parse picks the reader by prefix. Both URI readers get their parameters
 * from Query; ParseMigration then decodes Base64 and runs ProtoFields twice, first over the
 * payload and then over each entry inside it. Input that cannot be used gives an empty result
 * instead of an exception, and ParseUri can also hand back a translated reason.
 */
#include "main/codes/otp_import.h"

#include <cerrno>
#include <cstdlib>

#include "main/base/lang.h"
#include "main/base/sealing.h"
#include "main/codes/otp_text.h"

namespace Pylonar::Codes {

namespace {

// A decimal int32 with optional surrounding white space and sign; none when it does not read.
std::optional<int32_t> ReadInt32(std::string_view text) {
  std::string t = OtpText::Trim(text);
  if (t.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    i = 1;
  }
  if (i >= t.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    value = value * 10 + (t[i] - '0');
    // Stopping here keeps the next multiplication far from int64 overflow. 2^31 itself passes,
    // because it is valid after a minus sign; the check after the loop refuses it when positive.
    if (value > int64_t(1) << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// A parameter that is given (not missing, not blank).
const std::string* Given(const std::map<std::string, std::string>& params, const char* name) {
  // The returned pointer leads into the map, so it is valid just as long as the caller's `params`
  // keeps that element.
  auto it = params.find(name);
  if (it == params.end() || OtpText::IsBlank(it->second)) return nullptr;
  return &it->second;
}

// The algorithm in upper case: SHA1 when missing, none when it names another.
std::optional<std::string> UpperAlgorithm(const std::map<std::string, std::string>& params) {
  const std::string* given = Given(params, OtpImport::AlgorithmParam);
  std::string name = OtpText::Upper(given ? OtpText::Trim(*given) : std::string(OtpEntry::Sha1));
  if (name != OtpEntry::Sha1 && name != OtpEntry::Sha256 && name != OtpEntry::Sha512) return std::nullopt;
  return name;
}

// The number, `fallback` when missing, none when it is no whole number in [lo, hi].
std::optional<int32_t> RangedParam(const std::map<std::string, std::string>& params, const char* name, int32_t lo,
                                   int32_t hi, int32_t fallback) {
  const std::string* given = Given(params, name);
  if (!given) return fallback;
  std::optional<int32_t> v = ReadInt32(*given);
  if (!v || *v < lo || *v > hi) return std::nullopt;
  return *v;
}

// Base32 letters (either case) and digits, with the spaces, dashes and padding that people
// and apps put between them; anything else would be dropped and give codes that never match.
bool HasOnlySecretCharacters(std::string_view text) {
  for (char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7') || c == ' ' || c == '-' ||
              c == '=' || c == '\t';
    if (!ok) return false;
  }
  return true;
}

constexpr const char* SecretMissing = "비밀 키가 없거나 너무 짧습니다.";
constexpr const char* SecretNotBase32 = "비밀 키에 Base32가 아닌 문자가 있습니다.";
constexpr const char* DigitsOutOfRange = "자릿수(digits)는 6에서 8 사이여야 합니다.";
constexpr const char* PeriodOutOfRange = "주기(period)는 10초에서 120초 사이여야 합니다.";
constexpr const char* UnknownAlgorithm = "알 수 없는 알고리즘입니다: {0}";

std::optional<OtpEntry> Refuse(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return std::nullopt;
}

// Reads one varint at `pos`, moving `pos` past it. False for a varint of more than
// MaxVarintBytes bytes. One cut off by the end of the bytes gives the bits read so far.
bool ReadVarint(std::string_view bytes, size_t& pos, uint64_t& value) {
  value = 0;
  for (size_t n = 0; pos < bytes.size(); ++n) {
    if (n >= OtpImport::MaxVarintBytes) return false;
    // Each byte carries seven bits, lowest group first, and a set top bit means that more follow.
    // The bytes 0xAC 0x02 give 44 + (2 << 7) = 300.
    uint8_t b = static_cast<uint8_t>(bytes[pos++]);
    // The tenth byte carries bit 63 only; higher bits do not fit and are dropped.
    value |= uint64_t(b & 0x7F) << (7 * n);
    if (b < 0x80) return true;
  }
  return true;
}

}  // namespace

std::vector<OtpEntry> OtpImport::Parse(std::string_view text) {
  std::string t = OtpText::Trim(text);
  if (OtpText::StartsWithNoCase(t, MigrationPrefix)) return ParseMigration(t);
  if (OtpText::StartsWithNoCase(t, UriPrefix)) {
    std::optional<OtpEntry> e = ParseUri(t);
    if (e) return {*e};
    return {};
  }
  if (Totp::IsValidSecret(t)) {
    // A bare secret names no issuer or account, so Title gives "OTP"; algorithm, digits and period
    // keep their defaults.
    OtpEntry e;
    e.Secret = Totp::Normalize(t);
    return {e};
  }
  return {};
}

std::map<std::string, std::string> OtpImport::Query(std::string_view uri) {
  std::map<std::string, std::string> out;
  size_t q = uri.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view rest = uri.substr(q + 1);
  size_t start = 0;
  // Splitting comes before percent-decoding, so an encoded '&' or '=' stays inside its value. A
  // part without '=' is ignored, and of a repeated name the last value wins.
  while (start <= rest.size()) {
    size_t amp = rest.find('&', start);
    std::string_view part = rest.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos) {
      std::string value(part.substr(eq + 1));
      // Plus signs become spaces before the decoding, so an encoded plus survives: "a%2Bb+c" gives
      // "a+b c".
      for (char& c : value) {
        if (c == '+') c = ' ';
      }
      out[OtpText::Lower(part.substr(0, eq))] = OtpText::PercentDecode(value);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

std::optional<OtpEntry> OtpImport::ParseUri(std::string_view uri) { return ParseUri(uri, nullptr); }

std::optional<OtpEntry> OtpImport::ParseUri(std::string_view uri, std::string* why) {
  size_t sep = uri.find("://");
  // Text that is no URI of the expected type is turned down without touching `why`; a reason is
  // given just for faults in the parameters.
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view rest = uri.substr(sep + 3);
  if (!OtpText::StartsWithNoCase(rest, TotpTypePrefix)) return std::nullopt;
  rest.remove_prefix(std::string_view(TotpTypePrefix).size());
  // The label is cut at the '?' while still encoded, so a "%3F" inside it does not end it early.
  std::string label = OtpText::PercentDecode(rest.substr(0, rest.find('?')));

  std::map<std::string, std::string> params = Query(uri);
  auto secret = params.find(SecretParam);
  // This has to be tested before IsValidSecret, whose Normalize silently drops foreign characters:
  // sixteen valid characters plus a '1' would pass there and lose the '1'.
  if (secret != params.end() && !HasOnlySecretCharacters(secret->second)) return Refuse(why, Base::Lang::Tr(SecretNotBase32));
  if (secret == params.end() || !Totp::IsValidSecret(secret->second)) return Refuse(why, Base::Lang::Tr(SecretMissing));
  // An unknown algorithm is refused here because Hotp would quietly use SHA-1 for it and produce
  // codes that do not match.
  std::optional<std::string> algorithm = UpperAlgorithm(params);
  if (!algorithm) {
    // The lookup with at() cannot fail: a missing parameter counts as SHA1 and is accepted, so a
    // refused one is present.
    std::string named = OtpText::Trim(params.at(AlgorithmParam)).substr(0, 40);
    return Refuse(why, Base::Lang::TrFormat(UnknownAlgorithm, named));
  }
  std::optional<int32_t> digits = RangedParam(params, DigitsParam, 6, 8, 6);
  if (!digits) return Refuse(why, Base::Lang::Tr(DigitsOutOfRange));
  std::optional<int32_t> period = RangedParam(params, PeriodParam, 10, 120, 30);
  if (!period) return Refuse(why, Base::Lang::Tr(PeriodOutOfRange));

  OtpEntry e;
  // A label "Shop:ann" gives issuer "Shop" and account "ann"; without a colon the whole label is
  // the account. A non-blank issuer parameter then replaces the label's issuer.
  size_t colon = label.find(':');
  if (colon != std::string::npos) {
    e.Issuer = OtpText::Trim(std::string_view(label).substr(0, colon));
    e.Account = OtpText::Trim(std::string_view(label).substr(colon + 1));
  } else {
    e.Account = OtpText::Trim(label);
  }
  auto issuer = params.find(IssuerParam);
  if (issuer != params.end() && !OtpText::IsBlank(issuer->second)) e.Issuer = OtpText::Trim(issuer->second);
  e.Algorithm = *algorithm;
  e.Digits = *digits;
  e.Period = *period;
  e.Secret = Totp::Normalize(secret->second);
  return e;
}

std::vector<OtpEntry> OtpImport::ParseMigration(std::string_view uri) {
  std::vector<OtpEntry> out;
  std::map<std::string, std::string> params = Query(uri);
  auto it = params.find(PayloadParam);
  if (it == params.end()) return out;
  std::string base64;
  base64.reserve(it->second.size());
  for (char c : it->second) {
    // Query has turned each literal '+' into a space, yet '+' is a Base64 character, so it is
    // restored here. Other white space is dropped.
    if (c == ' ') {
      base64 += '+';
    } else if (c != '\t' && c != '\r' && c != '\n') {
      base64 += c;
    }
  }
  std::optional<std::string> payload = Base::Sealing::Base64Decode(base64);
  if (!payload) return out;

  for (const ProtoField& outer : ProtoFields(*payload)) {
    if (outer.Number != 1 || !std::holds_alternative<std::string>(outer.Value)) continue;
    std::string secret, name, issuer;
    // These values stand when a field is missing: with the mappings below they mean SHA-1 and 6
    // digits, and the entry passes the type test.
    uint64_t algorithm = 1, digits = 1, type = 2;
    for (const ProtoField& f : ProtoFields(std::get<std::string>(outer.Value))) {
      // One of the two pointers is null, depending on how the field was encoded. A known field
      // number with the wrong kind of value is therefore ignored and the earlier value stays.
      const std::string* bytes = std::get_if<std::string>(&f.Value);
      const uint64_t* number = std::get_if<uint64_t>(&f.Value);
      switch (f.Number) {
        case 1: if (bytes) secret = *bytes; break;
        case 2: if (bytes) name = Base::Sealing::RepairUtf8(*bytes); break;
        case 3: if (bytes) issuer = Base::Sealing::RepairUtf8(*bytes); break;
        case 4: if (number) algorithm = *number; break;
        case 5: if (number) digits = *number; break;
        case 6: if (number) type = *number; break;
        default: break;
      }
    }
    if (type != 2 || secret.empty()) continue;
    OtpEntry e;
    size_t colon = name.find(':');
    if (!OtpText::IsBlank(issuer)) {
      e.Issuer = issuer;
    } else if (colon != std::string::npos) {
      e.Issuer = OtpText::Trim(std::string_view(name).substr(0, colon));
    }
    e.Account = OtpText::Trim(colon == std::string::npos ? std::string_view(name) : std::string_view(name).substr(colon + 1));
    // The payload holds the raw key bytes, while OtpEntry keeps Base32 text; Totp::Decode gives
    // the same bytes back.
    e.Secret = Totp::Encode(std::vector<uint8_t>(secret.begin(), secret.end()));
    e.Algorithm = algorithm == 2 ? OtpEntry::Sha256 : algorithm == 3 ? OtpEntry::Sha512 : OtpEntry::Sha1;
    e.Digits = digits == 2 ? 8 : 6;
    e.Period = 30;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<OtpImport::ProtoField> OtpImport::ProtoFields(std::string_view bytes) {
  std::vector<ProtoField> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    uint64_t tag = 0;
    if (!ReadVarint(bytes, pos, tag)) break;
    // The low three bits of a tag are the wire type and the rest is the field number: 0x12 is 18,
    // so field 2 with wire type 2, a length-delimited value.
    uint64_t number = tag >> 3;
    unsigned wire = static_cast<unsigned>(tag & 7);
    if (wire == 0) {
      uint64_t value = 0;
      if (!ReadVarint(bytes, pos, value)) break;
      out.push_back({number, value});
    } else if (wire == 1 || wire == 5) {
      size_t skip = wire == 1 ? 8 : 4;
      // `pos` does not pass the end, so the subtraction cannot wrap around. Fixed-size values are
      // stepped over without being stored.
      if (skip > bytes.size() - pos) break;
      pos += skip;
    } else if (wire == 2) {
      uint64_t length = 0;
      if (!ReadVarint(bytes, pos, length)) break;
      // Lengths are 32-bit signed in the format; any length beyond the bytes left is damage.
      if (length > uint64_t(INT32_MAX) || length > bytes.size() - pos) break;
      out.push_back({number, std::string(bytes.substr(pos, static_cast<size_t>(length)))});
      pos += static_cast<size_t>(length);
    } else {
      // Other wire types have no length known here, so the next tag cannot be found. As with
      // damaged data above, reading stops and the fields collected so far are returned.
      break;
    }
  }
  return out;
}

}  // namespace Pylonar::Codes
