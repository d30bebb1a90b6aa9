// The cleaning of display texts that come from another party, and the code mask.

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

#include "main/serve/support/support.h"

namespace Pylonar::Companion {

namespace {

// The longest label in scalar values.
constexpr int LabelMax = 100;

// A scalar value the label may hold: letters, marks, numbers, spaces and plain punctuation
// (no slashes, colons or brackets that would make a label pass for an address).
bool LabelChar(UChar32 c) {
  if (u_isalpha(c) || u_isdigit(c) || c == ' ') return true;
  int8_t type = u_charType(c);
  if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK) return true;
  if (type == U_OTHER_NUMBER || type == U_LETTER_NUMBER) return true;
  switch (c) {
    case '.': case ',': case '\'': case '&': case '@': case '(': case ')': case '_': case '+': case '-':
      return true;
    default:
      return false;
  }
}

std::vector<UChar32> TrimSpaces(std::vector<UChar32> v) {
  size_t b = 0, e = v.size();
  while (b < e && v[b] == ' ') ++b;
  while (e > b && v[e - 1] == ' ') --e;
  return {v.begin() + static_cast<ptrdiff_t>(b), v.begin() + static_cast<ptrdiff_t>(e)};
}

std::string ToUtf8(const std::vector<UChar32>& v) {
  icu::UnicodeString s;
  for (UChar32 c : v) s.append(c);
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

std::string Support::CleanText(const std::string& text, int maximum) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
  icu::UnicodeString normal = U_SUCCESS(status) ? nfc->normalize(source, status) : source;
  if (U_FAILURE(status)) normal = source;

  std::vector<UChar32> out;
  int marks = 0;
  for (int32_t i = 0; i < normal.length();) {
    UChar32 c = normal.char32At(i);
    i += U16_LENGTH(c);
    int8_t type = u_charType(c);
    if (type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR || type == U_CONTROL_CHAR || u_isUWhiteSpace(c)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      marks = 0;
      continue;
    }
    if (type == U_FORMAT_CHAR || type == U_SURROGATE || type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED) continue;
    if (type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK) {
      if (marks >= 2) continue;
      ++marks;
      out.push_back(c);
      continue;
    }
    marks = 0;
    out.push_back(c);
  }
  out = TrimSpaces(std::move(out));
  if (maximum >= 0 && out.size() > static_cast<size_t>(maximum)) {
    out.resize(static_cast<size_t>(maximum));
    out = TrimSpaces(std::move(out));
  }
  return ToUtf8(out);
}

std::string Support::CleanLabel(const std::string& text) {
  std::string cleaned = CleanText(text, LabelMax);
  // The full-width at sign reads as an address's "@".
  const std::string wide = "\xEF\xBC\xA0";
  for (size_t at = cleaned.find(wide); at != std::string::npos; at = cleaned.find(wide, at + 1)) cleaned.replace(at, wide.size(), "@");
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(cleaned);
  for (int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    if (!LabelChar(c)) return {};
    i += U16_LENGTH(c);
  }
  return cleaned;
}

std::string Support::Mask(const std::string& code) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(code);
  int32_t count = s.countChar32();
  if (count < 3) return {};
  int32_t keep = s.moveIndex32(s.length(), -2);
  std::string tail;
  s.tempSubString(keep).toUTF8String(tail);
  return std::string(static_cast<size_t>(count - 2), '*') + tail;
}

}  // namespace Pylonar::Companion
