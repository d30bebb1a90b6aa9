// The virtual display on, off and restore: what the Secure socket's V, G, v and w do, and
// what the helper and the service clear at their start and stop.
//
// V writes the driver's settings and enables (or restarts) the device; G makes its monitor
// the only active display with the client's mode and watches it for 3 s, showing it again
// when it falls out (up to the third fall-out); a hide takes it out of the topology (making
// another connected output the only one when it was alone); off disables the device; a
// release hides, disables and then brings back the stored topology on a restore thread,
// while VddRestoreUntil (Unix ms, 15 s ahead) tells a session move to wait for it.
//
// The helper-wide counters and the shown-by connection belong to the Secure socket's
// server; this module reads them (and raises the off counter) through VddNeighbours.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "service/secure_pipe.h"
#include "service/vdd_device.h"

namespace Pylonar::Service {

inline constexpr int VddMinWidth = 640, VddMaxWidth = 7680, VddMinHeight = 480, VddMaxHeight = 4320;
inline constexpr int VddMinRate = 24, VddMaxRate = 240;
inline constexpr int64_t VddLayoutMs = 10000, VddWatchMs = 3000, VddRestoreAheadMs = 15000;
inline constexpr int VddFallOutsMax = 3;

// The display-topology calls the workers make, keyed by the device's instance id.
struct VddTopology {
  std::function<int(const std::string& key, int w, int h, int rate, std::string* name)> show;
  std::function<int(const std::string& key)> hide;
  std::function<int(const std::string& key)> shown;
  std::function<std::string(const std::string& key)> dump;  // at most 1023 bytes
  std::function<int()> activeCount;                         // -1 when unreadable
  std::function<bool()> applyDatabase;                      // the stored topology
  std::function<int()> applyExtend;                         // 0 or an error
};

// The calls over the session's X server ($DISPLAY).
VddTopology RandrTopology();

struct VddNeighbours {
  std::function<uint32_t()> offCounter;
  std::function<uint32_t()> showCounter;
  std::function<void()> raiseOff;
  // The dump lines' number: (console session, or 999) × 1000 + the helper's session.
  std::function<uint32_t()> sessionNumber;
  // Starts a detached worker (a thread; tests run it in place).
  std::function<void(std::function<void()>)> spawn;
};

class VirtualDisplay : public std::enable_shared_from_this<VirtualDisplay> {
 public:
  VirtualDisplay(std::unique_ptr<VddDevice> device, VddTopology topology, LogFn log);
  void Bind(VddNeighbours neighbours);

  // V of a privileged helper: `rateField` holds the rate in its low 15 bits and HDR in bit 15.
  NamedResult On(uint16_t width, uint16_t height, uint16_t rateField, const ModeList& modes);
  // G for the device `id` this connection switched on.
  NamedResult ShowMode(const std::string& id, uint16_t width, uint16_t height, uint16_t rate);
  void Hide();
  void Off();
  void HideAndRestore();
  // At the start of a privileged helper: a device left running is hidden and restored,
  // else it is switched off.
  void ClearLeftovers();

  // The workers' bodies.
  int Layout(const std::string& id, int w, int h, int rate, std::string* name);
  void Watch(const std::string& id, int w, int h, int rate, uint32_t offAtStart);
  void Restore(int countBefore, uint32_t showAtStart, uint64_t deadline);
  void CopyLogsLater();

 private:
  void LogDump(const char* word, const std::string& id);
  uint32_t Number(int result) const;

  std::unique_ptr<VddDevice> device_;
  VddTopology topo_;
  LogFn log_;
  VddNeighbours neighbours_;
};

// The Secure socket's virtual-display features over `vdd`.
void AddVirtualDisplayFeatures(SecureFeatures& f, const std::shared_ptr<VirtualDisplay>& vdd);
// The service's switch-off at its start and stop, and the driver's removal.
void AddVirtualDisplayNeighbours(ServiceNeighbours& neighbours);

}  // namespace Pylonar::Service
