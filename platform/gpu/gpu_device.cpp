/*
 * Finds graphics adapters by walking a sysfs tree, reads their load, memory, temperature and name
 * from small text files, and opens an adapter's device node. ReadGpuFigures builds on
 * ListGpuAdapters, so adapters are tried from the lowest minor number up. The file readers turn a
 * missing or malformed file into an empty result, so a figure the driver lacks drops out without
 * an error. Nothing is cached between calls.
 */
#include "platform/gpu/gpu_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>

namespace Pylonar::Sys {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view RenderPrefix = "renderD";

// Everything after the prefix must parse as one number: "renderD128" gives 128, while "card0",
// "renderD", "renderDx" and a number too large for unsigned give none.
std::optional<unsigned> RenderMinor(const std::string& name) {
  if (name.size() <= RenderPrefix.size() || name.compare(0, RenderPrefix.size(), RenderPrefix) != 0) {
    return std::nullopt;
  }
  unsigned minor = 0;
  const char* b = name.data() + RenderPrefix.size();
  const char* e = name.data() + name.size();
  auto [p, ec] = std::from_chars(b, e, minor);
  if (ec != std::errc() || p != e) return std::nullopt;
  return minor;
}

// A sysfs id such as "0x10de".
std::optional<uint32_t> ReadHexId(const fs::path& path) {
  std::ifstream f(path);
  std::string text;
  if (!f || !(f >> text)) return std::nullopt;
  // from_chars in base 16 knows no "0x" prefix and would stop at the x, so it is cut first:
  // "0x10de" is parsed as "10de".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::vector<GpuAdapter>> ListGpuAdapters(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root / "sys/class/drm", ec);
  if (ec) return std::nullopt;
  std::vector<GpuAdapter> out;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    auto minor = RenderMinor(name);
    if (!minor) continue;
    GpuAdapter a;
    a.node = name;
    a.minor = *minor;
    a.vendorId = ReadHexId(entry.path() / "device/vendor");
    a.devicePath = root / "dev/dri" / name;
    out.push_back(std::move(a));
  }
  // Directory iteration has no promised order. Comparing numbers, not names, keeps renderD128
  // ahead of renderD1000.
  std::sort(out.begin(), out.end(), [](const GpuAdapter& x, const GpuAdapter& y) { return x.minor < y.minor; });
  return out;
}

namespace {
std::optional<int64_t> ReadNumber(const fs::path& path) {
  std::ifstream f(path);
  std::string text;
  if (!f || !(f >> text)) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string ReadLine(const fs::path& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line.size() > 128 ? line.substr(0, 128) : line;
}
}  // namespace

std::optional<GpuFigures> ReadGpuFigures(const fs::path& root) {
  const auto adapters = ListGpuAdapters(root);
  if (!adapters) return std::nullopt;
  for (const GpuAdapter& a : *adapters) {
    const fs::path device = root / "sys/class/drm" / a.node / "device";
    const auto busy = ReadNumber(device / "gpu_busy_percent");
    // A usable load selects the adapter; the other figures are then read from that same one and
    // may be missing.
    if (!busy || *busy < 0 || *busy > 100) continue;
    GpuFigures g;
    g.busyPercent = static_cast<int>(*busy);
    if (const auto used = ReadNumber(device / "mem_info_vram_used"); used && *used >= 0) g.memoryBytes = *used;
    g.name = ReadLine(device / "product_name");
    std::error_code ec;
    std::vector<fs::path> sensors;
    // With the error code passed in, a missing hwmon folder yields an end iterator, so the loop is
    // skipped and the temperature stays empty.
    for (const auto& e : fs::directory_iterator(device / "hwmon", ec)) sensors.push_back(e.path());
    std::sort(sensors.begin(), sensors.end());
    for (const fs::path& sensor : sensors) {
      // Both bounds are exclusive and in millidegrees: 54500 becomes 54, and 200000 is rejected.
      // The first sensor in path order with an accepted reading ends the search.
      if (const auto milli = ReadNumber(sensor / "temp1_input"); milli && *milli > -50000 && *milli < 200000) {
        g.temperatureC = static_cast<int>(*milli / 1000);
        if (g.name.empty()) g.name = ReadLine(sensor / "name");
        break;
      }
    }
    return g;
  }
  return std::nullopt;
}

GpuDevice GpuDevice::Open(const GpuAdapter& adapter, int* error) {
  GpuDevice d;
  // O_CLOEXEC closes the descriptor on exec, so a started program does not keep the adapter held.
  int fd = ::open(adapter.devicePath.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (error != nullptr) *error = errno;
    return d;
  }
  d.fd_.reset(fd);
  return d;
}

}  // namespace Pylonar::Sys
