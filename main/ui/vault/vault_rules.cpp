/*
 * Holds the decisions behind the saved-host list as functions over plain host lists, so widgets
 * only draw the results. A VaultFilter narrows the hosts, BuildSections arranges what is left, and
 * the drop functions turn a gesture into a MoveOrder that Apply hands to the vault. TagRow and
 * OsRow also change the filter they are given, dropping selections no host can meet, so run them
 * before Visible if the list is to match the chips. Except for the name-clash cache, which is
 * shared by the process and guarded by a mutex, nothing here keeps state between calls.
 */
#include "main/ui/vault/vault_rules.h"

#include <algorithm>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>
#include <QString>

#include "main/base/guid.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/host_names.h"
#include "main/hosts/vault.h"
#include "main/text/host_text.h"
#include "main/text/korean_search.h"
#include "main/ui/home/home_pane.h"
#include "main/ui/home/host_editor.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Base::Lang;
using Hosts::Host;
using Hosts::HostOs;
namespace HostText = Text::HostText;

namespace {
// Where the empty group sorts among the groups.
constexpr const char* EmptyGroupPlace = "\xEF\xBF\xBF";  // U+FFFF, after every group text
// Text order of the person's language, ignoring case.
bool CultureLess(const std::string& a, const std::string& b) {
  return QString::localeAwareCompare(QString::fromStdString(HostText::FoldCase(a)),
                                     QString::fromStdString(HostText::FoldCase(b))) < 0;
}
// Groups are told apart by exact text, so Work and work are two sections; comparing with case kept
// lets the collation order such a pair.
bool CultureLessCased(const std::string& a, const std::string& b) {
  return QString::localeAwareCompare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
}
bool HangulMatch(const std::string& text, const std::string& query) { return Text::Hangul::Matches(text, query); }
bool AnyTag(const Host& h, const std::function<bool(const std::string&)>& test) {
  return std::any_of(h.Tags.begin(), h.Tags.end(), test);
}
}  // namespace

SortMode CurrentSort() {
  std::string s = Base::Prefs::GetString(VaultKeys::Sort, VaultKeys::Grouped);
  if (s == VaultKeys::ByName) return SortMode::ByName;
  if (s == VaultKeys::Recent) return SortMode::Recent;
  // A missing or unknown stored value ends up here.
  return SortMode::Grouped;
}

bool CompactStyle() { return Base::Prefs::GetString(VaultKeys::Style, VaultKeys::Detailed) == VaultKeys::Compact; }

bool SameIgnoringCase(const std::string& a, const std::string& b) { return HostText::EqualsIgnoreCase(a, b); }
// An empty part is found at position 0, so it matches every text; the same holds for
// StartsIgnoringCase.
bool ContainsIgnoringCase(const std::string& text, const std::string& part) {
  return HostText::FoldCase(text).find(HostText::FoldCase(part)) != std::string::npos;
}
bool StartsIgnoringCase(const std::string& text, const std::string& part) {
  // Searching backwards from position 0 can only match at the start, so the rest of the text is
  // not scanned.
  return HostText::FoldCase(text).rfind(HostText::FoldCase(part), 0) == 0;
}

// All filters must pass together. The two flags let a chip row leave out its own filter while
// counting, so its other chips do not drop to zero once one is selected. A group that is set but
// empty selects the hosts without a group, unlike an unset one, which lets all through.
bool VaultFilter::Matches(const Host& h, bool useOs, bool useTags) const {
  if (group && h.Group != *group) return false;
  if (useOs && osOn && h.Os != os) return false;
  // Each selected tag has to be on the host, so selecting more tags narrows the list.
  if (useTags)
    for (const auto& t : tags)
      if (!AnyTag(h, [&](const std::string& ht) { return SameIgnoringCase(ht, t); })) return false;
  std::string q = HostText::Trim(search);
  if (q.empty()) return true;
  // A leading # limits the search to tags. With nothing after it, every host that has at least one
  // tag matches, so the list is already useful while the tag is being typed.
  if (q[0] == '#') {
    if (h.Tags.empty()) return false;
    std::string tq = HostText::Trim(q.substr(1));
    if (tq.empty()) return true;
    return AnyTag(h, [&](const std::string& t) { return HangulMatch(t, tq); });
  }
  const std::string texts[] = {h.Title(), h.Address, h.Endpoint(), h.User, h.Group, HostEditor::OsName(h.Os),
                               Hosts::ProtocolName(h.Protocol)};
  for (const auto& t : texts)
    if (HangulMatch(t, q)) return true;
  return AnyTag(h, [&](const std::string& t) { return HangulMatch(t, q); });
}

