/*
 * Chooses a pattern's plural form by count and language, translates it and formats it with the
 * count as first argument.
 */
#include "main/base/lang_count.h"

namespace Pylonar::Base {

std::string_view LangCount::Form(std::string_view code, int64_t count) {
  // Zero takes the plain pattern; -1 counts as singular.
  if (code == Lang::FallbackLanguage && (count == 1 || count == -1)) return "one";
  return {};
}

std::vector<std::string> LangCount::Forms(std::string_view code) {
  // Must list the same forms that Form can return.
  if (code == Lang::FallbackLanguage) return {"one"};
  return {};
}

std::string LangCount::Tr(std::string_view pattern, int64_t count, const std::vector<Lang::Arg>& more) {
  std::vector<Lang::Arg> args{Lang::Arg(count)};
  args.insert(args.end(), more.begin(), more.end());
  std::string_view form = Form(Lang::Current(), count);
  // The form's key falls back to the plain pattern's translation when the table lacks it.
  std::string translated = form.empty() ? Lang::Tr(pattern) : Lang::TrContext(std::string(pattern) + "#" + std::string(form));
  try {
    // A translation that does not format gives way to the source pattern; an error there reaches
    // the caller.
    return Lang::Format(translated, args);
  } catch (const Lang::FormatError&) {
    return Lang::Format(pattern, args);
  }
}

}  // namespace Pylonar::Base
