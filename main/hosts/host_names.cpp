// Name rules of saved hosts.
#include "main/hosts/host_names.h"

#include <charconv>
#include <map>

#include "main/text/host_text.h"

namespace Pylonar::Hosts {
namespace {

// Recognises the numbered form at the end of a name: base, " (", digits, ")".
bool SplitNumbered(const std::string& name, std::string& base, std::string& digits) {
  if (name.size() < 4 || name.back() != ')') return false;
  size_t end = name.size() - 1;
  size_t start = end;
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  if (start == end || start < 2 || name.compare(start - 2, 2, " (") != 0) return false;
  base = name.substr(0, start - 2);
  digits = name.substr(start, end - start);
  return true;
}

// Trimmed, with runs of white space collapsed: the cleaned form of a name.
std::string Clean(std::string_view text) { return Text::HostText::CollapseSpaces(Text::HostText::Trim(text)); }

constexpr const char ScopeSeparator = '\x1f';

}  // namespace

std::string HostNames::Key(std::string_view text) { return Text::HostText::FoldCase(Clean(text)); }

std::vector<Host> HostNames::Others(const Host& host, const std::vector<Host>& hosts) {
  std::vector<Host> out;
  for (const Host& h : hosts)
    if (h.Id != host.Id && h.SourceHostId == host.SourceHostId) out.push_back(h);
  return out;
}

std::optional<Host> HostNames::Conflict(const Host& host, const std::vector<Host>& hosts) {
  std::string key = Key(host.Title());
  if (key.empty()) return std::nullopt;
  for (const Host& h : hosts)
    if (h.Id != host.Id && h.SourceHostId == host.SourceHostId && Key(h.Title()) == key) return h;
  return std::nullopt;
}

std::string HostNames::MakeUnique(std::string_view name, const std::vector<std::string>& names) {
  std::string candidate = Clean(name);
  std::set<std::string> keys;
  for (const std::string& n : names) keys.insert(Key(n));
  if (!keys.count(Key(candidate))) return candidate;
  std::string base = candidate;
  long long n = 1;
  std::string digits;
  if (SplitNumbered(candidate, base, digits)) {
    int parsed = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    n = res.ec == std::errc() && res.ptr == digits.data() + digits.size() ? parsed : 1;
  }
  for (long long k = n + 1;; ++k) {
    std::string next = base + OpenNumber + std::to_string(k) + CloseNumber;
    if (!keys.count(Key(next))) return next;
  }
}

std::string HostNames::UniqueName(const Host& host, const std::vector<Host>& hosts) {
  std::vector<std::string> titles;
  for (const Host& h : Others(host, hosts)) titles.push_back(h.Title());
  return MakeUnique(host.Title(), titles);
}

const char* HostNames::ProtocolLabel(Protocol protocol) {
  switch (protocol) {
    case Protocol::SSH: return "SSH";
    case Protocol::VNC: return "VNC";
    case Protocol::RDP: break;
  }
  return "RDP";
}

std::optional<std::string> HostNames::SuggestName(const Host& host, const std::vector<Host>& hosts) {
  if (!Text::HostText::IsBlank(host.Name)) return std::nullopt;
  std::string key = Key(host.Title());
  if (key.empty()) return std::nullopt;
  std::vector<Host> others = Others(host, hosts);
  bool any = false;
  for (const Host& h : others) {
    if (Key(h.Title()) != key) continue;
    any = true;
    if (h.Protocol == host.Protocol) return std::nullopt;
  }
  if (!any) return std::nullopt;
  std::vector<std::string> titles;
  for (const Host& h : others) titles.push_back(h.Title());
  return MakeUnique(Text::HostText::Trim(host.Title()) + OpenNumber + ProtocolLabel(host.Protocol) + CloseNumber, titles);
}

bool HostNames::RenameIfTaken(Host& host, const std::vector<Host>& hosts) {
  if (!Conflict(host, hosts)) return false;
  host.Name = UniqueName(host, hosts);
  return true;
}

std::set<std::string> HostNames::Duplicates(const std::vector<Host>& hosts) {
  std::map<std::string, std::vector<const Host*>> groups;
  for (const Host& h : hosts) {
    std::string key = Key(h.Title());
    if (key.empty()) continue;
    groups[h.SourceHostId + ScopeSeparator + key].push_back(&h);
  }
  std::set<std::string> out;
  for (const auto& [scope, members] : groups) {
    if (members.size() < 2) continue;
    for (const Host* h : members) out.insert(h->Id);
  }
  return out;
}

int HostNames::FirstFree(const std::set<int>& used) {
  int n = 1;
  while (used.count(n)) ++n;
  return n;
}

std::string HostNames::WithNumber(std::string_view name, int n) {
  if (n < 2) return std::string(name);
  return std::string(name) + OpenNumber + std::to_string(n) + CloseNumber;
}

}  // namespace Pylonar::Hosts
