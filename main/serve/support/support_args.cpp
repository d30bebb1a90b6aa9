#include "main/serve/support/support_args.h"

#include <algorithm>
#include <regex>

#include "main/base/app.h"
#include "platform/text.h"

namespace Pylonar::Companion::SupportArgs {

namespace {

// A launch link names the code in one of two forms: the program's own link, or the room
// service's join page.
const std::regex& LaunchLink() {
  static const std::regex r(R"(^(?:pylonar://support/(\d{9})/?|https://[a-z0-9.-]+(?::\d+)?/support/join\?code=(\d{9}))$)",
                            std::regex::icase | std::regex::ECMAScript);
  return r;
}

// The invite link the room service shows (case as given).
const std::regex& InviteLink() {
  static const std::regex r(R"(^https://[A-Za-z0-9.-]+(?::\d+)?/support/join\?code=(\d{9})$)");
  return r;
}

Args::const_iterator Find(const Args& args, const char* value) { return std::find(args.begin(), args.end(), value); }

}  // namespace

bool IsCode(std::string_view text) {
  return text.size() == CodeLength && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Args Normalise(const Args& args) {
  auto link = Find(args, LinkSwitch);
  if (link == args.end()) return args;
  if (link + 1 == args.end()) return {SupportSwitch};
  return {SupportSwitch, LinkSwitch, *(link + 1)};
}

std::string CodeFromArgs(const Args& args) {
  if (auto link = Find(args, LinkSwitch); link != args.end()) {
    const std::string value = link + 1 == args.end() ? std::string() : *(link + 1);
    std::smatch m;
    if (value.size() <= LinkMax && std::regex_match(value, m, LaunchLink())) {
      Base::App::Log("Support mode: the launch link carries a code");
      return m[1].matched ? m[1].str() : m[2].str();
    }
    Base::App::Log("Support mode: the launch link (" + std::to_string(value.size()) + " characters) carries no code");
    return {};
  }
  if (auto code = Find(args, CodeSwitch); code != args.end() && code + 1 != args.end() && IsCode(*(code + 1))) return *(code + 1);
  return {};
}

std::string ExtractCode(std::string_view text) {
  const std::string t(Sys::TrimAscii(text));
  if (t.empty() || t.size() > 300) return {};
  std::smatch m;
  if (std::regex_match(t, m, InviteLink())) return m[1].str();
  if (t.size() > 16) return {};
  std::string digits;
  for (char c : t) {
    if (c >= '0' && c <= '9') digits += c;
    else if (c != ' ' && c != '-') return {};
  }
  return digits.size() == CodeLength ? digits : std::string();
}

std::string Encode(const Args& args) {
  std::string out;
  for (const auto& a : args) {
    out += a;
    out += '\0';
  }
  return out;
}

Args Decode(std::string_view message) {
  Args out;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\0', start);
    if (end == std::string_view::npos) end = message.size();  // a message cut short keeps its last piece
    out.emplace_back(message.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace Pylonar::Companion::SupportArgs
