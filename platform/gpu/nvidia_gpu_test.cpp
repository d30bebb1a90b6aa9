#include "platform/gpu/nvidia_gpu.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testsupport/test_env.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;

// A fake sysfs tree whose one adapter gives its load through DRM.
fs::path DrmTree(const std::string& load) {
  const fs::path root = Tests::MakeTempDir("sysroot");
  const fs::path device = root / "sys/class/drm/renderD128/device";
  fs::create_directories(device);
  fs::create_directories(root / "dev/dri");
  Tests::WriteFile(root / "dev/dri/renderD128", "");
  Tests::WriteFile(device / "vendor", "0x1002\n");
  Tests::WriteFile(device / "gpu_busy_percent", load + "\n");
  Tests::WriteFile(device / "product_name", "Radeon RX 7600\n");
  return root;
}

// The figures the stand-in library gives for its adapter.
TEST(NvidiaGpu, TheLibrarysFiguresOfTheFirstAdapter) {
  std::string why;
  auto gpu = Sys::NvidiaGpu::Open(FAKE_NVIDIA_ML, &why);
  ASSERT_TRUE(gpu) << why;
  auto g = gpu->Read();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->busyPercent, 37);
  EXPECT_EQ(g->memoryBytes, int64_t{3} << 30);
  EXPECT_EQ(g->temperatureC, 61);
  EXPECT_EQ(g->name, "Fake GPU 4070");

  // A load the library gives out of range, or no adapter, is no reading.
  struct Case {
    const char* count;
    const char* load;
    bool read;
  };
  for (const Case& c : {Case{"1", "100", true}, Case{"1", "101", false}, Case{"0", "37", false}}) {
    setenv("FAKE_GPU_COUNT", c.count, 1);
    setenv("FAKE_GPU_LOAD", c.load, 1);
    EXPECT_EQ(gpu->Read().has_value(), c.read) << c.count << " adapters at " << c.load << " %";
  }
  unsetenv("FAKE_GPU_COUNT");
  unsetenv("FAKE_GPU_LOAD");
}

// A library that lacks one of the calls, is missing or does not start is not used.
TEST(NvidiaGpu, ALibraryLackingACallMissingOrNotStartingIsRefused) {
  std::string why;
  EXPECT_FALSE(Sys::NvidiaGpu::Open(FAKE_NVIDIA_ML_PARTIAL, &why));
  EXPECT_NE(why.find("nvmlDeviceGetTemperature"), std::string::npos) << why;
  why.clear();
  EXPECT_FALSE(Sys::NvidiaGpu::Open("/nonexistent/libnvidia-ml.so.1", &why));
  EXPECT_FALSE(why.empty());
  setenv("FAKE_GPU_INIT", "3", 1);
  why.clear();
  EXPECT_FALSE(Sys::NvidiaGpu::Open(FAKE_NVIDIA_ML, &why));
  EXPECT_NE(why.find("did not start"), std::string::npos) << why;
  unsetenv("FAKE_GPU_INIT");
}

// The source reads the library where it serves and the kernel's files otherwise.
TEST(NvidiaGpu, TheSourceFallsBackToTheKernelsFiles) {
  const fs::path root = DrmTree("12");
  Sys::GpuFigureSource vendor(FAKE_NVIDIA_ML, root);
  EXPECT_EQ(vendor.Read()->name, "Fake GPU 4070");
  setenv("FAKE_GPU_COUNT", "0", 1);
  EXPECT_EQ(vendor.Read()->name, "Radeon RX 7600") << "the library sees no adapter";
  unsetenv("FAKE_GPU_COUNT");
  for (const char* library : {FAKE_NVIDIA_ML_PARTIAL, "/nonexistent/libnvidia-ml.so.1"}) {
    Sys::GpuFigureSource kernel(library, root);
    auto g = kernel.Read();
    ASSERT_TRUE(g) << library;
    EXPECT_EQ(g->busyPercent, 12);
    EXPECT_EQ(g->name, "Radeon RX 7600");
  }
  EXPECT_FALSE(Sys::GpuFigureSource("/nonexistent/libnvidia-ml.so.1", Tests::MakeTempDir("empty")).Read());
}

}  // namespace
}  // namespace Pylonar
