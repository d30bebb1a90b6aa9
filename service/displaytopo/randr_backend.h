// The display topology of an X server's RandR outputs.
//
// A path is one output. Its adapter path is "\\?\RANDR#<output>#<screen>", so the virtual
// display's instance id has the form "RANDR\<output>\<screen>"; its monitor path is
// "\\?\DISPLAY#<maker><product>#<output>" from the output's EDID (the maker's three letters
// and the product code in four hex digits), empty without one. The name a display is
// addressed by is its output name.
//
// X has no display database. The topology as it was before the first change made here
// (making one display the only one) is kept on the root window, and the stored topology is
// that record; without a record it is every connected output side by side. X has no
// advanced colour state either: every display reads as not supporting it.
#pragma once

#include <memory>
#include <string>

#include "service/displaytopo/display_topology.h"

typedef struct _XDisplay Display;

namespace Pylonar::DisplayTopo {

class RandrBackend final : public DisplayBackend {
 public:
  // Opens `display` (":N"; empty: $DISPLAY); none when it cannot be opened or lacks RandR 1.3.
  static std::unique_ptr<RandrBackend> Open(const std::string& display = {});
  ~RandrBackend() override;

  bool Query(bool allPaths, std::vector<DisplayPath>& out) override;
  int ApplyAlone(const DisplayPath& path) override;
  int ApplyActive(const std::vector<DisplayPath>& keep) override;
  bool ChangeMode(const std::string& name, uint32_t width, uint32_t height, uint32_t rate) override;
  int ApplyDatabase() override;
  int ApplyExtend() override;
  std::optional<AdvancedColor> ReadAdvancedColor(const DisplayPath& path) override;
  bool SetAdvancedColor(const DisplayPath& path, bool on) override;
  void SleepMs(int64_t ms) override;

  Display* XDisplay() const { return dpy_; }

 private:
  explicit RandrBackend(Display* dpy);
  struct Impl;
  Display* dpy_;
  std::unique_ptr<Impl> impl_;
};

// The name of the root-window property that keeps the topology before the first change.
inline constexpr const char* StoredTopologyProperty = "_PYLONAR_STORED_TOPOLOGY";

}  // namespace Pylonar::DisplayTopo
