// The rules of the saved-computers panel that need no widget: the filters and sections of the
// list, drops that reorder the vault, the quick-open ranking, the name-clash set, multi-connect
// bundles and their desktop entries, and the status texts of entries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "main/hosts/host.h"

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::UI {

// Settings of the panel.
struct VaultKeys {
  static constexpr const char* Sort = "vaultSort";
  static constexpr const char* Style = "vaultStyle";
  static constexpr const char* TagBar = "vaultTagBar";
  static constexpr const char* GroupIcons = "vaultGroupIcons";
  static constexpr const char* Bundles = "multiConnectBundles";
  static constexpr const char* Grouped = "grouped";
  static constexpr const char* ByName = "name";
  static constexpr const char* Recent = "recent";
  static constexpr const char* Detailed = "detailed";
  static constexpr const char* Compact = "compact";
};

enum class SortMode { Grouped, ByName, Recent };
SortMode CurrentSort();
bool CompactStyle();

// Ordinal comparison ignoring ASCII and Unicode case (case-folded texts).
bool SameIgnoringCase(const std::string& a, const std::string& b);
bool ContainsIgnoringCase(const std::string& text, const std::string& part);
bool StartsIgnoringCase(const std::string& text, const std::string& part);

// The filters of the panel. The search text is the box's text with any composition.
struct VaultFilter {
  std::optional<std::string> group;
  bool osOn = false;
  Hosts::HostOs os = Hosts::HostOs::WINDOWS;
  std::vector<std::string> tags;  // the selected tags, unique ignoring case
  std::string search;

  bool Matches(const Hosts::Host& host, bool useOs, bool useTags) const;
  std::vector<Hosts::Host> Visible(const std::vector<Hosts::Host>& hosts) const;
  bool HasTag(const std::string& tag) const;
  void ToggleTag(const std::string& tag);
  // The reasons a filtered list came out empty, in the order group, OS, tags, search.
  std::vector<std::string> Reasons() const;
};

// One chip of the tag row and of the OS row.
struct TagCount {
  std::string tag;
  int count = 0;
  bool selected = false;
};
struct OsCount {
  Hosts::HostOs os;
  int count = 0;
  bool selected = false;
};
// The tag chips after the filter's selection was pruned to tags still in use; empty when the
// row is hidden (`tagBarOn` is the tag-row switch).
std::vector<TagCount> TagRow(const std::vector<Hosts::Host>& hosts, VaultFilter& filter, bool tagBarOn);
// The OS chips, or none when fewer than two systems occur (the OS filter is then switched off,
// as it is when its system no longer occurs).
std::optional<std::vector<OsCount>> OsRow(const std::vector<Hosts::Host>& hosts, VaultFilter& filter);

// A section of the list: its title (empty: no header), its group key (none for the pinned
// section) and its hosts in drawing order.
struct VaultSection {
  std::string title;
  std::optional<std::string> groupKey;
  std::vector<Hosts::Host> hosts;
};
std::vector<VaultSection> BuildSections(const std::vector<Hosts::Host>& visible, SortMode mode);

// What a drop asks of Vault::Move.
struct MoveOrder {
  std::string id;
  std::optional<std::string> anchor;
  bool after = false;
  std::string group;
  std::optional<bool> pinned;
};
// A host dropped on an entry (`groupKey` none: the pinned section); none when nothing moves.
std::optional<MoveOrder> DropOnEntry(SortMode mode, const std::optional<std::string>& dragged, const Hosts::Host& target,
                                     const std::optional<std::string>& groupKey, bool after,
                                     const std::vector<Hosts::Host>& hosts);
// A host dropped on a section header.
std::optional<MoveOrder> DropOnHeader(SortMode mode, const std::optional<std::string>& dragged,
                                      const std::optional<std::string>& groupKey, const std::vector<Hosts::Host>& hosts);
void Apply(Hosts::Vault& vault, const MoveOrder& order);

// Quick open: the score of a host for a trimmed query, and the best `limit` hosts.
int QuickScore(const Hosts::Host& host, const std::string& query);
std::vector<Hosts::Host> QuickSearch(const std::vector<Hosts::Host>& hosts, const std::string& query, size_t limit);

// Whether the host's title clashes with another saved host's (cached until the vault changes).
bool NameClash(Hosts::Vault& vault, const Hosts::Host& host);

// The stored glyph of each group.
std::map<std::string, std::string> ReadGroupIcons(const std::string& text);
std::string GroupIconsText(const std::map<std::string, std::string>& icons);

// A copy of the host under a new id and a free name, made now.
Hosts::Host Duplicate(const Hosts::Host& host, const std::vector<Hosts::Host>& hosts);

// The status text of an entry: the line of a pending shutdown (VaultOwner::ShutdownLine), the
// time connected, else the last use.
std::string StatusLine(const Hosts::Host& host, const std::optional<std::string>& shutdown,
                       std::optional<int64_t> connectedSinceMs, bool hasDots, int64_t nowMs);
std::string StatusText(const Hosts::Host& host, const std::optional<std::string>& shutdown,
                       std::optional<int64_t> connectedSinceMs, bool hasDots, int64_t nowMs);

// A named, ordered list of host ids.
struct Bundle {
  std::string name;
  std::vector<std::string> hostIds;
  bool operator==(const Bundle&) const = default;
};
std::vector<Bundle> ParseBundles(const std::string& text);
std::string BundlesText(const std::vector<Bundle>& bundles);
// The list with a bundle saved first under the trimmed name (replacing one of the same name);
// none for a blank name.
std::optional<std::vector<Bundle>> WithBundle(std::vector<Bundle> bundles, const std::string& name,
                                              const std::vector<std::string>& ids);

// The desktop entry that opens a bundle: its file in `folder` and its text.
struct DesktopEntry {
  std::filesystem::path path;
  std::string text;
};
DesktopEntry BundleEntry(const Bundle& bundle, const std::string& program, const std::string& description,
                         const std::filesystem::path& folder);
// One argument of an Exec line, quoted and escaped as desktop entries need.
std::string ExecArgument(const std::string& arg);

// The texts and tones of the account bar's sync states.
enum class AccountState { None, Unavailable, SignedOut, SigningIn, NoKey, TooManyDevices, Running, WaitingApproval, Failed, KeyPending };
enum class StateTone { Success, Muted, Warning, Danger };
std::pair<std::string, StateTone> SyncStateLook(AccountState state, bool paused, bool networkFailure);

}  // namespace Pylonar::UI