std::vector<Host> VaultFilter::Visible(const std::vector<Host>& hosts) const {
  std::vector<Host> out;
  for (const auto& h : hosts)
    if (Matches(h, true, true)) out.push_back(h);
  return out;
}

bool VaultFilter::HasTag(const std::string& tag) const {
  return std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return SameIgnoringCase(t, tag); });
}

void VaultFilter::ToggleTag(const std::string& tag) {
  // The lookup ignores case, so toggling web removes a selected Web instead of adding a second
  // spelling. That keeps the selection unique.
  auto it = std::find_if(tags.begin(), tags.end(), [&](const std::string& t) { return SameIgnoringCase(t, tag); });
  if (it != tags.end()) tags.erase(it);
  else tags.push_back(tag);
}

std::vector<std::string> VaultFilter::Reasons() const {
  std::vector<std::string> out;
  if (group) out.push_back(*group);
  if (osOn) out.push_back(HostEditor::OsName(os));
  for (const auto& t : tags) out.push_back("#" + t);
  std::string q = HostText::Trim(search);
  if (!q.empty()) out.push_back("\u201C" + q + "\u201D");
  return out;
}

std::vector<TagCount> TagRow(const std::vector<Host>& hosts, VaultFilter& filter, bool tagBarOn) {
  // Every tag in use, most used first, ties by name ignoring case, spelled as first seen.
  std::vector<std::pair<std::string, int>> all;
  for (const auto& h : hosts) {
    std::vector<std::string> seen;
    for (const auto& t : h.Tags) {
      // A host tagged both Web and web counts once, since the numbers are hosts and not tags.
      if (std::any_of(seen.begin(), seen.end(), [&](const std::string& s) { return SameIgnoringCase(s, t); })) continue;
      seen.push_back(t);
      auto it = std::find_if(all.begin(), all.end(), [&](const auto& p) { return SameIgnoringCase(p.first, t); });
      if (it == all.end()) all.emplace_back(t, 1);
      else ++it->second;
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return HostText::FoldCase(a.first) < HostText::FoldCase(b.first);
  });
  // Runs before the early return below, so a tag that has vanished from all hosts leaves the
  // filter even when the row is hidden. Otherwise it would go on filtering out every host with no
  // chip to clear it.
  std::erase_if(filter.tags, [&](const std::string& t) {
    return std::none_of(all.begin(), all.end(), [&](const auto& p) { return SameIgnoringCase(p.first, t); });
  });
  std::vector<TagCount> out;
  // A selected tag shows the row even with the switch off, so an active filter stays visible and
  // can be undone.
  if (all.empty() || (!tagBarOn && filter.tags.empty())) return out;
  for (const auto& entry : all) {
    const auto& tag = entry.first;
    int n = 0;
    // Counts under the group, OS and search filters but not the selected tags. With five web hosts
    // of which two are also db, selecting db still leaves web at 5.
    for (const auto& h : hosts)
      if (filter.Matches(h, true, false) && AnyTag(h, [&](const std::string& t) { return SameIgnoringCase(t, tag); })) ++n;
    bool selected = filter.HasTag(tag);
    // A selected chip stays at a count of 0, as it is the way to deselect the tag.
    if (n > 0 || selected) out.push_back({tag, n, selected});
  }
  return out;
}

