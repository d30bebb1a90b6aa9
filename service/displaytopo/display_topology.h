// The display topology: counting active displays, describing every display in one line,
// making the virtual monitor the only active display or taking it out, HDR on one display,
// and going back to the stored topology. The algorithms run on a `DisplayBackend` (the X
// server's RandR outputs in this build, see randr_backend.h); the C exports of qvv.h open a
// backend per call, so nothing persists between calls.
//
// A path is one output of the display server: active when it drives a CRTC, its target
// available when a monitor is connected. The virtual display is matched by key (the
// virtual display device's instance id) in the output's adapter path, or by the driver's
// monitor tag in its monitor path; both sides are normalised first (lower case, every
// backslash a '#').
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::DisplayTopo {

// Output technologies (the values of the display configuration interface).
inline constexpr int32_t TechOther = -1;
inline constexpr int32_t TechHd15 = 0;
inline constexpr int32_t TechDvi = 4;
inline constexpr int32_t TechHdmi = 5;
inline constexpr int32_t TechLvds = 6;
inline constexpr int32_t TechDisplayPort = 10;
inline constexpr int32_t TechDisplayPortEmbedded = 11;
inline constexpr int32_t TechUdiEmbedded = 13;
inline constexpr int32_t TechIndirectWired = 16;
inline constexpr int32_t TechIndirectVirtual = 17;
inline constexpr int32_t TechInternal = static_cast<int32_t>(0x80000000u);

// The tag the virtual display driver's monitor carries in its monitor path.
inline constexpr const char* MonitorTag = "tzr1337";

struct DisplayPath {
  bool active = false;
  bool targetAvailable = false;
  std::optional<std::string> adapterPath;  // none: unreadable
  std::optional<std::string> monitorPath;  // none: unreadable
  std::optional<std::string> sourceName;   // the name callers address the display by
  int32_t technology = TechOther;
  bool hasSourceMode = false;              // an active path's desktop rectangle is known
  uint32_t width = 0, height = 0;
  int32_t x = 0, y = 0;
  uint32_t targetId = 0;
};

struct AdvancedColor {
  bool supported = false;
  bool enabled = false;
};

class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  // False when the topology cannot be read.
  virtual bool Query(bool allPaths, std::vector<DisplayPath>& out) = 0;
  // Makes `path` the only active display with a mode of the system's choice; 0 or an error.
  virtual int ApplyAlone(const DisplayPath& path) = 0;
  // Keeps exactly these active paths, with their modes; 0 or an error.
  virtual int ApplyActive(const std::vector<DisplayPath>& keep) = 0;
  // A dynamic mode change of the display named `name`; rate 0 lets the system pick.
  virtual bool ChangeMode(const std::string& name, uint32_t width, uint32_t height, uint32_t rate) = 0;
  // The stored topology; 0 or an error.
  virtual int ApplyDatabase() = 0;
  // Every connected display side by side; 0 or an error.
  virtual int ApplyExtend() = 0;
  virtual std::optional<AdvancedColor> ReadAdvancedColor(const DisplayPath& path) = 0;
  virtual bool SetAdvancedColor(const DisplayPath& path, bool on) = 0;
  virtual void SleepMs(int64_t ms) = 0;
};

// Lower case, every backslash a '#'.
std::string Normalise(const std::string& s);

// The tests of a path against a normalised key.
struct VirtualMatch {
  bool adapter = false;  // the adapter path holds the key
  bool monitor = false;  // the monitor path holds the driver's tag
  bool Any() const { return adapter || monitor; }
};
VirtualMatch MatchVirtual(const DisplayPath& p, const std::string& normalisedKey);

int ActiveCount(DisplayBackend& b);
int Dump(DisplayBackend& b, const std::string& key, std::string& text);
int Hdr(DisplayBackend& b, const std::string& name, bool on);
int HdrState(DisplayBackend& b, const std::string& name);
int Hide(DisplayBackend& b, const std::string& key);
int InternalOnly(DisplayBackend& b);
int Restore(DisplayBackend& b);
int Show(DisplayBackend& b, const std::string& key, int width, int height, int rate, std::string* name);
int VddShown(DisplayBackend& b, const std::string& key);

}  // namespace Pylonar::DisplayTopo
