#include "service/service_paths.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/files.h"
#include "platform/text.h"

namespace Pylonar::Service {
namespace fs = std::filesystem;

namespace {

fs::path ComputeRoot() {
  const char* env = std::getenv("PYLONAR_SERVICE_ROOT");
  if (env == nullptr || *env != '/') return "/";
  struct stat st{};
  if (::stat(env, &st) != 0 || !S_ISDIR(st.st_mode)) return "/";
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return "/";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "/";
  return fs::path(env).lexically_normal();
}

bool OwnedAndClosed(const struct stat& st, uid_t uid) {
  return (st.st_uid == 0 || st.st_uid == uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

uid_t UidFromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return static_cast<uid_t>(-1);
  char* end = nullptr;
  errno = 0;
  unsigned long n = std::strtoul(v, &end, 10);
  if (errno != 0 || *end != '\0' || n >= static_cast<unsigned long>(static_cast<uid_t>(-1))) return static_cast<uid_t>(-1);
  return static_cast<uid_t>(n);
}

}  // namespace

const fs::path& SystemRoot() {
  static const fs::path root = ComputeRoot();
  return root;
}

fs::path ServiceFolder() { return SystemRoot() / "usr/local/lib/pylonar-service"; }
fs::path LogFolder() { return SystemRoot() / "var/log/pylonar"; }
fs::path ParamsFile() { return SystemRoot() / "etc/pylonar/parameters.json"; }

std::string OwnExePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf - 1)) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  struct stat sa{}, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool FileHashIs(const std::string& path, const std::string& hex) {
  const std::string have = Sys::FileSha256(path);
  return !have.empty() && Sys::AsciiIEquals(have, hex);
}

bool ApplyAdminAcl(const std::string& path, bool folder) {
  (void)folder;  // folders and program files both get 0755
  if (::lchown(path.c_str(), 0, 0) != 0) return false;
  return ::chmod(path.c_str(), 0755) == 0;
}

bool AppPathTrusted(const std::string& path, uid_t uid) {
  if (path.empty() || path[0] != '/') return false;
  struct stat file{}, dir{};
  if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
  std::string folder = ParentFolder(path);
  if (folder.empty() || ::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return false;
  return OwnedAndClosed(file, uid) && OwnedAndClosed(dir, uid);
}

uid_t InstallingUid() {
  uid_t uid = UidFromEnv("PKEXEC_UID");
  if (uid == static_cast<uid_t>(-1)) uid = UidFromEnv("SUDO_UID");
  if (uid == static_cast<uid_t>(-1)) uid = ::getuid();
  return uid;
}

bool IsPrivileged() {
  if (::geteuid() == 0 || ::getauxval(AT_SECURE) != 0) return true;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      std::string v = line.substr(7);
      return v.find_first_not_of(" \t0") != std::string::npos;
    }
  }
  return false;
}

}  // namespace Pylonar::Service
