// Where the service keeps its files, and the file helpers its modules share: file identity,
// SHA-256 check, the admin-only modes, the trust check of a recorded program, privilege.
//
// Every system path hangs off one root folder, "/" in real use. PYLONAR_SERVICE_ROOT moves
// it (tests install into a temporary tree with it); it is taken only when it names an
// absolute folder owned by root or by this process's user that no one else may write.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace Pylonar::Service {

// The unit name under which the service is registered.
inline constexpr const char* ServiceName = "PylonarService";
inline constexpr const char* UnitName = "PylonarService.service";
inline constexpr const char* DisplayName = "Pylonar Service";
// File names: the installed service program and the main program it serves.
inline constexpr const char* ServiceFileName = "pylonar-service";
inline constexpr const char* AppFileName = "Pylonar";

// The root folder all system paths hang off ("/" unless PYLONAR_SERVICE_ROOT moves it).
const std::filesystem::path& SystemRoot();

// The admin-only folder the service is installed into: <root>/usr/local/lib/pylonar-service.
std::filesystem::path ServiceFolder();
// The folder of the service log: <root>/var/log/pylonar.
std::filesystem::path LogFolder();
// The Parameters store: <root>/etc/pylonar/parameters.json.
std::filesystem::path ParamsFile();

// The running program's path; empty when it cannot be read.
std::string OwnExePath();
// The text before the last '/'; empty when there is none.
std::string ParentFolder(const std::string& path);

// True when both paths are not empty, both exist and name the same file (device and inode):
// links and other spellings of one file count as the same file.
bool SameFile(const std::string& a, const std::string& b);

// True when the SHA-256 of the file, as 64 hexadecimal digits, equals `hex` (any case).
bool FileHashIs(const std::string& path, const std::string& hex);

// Makes root the owner and gives the admin-only modes: 0755 for a folder (full for root,
// read and enter for everyone), 0755 for a program file. True when both were set.
bool ApplyAdminAcl(const std::string& path, bool folder);

// True when `path` is a regular file and it and its folder are owned by root or by `uid`
// and neither can be written by anyone else (group or others).
bool AppPathTrusted(const std::string& path, uid_t uid);

// The user who asked for an install: pkexec's and sudo's record of the caller, else the
// process's real user.
uid_t InstallingUid();

// True when the process runs with privileges: effective user root, any effective
// capability, or started set-user-id / set-group-id or with file capabilities.
bool IsPrivileged();

}  // namespace Pylonar::Service
