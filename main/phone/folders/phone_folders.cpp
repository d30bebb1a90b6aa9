/*
 * Merges a stored list of folders with the mounts the kernel reports into the canonical paths that
 * phones are offered. The setting's text is split into lines, the mount table is parsed into
 * drives, and the two are joined into one list without repeats. The steps that decide take their
 * input as arguments, while thin overloads feed them the preferences and /proc/self/mountinfo.
 * Settings and mounts are read anew on each call, so the result follows changes without any
 * notification. Folders are brought to one canonical form first, which is what lets plain string
 * comparison decide what is served.
 */
#include "main/phone/folders/phone_folders.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace Pylonar::Link {

namespace fs = std::filesystem;

namespace {

std::string Trimmed(const std::string& s) { return std::string(Sys::TrimAscii(s)); }

// A mount table field with the kernel's octal escapes (\040 for a space) undone.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    auto octal = [&](size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '7'; };
    // All three digits are checked before the conversion, so stoi cannot throw: "\040" becomes 32,
    // a space, while a backslash without three octal digits after it is copied as it stands.
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Names are matched exactly as the kernel writes them; a type missing from this list, such as
// tmpfs, makes no drive unless it is mounted at "/".
bool DiskFileSystem(const std::string& type) {
  static const std::set<std::string> types = {"ext2", "ext3",  "ext4", "xfs",     "btrfs",   "vfat", "exfat", "ntfs",
                                              "ntfs3", "fuseblk", "f2fs", "iso9660", "udf", "hfsplus", "jfs",  "reiserfs"};
  return types.count(type) > 0;
}
bool NetworkFileSystem(const std::string& type) {
  static const std::set<std::string> types = {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p"};
  return types.count(type) > 0;
}

// The part of the path that exists has its links resolved and the rest is only normalised, so a
// folder that is missing now still gets a comparable form.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return fs::path(path).lexically_normal().string();
  std::string s = c.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Whether `inner` is `outer` or lies below it (both canonical).
bool Within(const std::string& inner, const std::string& outer) {
  // The root already ends in the separator, so the general test below would look for a second one:
  // in "/home" the character at index 1 is 'h', not '/'.
  if (outer == "/") return !inner.empty() && inner[0] == '/';
  // The separator check keeps "/data2" out of "/data": the first five characters match, but the
  // one at index 5 is '2'.
  return inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/');
}

bool RemovableDevice(const std::string& sysBlock, const std::string& majorMinor) {
  // A partition's own folder has no `removable`; its disk (the parent folder) has.
  for (const char* candidate : {"/removable", "/../removable"}) {
    // A missing or empty file makes the read below fail and the next candidate is tried; when
    // neither answers, the device counts as fixed.
    std::ifstream in(sysBlock + "/" + majorMinor + candidate);
    char c = 0;
    if (in >> c) return c == '1';
  }
  return false;
}

// A name of the label folder with the device manager's \xHH escapes undone.
std::string LabelText(const std::string& name) {
  std::string out;
  auto hex = [&](size_t k) { return k < name.size() && std::isxdigit(static_cast<unsigned char>(name[k])); };
  for (size_t i = 0; i < name.size(); ++i) {
    // Both hex digits must be present, so "A\x20B" becomes "A B" and an incomplete escape stays
    // literal.
    if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == 'x' && hex(i + 2) && hex(i + 3)) {
      out.push_back(static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

// Searches backwards: the links are named by label and point at devices, so they are walked until
// one leads to the wanted device. A folder that cannot be opened gives an empty label.
std::string LabelOf(const std::string& byLabel, const std::string& device) {
  std::error_code ec;
  const fs::path wanted = fs::path(device).lexically_normal();
  for (fs::directory_iterator it(byLabel, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkEc;
    fs::path target = fs::read_symlink(it->path(), linkEc);
    if (linkEc) continue;
    // The device manager's links are relative to their folder ("../../sdb1").
    if (target.is_relative()) target = it->path().parent_path() / target;
    // Normalising folds the dots as text, so "/dev/disk/by-label/../../sdb1" equals "/dev/sdb1"
    // without the device being touched.
    if (target.lexically_normal() == wanted) return LabelText(it->path().filename().string());
  }
  return {};
}

}  // namespace

std::vector<std::string> PhoneFolders::Lines(const std::string& stored) {
  std::vector<std::string> out;
  std::istringstream in(stored);
  for (std::string line; std::getline(in, line);)
    if (auto t = Trimmed(line); !t.empty()) out.push_back(std::move(t));
  return out;
}

bool PhoneFolders::HasAllDrives(const std::vector<std::string>& lines) {
  return std::find(lines.begin(), lines.end(), AllDrivesEntry) != lines.end();
}

std::vector<std::string> PhoneFolders::Effective(const std::vector<std::string>& lines, const std::string& profile) {
  // Tested before the all-drives entry is filtered out, so a list holding just that entry yields
  // no folders instead of the profile.
  if (lines.empty()) return {profile};
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l != AllDrivesEntry) out.push_back(l);
  return out;
}

std::string PhoneFolders::Join(const std::vector<std::string>& lines) {
  std::set<std::string> seen;
  std::string out;
  for (const auto& l : lines) {
    if (l.empty() || !seen.insert(l).second) continue;
    if (!out.empty()) out.push_back('\n');
    out += l;
  }
  return out;
}

std::vector<std::string> PhoneFolders::Stored() { return Lines(Base::Prefs::GetString(FoldersKey, "")); }
// An empty list reads back as no lines, which Effective turns into the profile folder; sharing is
// switched off through OnKey instead.
void PhoneFolders::Store(const std::vector<std::string>& lines) { Base::Prefs::SetString(FoldersKey, Join(lines)); }
std::string PhoneFolders::Profile() { return Sys::HomeDir().string(); }

std::vector<PhoneFolders::Drive> PhoneFolders::ParseDrives(const std::string& mountinfo, const std::string& sysBlock,
                                                           const std::string& byLabel) {
  std::vector<Drive> out;
  std::set<std::string> roots;
  std::istringstream in(mountinfo);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    auto dash = std::find(f.begin(), f.end(), "-");
    // Six fields must stand before the dash, and type and source after it. The dash is searched
    // for because the number of optional fields varies.
    if (f.size() < 7 || dash == f.end() || f.end() - dash < 3 || dash - f.begin() < 6) continue;
    // Unescaping waits until the line is split, or a space in a mount point would cut it into two
    // fields.
    const std::string root = Unescaped(f[3]), point = Unescaped(f[4]);
    const std::string type = *(dash + 1), source = Unescaped(*(dash + 2));
    const bool network = NetworkFileSystem(type);
    const bool disk = DiskFileSystem(type) && source.rfind("/dev/", 0) == 0;
    // The whole file system only: a bind mount of a part of one is no drive.
    if (point != "/" && (root != "/" || (!network && !disk))) continue;
    // The first accepted row of a mount point wins. Rows filtered out above never claim the path,
    // so they cannot block a later one.
    if (!roots.insert(point).second) continue;
    Drive d;
    d.root = point;
    // A root of a type in neither list gets this far too and keeps the default Fixed kind and no
    // label.
    if (network) {
      d.kind = DriveKind::Network;
    } else if (disk) {
      d.kind = RemovableDevice(sysBlock, f[2]) ? DriveKind::Removable : DriveKind::Fixed;
      d.label = LabelOf(byLabel, source);
    }
    out.push_back(std::move(d));
  }
  if (!roots.count("/")) out.insert(out.begin(), Drive{"/", "", DriveKind::Fixed});
  return out;
}

std::vector<PhoneFolders::Drive> PhoneFolders::Drives() {
  // If the table cannot be read the text stays empty, and ParseDrives still returns the root.
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return ParseDrives(text.str());
}

bool PhoneFolders::IsDriveRoot(const std::string& path, const std::vector<Drive>& drives) {
  if (path.empty()) return false;
  // Just the given path is resolved; the drives' roots are compared as they are and must be
  // canonical already.
  const std::string c = Canonical(path);
  return std::any_of(drives.begin(), drives.end(), [&](const Drive& d) { return d.root == c; });
}

std::string PhoneFolders::DescribeDrive(const Drive& drive) {
  if (!drive.label.empty()) return drive.label;
  // Comes before the kind, so an unlabelled root has the same name whatever it is mounted from.
  if (drive.root == "/") return Base::Lang::Tr("시스템 드라이브");
  switch (drive.kind) {
    case DriveKind::Removable: return Base::Lang::Tr("이동식 드라이브");
    case DriveKind::Network: return Base::Lang::Tr("네트워크 드라이브");
    default: return Base::Lang::Tr("로컬 드라이브");
  }
}

std::string PhoneFolders::DescribeDrive(const std::string& root) {
  const std::string c = Canonical(root);
  for (const auto& d : Drives())
    if (d.root == c) return DescribeDrive(d);
  // A path that is no mount point now is described as a fixed drive without a label.
  return DescribeDrive(Drive{c, "", DriveKind::Fixed});
}

std::vector<std::string> PhoneFolders::ServedRoots() {
  if (!Base::Prefs::GetBool(OnKey, true)) return {};
  return ServedRoots(Stored(), Profile(), Base::Prefs::GetBool(HideCoveredKey, false), Drives());
}

std::vector<std::string> PhoneFolders::ServedRoots(const std::vector<std::string>& lines, const std::string& profile,
                                                   bool hideCovered, const std::vector<Drive>& drives) {
  const bool all = HasAllDrives(lines);
  std::vector<std::string> out;
  // Keeps the first place of a repeated path, so a listed folder that is itself a shared drive
  // appears once, among the drives.
  auto add = [&out](const std::string& p) {
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  };
  if (all)
    for (const auto& d : drives) add(d.root);
  for (const auto& folder : Effective(lines, profile)) {
    std::error_code ec;
    // A missing folder is skipped for this call but stays in the setting, so it is served again
    // once it is back.
    if (!fs::is_directory(folder, ec)) continue;
    const std::string c = Canonical(folder);
    // Drives from ParseDrives include "/", which covers any absolute folder; a folder can be kept
    // here only with a list lacking that root.
    if (all && hideCovered) {
      // The drive a folder lies on is the one with the longest mount point above it.
      const Drive* on = nullptr;
      for (const auto& d : drives)
        if (Within(c, d.root) && (!on || d.root.size() > on->root.size())) on = &d;
      if (on) continue;
    }
    add(c);
  }
  return out;
}

// Asks for the root itself: a folder below a served one gives false. The served paths must be
// canonical, as ServedRoots returns them.
bool PhoneFolders::IsServed(const std::string& folder, const std::vector<std::string>& served) {
  const std::string c = Canonical(folder);
  return std::find(served.begin(), served.end(), c) != served.end();
}

}  // namespace Pylonar::Link
