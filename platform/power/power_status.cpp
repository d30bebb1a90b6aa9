#include "platform/power/power_status.h"

#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace Pylonar::Sys {
namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, without its line end; none when it cannot be read.
std::optional<std::string> ReadAttribute(const fs::path& path) {
  std::ifstream f(path);
  if (!f) return std::nullopt;
  std::string line;
  if (!std::getline(f, line)) return std::string();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

bool IsLineSupply(const std::string& type) { return type == "Mains" || type.rfind("USB", 0) == 0; }

}  // namespace

PowerStatus ReadPowerStatus(const fs::path& root) {
  PowerStatus s;
  std::error_code ec;
  fs::directory_iterator it(root / "sys/class/power_supply", ec);
  if (ec) return s;
  s.readable = true;
  bool anyLine = false;
  bool anyOnline = false;
  for (const auto& entry : it) {
    const fs::path& dir = entry.path();
    auto type = ReadAttribute(dir / "type");
    if (!type) continue;
    if (IsLineSupply(*type)) {
      anyLine = true;
      if (ReadAttribute(dir / "online").value_or("0") == "1") anyOnline = true;
    } else if (*type == "Battery") {
      if (ReadAttribute(dir / "scope").value_or("") == "Device") continue;
      // Batteries without a "present" attribute are there by being listed.
      if (ReadAttribute(dir / "present").value_or("1") != "0") s.systemBattery = true;
    }
  }
  if (anyOnline) {
    s.lineStatus = PowerStatus::Online;
  } else if (anyLine) {
    s.lineStatus = PowerStatus::Offline;
  }
  return s;
}

}  // namespace Pylonar::Sys
