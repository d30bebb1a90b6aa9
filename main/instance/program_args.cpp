#include "main/instance/program_args.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "main/base/app.h"
#include "platform/text.h"

namespace Pylonar {

namespace {
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
}  // namespace

std::optional<int32_t> ParseInt32(std::string_view text) {
  text = Sys::TrimAscii(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative) v = -v;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<CommandForm> ParseCommandForm(const Args& args) {
  if (args.size() != 3 || args[0] != Switches::NameProbe) return std::nullopt;
  return CommandForm{args[1], args[2], ParseInt32(args[2])};
}

std::string CommandFormAnswer(const CommandForm& form, const std::optional<std::string>& name) {
  return "RDP certificate name of " + form.host + ":" + form.portText + " = " + name.value_or("");
}

WaitSwitch TakeWaitSwitch(const Args& args) {
  WaitSwitch w;
  w.rest = args;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != Switches::Wait) continue;
    w.present = true;
    if (i + 1 < args.size()) {
      w.pid = ParseInt32(args[i + 1]);
      if (w.pid) w.rest.erase(w.rest.begin() + static_cast<std::ptrdiff_t>(i), w.rest.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    }
    break;
  }
  return w;
}

Args RestartArgs(int64_t pid) { return {Switches::Wait, std::to_string(pid)}; }

std::string EncodeHandOff(const Args& args) {
  std::string out;
  for (const auto& a : args) {
    out += a;
    out += '\n';
  }
  out += Switches::HandOffMarker;
  return out;
}

Args DecodeHandOff(std::string_view message) {
  if (StartsWith(message, "\xEF\xBB\xBF")) message.remove_prefix(3);
  Args out;
  size_t start = 0;
  while (start <= message.size()) {
    size_t lf = message.find('\n', start);
    if (lf == std::string_view::npos) lf = message.size();
    if (lf > start) out.emplace_back(message.substr(start, lf - start));
    start = lf + 1;
  }
  return out;
}

std::string DescribeArgs(const Args& args) {
  bool link = false;
  for (const auto& a : args)
    if (StartsWith(a, Switches::LinkPrefix)) link = true;
  std::string out;
  for (const auto& a : args) {
    if (link && !StartsWith(a, Switches::Prefix)) continue;
    if (!out.empty()) out += Base::App::LogSeparator;
    out += a;
  }
  if (link) {
    if (!out.empty()) out += Base::App::LogSeparator;
    out += Switches::LinkRedacted;
  }
  return out;
}

bool HasArg(const Args& args, std::string_view value) {
  for (const auto& a : args)
    if (a == value) return true;
  return false;
}

std::optional<std::string> ArgAfter(const Args& args, std::string_view value) {
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == value) return i + 1 < args.size() ? std::optional<std::string>(args[i + 1]) : std::nullopt;
  return std::nullopt;
}

HandOffRequest ParseHandOff(const Args& args) {
  HandOffRequest r;
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == Switches::SendTo) {
      for (size_t j = i + 1; j < args.size() && args[j] != Switches::HandOffMarker; ++j) r.sendToFiles.push_back(args[j]);
      break;
    }
  r.host = ArgAfter(args, Switches::Host);
  r.bundle = ArgAfter(args, Switches::Bundle);
  for (const auto& a : args)
    if (a == Switches::Host || a == Switches::Bundle || StartsWith(a, Switches::LinkPrefix)) r.namesTarget = true;
  r.qrSignIn = HasArg(args, Switches::QrSignIn);
  r.quickOpen = HasArg(args, Switches::QuickOpen);
  r.addHost = HasArg(args, Switches::AddHost);
  r.detach = HasArg(args, Switches::Detach);
  r.trayMenu = HasArg(args, Switches::TrayMenu);
  if (HasArg(args, Switches::Settings)) {
    auto page = ArgAfter(args, Switches::Settings);
    // A switch after it (the marker included) is not a page.
    r.settingsPage = (page && !StartsWith(*page, Switches::Prefix)) ? *page : std::string(Switches::DefaultSettingsPage);
  }
  return r;
}

bool IsSupportMode(const Args& args, bool markerPresent) { return markerPresent || HasArg(args, Switches::Support); }

}  // namespace Pylonar
