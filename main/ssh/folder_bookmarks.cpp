/*
 * Finds, stores and edits the list of folder places shown for a host. The edit functions return a
 * changed copy, so a caller passes the list from For through Add, Rename or Remove and hands the
 * result to Store or StoreIn. Store changes just the Host object it is given and StoreIn returns
 * new text; writing either to disk is left to the caller.
 */
#include "main/ssh/folder_bookmarks.h"

#include "platform/json_fields.h"
#include "platform/text.h"

namespace Pylonar::Ssh {
namespace {

using Json = Hosts::Host::Json;

std::vector<FolderBookmarks::Place> FromArray(const Json& array) {
  std::vector<FolderBookmarks::Place> out;
  if (!array.is_array()) return out;
  for (const auto& item : array) {
    // One bad entry does not cost the rest: a non-object such as 7, or an object without a path,
    // is skipped.
    if (!item.is_object()) continue;
    auto text = [&](const char* key) { return Base::JsonFields::Text(item, key); };
    std::string path = text("path");
    if (path.empty()) continue;
    out.push_back({text("name"), path});
  }
  return out;
}

Json ToArray(const std::vector<FolderBookmarks::Place>& list) {
  Json array = Json::array();
  for (const auto& p : list) array.push_back({{"name", p.Name}, {"path", p.Path}});
  return array;
}

// The size test keeps the last character, so "//" becomes "/" and stays the root, while
// "/srv/www/" becomes "/srv/www".
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

const std::vector<std::string>& FolderBookmarks::DefaultNames() {
  static const std::vector<std::string> names = {"홈", "루트", "임시 폴더", "로그", "설정 폴더"};
  return names;
}

std::vector<FolderBookmarks::Place> FolderBookmarks::Defaults(bool windows) {
  const auto& n = DefaultNames();
  if (windows) return {{n[0], "~"}};
  // Names are picked by position, so a change to the order in DefaultNames must be made here too.
  return {{n[0], "~"}, {n[1], "/"}, {n[2], "/tmp"}, {n[3], "/var/log"}, {n[4], "/etc"}};
}

std::vector<FolderBookmarks::Place> FolderBookmarks::For(const Hosts::Host& host, const std::string& settingsText) {
  if (host.Options.is_object()) {
    auto own = host.Options.find(OptionKey);
    // An empty array counts as a list and is returned empty; a member of another type falls
    // through to the settings text.
    if (own != host.Options.end() && own->is_array()) return FromArray(*own);
  }
  // The last argument turns parse exceptions off: empty or malformed text gives a discarded value,
  // which fails is_object and leads to the defaults.
  Json settings = Json::parse(settingsText, nullptr, false);
  if (settings.is_object() && !host.Id.empty()) {
    auto entry = settings.find(host.Id);
    if (entry != settings.end() && entry->is_array()) return FromArray(*entry);
  }
  return Defaults(host.Os == Hosts::HostOs::WINDOWS);
}

void FolderBookmarks::Store(Hosts::Host& host, const std::vector<Place>& list) {
  if (!host.Options.is_object()) host.Options = Json::object();
  // Dropping the key lets For fall through to the next source; a stored [] would hold the host at
  // no places.
  if (list.empty()) host.Options.erase(OptionKey);
  else host.Options[OptionKey] = ToArray(list);
}

std::string FolderBookmarks::StoreIn(const std::string& settingsText, const std::string& hostId,
                                     const std::vector<Place>& list) {
  Json settings = Json::parse(settingsText, nullptr, false);
  if (!settings.is_object()) settings = Json::object();
  // Unlike Store, an empty list is written as [], so For finds it and returns no places instead of
  // the defaults.
  settings[hostId] = ToArray(list);
  return settings.dump();
}

std::vector<FolderBookmarks::Place> FolderBookmarks::Add(const std::vector<Place>& list, const std::string& path,
                                                         const std::string* name) {
  std::string p = WithoutTrailingSlashes(std::string(Sys::TrimAscii(path)));
  std::string n = name ? std::string(Sys::TrimAscii(*name)) : std::string();
  if (n.empty()) n = DefaultName(p);
  std::vector<Place> out = list;
  for (auto& place : out) {
    // The comparison is exact, which is why the path was trimmed first: "/var/log/" meets the
    // stored "/var/log" and renames it where it stands instead of adding a second entry.
    if (place.Path == p) {
      place.Name = n;
      return out;
    }
  }
  out.push_back({n, p});
  return out;
}

std::vector<FolderBookmarks::Place> FolderBookmarks::Rename(const std::vector<Place>& list, size_t index,
                                                            const std::string& name) {
  std::vector<Place> out = list;
  std::string n(Sys::TrimAscii(name));
  if (index < out.size() && !n.empty()) out[index].Name = n;
  return out;
}

std::vector<FolderBookmarks::Place> FolderBookmarks::Remove(const std::vector<Place>& list, size_t index) {
  std::vector<Place> out = list;
  // Erasing at or past the end is undefined, so an index outside the list returns the copy as it
  // is.
  if (index < out.size()) out.erase(out.begin() + static_cast<long>(index));
  return out;
}

std::string FolderBookmarks::DefaultName(const std::string& path) {
  std::string p = path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  // All slashes are stripped here, so "/" and "///" both end up empty and take the root name,
  // while "/a/b//" gives "b".
  if (p.empty()) return RootName;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace Pylonar::Ssh
