// The permission rules and the process-list rules of the PC panels, shared by this PC's
// answers and a viewer's manager window: the operation table with its two flags, the power
// action names, the protected program names, the CPU arithmetic and the grouped process query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Pylonar::Companion::PcManageRules {

// Operation names.
inline constexpr const char* OpDescribe = "describe";
inline constexpr const char* OpPing = "ping";
inline constexpr const char* OpInfo = "info";
inline constexpr const char* OpStats = "stats";
inline constexpr const char* OpPower = "power";
inline constexpr const char* OpDisplayReset = "display_reset";
inline constexpr const char* OpShot = "shot";
inline constexpr const char* OpAudio = "audio";
inline constexpr const char* OpAudioSet = "audio_set";
inline constexpr const char* OpAudioDefault = "audio_default";
inline constexpr const char* OpMonitors = "monitors";
inline constexpr const char* OpMonitor = "monitor";
inline constexpr const char* OpApps = "apps";
inline constexpr const char* OpPrograms = "programs";
inline constexpr const char* OpPin = "pin";
inline constexpr const char* OpUnpin = "unpin";
inline constexpr const char* OpLaunch = "launch";
inline constexpr const char* OpProcs = "procs";
inline constexpr const char* OpEnd = "end";
// A feature, not a request: the PC's stream can show one of its programs alone.
inline constexpr const char* FeatureStream = "stream";

// Refusal texts.
inline constexpr const char* UnknownOperation = "unknown_operation";
inline constexpr const char* ManagementOff = "management_off";
inline constexpr const char* NeedsExtraPermission = "extra_permission";
inline constexpr const char* NeedsUnlocked = "locked";

// Power action names.
inline constexpr const char* Lock = "lock";
inline constexpr const char* SignOut = "sign_out";
inline constexpr const char* Sleep = "sleep";
inline constexpr const char* Hibernate = "hibernate";
inline constexpr const char* Restart = "restart";
inline constexpr const char* ShutDown = "shut_down";

// Sort words of the process list.
inline constexpr const char* SortCpu = "cpu";
inline constexpr const char* SortMemory = "memory";
inline constexpr const char* SortGpu = "gpu";
inline constexpr const char* SortName = "name";

inline constexpr int64_t MaxDelaySeconds = 604'800;  // seven days

struct Rule {
  const char* name;
  bool extra;     // needs the extra-permission setting
  bool unlocked;  // needs an unlocked desktop
};

// The seventeen gated operations (describe and ping always pass).
const std::vector<Rule>& Table();
// The operation names the host description announces.
const std::vector<std::string>& Features();
const std::vector<std::string>& PowerActions();
const std::vector<std::string>& ProtectedNames();

// A refusal text, or none when the operation may run.
std::optional<std::string> Check(std::string_view operation, bool management, bool extra, bool locked);

std::string TrimExe(std::string_view name);
// The translated label of a power action (the action itself when it is none of the six).
std::string PowerLabel(const std::string& action);
bool IsProtected(std::string_view name);
bool IsSystemName(std::string_view action);
bool IsFixedName(std::string_view name);
int64_t ClampDelay(int64_t seconds);
// Times in 100-ns units; the percentage of the whole machine, 0..100.
double CpuPercent(int64_t previous, int64_t current, int64_t elapsedMs, int processors);

struct Proc {
  std::string name;
  double cpu = 0;
  int64_t memory = 0;
  double gpu = 0;
  int32_t pid = 0;
  bool system = false;
};

struct Group {
  std::string name;
  std::vector<int32_t> pids;
  double cpu = 0;
  int64_t memory = 0;
  double gpu = 0;
  bool isProtected = false;
  bool system = false;
};

struct QueryResult {
  std::vector<Group> groups;
  int count = 0;  // groups before the limit
};

QueryResult Query(const std::vector<Proc>& snapshot, std::string_view sort, std::string_view filter,
                  bool includeSystem, int limit);

}  // namespace Pylonar::Companion::PcManageRules
