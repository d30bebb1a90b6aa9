// Search matching for Korean queries as they are typed: only the initial consonants of each
// syllable ("ㅅㅂ" finds "서버"), or a query whose last syllable the input method is still
// composing ("섭" already finds "서버", whose "버" will take the "ㅂ").
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace Pylonar::Text {

class Hangul {
 public:
  // The compatibility letters of the 19 leading consonants, by leading-consonant index.
  static const std::u32string& Initials();

  // Not empty and made only of initial consonant letters.
  static bool IsInitialsOnly(std::string_view text);
  // Each precomposed syllable replaced by the letter of its leading consonant.
  static std::string InitialsOf(std::string_view text);
  // The text contains the query ignoring case, or, for a query of initials only, the text's
  // initials contain it. An empty text matches nothing.
  static bool Matches(std::string_view text, std::string_view query);
  // The query without the vowel letters and strokes that an input method leaves at its end
  // while a syllable is being composed, trimmed.
  static std::string TrimComposing(std::string_view query);
  // A test that also accepts the texts the query will match once its last syllable is
  // complete.
  static std::function<bool(std::string_view)> MatcherFor(std::string_view query);
};

}  // namespace Pylonar::Text