std::optional<std::vector<OsCount>> OsRow(const std::vector<Host>& hosts, VaultFilter& filter) {
  std::map<HostOs, int> whole, shown;
  for (const auto& h : hosts) ++whole[h.Os];
  // Looks at all hosts, not the filtered ones: a search that hides every Linux host must not
  // switch the Linux filter off, but deleting the last Linux host must.
  if (filter.osOn && !whole.count(filter.os)) filter.osOn = false;
  if (whole.size() < 2) {
    filter.osOn = false;
    return std::nullopt;
  }
  for (const auto& h : hosts)
    if (filter.Matches(h, false, true)) ++shown[h.Os];
  std::vector<OsCount> out;
  // The fixed list sets the chip order, so chips do not move as the counts change.
  for (HostOs os : {HostOs::WINDOWS, HostOs::LINUX, HostOs::MAC, HostOs::OTHER}) {
    bool selected = filter.osOn && filter.os == os;
    if (shown.count(os) || selected) out.push_back({os, shown.count(os) ? shown[os] : 0, selected});
  }
  return out;
}

// Recent gives a single section, even for no hosts, and does not set pinned hosts apart. The other
// modes put pinned hosts first and leave out empty sections. A section without a group key is the
// pinned one; an empty key means hosts without a group, or a flat list.
std::vector<VaultSection> BuildSections(const std::vector<Host>& visible, SortMode mode) {
  auto byTitle = [](const Host& a, const Host& b) { return CultureLess(a.Title(), b.Title()); };
  std::vector<VaultSection> out;
  if (mode == SortMode::Recent) {
    VaultSection s{"", std::string(), visible};
    std::stable_sort(s.hosts.begin(), s.hosts.end(), [&](const Host& a, const Host& b) {
      // Newest first; hosts with the same time, such as those never used, fall back to title
      // order.
      if (a.LastConnected != b.LastConnected) return a.LastConnected > b.LastConnected;
      return byTitle(a, b);
    });
    out.push_back(std::move(s));
    return out;
  }
  VaultSection pinned{Lang::Tr("고정됨"), std::nullopt, {}};
  std::vector<Host> rest;
  for (const auto& h : visible) (h.Favourite ? pinned.hosts : rest).push_back(h);
  std::stable_sort(pinned.hosts.begin(), pinned.hosts.end(), byTitle);
  bool hasPinned = !pinned.hosts.empty();
  if (hasPinned) out.push_back(std::move(pinned));
  if (mode == SortMode::ByName) {
    std::stable_sort(rest.begin(), rest.end(), byTitle);
    if (!rest.empty()) out.push_back({hasPinned ? Lang::Tr("기타") : "", std::string(), std::move(rest)});
    return out;
  }
  std::vector<std::string> groups;
  for (const auto& h : rest)
    if (std::find(groups.begin(), groups.end(), h.Group) == groups.end()) groups.push_back(h.Group);
  std::stable_sort(groups.begin(), groups.end(), [](const std::string& a, const std::string& b) {
    // The placeholder is used for comparing only; the key stays empty.
    return CultureLessCased(a.empty() ? EmptyGroupPlace : a, b.empty() ? EmptyGroupPlace : b);
  });
  bool anyGroup = std::any_of(visible.begin(), visible.end(), [](const Host& h) { return !h.Group.empty(); });
  for (const auto& g : groups) {
    VaultSection s{g, g, {}};
    // Hosts are not sorted here: they keep the vault's order, which is what a drop changes, so a
    // moved host appears where it was put.
    for (const auto& h : rest)
      if (h.Group == g) s.hosts.push_back(h);
    // Hosts without a group need a header only when something else is listed. If no visible host
    // is pinned or grouped, the title stays empty and the list has no headers.
    if (g.empty()) s.title = hasPinned || anyGroup ? Lang::Tr("기타") : "";
    out.push_back(std::move(s));
  }
  return out;
}

// A drop inside a group section takes over the target's group and unpins the host; a drop in the
// pinned section pins it and keeps its own group, so that unpinning later returns it there. Gives
// none outside the grouped sort, for a host dropped on itself, and for an id no longer in the
// list.
std::optional<MoveOrder> DropOnEntry(SortMode mode, const std::optional<std::string>& dragged, const Host& target,
                                     const std::optional<std::string>& groupKey, bool after,
                                     const std::vector<Host>& hosts) {
  if (mode != SortMode::Grouped || !dragged || *dragged == target.Id) return std::nullopt;
  auto moved = std::find_if(hosts.begin(), hosts.end(), [&](const Host& h) { return h.Id == *dragged; });
  if (moved == hosts.end()) return std::nullopt;
  if (groupKey) return MoveOrder{*dragged, target.Id, after, target.Group, false};
  return MoveOrder{*dragged, target.Id, after, moved->Group, true};
}

