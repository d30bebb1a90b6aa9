#include "main/ssh/sftp/folders/folder_lists.h"

#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "platform/paths.h"

namespace Pylonar::Sftp {

using Json = nlohmann::ordered_json;

namespace {

// The names of the default places, stored as they are and translated when shown.
constexpr const char* HomeName = "홈";
constexpr const char* DesktopName = "바탕 화면";
constexpr const char* DownloadsName = "다운로드";
constexpr const char* DocumentsName = "문서";

// The stored object of a setting; an unreadable text or another shape gives an empty one.
Json StoredObject(const char* key) {
  try {
    Json j = Json::parse(Base::Prefs::GetString(key, FolderLists::EmptyStore));
    if (j.is_object()) return j;
  } catch (const std::exception&) {
  }
  return Json::object();
}

// The host's member of a setting, when it is of the wanted shape.
std::optional<Json> HostMember(const char* key, const Hosts::Host& host, bool array) {
  Json all = StoredObject(key);
  auto it = all.find(host.Id);
  if (it == all.end() || (array ? !it->is_array() : !it->is_object())) return std::nullopt;
  return *it;
}

namespace JsonFields = ::Pylonar::Base::JsonFields;

void Store(const char* key, const Hosts::Host& host, Json member) {
  Json all = StoredObject(key);
  all[host.Id] = std::move(member);
  Base::Prefs::SetString(key, all.dump());
}

std::string TrimSlashes(std::string path, size_t keep) {
  while (path.size() > keep && path.back() == '/') path.pop_back();
  return path;
}

std::optional<Hosts::Host> InVault(const Hosts::Host& host) {
  auto* vault = Base::Platform::Vault();
  if (vault == nullptr || host.Id.empty()) return std::nullopt;
  return vault->Find(host.Id);
}

const char* SideMember(FolderLists::Side side) {
  return side == FolderLists::Side::Local ? FolderLists::LocalMember : FolderLists::RemoteMember;
}

}  // namespace

// ---- Local places ----

std::vector<FolderLists::Place> FolderLists::DefaultPlaces() {
  const std::string home = Sys::HomeDir().string();
  return {{HomeName, home},
          {DesktopName, Sys::UserFolder("DESKTOP", "Desktop").string()},
          {DownloadsName, Sys::UserFolder("DOWNLOAD", "Downloads").string()},
          {DocumentsName, Sys::UserFolder("DOCUMENTS", "Documents").string()}};
}

std::vector<FolderLists::Place> FolderLists::LoadPlaces(const Hosts::Host& host) {
  auto member = HostMember(PlacesKey, host, true);
  if (!member) return DefaultPlaces();
  std::vector<Place> out;
  for (const auto& e : *member) {
    if (!e.is_object()) continue;
    Place p{JsonFields::Text(e, NameMember), JsonFields::Text(e, PathMember)};
    if (!p.Path.empty()) out.push_back(std::move(p));
  }
  return out;
}

void FolderLists::SavePlaces(const Hosts::Host& host, const std::vector<Place>& list) {
  Json arr = Json::array();
  for (const auto& p : list) arr.push_back({{NameMember, p.Name}, {PathMember, p.Path}});
  Store(PlacesKey, host, std::move(arr));
}

std::string FolderLists::PlaceName(const std::string& name) {
  if (name == HomeName) return Base::Lang::Tr(HomeName);
  if (name == DesktopName) return Base::Lang::Tr(DesktopName);
  if (name == DownloadsName) return Base::Lang::Tr(DownloadsName);
  if (name == DocumentsName) return Base::Lang::Tr(DocumentsName);
  return name;
}

std::optional<size_t> FolderLists::PlaceAt(const std::vector<Place>& list, const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  for (size_t i = 0; i < list.size(); ++i)
    if (SamePlace(list[i].Path, folder)) return i;
  return std::nullopt;
}

std::vector<FolderLists::Place> FolderLists::TogglePlace(std::vector<Place> list, const std::string& folder) {
  if (auto at = PlaceAt(list, folder)) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*at));
    return list;
  }
  std::string name = LastPart(folder);
  list.push_back({name.empty() ? folder : name, folder});
  return list;
}

// ---- Folder slots ----

FolderLists::Slots FolderLists::LoadSlots(const Hosts::Host& host, Side side) {
  Slots out{};
  if (side == Side::Remote) {
    if (auto saved = InVault(host)) {
      auto it = saved->Options.find(RemoteSlotsOption);
      if (it != saved->Options.end() && it->is_array()) {
        for (size_t i = 0; i < out.size() && i < it->size(); ++i)
          if ((*it)[i].is_string()) out[i] = (*it)[i].get<std::string>();
        return out;
      }
    }
  }
  if (auto member = HostMember(SlotsKey, host, false)) {
    auto it = member->find(SideMember(side));
    if (it != member->end() && it->is_array())
      for (size_t i = 0; i < out.size() && i < it->size(); ++i)
        if ((*it)[i].is_string()) out[i] = (*it)[i].get<std::string>();
  }
  return out;
}

