// Graphics adapters as DRM render nodes: listed from sysfs (<root>/sys/class/drm) with their
// PCI vendor, opened through their device node (<root>/dev/dri/renderD<N>). Holding a render
// node open keeps a client on the adapter; nothing is ever drawn through it here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

// An open render node. Closing it (or destroying it) lets go of the adapter.
class GpuDevice {
 public:
  GpuDevice() = default;
  ~GpuDevice();
  GpuDevice(GpuDevice&& o) noexcept;
  GpuDevice& operator=(GpuDevice&& o) noexcept;
  GpuDevice(const GpuDevice&) = delete;
  GpuDevice& operator=(const GpuDevice&) = delete;

  // Opens the adapter's render node; not valid when it cannot be opened (`error` gets errno).
  static GpuDevice Open(const GpuAdapter& adapter, int* error = nullptr);

  bool Valid() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace Pylonar::Sys
