// The monitors panel: this PC's monitors from RandR, DDC/CI power, black covers, and a still
// picture of one monitor sent as JPEG in raw frames.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_neighbours.h"

namespace Pylonar::Companion {

class PcMonitors {
 public:
  static constexpr const char* VirtualMarker = "pylonar";
  static constexpr int PowerOn = 1;
  static constexpr int PowerOff = 4;
  static constexpr const char* DdcFailure = "ddc_failed";

  struct Mon {
    std::string id;
    std::string name;
    bool primary = false;
    PcMonitorRect bounds;
  };

  // Primary first, then by left edge.
  static std::vector<Mon> All();
  // The panel's requests, answered through `neighbours` (which the restore uses from then on).
  static nlohmann::json List(const PcNeighboursPtr& neighbours);
  static nlohmann::json Act(const PcNeighboursPtr& neighbours, const nlohmann::json& request, const std::string& requester);
  static bool Bounds(const std::string& id, PcMonitorRect& out);
  static bool IsVirtual(const Mon& monitor);
  static std::set<std::string> Covered();
  // Uncovers every monitor and turns on those that answer DDC/CI, through the neighbours of the
  // latest request (none yet: the defaults).
  static void Restore();
  static void SetDisplay(const std::string& display);
  // The cover neighbours report here when a cover window closes by itself.
  static void CoverClosed(const std::string& id);
  static void Reset();
};

class PcShot {
 public:
  static constexpr int DefaultSide = 1920;
  static constexpr int MinSide = 320;
  static constexpr int MaxSide = 3840;
  static constexpr int Quality = 80;
  static constexpr size_t FrameBytes = 131'072;
  static constexpr const char* Failure = "screenshot_failed";

  static void Capture(const PcChannel& channel, const nlohmann::json& request);
  // (width, height) of the picture for a monitor of w x h and a requested largest side.
  static std::pair<int, int> TargetSize(int width, int height, int largest);
  // Sends the answer and the bytes as raw frames.
  static void SendJpeg(const PcChannel& channel, const std::vector<uint8_t>& jpeg);
};

}  // namespace Pylonar::Companion