std::optional<MoveOrder> DropOnHeader(SortMode mode, const std::optional<std::string>& dragged,
                                      const std::optional<std::string>& groupKey, const std::vector<Host>& hosts) {
  if (mode != SortMode::Grouped || !dragged) return std::nullopt;
  auto moved = std::find_if(hosts.begin(), hosts.end(), [&](const Host& h) { return h.Id == *dragged; });
  if (moved == hosts.end()) return std::nullopt;
  // With no anchor the host is placed by its group alone, here the group of the header.
  if (groupKey) return MoveOrder{*dragged, std::nullopt, true, *groupKey, false};
  return MoveOrder{*dragged, std::nullopt, true, moved->Group, true};
}

void Apply(Hosts::Vault& vault, const MoveOrder& order) {
  vault.Move(order.id, order.anchor, order.after, order.group, order.pinned);
}

// The steps run from the strongest match to the weakest and the first hit decides, so scores do
// not add up. Zero leaves the host out. An empty query scores every host 1, which makes
// QuickSearch a list of the most recently used.
int QuickScore(const Host& h, const std::string& q) {
  if (q.empty()) return 1;
  if (q[0] == '#') {
    std::string tq = HostText::Trim(q.substr(1));
    if (tq.empty()) return h.Tags.empty() ? 0 : 1;
    if (AnyTag(h, [&](const std::string& t) { return StartsIgnoringCase(t, tq); })) return 80;
    if (AnyTag(h, [&](const std::string& t) { return ContainsIgnoringCase(t, tq); })) return 50;
    return 0;
  }
  std::string title = h.Title();
  if (StartsIgnoringCase(title, q)) return 100;
  if (ContainsIgnoringCase(title, q)) return 60;
  if (AnyTag(h, [&](const std::string& t) { return StartsIgnoringCase(t, q); })) return 50;
  if (ContainsIgnoringCase(h.Address, q)) return 40;
  if (AnyTag(h, [&](const std::string& t) { return ContainsIgnoringCase(t, q); })) return 30;
  if (ContainsIgnoringCase(h.Group, q) || ContainsIgnoringCase(h.User, q)) return 20;
  // Every query character in the title, in order.
  std::u16string t = QString::fromStdString(title).toLower().toStdU16String();
  // Works on UTF-16 units, so a Korean syllable is compared as one unit and not as three separate
  // bytes. For the query wsv, the title web server matches w, s and v in turn and scores 10; vsw
  // finds only v and scores 0.
  std::u16string qq = QString::fromStdString(q).toLower().toStdU16String();
  size_t n = 0;
  for (char16_t c : t)
    if (n < qq.size() && c == qq[n]) ++n;
  return n == qq.size() ? 10 : 0;
}

std::vector<Host> QuickSearch(const std::vector<Host>& hosts, const std::string& query, size_t limit) {
  std::string q = HostText::Trim(query);
  std::vector<std::pair<int, Host>> scored;
  for (const auto& h : hosts)
    if (int s = QuickScore(h, q); s > 0) scored.emplace_back(s, h);
  // Equal scores go to the host used last, and hosts equal in both keep their order in the input.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second.LastConnected > b.second.LastConnected;
  });
  std::vector<Host> out;
  for (size_t i = 0; i < scored.size() && i < limit; ++i) out.push_back(scored[i].second);
  return out;
}

namespace {
// A null set means it has to be computed again. The set itself is const and shared, so a caller
// still reading it is not disturbed when a vault change drops the cache.
struct ClashCache {
  std::mutex mu;
  std::shared_ptr<const std::set<std::string>> set;
  std::set<const Hosts::Vault*> watched;
  std::vector<boost::signals2::connection> links;
};
ClashCache& Clash() {
  static ClashCache* c = new ClashCache;  // lives for the process, like the vault's subscribers
  return *c;
}
}  // namespace

