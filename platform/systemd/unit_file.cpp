#include "platform/systemd/unit_file.h"

#include <sstream>

namespace Pylonar::Sys {

namespace {

std::string OneLine(const std::string& s) {
  std::string out;
  for (char c : s) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

// Escapes for a quoted word: backslash and double quote for the unit parser, '%' for
// specifier expansion, '$' for variable expansion.
std::string Escaped(const std::string& word, bool dollar) {
  std::string out;
  for (char c : word) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '%': out += "%%"; break;
      case '\n': out += "\\n"; break;
      case '$':
        out += dollar ? "$$" : "$";
        break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string QuoteUnitWord(const std::string& word) { return "\"" + Escaped(word, true) + "\""; }

std::string RenderServiceUnit(const ServiceUnit& unit) {
  std::ostringstream o;
  for (const auto& line : unit.comment) o << "# " << OneLine(line) << "\n";
  o << "[Unit]\n";
  o << "Description=" << OneLine(unit.description) << "\n\n";
  o << "[Service]\n";
  o << "Type=" << unit.type << "\n";
  if (unit.type == "notify") o << "NotifyAccess=main\n";
  for (const auto& [k, v] : unit.environment) o << "Environment=\"" << Escaped(k + "=" + v, false) << "\"\n";
  o << "ExecStart=";
  for (size_t i = 0; i < unit.execStart.size(); ++i) o << (i ? " " : "") << QuoteUnitWord(unit.execStart[i]);
  o << "\n";
  o << "TimeoutStopSec=" << unit.timeoutStopSec << "\n";
  o << "KillMode=mixed\n\n";
  o << "[Install]\n";
  o << "WantedBy=" << unit.wantedBy << "\n";
  return o.str();
}

std::optional<std::string> UnitExecProgram(const std::string& unitText) {
  std::istringstream in(unitText);
  std::string line;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 10, "ExecStart=") != 0) continue;
    std::string rest = line.substr(start + 10);
    size_t p = rest.find_first_not_of(" \t");
    if (p == std::string::npos) return std::string();
    while (p < rest.size() && std::string("-@:+!").find(rest[p]) != std::string::npos) ++p;
    std::string word;
    if (p < rest.size() && rest[p] == '"') {
      for (++p; p < rest.size() && rest[p] != '"'; ++p) {
        if (rest[p] == '\\' && p + 1 < rest.size()) {
          ++p;
          word += rest[p] == 'n' ? '\n' : rest[p];
        } else if (rest[p] == '%' && p + 1 < rest.size() && rest[p + 1] == '%') {
          word += '%';
          ++p;
        } else if (rest[p] == '$' && p + 1 < rest.size() && rest[p + 1] == '$') {
          word += '$';
          ++p;
        } else {
          word += rest[p];
        }
      }
    } else {
      size_t end = rest.find_first_of(" \t", p);
      word = rest.substr(p, end == std::string::npos ? std::string::npos : end - p);
    }
    return word;
  }
  return std::nullopt;
}

}  // namespace Pylonar::Sys
