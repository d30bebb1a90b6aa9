// Text helpers shared by the one-time-code and screen QR services: case mapping that does not
// depend on the person's locale (simple per-character mappings of Unicode), white-space
// trimming, and percent-decoding of URI parts.
#pragma once

#include <string>
#include <string_view>

namespace Pylonar::Codes::OtpText {

// Every character mapped to its simple lower or upper case; invalid UTF-8 is kept as it is.
std::string Lower(std::string_view text);
std::string Upper(std::string_view text);
// The text without Unicode white space at both ends.
std::string Trim(std::string_view text);
// True when the text is empty or only white space.
bool IsBlank(std::string_view text);
// True when `text` starts with `prefix` (ASCII), ignoring the case of ASCII letters.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Percent-decoding as URI unescaping does it: each run of %XX escapes becomes its bytes where
// they form UTF-8; escapes that do not form UTF-8, and a '%' without two hex digits, stay as
// they are. No other character is changed (a '+' stays a '+').
std::string PercentDecode(std::string_view text);

}  // namespace Pylonar::Codes::OtpText
