#include "tools/update/updater.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process_wait/process_handle.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace Pylonar::Update {
namespace fs = std::filesystem;

namespace {

constexpr size_t DigestHexLength = 64;
constexpr size_t HashPiece = 1024 * 1024;
constexpr size_t MinFolderChars = 3;
constexpr size_t MaxFolderChars = 260;

// Characters of a UTF-8 text (continuation bytes do not start a character).
size_t CountCharacters(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// A folder of our own (0700, unique name) that holds the private copy of the package and is
// removed with everything in it when the run ends. With `ownedOnly`, the parent must belong
// to this process's user and be closed to everyone else.
class ScratchFolder {
 public:
  explicit ScratchFolder(const fs::path& parent, bool ownedOnly = false) {
    try {
      Sys::CreatePrivateDirs(parent);
    } catch (const std::exception&) {
      return;
    }
    struct stat st{};
    if (ownedOnly && (::lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
                      (st.st_mode & 077) != 0)) {
      return;
    }
    std::string tmpl = (parent / "update-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the package from its start to its end (or to the first failed read), hashing each
// piece and writing it to `copyFd`. Returns the digest as lower-case hex, or none when the
// digest cannot be computed or the copy cannot be written.
std::optional<std::string> HashAndCopy(int packageFd, int copyFd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  if (::lseek(packageFd, 0, SEEK_SET) != 0) return std::nullopt;
  std::vector<unsigned char> buffer(HashPiece);
  for (;;) {
    ssize_t got = ::read(packageFd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got)) != 1) return std::nullopt;
    if (!Sys::WriteAll(copyFd, buffer.data(), static_cast<size_t>(got))) return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1 || len != 32) return std::nullopt;
  return Sys::Hex(digest, len);
}

bool SameDigest(const std::string& lowerHex, std::string_view given) {
  return Sys::AsciiIEquals(given, lowerHex);
}

// Copies the package into a new file `copy`, hashing what it copies; true when the copy is
// whole and its digest is `digest`.
bool CopyMatches(int packageFd, const fs::path& copy, const std::string& digest) {
  if (digest.size() != DigestHexLength) return false;
  Sys::UniqueFd copyFd(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Sys::PrivateFileMode));
  if (!copyFd) return false;
  std::optional<std::string> hex = HashAndCopy(packageFd, copyFd.get());
  const bool closed = ::close(copyFd.release()) == 0;  // data not written when the close fails
  return hex && SameDigest(*hex, digest) && closed;
}

}  // namespace

std::string ElevatedProgram(const std::string& installed, const std::string& self) {
  auto closedToOthers = [](const struct stat& st) { return st.st_uid == 0 && (st.st_mode & 022) == 0; };
  struct stat file{}, folder{};
  const std::string parent = fs::path(installed).parent_path().string();
  if (::lstat(installed.c_str(), &file) != 0 || !S_ISREG(file.st_mode) || !closedToOthers(file)) return self;
  if (parent.empty() || ::stat(parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || !closedToOthers(folder)) {
    return self;
  }
  return installed;
}

std::vector<std::string> ElevatedInstallCommand(const std::string& prompt, const std::string& self,
                                                const std::string& digest) {
  return {prompt, self, std::string(CheckedInstallSwitch), digest};
}

int CheckedInstallMain(const std::vector<std::string>& args, Sys::PackageInstaller& packageManager,
                       const fs::path& rootScratch) {
  if (args.size() != 3 || args[0] != CheckedInstallSwitch || ::geteuid() != 0) return ExitBadArguments;
  const std::string& digest = args[1];
  const std::string& package = args[2];
  // The user's copy is only read: a link at its end is not followed.
  Sys::UniqueFd packageFd(::open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!packageFd) return ExitPackageUnreadable;
  ScratchFolder scratch(rootScratch, true);
  if (scratch.Path().empty()) return ExitDigestDiffers;
  fs::path copy = scratch.Path() / "package.deb";
  if (!CopyMatches(packageFd.get(), copy, digest)) return ExitDigestDiffers;
  packageFd.reset();
  Sys::InstallOutcome outcome = packageManager.Install({copy.string(), "/", true});
  if (!outcome.started) return ExitInstallerNotStarted;
  return outcome.exitCode;
}

int64_t ParseProcessId(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > INT_MAX) return 0;
  }
  return v;
}

