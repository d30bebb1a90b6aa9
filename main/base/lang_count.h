// Texts with a count, in the plural form the count takes in the chosen language (see
// lang.h for the tables). A table holds a count's pattern under its Korean text for every
// count, and where its language has a singular form also under "pattern#one".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/base/lang.h"

namespace Pylonar::Base {

class LangCount {
 public:
  // The pattern with `count` in {0} and the other arguments in {1}, {2} ...
  static std::string Tr(std::string_view pattern, int64_t count, const std::vector<Lang::Arg>& more);
  template <class... A>
  static std::string Tr(std::string_view pattern, int64_t count, const A&... more) {
    return Tr(pattern, count, std::vector<Lang::Arg>{Lang::Arg(more)...});
  }
  // The plural form of a count in a language ("one"), empty for the plain pattern.
  static std::string_view Form(std::string_view code, int64_t count);
  // The forms a language's table holds besides the plain pattern (Korean, Japanese and Chinese
  // have none). A test seam: the translation tables' test checks each table against it.
  static std::vector<std::string> Forms(std::string_view code);
};

}  // namespace Pylonar::Base
