#include "platform/autostart.h"

#include <unistd.h>

#include <sstream>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace Pylonar::Sys {
namespace fs = std::filesystem;

fs::path AutostartFile(const std::string& name) { return ConfigHome() / "autostart" / (name + ".desktop"); }

std::string QuoteExecArg(const std::string& arg) {
  // Desktop entry rules: an argument with reserved characters is put in double quotes, with
  // '"', '`', '$' and '\' escaped by a backslash; '%' is written twice (field codes). The
  // value-level escaping of the key file doubles every backslash once more.
  bool plain = !arg.empty();
  for (char c : arg) {
    if (std::string_view(" \t\n\"'\\><~|&;$*?#()`=%").find(c) != std::string_view::npos) plain = false;
  }
  std::string out;
  if (plain) {
    out = arg;
  } else {
    out = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      if (c == '%') out += '%';
      out += c;
    }
    out += '"';
  }
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  return escaped;
}

std::vector<std::string> SplitExec(const std::string& raw) {
  // Undo the key-file escapes first, then split on unquoted blanks.
  std::string exec;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      char n = raw[++i];
      if (n == 'n') exec += '\n';
      else if (n == 't') exec += '\t';
      else if (n == 's') exec += ' ';
      else if (n == '\\') exec += '\\';
      else { exec += '\\'; exec += n; }
    } else {
      exec += raw[i];
    }
  }
  std::vector<std::string> args;
  std::string cur;
  bool inQuote = false, have = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (inQuote) {
      if (c == '\\' && i + 1 < exec.size()) { cur += exec[++i]; }
      else if (c == '"') inQuote = false;
      else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') { cur += '%'; ++i; }
      else cur += c;
    } else if (c == '"') {
      inQuote = true;
      have = true;
    } else if (c == ' ' || c == '\t') {
      if (have) args.push_back(cur);
      cur.clear();
      have = false;
    } else if (c == '%' && i + 1 < exec.size()) {
      // Field codes (%f, %u ...) expand to nothing here; %% is a percent sign.
      if (exec[i + 1] == '%') { cur += '%'; have = true; }
      ++i;
    } else {
      cur += c;
      have = true;
    }
  }
  if (have) args.push_back(cur);
  return args;
}

std::optional<std::vector<std::string>> ReadAutostart(const std::string& name) {
  auto text = ReadWholeFile(AutostartFile(name));
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line, exec;
  bool inEntry = false, off = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    if (key == "Exec") exec = value;
    else if (key == "Hidden" && value == "true") off = true;
    else if (key == "X-GNOME-Autostart-enabled" && value == "false") off = true;
  }
  if (off || exec.empty()) return std::nullopt;
  return SplitExec(exec);
}

void WriteAutostart(const std::string& name, const std::string& displayName, const std::vector<std::string>& command) {
  fs::path file = AutostartFile(name);
  CreatePrivateDirs(file.parent_path());
  std::string exec;
  for (const auto& a : command) {
    if (!exec.empty()) exec += ' ';
    exec += QuoteExecArg(a);
  }
  std::string safeName;
  for (char c : displayName) safeName += (c == '\n' || c == '\r') ? ' ' : c;
  std::string body = "[Desktop Entry]\nType=Application\nName=" + safeName + "\nExec=" + exec +
                     "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  fs::path tmp = file;
  tmp += ".tmp";
  WriteWholeFileSynced(tmp, body);
  fs::rename(tmp, file);
  FsyncDir(file.parent_path());
}

bool RemoveAutostart(const std::string& name) {
  std::error_code ec;
  fs::remove(AutostartFile(name), ec);
  return !fs::exists(AutostartFile(name), ec);
}

}  // namespace Pylonar::Sys
