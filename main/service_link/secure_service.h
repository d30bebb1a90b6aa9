// The program's view of the privileged service: whether it is installed for this
// installation (the unit runs the copy in the admin-only folder), whether that copy differs
// from the one beside the program, whether its use is switched on, installing and removing
// it through an elevated start of `pylonar-service`, and a health watch that notices when
// the session helper stops serving the Secure socket.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/service_link/console_session.h"

namespace Pylonar::ServiceLink {

// Where the service program beside this one is found and how it is started elevated. The
// defaults are the program's own; a test fills its own.
struct ServicePlace {
  // The folder of the copy beside the program; empty: the folder of this program.
  std::filesystem::path besideFolder;
  // The SHA-256 the release carries for the service program (hex; empty: no comparison);
  // unset: the one this build carries.
  std::optional<std::string> digest;
  // The elevated start is {prompt, program, args...}, run with a time-out.
  std::string prompt = "/usr/bin/pkexec";
};

class SecureService {
 public:
  using Place = ServicePlace;

  static constexpr const char* UnitName = "PylonarService.service";
  static constexpr const char* ProgramName = "pylonar-service";
  static constexpr const char* UseSetting = "ServiceUse";
  static constexpr int64_t InstallTimeoutMs = 30000;
  static constexpr int64_t HealthFirstMs = 20000;
  static constexpr int64_t HealthPeriodMs = 15000;
  static constexpr uint32_t MissesForBroken = 3;

  static std::filesystem::path InstalledPath();
  static std::filesystem::path BesidePath(const Place& place = {});
  // The SHA-256 the release carries for the service program (hex; empty: no comparison).
  static std::string ExpectedDigest(const Place& place = {});

  static bool Exists();
  static bool IsInstalled();
  static bool IsOutdated(const Place& place = {});
  static bool IsUsable();
  static bool DigestMatches(const Place& place = {});
  static bool Install(bool install, bool force, const Place& place = {});
  // The watch skips its turns while `session` says this session is off the screen (empty
  // members: logind's answers).
  static void StartHealthWatch(ConsoleSession::Source session = {});
  // One turn of the health watch (its timer runs it every 15 s).
  static void HealthTick(const ConsoleSession::Source& session = {});
  static bool Broken();
  static uint32_t Misses();

  // Raised after a successful install or removal (the RDP host forgets what it knew).
  static boost::signals2::signal<void()>& Changed();

  static void ResetHealth();

 private:
  // Whether `have` (the digest of the program beside) is the one the release carries.
  static bool DigestOf(const Place& place, const std::string& have);
};

}  // namespace Pylonar::ServiceLink
