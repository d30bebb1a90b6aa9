// Keeps the person's display arrangement safe while virtual displays come and go: before a
// virtual display opens, the lit outputs (mode, rate, position, turn, primary) are written to
// a layout file marked pending; after the display is hidden they are put back and the mark
// cleared. At program start a pending layout, or a virtual display left over from a crash, is
// repaired. Also the short text that names the arrangement of the real displays.
//
// The virtual display is recognised by its key: the driver's instance id (RANDR, the output
// and the screen number, joined by backslashes) with every backslash a '#', upper-cased,
// found in an output's adapter path.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "main/serve/displays/display_settings.h"

namespace Pylonar::Companion::Displays {

class PcDisplays;

// One for the displays that own it; its background loops keep them alive while they run.
class DisplayLayout {
 public:
  static constexpr const char* FileName = "display-layout.json";
  static constexpr int64_t StartDelayMs = 1500;
  static constexpr int LaterRounds = 90;
  static constexpr int64_t LaterStepMs = 2000;

  explicit DisplayLayout(PcDisplays& displays) : displays_(displays) {}
  DisplayLayout(const DisplayLayout&) = delete;
  DisplayLayout& operator=(const DisplayLayout&) = delete;

  void Save();
  // Puts the saved arrangement back when it differs from the current one; true when applied.
  bool RestoreSaved(const std::string& reason);
  // The start-up check, in the background (not while a virtual display opens or closes).
  void Start(const std::string& reason);
  // The full repair; the busy text when a virtual display is in use, else empty.
  std::string RestoreNow(const std::string& reason);
  // Waits in the background until the displays can be read and restores then (one loop).
  void RestoreLater(const std::string& reason);
  bool IsPending();
  bool VirtualActive();
  // "x,y,wxh" of every lit real display, sorted, joined by ';'; empty when unreadable.
  std::string TopologyKey();
  // The normalised key of the virtual display; empty when there is no driver.
  std::string VirtualMarker();
  static bool MatchesMarker(const std::string& adapterPath, const std::string& marker);
  // A device path or id as keys compare: every backslash a '#', upper-cased.
  static std::string Key(const std::string& path);
  static std::filesystem::path File();
  // Whether a start-up check or delayed loop is still running, to its last step (tests wait
  // for its end).
  bool Running() const;

 private:
  // Counts a background job from its start until its work (and its copy) is gone.
  class Loop {
   public:
    explicit Loop(std::atomic<int>& count);
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

   private:
    std::atomic<int>& count_;
  };

  std::unique_ptr<DisplaySettings> Settings();

  PcDisplays& displays_;
  std::mutex mu_;
  std::atomic<int> laterRunning_{0};
  std::atomic<int> startRunning_{0};
  std::atomic<int> loops_{0};
};

// The virtual display driver's instance id, asked of the X server: the output whose monitor
// carries the driver's tag, as "RANDR\<output>\<screen>"; empty when there is none. (The
// service's own record of it is readable by root only.)
std::string FindDriverId();

}  // namespace Pylonar::Companion::Displays
