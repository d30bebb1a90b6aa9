// Duplicate saved hosts.
#include "main/hosts/vault_dedup.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <set>

#include "main/text/host_text.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "platform/text.h"

namespace Pylonar::Hosts {
namespace {

using Text::HostText::EqualsIgnoreCase;
using Text::HostText::Trim;

// User names, host names and remote program texts compare with case kept; addresses and domains go
// through TrimEqNoCase, because host names do not depend on case.
bool TrimEq(std::string_view a, std::string_view b) { return Trim(a) == Trim(b); }
bool TrimEqNoCase(std::string_view a, std::string_view b) { return EqualsIgnoreCase(Trim(a), Trim(b)); }

std::string Lower(std::string_view s) { return Sys::AsciiLower(s); }

// An integer with optional sign and surrounding white space.
std::optional<long long> ParsePart(std::string_view part) {
  // from_chars takes a minus sign but neither a plus sign nor white space, so both are removed
  // first. The whole part must be consumed: "12a" gives nothing, and so does a number too large
  // for long long.
  std::string t = Trim(part);
  std::string_view v = t;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  long long n = 0;
  auto res = std::from_chars(v.data(), v.data() + v.size(), n);
  if (res.ec != std::errc() || res.ptr != v.data() + v.size()) return std::nullopt;
  return n;
}

// Hosts in Created order, equal times in list order.
std::vector<const Host*> ByCreated(const std::vector<Host>& hosts) {
  std::vector<const Host*> out;
  for (const Host& h : hosts) out.push_back(&h);
  std::stable_sort(out.begin(), out.end(), [](const Host* a, const Host* b) { return a->Created < b->Created; });
  return out;
}

// Stores again every host that names `from` as its source or jump host, naming `to` instead.
void Repoint(Vault& vault, const std::string& from, const std::string& to) {
  // Hosts() returns a copy of the list, so the Put calls inside the loop do not disturb the
  // iteration.
  for (const Host& h : vault.Hosts()) {
    if (h.SourceHostId != from && h.JumpHostId != from) continue;
    Host copy = h.Clone();
    // Tested separately, as one host may name `from` in both fields.
    if (copy.SourceHostId == from) copy.SourceHostId = to;
    if (copy.JumpHostId == from) copy.JumpHostId = to;
    vault.Put(copy);
  }
}

}  // namespace

// Not transitive: an empty text agrees with "one" and with "two", which do not agree with each
// other.
bool VaultDedup::SameIfBoth(std::string_view a, std::string_view b) { return a.empty() || b.empty() || a == b; }

// Strict equality for exact copies. Passwords and keys are not compared, so hosts that differ only
// in them still match. SourceHostId is compared as stored, which is why FindDuplicates rewrites it
// between passes.
bool VaultDedup::SameHost(const Host& a, const Host& b) {
  return a.Protocol == b.Protocol && TrimEqNoCase(a.Address, b.Address) && a.Port == b.Port && TrimEq(a.User, b.User) &&
         TrimEqNoCase(a.Domain, b.Domain) && TrimEqNoCase(a.AltAddress, b.AltAddress) &&
         a.ConnectPort() == b.ConnectPort() && TrimEq(a.Name, b.Name) && a.SourceHostId == b.SourceHostId &&
         TrimEq(a.RemoteAppProgram, b.RemoteAppProgram) && TrimEq(a.RemoteAppArgs, b.RemoteAppArgs) &&
         a.LocalOnly == b.LocalOnly;
}

// The looser test: unlike SameHost it ignores the alternative address, the connect port and, for a
// public address, the name, but it refuses secrets that contradict each other.
bool VaultDedup::SameTarget(const Host& a, const Host& b) {
  if (a.Protocol != b.Protocol || !TrimEqNoCase(a.Address, b.Address) || a.Port != b.Port || !TrimEq(a.User, b.User) ||
      !TrimEqNoCase(a.Domain, b.Domain) || a.SourceHostId != b.SourceHostId ||
      !TrimEq(a.RemoteAppProgram, b.RemoteAppProgram) || !TrimEq(a.RemoteAppArgs, b.RemoteAppArgs))
    return false;
  // One such host is enough to rule the pair out, where SameHost only asks that both flags agree.
  if (a.LocalOnly || b.LocalOnly) return false;
  // Two PCs of two local networks may share a private address: there the names must agree.
  if (IsLocalAddress(a.Address) && !TrimEq(a.Name, b.Name)) return false;
  return SameIfBoth(a.Password, b.Password) && SameIfBoth(a.PrivateKey, b.PrivateKey);
}

bool VaultDedup::IsLocalAddress(std::string_view address) {
  std::string a = Trim(address);
  size_t start = a.find_first_not_of('[');
  // Brackets around an IPv6 address are dropped, so "[fe80::1]" is tested as "fe80::1".
  a = start == std::string::npos ? std::string() : a.substr(start);
  while (!a.empty() && a.back() == ']') a.pop_back();
  // Must come before the split: the parts are views into `a`, and the comparisons below use
  // lower-case text.
  a = Lower(a);
  if (a.empty() || a == "localhost") return true;

  std::vector<std::string_view> parts;
  std::string_view rest = a;
  while (true) {
    size_t dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() == 4) {
    std::vector<long long> n;
    for (std::string_view p : parts) {
      std::optional<long long> v = ParsePart(p);
      // A part that is no number below 256 leaves `n` short, and the address is then judged as a
      // name: "pc.a.b.lan" has four parts but is local by its suffix.
      if (!v || *v >= 256) break;
      n.push_back(*v);
    }
    if (n.size() == 4) {
      long long x = n[0], y = n[1];
      return x == 10 || x == 127 || (x == 172 && y >= 16 && y <= 31) || (x == 192 && y == 168) ||
             (x == 169 && y == 254) || (x == 100 && y >= 64 && y <= 127);
    }
  }
  // Must precede the test for a missing dot, which would otherwise call the public "2001:db8::1"
  // local. The colon also keeps names that merely begin with "fc" or "fd" out of the prefix tests.
  if (a.find(':') != std::string::npos) {
    // Link-local, unique-local (two halves) and the loopback address.
    return a.rfind("fe80:", 0) == 0 || a.rfind("fc", 0) == 0 || a.rfind("fd", 0) == 0 || a == "::1";
  }
  if (a.find('.') == std::string::npos) return true;
  for (const char* suffix : {".local", ".lan", ".home", ".internal"}) {
    std::string_view s = suffix;
    // Without the size test the subtraction would wrap for a short name and compare would throw
    // std::out_of_range.
    if (a.size() >= s.size() && a.compare(a.size() - s.size(), s.size(), s) == 0) return true;
  }
  return false;
}

// Returns a new host and stores nothing. Whatever is not merged below, such as the identifier,
// name and creation time, stays that of `keep`.
Host VaultDedup::MergeFrom(const Host& keep, const Host& other) {
  Host h = keep.Clone();
  if (h.Password.empty()) h.Password = other.Password;
  if (h.PrivateKey.empty()) h.PrivateKey = other.PrivateKey;
  if (h.GatewayPassword.empty()) h.GatewayPassword = other.GatewayPassword;
  // The four wake fields move together, so one host's MAC address is never paired with the other's
  // target or port.
  if (h.WakeMac.empty()) {
    h.WakeMac = other.WakeMac;
    h.WakeTarget = other.WakeTarget;
    h.WakePort = other.WakePort;
    h.WakeFirst = other.WakeFirst;
  }
  std::vector<std::string> tags;
  for (const auto* list : {&keep.Tags, &other.Tags})
    for (const std::string& t : *list)
      if (std::find(tags.begin(), tags.end(), t) == tags.end()) tags.push_back(t);
  // The tags of `keep` were added first, so those of `other` are the first to be cut.
  if (tags.size() > 10) tags.resize(10);
  h.Tags = std::move(tags);
  h.Favourite = keep.Favourite || other.Favourite;
  h.LastConnected = std::max(keep.LastConnected, other.LastConnected);
  return h;
}

// Works on a copy and only reports. Each host is compared with those already kept, oldest first,
// so the oldest of a group survives. Later passes catch hosts that become equal once their source
// hosts have been replaced. A target found in one pass may itself be a duplicate in the next, so
// the map can hold chains.
VaultDedup::DuplicateMap VaultDedup::FindDuplicates(const std::vector<Host>& hosts) {
  std::vector<Host> work = hosts;
  DuplicateMap result;
  for (int pass = 0; pass < 3; ++pass) {
    DuplicateMap mapped;
    std::vector<const Host*> kept;
    for (const Host* h : ByCreated(work)) {
      auto it = std::find_if(kept.begin(), kept.end(), [&](const Host* k) { return SameHost(*k, *h); });
      if (it != kept.end()) mapped[h->Id] = (*it)->Id;
      else kept.push_back(h);
    }
    if (mapped.empty()) break;
    result.insert(mapped.begin(), mapped.end());
    std::vector<Host> next;
    for (const Host& h : work) {
      if (mapped.count(h.Id)) continue;
      Host copy = h;
      // With s2 replaced by s1, a host derived from s2 now equals its twin derived from s1 and is
      // found in the next pass. Jump hosts play no part in SameHost and need no rewriting here.
      if (auto m = mapped.find(copy.SourceHostId); m != mapped.end()) copy.SourceHostId = m->second;
      next.push_back(std::move(copy));
    }
    work = std::move(next);
  }
  return result;
}

int VaultDedup::RemoveDuplicates(Vault& vault, const DuplicateMap& map) {
  std::set<std::string> listed;
  for (const Host& h : vault.Hosts()) listed.insert(h.Id);
  DuplicateMap kept;
  // Entries whose duplicate is not in the vault are dropped. A target may be absent if the map
  // leads on from it.
  for (const auto& [dup, target] : map)
    if (listed.count(dup) && (listed.count(target) || map.count(target))) kept[dup] = target;

  for (const auto& [dup, target] : kept) {
    std::string resolved = target;
    // Follows chains to the final survivor: with x to d2 and d2 to d1, x goes straight to d1, even
    // if d2 has already been removed. Three passes of FindDuplicates make at most three links.
    for (int step = 0; step < 4; ++step) {
      auto next = kept.find(resolved);
      if (next == kept.end()) break;
      resolved = next->second;
    }
    // Both are read afresh, so a second duplicate of the same survivor adds to the result of the
    // first merge. The merge is stored and the references moved before the duplicate is removed.
    std::optional<Host> duplicate = vault.Find(dup);
    std::optional<Host> survivor = vault.Find(resolved);
    if (duplicate && survivor) vault.Put(MergeFrom(*survivor, *duplicate));
    Repoint(vault, dup, resolved);
    vault.Remove(dup);
  }
  Base::Platform::Log("vault: merged " + std::to_string(kept.size()) + " duplicate saved hosts");
  return static_cast<int>(kept.size());
}

// `stays` splits the vault: hosts it rejects are merged into hosts it accepts, whatever their age.
// `loose` selects SameTarget instead of SameHost. Returns the number merged.
int VaultDedup::MergeCopies(Vault& vault, const std::function<bool(const std::string&)>& stays, bool loose) {
  auto same = [loose](const Host& a, const Host& b) { return loose ? SameTarget(a, b) : SameHost(a, b); };
  int total = 0;
  // Moving references can make derived hosts equal that differed in their source host, so the list
  // is read and paired again.
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<Host> hosts = vault.Hosts();
    std::vector<Host> movers;
    for (const Host& h : hosts)
      if (!stays(h.Id)) movers.push_back(h);
    // Holds copies, since the vault changes while the pairs are worked through.
    std::vector<std::pair<Host, Host>> pairs;  // (merged host, partner)
    for (const Host* h : ByCreated(movers)) {
      for (const Host& partner : hosts) {
        if (stays(partner.Id) && same(partner, *h)) {
          pairs.emplace_back(*h, partner);
          // The first partner in list order takes the host, so a host is merged only once per
          // pass.
          break;
        }
      }
    }
    if (pairs.empty()) return total;
    for (const auto& [merged, recorded] : pairs) {
      // An earlier pair may have merged into this partner or changed its references; storing the
      // recorded copy would undo that.
      Host partner = vault.Find(recorded.Id).value_or(recorded);
      vault.Put(MergeFrom(partner, merged));
      Repoint(vault, merged.Id, partner.Id);
      vault.Remove(merged.Id);
      Base::Platform::Log("vault: merged the copy " + merged.Id.substr(0, 8) + " into " + partner.Id.substr(0, 8));
      ++total;
    }
  }
  return total;
}

}  // namespace Pylonar::Hosts
