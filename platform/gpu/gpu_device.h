// Graphics adapters as DRM render nodes: listed from sysfs (<root>/sys/class/drm) with their
// PCI vendor, opened through their device node (<root>/dev/dri/renderD<N>). Holding a render
// node open keeps a client on the adapter; nothing is ever drawn through it here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace Pylonar::Sys {

struct GpuAdapter {
  std::string node;                  // "renderD128"
  unsigned minor = 0;                // 128
  std::optional<uint32_t> vendorId;  // the PCI vendor; none when it cannot be read
  std::filesystem::path devicePath;  // <root>/dev/dri/renderD128
};

// The render nodes in the system's order (by minor number). None when the DRM folder cannot
// be read. `root` lets tests point at a fake tree.
std::optional<std::vector<GpuAdapter>> ListGpuAdapters(const std::filesystem::path& root = "/");

// What the kernel tells of an adapter's work through sysfs (the device folder of a render node
// and its hwmon sensors): each figure is none where the driver does not give it.
struct GpuFigures {
  std::optional<int> busyPercent;      // device/gpu_busy_percent, 0..100
  std::optional<int64_t> memoryBytes;  // device/mem_info_vram_used
  std::optional<int> temperatureC;     // device/hwmon/hwmon*/temp1_input (millidegrees)
  std::string name;                    // device/product_name, else the hwmon sensor's name
};
// The figures of the first adapter that gives its load (none when no adapter does).
std::optional<GpuFigures> ReadGpuFigures(const std::filesystem::path& root = "/");

// An open render node. Closing it (or destroying it) lets go of the adapter.
class GpuDevice {
 public:
  GpuDevice() = default;

  // Opens the adapter's render node; not valid when it cannot be opened (`error` gets errno).
  static GpuDevice Open(const GpuAdapter& adapter, int* error = nullptr);

  bool Valid() const { return fd_.valid(); }
  void Close() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

}  // namespace Pylonar::Sys
