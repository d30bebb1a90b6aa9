// Reading of Remote Desktop connection files.
#include "main/import/rdp_file.h"

#include <algorithm>
#include <map>

#include "main/text/import_text.h"
#include "main/text/host_text.h"

namespace Pylonar::Import {
namespace {

using Text::ImportText::ParseDecimal;

// Turns the content of a Remote Desktop connection file into one host. DecodeText makes UTF-8 of
// the bytes, and Parse gathers the "name:type:value" lines in a map before it reads any setting,
// so their order in the file does not matter unless a name repeats. SplitAddress separates host
// and port for both the server and the gateway. Missing settings fall back to defaults, but
// without a usable address there is no host.
std::string TrimText(std::string_view s) { return Text::HostText::Trim(s); }

// An integer setting: none when missing or not an integer.
std::optional<int64_t> IntSetting(const std::map<std::string, std::string>& values, const char* name) {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return ParseDecimal(it->second);
}

// A missing setting and an empty one look the same to the caller.
std::string TextSetting(const std::map<std::string, std::string>& values, const char* name) {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

// Removes the extension wherever it occurs in the name, not only at the end, and ignores ASCII
// case.
std::string RemoveExtension(std::string_view name) {
  std::string out;
  std::string_view ext = RdpFile::Extension;
  size_t i = 0;
  while (i < name.size()) {
    if (Text::ImportText::AsciiIStartsWith(name.substr(i), ext)) {
      i += ext.size();
    } else {
      out += name[i++];
    }
  }
  return TrimText(out);
}

}  // namespace

std::string RdpFile::DecodeText(std::string_view b) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE) return Text::ImportText::FromUtf16(b.substr(2), false);
  if (b.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF) return Text::ImportText::FromUtf16(b.substr(2), true);
  // Without a mark, zeros in the second and fourth bytes reveal UTF-16 with the low byte first, as
  // in "f", 0, "u", 0.
  if (b.size() >= 4 && at(1) == 0 && at(3) == 0) return Text::ImportText::FromUtf16(b, false);
  if (b.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return Text::ImportText::CleanUtf8(b.substr(3));
  return Text::ImportText::CleanUtf8(b);
}

RdpFile::Split RdpFile::SplitAddress(std::string_view text) {
  Split out;
  if (!text.empty() && text[0] == '[') {
    // "[fd00::1]:3390" gives host "fd00::1" and port 3390. Without a readable number after the
    // bracket the port stays empty.
    size_t close = text.find(']', 1);
    if (close != std::string_view::npos) {
      out.Host = std::string(text.substr(1, close - 1));
      std::string_view rest = text.substr(close + 1);
      while (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
      out.Port = ParseDecimal(rest);
      return out;
    }
  }
  size_t colon = text.find(':');
  // Only a single colon can introduce a port, so a bare "fd00::1" stays whole.
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    std::optional<int64_t> port = ParseDecimal(text.substr(colon + 1));
    if (port && *port >= 1 && *port <= 65535) {
      out.Host = std::string(text.substr(0, colon));
      out.Port = port;
      return out;
    }
  }
  // Also reached by "host:99999": the port is out of range, so the whole text is the host.
  out.Host = std::string(text);
  return out;
}

std::optional<Hosts::Host> RdpFile::Parse(std::string_view text, std::string_view name) {
  std::map<std::string, std::string> values;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = TrimText(text.substr(pos, end - pos));
    pos = end + 1;
    // Only the first two colons separate: "full address:s:host:3390" has the value "host:3390".
    // The type between them is not checked.
    size_t first = line.find(':');
    if (first == std::string::npos) continue;
    size_t second = line.find(':', first + 1);
    if (second == std::string::npos) continue;
    // Names are stored in lower case, so the names looked up later must be lower case too. A
    // repeated name keeps its last value.
    std::string key = Text::ImportText::AsciiLower(TrimText(std::string_view(line).substr(0, first)));
    values[key] = TrimText(std::string_view(line).substr(second + 1));
  }

  std::string address = TextSetting(values, AddressName);
  if (address.empty()) address = TextSetting(values, AltAddressName);
  if (Text::HostText::IsBlank(address)) return std::nullopt;
  Split split = SplitAddress(address);
  if (split.Host.empty()) return std::nullopt;

  Hosts::Host host;
  host.Protocol = Hosts::Protocol::RDP;
  host.Os = Hosts::HostOs::WINDOWS;
  host.Icon = Hosts::Host::DefaultIcon(Hosts::HostOs::WINDOWS, Hosts::Protocol::RDP);
  host.Name = RemoveExtension(name);
  host.Address = split.Host;
  if (split.Port) {
    // The bracketed form carries no range check of its own; a port outside 32 bits saturates.
    host.Port = static_cast<int32_t>(std::clamp<int64_t>(*split.Port, INT32_MIN, INT32_MAX));
  } else {
    // The separate port setting counts only when the address has no port of its own.
    std::optional<int64_t> port = IntSetting(values, PortName);
    host.Port = (port && *port >= 1 && *port <= 65535) ? static_cast<int32_t>(*port) : 3389;
  }

  std::string user = TextSetting(values, UserName);
  size_t slash = user.find('\\');
  // A domain in front of the user wins, and the separate domain setting is then not read.
  if (slash != std::string::npos) {
    host.Domain = TrimText(std::string_view(user).substr(0, slash));
    host.User = TrimText(std::string_view(user).substr(slash + 1));
  } else {
    host.User = TrimText(user);
    host.Domain = TrimText(TextSetting(values, DomainName));
  }

  std::string gateway = TextSetting(values, GatewayName);
  std::optional<int64_t> usage = IntSetting(values, GatewayUsageName);
  // A gateway name alone is enough when no usage is given. If a usage is given, only 1 and 2 keep
  // the gateway.
  if (gateway.empty() || (usage && *usage != 1 && *usage != 2)) {
    host.Gateway.clear();
    host.GatewayPort = 443;
  } else {
    Split g = SplitAddress(gateway);
    host.Gateway = g.Host;
    host.GatewayPort = g.Port ? static_cast<int32_t>(std::clamp<int64_t>(*g.Port, INT32_MIN, INT32_MAX)) : 443;
  }

  std::optional<int64_t> admin = IntSetting(values, AdminName);
  host.AdminSession = admin && *admin != 0;
  std::optional<int64_t> mode = IntSetting(values, ModeSwitchName);
  // The sense is reversed: a non-zero setting turns the mode off, and a missing one leaves it on.
  host.SessionModeOn = !(mode && *mode != 0);
  // An option is entered only if the file sets it, so "not given" stays distinct from "off".
  if (std::optional<int64_t> a = IntSetting(values, OptionAName)) host.Options[Hosts::Host::RdpOverrideAKey] = *a != 0;
  if (std::optional<int64_t> b = IntSetting(values, OptionBName)) host.Options[Hosts::Host::RdpOverrideBKey] = *b != 0;
  return host;
}

}  // namespace Pylonar::Import
