// The display settings of this PC's X server as the display features use them: each output's
// current mode, position and turn, its mode list, changes of mode, rate, turn and position,
// the primary display, and the arrangement of all lit outputs as one record that can be put
// back. Outputs are named by their RandR output names.
//
// A change made with NoReset waits until Commit applies every waiting change together (the
// way a primary switch moves all displays at once). X keeps no positions below zero: a
// committed arrangement is shifted so that its top-left corner is at (0, 0).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Companion::Displays {

struct DisplayMode {
  int32_t width = 0, height = 0;  // as the desktop sees it (swapped while turned 90 or 270 degrees)
  int32_t hz = 0;                 // rounded refresh rate, 0 unknown
  int32_t x = 0, y = 0;
  int32_t orientation = 0;        // 0, 1 (90 degrees), 2 (180), 3 (270)
};

// What a change sets.
inline constexpr uint32_t FieldPosition = 0x20;
inline constexpr uint32_t FieldOrientation = 0x80;
inline constexpr uint32_t FieldSize = 0x180000;
inline constexpr uint32_t FieldRate = 0x400000;
// How a change is made.
inline constexpr uint32_t ChangeKeep = 0x1;          // kept beyond this change
inline constexpr uint32_t ChangePrimary = 0x10;      // also makes this output the primary one
inline constexpr uint32_t ChangeNoReset = 0x10000000;  // waits for Commit
// Results of a change besides 0 (done).
inline constexpr int ChangeFailed = -1;
inline constexpr int ChangeBadMode = -2;
inline constexpr int ChangeNoOutput = -5;

struct DisplayDevice {
  std::string name;
  std::string adapterPath;  // as PlacedOutput's
  bool attached = false;    // lit, part of the desktop
};

// One lit output of an arrangement.
struct PlacedOutput {
  std::string name;
  std::string adapterPath;  // "\\?\RANDR#<output>#<screen>", the form the virtual display key matches
  int32_t width = 0, height = 0, hz = 0, x = 0, y = 0, orientation = 0;
  bool primary = false;
  bool operator==(const PlacedOutput&) const = default;
};

class DisplaySettings {
 public:
  virtual ~DisplaySettings() = default;
  // The current mode; none when the output is unknown or not lit.
  virtual std::optional<DisplayMode> Current(const std::string& name) = 0;
  // The output's modes in its own (unturned) orientation, in the server's order.
  virtual std::vector<DisplayMode> Modes(const std::string& name) = 0;
  // 0 done, else one of the Change results.
  virtual int Change(const std::string& name, const DisplayMode& mode, uint32_t fields, uint32_t flags) = 0;
  // Sets a lit output to width x height at hz, adding a mode of that size and rate when the
  // output lists none; 0 done.
  virtual int SetSize(const std::string& name, int32_t width, int32_t height, int32_t hz) = 0;
  // Applies every waiting change; 0 done.
  virtual int Commit() = 0;
  // Every output in the server's order.
  virtual std::vector<DisplayDevice> Devices() = 0;
  // The lit outputs; none when the server cannot be read.
  virtual std::optional<std::vector<PlacedOutput>> Arrangement() = 0;
  // Lights exactly these outputs as given; 0 done.
  virtual int Arrange(const std::vector<PlacedOutput>& outputs) = 0;
  // Every connected output side by side with its first mode; 0 done.
  virtual int Extend() = 0;
};

// The settings of the X server `display` (":N"; empty: $DISPLAY); none when it cannot be
// opened or has no RandR 1.3.
std::unique_ptr<DisplaySettings> OpenRandrSettings(const std::string& display = {});

}  // namespace Pylonar::Companion::Displays