bool NameClash(Hosts::Vault& vault, const Host& host) {
  auto& c = Clash();
  std::shared_ptr<const std::set<std::string>> set;
  {
    std::lock_guard lock(c.mu);
    // Each vault is subscribed to once, on its first query; without the check every call would add
    // another handler.
    if (!c.watched.count(&vault)) {
      c.watched.insert(&vault);
      c.links.push_back(vault.Changed.connect([] {
        std::lock_guard l(Clash().mu);
        Clash().set.reset();
      }));
      c.set.reset();
    }
    set = c.set;
  }
  if (!set) {
    set = std::make_shared<const std::set<std::string>>(Hosts::HostNames::Duplicates(vault.Hosts()));
    std::lock_guard lock(c.mu);
    c.set = set;
  }
  // Looked up by id, so the answer is about the host as saved in the vault, not about an edited
  // copy with a new title.
  return set->count(host.Id) > 0;
}

std::map<std::string, std::string> ReadGroupIcons(const std::string& text) {
  std::map<std::string, std::string> out;
  // With exceptions off, bad text gives a discarded value that is not an object, so it reads as no
  // icons. Members that are not strings are skipped one by one.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return out;
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
  return out;
}

std::string GroupIconsText(const std::map<std::string, std::string>& icons) { return nlohmann::json(icons).dump(); }

Host Duplicate(const Host& host, const std::vector<Host>& hosts) {
  Host copy = host.Clone();
  copy.Id = Base::NewGuid();
  std::vector<std::string> names;
  for (const auto& h : hosts) names.push_back(h.Title());
  // Built from the title, which is what the list shows, and checked against the titles of the
  // given hosts, so the list should include the original.
  copy.Name = Hosts::HostNames::MakeUnique(host.Title() + Lang::Tr(" 사본"), names);
  copy.Created = Sys::UnixMs();
  copy.Options = Host::Json::object();
  return copy;
}

std::string StatusLine(const Host& host, const std::optional<std::string>& shutdown, std::optional<int64_t> since,
                       bool hasDots, int64_t nowMs) {
  std::string text;
  // A pending shutdown wins over the time connected, and that over the last use. If the clock was
  // set back, the elapsed time is held at 0 and does not go negative. A host with none of the
  // three gives an empty text.
  if (shutdown && !shutdown->empty())
    text = *shutdown;
  else if (since)
    text = HomePane::DurationText(std::max<int64_t>(0, nowMs - *since) * 10000);
  else if (host.LastConnected > 0) {
    // "Just now" stands alone on a card; within the line it takes a sentence of its own.
    const std::string ago = HomePane::AgoText(host.LastConnected, nowMs);
    // Compares translated texts, so this relies on AgoText returning the very same translation.
    text = ago == Lang::Tr("방금 전") ? Lang::Tr("방금 사용") : Lang::TrFormat("마지막 사용 {0}", ago);
  }
  if (!text.empty() && hasDots) text = "\u00B7 " + text;
  return text;
}

std::string StatusText(const Host& host, const std::optional<std::string>& shutdown, std::optional<int64_t> since,
                       bool hasDots, int64_t nowMs) {
  std::string text = StatusLine(host, shutdown, since, hasDots, nowMs);
  // The text for a host never used appears only without dots; with dots an empty line stays empty.
  if (text.empty() && !hasDots) return Lang::Tr("아직 연결한 적 없음");
  return text;
}

namespace {
constexpr const char* NameMember = "name";
constexpr const char* HostsMember = "hosts";
}  // namespace

