#include "service/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "service/parameters.h"
#include "service/service_paths.h"

namespace Pylonar::Service {
namespace fs = std::filesystem;

namespace {

constexpr const char* Description =
    "화면 공유 원격(브라우저·Pylonar 앱)이 잠금 화면·로그인 화면·UAC에서도 되게 합니다. "
    "Pylonar 설정에서 끄거나 Pylonar를 지우면 제거됩니다.";

// Creates the folder (an existing one is fine); errno is set on failure.
bool MakeFolder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    errno = ec.value();
    return false;
  }
  return fs::is_directory(folder, ec);
}

// Copies `from` over `to` through a temporary file in the target folder and a rename, so a
// running copy of the target is replaced, never half-written. errno is set on failure.
bool CopyOver(const std::string& from, const std::string& to) {
  auto bytes = Sys::ReadWholeFile(from);
  if (!bytes) return false;
  std::string tmp = ParentFolder(to) + "/." + fs::path(to).filename().string() + ".new";
  try {
    ::unlink(tmp.c_str());
    Sys::WriteWholeFileSynced(tmp, *bytes);
    if (::rename(tmp.c_str(), to.c_str()) != 0) {
      int e = errno;
      ::unlink(tmp.c_str());
      errno = e;
      return false;
    }
    Sys::FsyncDir(ParentFolder(to));
  } catch (const std::system_error& e) {
    ::unlink(tmp.c_str());
    errno = e.code().value();
    return false;
  }
  return true;
}

void WriteInstallParams(const std::string& app, bool vpnKeep, uid_t installer) {
  UpdateParams([&](ParamsDoc& doc) {
    doc["AppPath"] = app;
    doc["AppUid"] = static_cast<uint32_t>(installer);
    if (vpnKeep) doc["VpnKeep"] = 1;
    auto known = doc.find("PriorSasKnown");
    if (known == doc.end() || !known->is_number_integer() || known->get<int64_t>() == 0) {
      // The first install keeps what it found; this system has no secure attention policy,
      // so what it found is "missing".
      doc["PriorSas"] = 0;
      doc["PriorSasSet"] = 0;
      doc["PriorSasKnown"] = 1;
    }
  });
}

// Deletes a file; a file that is already gone counts as deleted.
void DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    std::fprintf(stderr, "pylonar-service: %s not removed (%d)\n", path.c_str(), errno);
  }
}

void DeleteService(ServiceContext& ctx) {
  ctx.manager.Disable(UnitName);
  ctx.manager.RemoveUnit(UnitName);
  ctx.manager.Reload();
  // The registration's values go with it.
  RemoveParams();
}

}  // namespace

Sys::ServiceUnit ServiceUnitFor(const std::string& program) {
  Sys::ServiceUnit unit;
  unit.description = DisplayName;
  unit.comment = {Description};
  unit.execStart = {program};
  if (SystemRoot() != "/") unit.environment.emplace_back("PYLONAR_SERVICE_ROOT", SystemRoot().string());
  return unit;
}

int InstallService(ServiceContext& ctx, bool vpnKeep) {
  std::string own = OwnExePath();
  std::string folder = ServiceFolder().string();
  if (own.empty() || folder.empty()) return InstallUnavailable;
  std::string app = ParentFolder(own) + "/" + AppFileName;
  std::string target = folder + "/" + ServiceFileName;

  struct stat st{};
  if (::stat(app.c_str(), &st) != 0) {
    std::fprintf(stderr, "pylonar-service: no %s beside this file\n", AppFileName);
    return InstallNoApp;
  }
  uid_t installer = InstallingUid();
  if (!AppPathTrusted(app, installer)) {
    std::fprintf(stderr, "pylonar-service: %s or its folder can be changed by others\n", app.c_str());
    return InstallNoApp;
  }
  if (!ctx.manager.Available()) return InstallUnavailable;
  if (ctx.manager.Exists(UnitName)) ctx.manager.StopAndWait(UnitName);

  bool ok = MakeFolder(folder) && ApplyAdminAcl(folder, true);
  if (ok && !SameFile(own, target)) ok = CopyOver(own, target);
  if (ok) ok = ApplyAdminAcl(target, false);
  if (!ok) {
    std::fprintf(stderr, "pylonar-service: copy to %s failed (%d)\n", folder.c_str(), errno);
    return InstallCopyFailed;
  }

  if (!ctx.manager.WriteUnit(UnitName, Sys::RenderServiceUnit(ServiceUnitFor(target)))) return InstallUnavailable;
  ctx.manager.Reload();
  if (!ctx.manager.Enable(UnitName)) {
    std::fprintf(stderr, "pylonar-service: %s could not be enabled\n", UnitName);
  }

  WriteInstallParams(app, vpnKeep, installer);
  std::fputs("pylonar-service: no secure attention policy on this system\n", stderr);

  ctx.manager.Start(UnitName);  // its result is not checked
  return Installed;
}

int UninstallService(ServiceContext& ctx) {
  if (!ctx.manager.Available()) return 1;
  std::string binary;
  if (ctx.manager.Exists(UnitName)) {
    ctx.manager.StopAndWait(UnitName);
    if (auto text = ctx.manager.ReadUnit(UnitName)) binary = Sys::UnitExecProgram(*text).value_or("");
    ctx.neighbours.vddUninstall();
    RestoreSasPolicy();
    ctx.neighbours.removeBlockRules();
    ctx.firewall.RemoveLanRule();
    DeleteService(ctx);
  } else {
    RestoreSasPolicy();
  }

  std::string folder = ServiceFolder().string();
  if (!binary.empty() && SameFile(ParentFolder(binary), folder)) {
    DeleteFile(binary);
    DeleteFile(folder + "/shadow.log");
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) {
      std::fprintf(stderr, "pylonar-service: %s not removed (%d)\n", folder.c_str(), errno);
    }
  }
  return 0;
}

void RemoveOrphan(ServiceContext& ctx) {
  ctx.neighbours.vddUninstall();
  RestoreSasPolicy();
  ctx.firewall.RemoveLanRule();
  // The running service goes on until it ends; its unit is gone already.
  DeleteService(ctx);
  std::string own = OwnExePath();
  std::string folder = ServiceFolder().string();
  bool inFolder = SameFile(ParentFolder(own), folder);
  if (inFolder) ::unlink(own.c_str());  // the running program keeps its open copy
  ::unlink((folder + "/shadow.log").c_str());
  if (inFolder) ::rmdir(folder.c_str());
}

void RestoreSasPolicy() {}

int InstallViGEmBus() {
  std::fputs("pylonar-service: no gamepad bus driver to install on this system\n", stderr);
  return 2004;
}

}  // namespace Pylonar::Service
