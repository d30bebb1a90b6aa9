// A task-manager view of this PC from /proc: a snapshot of every process with its CPU,
// memory and GPU use, the grouped process list, and the ending of a program's processes,
// politely (close their windows and wait) or by force.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/panels/pc_manage_rules.h"
#include "main/serve/panels/pc_neighbours.h"

namespace Pylonar::Companion {

class PcProcs {
 public:
  static constexpr int64_t PoliteWaitMs = 3000;
  static constexpr int64_t PollMs = 200;
  static constexpr size_t MaxIds = 64;
  static constexpr const char* IdleName = "System Idle Process";
  static constexpr const char* NoName = "(unknown)";
  static constexpr const char* Refused = "refused";
  static constexpr const char* AllFailed = "all_failed";

  // Every process, with its share of `gpu` (per-process GPU load by process id).
  static std::vector<PcManageRules::Proc> Snapshot(const std::map<int32_t, double>& gpu = {});
  static nlohmann::json List(const nlohmann::json& request, const std::map<int32_t, double>& gpu = {});
  static nlohmann::json End(const PcNeighboursPtr& neighbours, const nlohmann::json& request, const std::string& requester);
  static std::optional<std::string> ImagePath(int32_t pid);
  // Lower-case names of every running process.
  static std::set<std::string> RunningNames();
  static bool IsAlive(int32_t pid);
  // The idle close: forgets the CPU times (the next snapshot shows 0 % again).
  static void IdleCheck();
  static void Reset();
  // The X display whose windows are asked to close (empty: $DISPLAY).
  static void SetDisplay(const std::string& display);
  // The folder read as /proc (tests give a fixture folder).
  static void SetProcRoot(const std::string& root);
};

}  // namespace Pylonar::Companion