// Damage is handled at two levels: an entry of the wrong shape, without a name or without a usable
// id is skipped alone, while text that does not parse gives an empty list.
std::vector<Bundle> ParseBundles(const std::string& text) {
  std::vector<Bundle> out;
  try {
    auto j = nlohmann::json::parse(text);
    if (!j.is_array()) return out;
    for (const auto& e : j) {
      if (!e.is_object()) continue;
      Bundle b;
      b.name = Base::JsonFields::Text(e, NameMember, b.name);
      if (auto hs = e.find(HostsMember); hs != e.end() && hs->is_array())
        for (const auto& id : *hs)
          if (id.is_string() && !id.get<std::string>().empty()) b.hostIds.push_back(id.get<std::string>());
      if (!b.name.empty() && !b.hostIds.empty()) out.push_back(std::move(b));
    }
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

std::string BundlesText(const std::vector<Bundle>& bundles) {
  auto arr = nlohmann::json::array();
  // Each inner pair starts with a string, so the braces become an object, such as
  // {"hosts":["a","b"],"name":"Lab"}.
  for (const auto& b : bundles) arr.push_back({{NameMember, b.name}, {HostsMember, b.hostIds}});
  return arr.dump();
}

std::optional<std::vector<Bundle>> WithBundle(std::vector<Bundle> bundles, const std::string& name,
                                              const std::vector<std::string>& ids) {
  std::string trimmed = HostText::Trim(name);
  if (trimmed.empty() || ids.empty()) return std::nullopt;
  // Names are compared with case, so Lab and lab can exist side by side.
  std::erase_if(bundles, [&](const Bundle& b) { return b.name == trimmed; });
  bundles.insert(bundles.begin(), Bundle{trimmed, ids});
  return bundles;
}

std::string ExecArgument(const std::string& arg) {
  // Inside double quotes ", `, $ and \ take a backslash; % is doubled for the field codes.
  // The whole value then goes through the string escapes of the format (\ becomes \\).
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  // The second pass doubles the backslashes of the first: a$b becomes "a\$b" and then "a\\$b", and
  // a single backslash ends up as four.
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

namespace {
// A text on one line of a desktop entry: line breaks and control characters become spaces.
std::string OneLine(const std::string& text) {
  std::string out;
  // The cast matters: where char is signed, the bytes of Korean text are negative and would all
  // count as control characters.
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
  return out;
}
}  // namespace

DesktopEntry BundleEntry(const Bundle& bundle, const std::string& program, const std::string& description,
                         const std::filesystem::path& folder) {
  std::string file = "pylonar-";
  for (char c : bundle.name) {
    // Replaces characters that file systems reserve, so Web/DB gives pylonar-Web_DB.desktop and no
    // subfolder.
    bool bad = c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
               c == '|' || static_cast<unsigned char>(c) < 0x20;
    file += bad ? '_' : c;
  }
  file += ".desktop";
  // A line break left in the name would end the Name line and start a new key.
  std::string name = OneLine(bundle.name);
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + name + "\n";
  text += "Comment=" + OneLine(description) + "\n";
  text += "Exec=" + ExecArgument(program) + " --bundle " + ExecArgument(name) + "\n";
  text += "Terminal=false\n";
  return {folder / file, text};
}

// The paused flag counts only while running and the network flag only after a failure; other
// states ignore both.
std::pair<std::string, StateTone> SyncStateLook(AccountState state, bool paused, bool networkFailure) {
  switch (state) {
    case AccountState::Running:
      return paused ? std::pair{Lang::Tr("동기화 안 함"), StateTone::Muted} : std::pair{Lang::Tr("동기화됨"), StateTone::Success};
    case AccountState::SigningIn: return {Lang::Tr("로그인하는 중"), StateTone::Warning};
    case AccountState::Failed:
      return networkFailure ? std::pair{Lang::Tr("서비스에 연결할 수 없음"), StateTone::Warning}
                            : std::pair{Lang::Tr("동기화 실패"), StateTone::Danger};
    // Same text as when paused, but in the warning tone, because here sync is held up and not
    // switched off.
    case AccountState::NoKey:
    case AccountState::TooManyDevices: return {Lang::Tr("동기화 안 함"), StateTone::Warning};
    case AccountState::WaitingApproval: return {Lang::Tr("승인 기다리는 중"), StateTone::Warning};
    case AccountState::KeyPending: return {Lang::Tr("키 기다리는 중"), StateTone::Warning};
    default: return {Lang::Tr("동기화 안 함"), StateTone::Muted};
  }
}

}  // namespace Pylonar::UI
