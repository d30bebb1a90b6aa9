#include "main/ssh/sftp/folders/folder_compare.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "main/base/lang.h"
#include "main/ssh/sftp/transfer_steps.h"

namespace Pylonar::Sftp {

namespace fs = std::filesystem;

std::string FolderCompare::StateText(Kind kind) {
  switch (kind) {
    case Kind::LocalNewer: return Base::Lang::Tr("이 PC가 더 새로움");
    case Kind::RemoteNewer: return Base::Lang::Tr("서버가 더 새로움");
    case Kind::LocalOnly: return Base::Lang::Tr("이 PC에만 있음");
    case Kind::RemoteOnly: return Base::Lang::Tr("서버에만 있음");
  }
  return {};
}

bool FolderCompare::Counted(const std::string& name) {
  return !name.empty() && name[0] != '.' && TransferSteps::UsableLocalName(name);
}

std::optional<FolderCompare::LocalFile> FolderCompare::ReadLocal(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return LocalFile{path.string(), static_cast<int64_t>(st.st_size), ms};
}

int64_t FolderCompare::RemoteTimeMs(const Entry& entry) {
  return static_cast<int64_t>(entry.Attrs.MTime.value_or(0)) * 1000;
}

int64_t FolderCompare::RemoteSize(const Entry& entry) { return static_cast<int64_t>(entry.Attrs.Size.value_or(0)); }

bool FolderCompare::ScanLocal(const fs::path& folder, const std::string& prefix, LocalMap& map, bool recursive) {
  // The whole listing first; an unreadable folder throws and ends the comparison.
  std::vector<fs::directory_entry> list;
  for (const auto& e : fs::directory_iterator(folder)) list.push_back(e);
  for (const auto& e : list) {
    const std::string name = e.path().filename().string();
    if (!Counted(name)) continue;
    std::error_code ec;
    const bool link = e.is_symlink(ec);
    if (e.is_directory(ec)) {
      if (!recursive || link) continue;
      if (ScanLocal(e.path(), prefix + name + "/", map, true)) return true;
      continue;
    }
    auto file = ReadLocal(e.path());
    if (!file) continue;  // sockets, pipes, devices, dangling links
    if (map.size() >= FileLimit) return true;
    map[prefix + name] = std::move(*file);
  }
  return false;
}

bool FolderCompare::ScanRemote(SftpClient& client, const std::string& path, const std::string& prefix, RemoteMap& map,
                               bool recursive) {
  std::vector<Entry> list = client.ListDirectory(path);
  for (auto& e : list) {
    if (e.Name == "." || e.Name == ".." || e.Attrs.IsSymlink() || !Counted(e.Name)) continue;
    if (e.Attrs.IsRegular()) {
      if (map.size() >= FileLimit) return true;
      std::string key = prefix + e.Name;
      map[std::move(key)] = std::move(e);
    } else if (e.Attrs.IsDirectory() && recursive) {
      if (ScanRemote(client, e.FullName, prefix + e.Name + "/", map, true)) return true;
    }
  }
  return false;
}

std::vector<FolderCompare::CompareRow> FolderCompare::Rows(const LocalMap& local, const RemoteMap& remote) {
  std::vector<std::string> keys;
  keys.reserve(local.size() + remote.size());
  for (const auto& [k, v] : local) keys.push_back(k);
  for (const auto& [k, v] : remote)
    if (!local.count(k)) keys.push_back(k);
  auto depth = [](const std::string& k) { return std::count(k.begin(), k.end(), '/'); };
  std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
    const auto da = depth(a), db = depth(b);
    return da != db ? da < db : a < b;
  });
  std::vector<CompareRow> rows;
  for (const auto& k : keys) {
    auto l = local.find(k);
    auto r = remote.find(k);
    CompareRow row;
    row.Path = k;
    if (l != local.end() && r != remote.end()) {
      const double diff = static_cast<double>(l->second.ModifiedMs - RemoteTimeMs(r->second)) / 1000.0;
      if (l->second.Length == RemoteSize(r->second) && std::fabs(diff) <= SameWithinSeconds) continue;
      row.Local = l->second;
      row.Remote = r->second;
      row.Upload = diff >= 0;
      row.Class = row.Upload ? Kind::LocalNewer : Kind::RemoteNewer;
    } else if (l != local.end()) {
      row.Local = l->second;
      row.Upload = true;
      row.Class = Kind::LocalOnly;
    } else {
      row.Remote = r->second;
      row.Upload = false;
      row.Class = Kind::RemoteOnly;
    }
    row.State = StateText(row.Class);
    rows.push_back(std::move(row));
  }
  return rows;
}

FolderCompare::Outcome FolderCompare::Run(const std::string& localFolder, SftpClient& client,
                                          const std::string& remoteFolder, bool recursive) {
  LocalMap local;
  RemoteMap remote;
  const bool localFull = ScanLocal(localFolder, "", local, recursive);
  const bool remoteFull = ScanRemote(client, remoteFolder, "", remote, recursive);
  if (localFull || remoteFull) return {true, {}};
  return {false, Rows(local, remote)};
}

}  // namespace Pylonar::Sftp