std::string StripTrailingSeparators(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

void AppendLog(std::string_view packagePath, std::string_view event, unsigned long number) {
  size_t slash = packagePath.rfind('/');
  if (slash == std::string_view::npos) return;
  std::string logPath(packagePath.substr(0, slash + 1));
  logPath += "update.log";

  time_t now = static_cast<time_t>(Sys::UnixMs() / 1000);
  struct tm local{};
  if (::localtime_r(&now, &local) == nullptr) return;
  char clock[16];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d ", local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = clock;
  line += event;
  line += ' ';
  line += std::to_string(number);
  line += '\n';

  Sys::UniqueFd fd(::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, Sys::PrivateFileMode));
  if (!fd) return;
  Sys::WriteAll(fd.get(), line);
}

Environment SystemEnvironment(Sys::PackageInstaller& installer) {
  Environment env;
  env.installer = &installer;
  env.scratchFolder = Sys::CacheHome() / "Pylonar";
  env.startProgram = [](const std::string& program, const std::string& workDir) {
    Sys::ProcessHandle h = Sys::ProcessHandle::Start(program, {program}, workDir);
    h.Close();
  };
  return env;
}

int UpdaterMain(const std::vector<std::string>& args, Environment& env) {
  if (args.size() != 5) return ExitBadArguments;
  const std::string& package = args[1];
  const std::string& digest = args[2];
  const std::string& folder = args[3];
  int64_t pid = ParseProcessId(args[0]);
  bool perMachine = args[4] == "1";

  size_t folderChars = CountCharacters(folder);
  if (package.find('"') != std::string::npos || folder.find('"') != std::string::npos ||
      folderChars < MinFolderChars || folderChars > MaxFolderChars) {
    return ExitBadArguments;
  }

  Sys::UniqueFd packageFd(::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!packageFd) {
    AppendLog(package, "msi unreadable", static_cast<unsigned long>(errno));
    return ExitPackageUnreadable;
  }

  // The installer gets a private copy made from the very bytes that were hashed, so the
  // package cannot be changed between the check and the install.
  ScratchFolder scratch(env.scratchFolder);
  fs::path copy;
  bool matches = false;
  if (!scratch.Path().empty()) {
    copy = scratch.Path() / "package.deb";
    matches = CopyMatches(packageFd.get(), copy, digest);
  }
  if (!matches) {
    AppendLog(package, "msi hash differs", 0);
    return ExitDigestDiffers;
  }
  packageFd.reset();

  // Wait for the main program; after the limit the install goes ahead without ending it.
  Sys::ProcessHandle mainProgram = Sys::ProcessHandle::Open(pid);
  if (mainProgram.Valid()) mainProgram.Wait(env.mainProgramWaitMs);
  mainProgram.Close();

  std::string installFolder = StripTrailingSeparators(folder);
  Sys::InstallRequest request{copy.string(), installFolder, perMachine};
  Sys::InstallOutcome outcome = env.installer->Install(request);
  if (!outcome.started) {
    AppendLog(package, "msiexec not started", static_cast<unsigned long>(outcome.error));
    return ExitInstallerNotStarted;
  }
  AppendLog(package, "msiexec", static_cast<unsigned long>(outcome.exitCode));

  if (perMachine && (outcome.exitCode == InstallOk || outcome.exitCode == InstallOkRestartPc) && env.startProgram) {
    std::string program = installFolder;
    if (program.back() != '/') program += '/';
    program += ProgramFile;
    env.startProgram(program, installFolder);
  }

  std::error_code ec;
  fs::remove(package, ec);
  return outcome.exitCode;
}

}  // namespace Pylonar::Update
