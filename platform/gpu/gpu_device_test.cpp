/*
 * Checks the listing, the figures and the opening of nodes against fake trees of plain files, so
 * no graphics hardware is needed. AddNode puts a sysfs folder and its device file under one
 * temporary root; the figures test then rewrites single attribute files and reads again. The
 * open-node test counts this process's own descriptors as well as asking the object whether it is
 * valid.
 */
#include "platform/gpu/gpu_device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport/test_env.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;

// Adds a DRM node to a fake tree; an empty vendor leaves the vendor attribute out.
void AddNode(const fs::path& root, const std::string& name, const std::string& vendor) {
  fs::create_directories(root / "sys/class/drm" / name / "device");
  if (!vendor.empty()) Tests::WriteFile(root / "sys/class/drm" / name / "device/vendor", vendor + "\n");
  Tests::WriteFile(root / "dev/dri" / name, "");
}

// Each entry of /proc/self/fd is a symlink to what the descriptor has open. The paths are compared
// exactly, so the caller must pass a resolved one. A link that cannot be read gives an empty path
// and is not counted.
int OpenFdsOn(const fs::path& path) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == path) ++n;
  }
  return n;
}

// The load, memory, temperature and name of the first adapter whose driver gives its load.
TEST(GpuDeviceTest, FiguresComeFromTheFirstAdapterThatGivesItsLoad) {
  fs::path root = Tests::MakeTempDir("sysroot");
  AddNode(root, "renderD128", "0x8086");  // no load file: skipped
  AddNode(root, "renderD129", "0x1002");
  AddNode(root, "renderD130", "0x1002");
  const fs::path second = root / "sys/class/drm/renderD129/device";
  const fs::path third = root / "sys/class/drm/renderD130/device";
  Tests::WriteFile(second / "gpu_busy_percent", "101\n");  // out of range: skipped
  Tests::WriteFile(third / "gpu_busy_percent", "37\n");
  Tests::WriteFile(third / "mem_info_vram_used", "1048576\n");
  fs::create_directories(third / "hwmon/hwmon3");
  // Millidegrees are cut to whole degrees by integer division, so 54500 is expected as 54, not 55.
  Tests::WriteFile(third / "hwmon/hwmon3/temp1_input", "54500\n");
  Tests::WriteFile(third / "hwmon/hwmon3/name", "amdgpu\n");
  auto g = Sys::ReadGpuFigures(root);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->busyPercent, 37);
  EXPECT_EQ(g->memoryBytes, 1048576);
  EXPECT_EQ(g->temperatureC, 54);
  EXPECT_EQ(g->name, "amdgpu");
  // The card's own name (its product_name file) wins over the sensor's; a temperature out of range is left out.
  Tests::WriteFile(third / "product_name", "Radeon RX 7600\n");
  // Exactly 200000 is already out of range, whereas the load of 100 below is still accepted.
  Tests::WriteFile(third / "hwmon/hwmon3/temp1_input", "200000\n");
  Tests::WriteFile(third / "gpu_busy_percent", "100\n");
  g = Sys::ReadGpuFigures(root);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->busyPercent, 100);
  EXPECT_EQ(g->name, "Radeon RX 7600");
  EXPECT_FALSE(g->temperatureC.has_value());
  // The third adapter was the last one with a usable load, so the whole reading is now none,
  // although its other files are still there.
  Tests::WriteFile(third / "gpu_busy_percent", "-1\n");
  EXPECT_FALSE(Sys::ReadGpuFigures(root).has_value()) << "no adapter gives a load";
}

TEST(GpuDeviceTest, ListsRenderNodesInMinorOrderWithTheirVendors) {
  fs::path root = Tests::MakeTempDir("sysroot");
  AddNode(root, "renderD129", "0x10de");
  AddNode(root, "card0", "0x8086");  // primary nodes are not render nodes
  AddNode(root, "renderD128", "0x8086");
  AddNode(root, "renderD130", "");
  AddNode(root, "renderD131", "garbage");
  // Has the prefix but no number after it, so it must not be listed.
  fs::create_directories(root / "sys/class/drm/renderDx");

  auto list = Sys::ListGpuAdapters(root);
  ASSERT_TRUE(list.has_value());
  // Six folders exist; card0 and renderDx drop out. A missing or unreadable vendor does not remove
  // a node, it only leaves vendorId empty.
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].node, "renderD128");
  EXPECT_EQ((*list)[0].vendorId, 0x8086u);
  EXPECT_EQ((*list)[1].node, "renderD129");
  EXPECT_EQ((*list)[1].vendorId, 0x10DEu);
  EXPECT_EQ((*list)[1].devicePath, root / "dev/dri/renderD129");
  EXPECT_FALSE((*list)[2].vendorId.has_value());
  EXPECT_FALSE((*list)[3].vendorId.has_value());

  // A root without the DRM folder gives none, which differs from an empty list.
  EXPECT_FALSE(Sys::ListGpuAdapters(Tests::MakeTempDir("nodrm")).has_value());
}

TEST(GpuDeviceTest, HoldsTheNodeOpenUntilClosed) {
  fs::path root = Tests::MakeTempDir("sysroot");
  AddNode(root, "renderD128", "0x10de");
  auto list = Sys::ListGpuAdapters(root);
  ASSERT_TRUE(list && list->size() == 1);
  // The links in /proc show resolved paths, so the node is resolved too in case the temporary
  // folder lies behind a symlink. This has to happen while the file exists.
  fs::path node = fs::canonical((*list)[0].devicePath);

  Sys::GpuDevice d = Sys::GpuDevice::Open((*list)[0]);
  ASSERT_TRUE(d.Valid());
  EXPECT_EQ(OpenFdsOn(node), 1);
  // Moving hands the descriptor over without duplicating it: the count stays at one and the source
  // is no longer valid.
  Sys::GpuDevice moved = std::move(d);
  EXPECT_FALSE(d.Valid());
  EXPECT_EQ(OpenFdsOn(node), 1);
  moved.Close();
  EXPECT_EQ(OpenFdsOn(node), 0);

  // The list entry keeps its path after the file is gone, so opening it again fails with ENOENT.
  fs::remove(node);
  int err = 0;
  EXPECT_FALSE(Sys::GpuDevice::Open((*list)[0], &err).Valid());
  EXPECT_EQ(err, ENOENT);
}

}  // namespace
}  // namespace Pylonar
