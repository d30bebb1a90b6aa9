// The sign-in page's template filled with values of any text: the page's own template with
// the input's lines as its values (the PC's name, state, challenge and the rest), and the
// input's first line as a template of its own with the other lines as its values.
//
// Checks: the filling ends (a value holding a key is never filled again, which libFuzzer's
// time-out would find); the page is the template with each key that names a value replaced
// where it stands, by exactly that value, and every other byte as it was.
#include <map>
#include <string>
#include <vector>

#include "cloud_service/resources.h"
#include "cloud_service/signin_code.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace Pylonar;

const char* const Keys[] = {"PORT", "STATE", "CHALLENGE", "ASKED", "PC", "AGO", "THEME", "SIGNUP"};

// The filled page as it must read, built another way: the template cut at each "{{" from the
// left, a key whose closing braces follow and that names a value taken whole.
std::string Expected(const std::string& page, const std::map<std::string, std::string>& values) {
  std::string out;
  size_t at = 0;
  while (at < page.size()) {
    if (page.compare(at, 2, "{{") == 0) {
      bool taken = false;
      for (const auto& [key, value] : values) {
        if (page.compare(at + 2, key.size() + 2, key + "}}") == 0 && page.find("}}", at + 2) == at + 2 + key.size()) {
          out += value;
          at += key.size() + 4;
          taken = true;
          break;
        }
      }
      if (taken) continue;
      out += "{{";
      at += 2;
      continue;
    }
    out += page[at++];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(Fuzz::Text(data, size));
  std::vector<std::string> lines;
  for (size_t start = 0; start <= input.size();) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    lines.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  std::map<std::string, std::string> values;
  for (size_t i = 0; i < std::size(Keys); ++i) values[Keys[i]] = i < lines.size() ? lines[i] : std::string();
  const std::string page(CloudService::ResourceText("signin.html"));
  FUZZ_CHECK(!page.empty());
  FUZZ_CHECK(CloudService::FillTemplate(page, values) == Expected(page, values));
  // The first line as a template, its keys the other lines' own first words.
  std::map<std::string, std::string> own;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t space = lines[i].find(' ');
    own[lines[i].substr(0, space)] = space == std::string::npos ? std::string() : lines[i].substr(space + 1);
  }
  own.erase("");
  FUZZ_CHECK(CloudService::FillTemplate(lines[0], own) == Expected(lines[0], own));
  return 0;
}
