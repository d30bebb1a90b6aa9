// Translation of the user interface's Korean source texts.
//
// The language is chosen once per run (the language setting, else the desktop's language)
// among Korean (the source language: texts are shown as written), English (the fallback),
// Japanese and Simplified Chinese. Each translated language has a table: a JSON object
// mapping a source text to its translation, in the file "lang.<code>.json" of the program's
// translation folder (assets/lang beside the program). A key may end in a context mark
// ("text#context"): the same text then has one translation per context.
//
// Tr, TrContext and TrFormat are cheap and may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace Pylonar::Base {

class Lang {
 public:
  // One argument of TrFormat: nothing (formats as an empty text), a bool, an integer, a
  // floating-point number or a text.
  class Arg {
   public:
    Arg() = default;
    Arg(std::nullptr_t) {}
    Arg(bool v) : v_(v) {}
    Arg(int v) : v_(static_cast<int64_t>(v)) {}
    Arg(long v) : v_(static_cast<int64_t>(v)) {}
    Arg(long long v) : v_(static_cast<int64_t>(v)) {}
    Arg(unsigned v) : v_(static_cast<uint64_t>(v)) {}
    Arg(unsigned long v) : v_(static_cast<uint64_t>(v)) {}
    Arg(unsigned long long v) : v_(static_cast<uint64_t>(v)) {}
    Arg(double v) : v_(v) {}
    Arg(float v) : v_(static_cast<double>(v)) {}
    Arg(const char* v) : v_(std::string(v ? v : "")) {}
    Arg(std::string_view v) : v_(std::string(v)) {}
    Arg(std::string v) : v_(std::move(v)) {}
    using Value = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string>;
    const Value& value() const { return v_; }

   private:
    Value v_;
  };

  // The language setting's key and its default (which names no language).
  static constexpr const char* SettingKey = "language";
  static constexpr const char* SettingDefault = "auto";
  static constexpr const char* SourceLanguage = "ko";
  static constexpr const char* FallbackLanguage = "en";

  // The chosen language code ("ko", "en", "ja" or "zh").
  static const std::string& Current();
  // Chooses the language here (from the environment and the settings) and reads its tables on a
  // thread of their own, which the first translation waits for. For the start: call once, before
  // any translation is asked and before other threads change the environment.
  static void ReadAhead();
  // The four (code, display name) pairs: Korean, English, Japanese, Simplified Chinese.
  static const std::vector<std::pair<std::string, std::string>>& Languages();
  // The culture the program formats with: the chosen language's culture when the desktop's
  // formatting language is one of the four and differs from the choice, else the desktop's.
  static const std::string& CultureName();

  static std::string Tr(std::string_view text);
  // For a table of `Tr("…")` calls read both ways: passed as its `Tr`, `SourceText` gives each
  // source text itself and `Translated` its translation.
  using TextWay = std::string (*)(const char*);
  static std::string SourceText(const char* text) { return text; }
  static std::string Translated(const char* text) { return Tr(text); }
  // A text with an optional context mark ("text#context").
  static std::string TrContext(std::string_view text);
  // Formats the translated composite pattern ("{0}", "{1:0.#}", "{0,5}", "{{" ...) with the
  // arguments; when the translation does not format, the source pattern is formatted
  // instead, and a failure there throws FormatError.
  static std::string TrFormat(std::string_view pattern, const std::vector<Arg>& args);
  template <class... A>
  static std::string TrFormat(std::string_view pattern, const A&... args) {
    return TrFormat(pattern, std::vector<Arg>{Arg(args)...});
  }

  // Composite formatting without translation, with the program's culture.
  static std::string Format(std::string_view pattern, const std::vector<Arg>& args);

  struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // The table of `code`; empty when its file is missing or unreadable. A test seam: the start
  // reads the tables itself (ReadAhead); tests read one through this.
  static std::unordered_map<std::string, std::string> LoadTable(const std::string& code);
  // The folder that holds the tables.
  static std::filesystem::path TableFolder();
};

}  // namespace Pylonar::Base
