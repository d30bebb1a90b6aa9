/*
 * Builds the text of a desktop entry whose actions start the program with arguments, and writes it
 * to the user's applications folder. ItemsFor turns the saved hosts into items, Apply decides
 * between writing and removing, and EntryText groups the items and numbers the actions. A packaged
 * entry found in the system's data folders takes precedence: then the user's own file is removed.
 */
#include "main/ui/desktop/jump_list.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "main/base/lang.h"
#include "main/base/storage.h"
#include "main/hosts/host.h"
#include "main/instance/program_args.h"
#include "platform/autostart.h"
#include "platform/paths.h"

namespace Pylonar::UI {

namespace {
// A key-file value on one line: control characters become spaces, backslashes are escaped.
std::string Value(const std::string& s) {
  std::string out;
  for (char c : s) {
    // A line break in a host's title would otherwise end the value and start a new key line. `a\b`
    // becomes `a\\b`.
    if (c == '\\') out += "\\\\";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) out += ' ';
    else out += c;
  }
  return out;
}

bool GuidShaped(const std::string& id) {
  // 36 characters: hex digits in groups of 8-4-4-4-12, with dashes at 8, 13, 18 and 23. Only the
  // shape is checked, not the version digit.
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
  }
  return true;
}
}  // namespace

std::optional<std::filesystem::path> JumpList::SystemEntry() {
  const char* set = std::getenv("XDG_DATA_DIRS");
  std::string dirs = set && *set ? set : "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    // Empty and relative parts are skipped, so they never lead to the current folder: "/a::b"
    // looks only in /a.
    if (dir.empty() || dir.front() != '/') continue;
    std::filesystem::path entry = std::filesystem::path(dir) / "applications" / SystemEntryName;
    std::error_code ec;
    // The `ec` overload does not throw; a folder that cannot be read counts as having no entry.
    if (std::filesystem::is_regular_file(entry, ec)) return entry;
  }
  return std::nullopt;
}

std::filesystem::path JumpList::EntryPath() { return Sys::DataHome() / "applications" / "pylonar.desktop"; }

std::string JumpList::EntryText(const std::vector<Item>& items, const std::filesystem::path& program) {
  auto exec = [&](const std::vector<std::string>& args) {
    std::string e = Sys::QuoteExecArg(program.string());
    for (const auto& a : args) e += " " + Sys::QuoteExecArg(a);
    return e;
  };
  // Categories in order of their first item, then the tasks.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const Item*>> groups;
  std::vector<const Item*> tasks;
  for (const auto& i : items) {
    if (!i.Category) {
      tasks.push_back(&i);
      continue;
    }
    // Tested before the next line creates the group, so each category enters `order` once.
    if (!groups.count(*i.Category)) order.push_back(*i.Category);
    groups[*i.Category].push_back(&i);
  }
  std::vector<const Item*> all;
  for (const auto& c : order)
    for (const Item* i : groups[c]) all.push_back(i);
  for (const Item* i : tasks) all.push_back(i);

  std::string actions, body;
  for (size_t n = 0; n < all.size(); ++n) {
    const Item& i = *all[n];
    // The ids in `Actions` and in the group headers must match; two items give "item1;item2;".
    std::string id = "item" + std::to_string(n + 1);
    actions += id + ";";
    std::string name = i.Category ? *i.Category + ": " + i.Title : i.Title;
    body += "\n[Desktop Action " + id + "]\nName=" + Value(name) + "\nExec=" + exec(i.Arguments) + "\n";
  }
  // TryExec: once the program is gone, desktops leave the entry out of their menus.
  return "[Desktop Entry]\nType=Application\nName=Pylonar\nIcon=pylonar\nExec=" + exec({}) + " %U\nTryExec=" +
         Value(program.string()) + "\nTerminal=false\n" +
         "Categories=Network;RemoteAccess;\nActions=" + actions + "\n" + body;
}

void JumpList::Apply(const std::vector<Item>& items, const std::filesystem::path& program) {
  if (SystemEntry()) {
    std::error_code ec;
    // A file that is already gone is no error, and another failure is ignored.
    std::filesystem::remove(EntryPath(), ec);
    return;
  }
  Base::Storage::WriteFileAtomic(EntryPath(), EntryText(items, program));
}

std::vector<JumpList::Item> JumpList::ItemsFor(const std::vector<Hosts::Host>& hosts) {
  std::vector<const Hosts::Host*> fav, recent;
  for (const auto& h : hosts) {
    if (!GuidShaped(h.Id)) continue;
    // A favourite never appears among the recent hosts too, and a host that was never connected is
    // listed only if it is a favourite.
    if (h.Favourite) fav.push_back(&h);
    else if (h.LastConnected > 0) recent.push_back(&h);
  }
  std::stable_sort(fav.begin(), fav.end(), [](auto* a, auto* b) { return a->Title() < b->Title(); });
  std::stable_sort(recent.begin(), recent.end(), [](auto* a, auto* b) { return a->LastConnected > b->LastConnected; });
  // Cut after sorting, so that the first titles and the newest connections stay.
  if (fav.size() > MaxFavourites) fav.resize(MaxFavourites);
  if (recent.size() > MaxRecent) recent.resize(MaxRecent);
  std::vector<Item> out;
  const std::string favourites = Base::Lang::Tr("즐겨찾기");
  const std::string recents = Base::Lang::Tr("최근");
  for (auto* h : fav) out.push_back({h->Title(), {Switches::Host, h->Id}, h->Endpoint(), favourites});
  for (auto* h : recent) out.push_back({h->Title(), {Switches::Host, h->Id}, h->Endpoint(), recents});
  out.push_back({Base::Lang::Tr("빠른 연결"), {Switches::QuickOpen}, Base::Lang::Tr("컴퓨터를 찾아 바로 연결합니다"), std::nullopt});
  out.push_back({Base::Lang::Tr("새 컴퓨터 추가"), {Switches::AddHost}, "Add a computer", std::nullopt});
  return out;
}

}  // namespace Pylonar::UI
