// Turning text into authenticator entries: otpauth URIs of the key URI format, the migration
// URIs that authenticator apps export (a Base64 protocol-buffer payload of many entries), and
// a bare Base32 secret. Pure functions; none of them throws for unreadable input.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "main/core/otp.h"

namespace Pylonar::Core {

class OtpImport {
 public:
  static constexpr const char* UriPrefix = "otpauth://";
  static constexpr const char* MigrationPrefix = "otpauth-migration://";
  static constexpr const char* TotpTypePrefix = "totp/";
  static constexpr const char* SecretParam = "secret";
  static constexpr const char* IssuerParam = "issuer";
  static constexpr const char* AlgorithmParam = "algorithm";
  static constexpr const char* DigitsParam = "digits";
  static constexpr const char* PeriodParam = "period";
  static constexpr const char* PayloadParam = "data";
  // Longest varint of the wire format (64 bits in 7-bit groups).
  static constexpr size_t MaxVarintBytes = 10;

  // One field of a protocol-buffer message: its number, and a varint value or the bytes of a
  // length-delimited field.
  struct ProtoField {
    uint64_t Number = 0;
    std::variant<uint64_t, std::string> Value;
    bool operator==(const ProtoField&) const = default;
  };

  // Zero or more entries from a migration URI, an otpauth URI or a bare secret.
  static std::vector<OtpEntry> Parse(std::string_view text);
  // The query parameters after the first '?': lower-cased names, '+' as space, then
  // percent-decoded values; a later repeat replaces an earlier one.
  static std::map<std::string, std::string> Query(std::string_view uri);
  // One entry from a TOTP otpauth URI with a valid secret; none otherwise (HOTP is not taken).
  // A link whose secret holds characters outside Base32 (spaces, dashes and padding aside),
  // whose digits are not 6 to 8 or period not 10 to 120 seconds, or whose algorithm is not
  // SHA1, SHA256 or SHA512 is refused: it would give codes that never match. Missing or blank
  // values take the defaults (SHA1, 6 digits, 30 s). `why`, when given, receives the
  // translated reason of a refusal.
  static std::optional<OtpEntry> ParseUri(std::string_view uri);
  static std::optional<OtpEntry> ParseUri(std::string_view uri, std::string* why);
  // The TOTP entries of a migration URI, up to the first damage in its payload.
  static std::vector<OtpEntry> ParseMigration(std::string_view uri);
  // The varint and length-delimited fields of one message, up to the first damage: an
  // unknown wire type, a length beyond the bytes left, a varint longer than MaxVarintBytes.
  static std::vector<ProtoField> ProtoFields(std::string_view bytes);
};

}  // namespace Pylonar::Core