void FolderLists::SaveSlots(const Hosts::Host& host, Side side, const Slots& held) {
  Json arr = Json::array();
  bool any = false;
  for (const auto& s : held) {
    arr.push_back(s);
    any = any || !s.empty();
  }
  if (side == Side::Remote) {
    if (auto saved = InVault(host)) {
      Hosts::Host copy = saved->Clone();
      if (any)
        copy.Options[RemoteSlotsOption] = std::move(arr);
      else
        copy.Options.erase(RemoteSlotsOption);
      Base::Platform::Vault()->Put(copy);
      return;
    }
  }
  Json member = HostMember(SlotsKey, host, false).value_or(Json::object());
  member[SideMember(side)] = std::move(arr);
  Store(SlotsKey, host, std::move(member));
}

std::optional<size_t> FolderLists::CurrentSlot(const Slots& held, Side side, const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  for (size_t i = 0; i < held.size(); ++i)
    if (!held[i].empty() && SameFolder(side, held[i], folder)) return i;
  return std::nullopt;
}

// ---- Folder pairs ----

std::vector<FolderLists::Pair> FolderLists::LoadPairs(const Hosts::Host& host) {
  std::vector<Pair> out;
  auto member = HostMember(PairsKey, host, true);
  if (!member) return out;
  for (const auto& e : *member) {
    if (!e.is_object()) continue;
    Pair p{JsonFields::Text(e, NameMember), JsonFields::Text(e, LocalMember), JsonFields::Text(e, RemoteMember)};
    if (!p.Local.empty() && !p.Remote.empty()) out.push_back(std::move(p));
  }
  return out;
}

void FolderLists::SavePairs(const Hosts::Host& host, const std::vector<Pair>& list) {
  Json arr = Json::array();
  for (const auto& p : list) arr.push_back({{NameMember, p.Name}, {LocalMember, p.Local}, {RemoteMember, p.Remote}});
  Store(PairsKey, host, std::move(arr));
}

std::vector<FolderLists::Pair> FolderLists::WithPair(std::vector<Pair> list, const Pair& pair) {
  std::erase_if(list, [&](const Pair& p) { return SamePlace(p.Local, pair.Local) && p.Remote == pair.Remote; });
  list.push_back(pair);
  return list;
}

bool FolderLists::Linked() { return Base::Prefs::GetBool(LinkedKey, false); }
void FolderLists::SetLinked(bool on) { Base::Prefs::SetBool(LinkedKey, on); }

// ---- Paths ----

bool FolderLists::SamePlace(const std::string& a, const std::string& b) {
  auto one = [](std::string p) {
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  };
  return one(a) == one(b);
}

bool FolderLists::SameRemotePath(const std::string& a, const std::string& b) {
  return TrimSlashes(a, 1) == TrimSlashes(b, 1);
}

bool FolderLists::SameFolder(Side side, const std::string& a, const std::string& b) {
  return side == Side::Local ? SamePlace(a, b) : SameRemotePath(a, b);
}

std::string FolderLists::SlotLabel(const std::string& path) {
  std::string p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  if (p.empty()) return RootLabel;
  if (p == HomeLabel || (p.size() > 1 && p[1] == ':')) return p;
  const size_t cut = p.find_last_of("/\\");
  std::string last = cut == std::string::npos ? p : p.substr(cut + 1);
  // Four characters, not four bytes.
  size_t end = 0;
  for (int n = 0; n < 4 && end < last.size(); ++n) {
    ++end;
    while (end < last.size() && (static_cast<unsigned char>(last[end]) & 0xC0) == 0x80) ++end;
  }
  return last.substr(0, end);
}

std::optional<std::string> FolderLists::RelativeUnder(const std::string& root, const std::string& path,
                                                      char separator) {
  auto trim = [separator](std::string p) {
    while (!p.empty() && p.back() == separator) p.pop_back();
    return p;
  };
  const std::string r = trim(root), p = trim(path);
  if (r == p) return std::string();
  const std::string prefix = r + separator;
  if (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0) return p.substr(prefix.size());
  return std::nullopt;
}

std::string FolderLists::LastPart(const std::string& path) {
  std::string p = TrimSlashes(path, 0);
  const size_t cut = p.find_last_of('/');
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

}  // namespace Pylonar::Sftp
