// The monitors panel: this PC's monitors from RandR, DDC/CI power, black covers, and a still
// picture of one monitor sent as JPEG in raw frames. One for the program (the displays hold it
// and hand it to the panels); the covers it shows and the neighbours of the latest request are
// its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_neighbours.h"

namespace Pylonar::Companion {

class PcMonitors : public std::enable_shared_from_this<PcMonitors> {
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

  // The monitors of the X display `display` (empty: the session's).
  explicit PcMonitors(std::string display = {}) : display_(std::move(display)) {}

  // Primary first, then by left edge.
  std::vector<Mon> All();
  // The panel's requests, answered through `neighbours` (which the restore uses from then on).
  nlohmann::json List(const PcNeighboursPtr& neighbours);
  nlohmann::json Act(const PcNeighboursPtr& neighbours, const nlohmann::json& request, const std::string& requester);
  bool Bounds(const std::string& id, PcMonitorRect& out);
  static bool IsVirtual(const Mon& monitor);
  std::set<std::string> Covered();
  // Uncovers every monitor and turns on those that answer DDC/CI, through the neighbours of the
  // latest request (none yet: the defaults).
  void Restore();
  const std::string& DisplayName() const { return display_; }
  // The cover neighbours report here when a cover window closes by itself.
  void CoverClosed(const std::string& id);

 private:
  void Keep(const PcNeighboursPtr& neighbours);
  PcNeighboursPtr Kept();
  void ShowCover(PcNeighbours& n, const Mon& m);
  void HideCover(PcNeighbours& n, const std::string& id);

  const std::string display_;
  std::mutex mu_;
  std::set<std::string> covered_;
  PcNeighboursPtr neighbours_;  // of the latest request
};

class PcShot {
 public:
  static constexpr int DefaultSide = 1920;
  static constexpr int MinSide = 320;
  static constexpr int MaxSide = 3840;
  static constexpr int Quality = 80;
  static constexpr size_t FrameBytes = 131'072;
  static constexpr const char* Failure = "screenshot_failed";

  // A picture of one of `monitors`.
  static void Capture(PcMonitors& monitors, const PcChannel& channel, const nlohmann::json& request);
  // (width, height) of the picture for a monitor of w x h and a requested largest side.
  static std::pair<int, int> TargetSize(int width, int height, int largest);
  // Sends the answer and the bytes as raw frames.
  static void SendJpeg(const PcChannel& channel, const std::vector<uint8_t>& jpeg);
};

}  // namespace Pylonar::Companion
