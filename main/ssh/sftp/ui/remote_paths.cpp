/*
 * Builds and splits slash-separated remote paths and spells out permission bits.
 */
#include "main/ssh/sftp/ui/remote_paths.h"

#include <cstdint>

namespace Pylonar::Sftp {

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string ParentOf(const std::string& folder) {
  std::string p = folder;
  while (!p.empty() && p.back() == '/') p.pop_back();
  // With end slashes gone, "/a/b/" is "/a/b", cut at index 2 to give "/a"; "/a" and "/" both give
  // "/".
  size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return p.substr(0, slash);
}

std::string ModeText(const Entry& entry) {
  std::string s = entry.Attrs.IsDirectory() ? "d" : entry.Attrs.IsSymlink() ? "l" : "-";
  const uint32_t bits = entry.Attrs.Permissions.value_or(0);
  const char* letters = "rwxrwxrwx";
  // Runs from the owner's read bit down: 0644 gives "rw-r--r--".
  for (int i = 0; i < 9; ++i) s += (bits & (0x100u >> i)) ? letters[i] : '-';
  return s;
}

}  // namespace Pylonar::Sftp
