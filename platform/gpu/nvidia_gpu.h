// The NVIDIA driver's management library, opened at run time where the driver is installed:
// the load, memory in use, temperature and name of its first adapter. Only the few calls the
// PC panels need are bound; a library that lacks one of them is not used at all.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/gpu/gpu_device.h"

namespace Pylonar::Sys {

class NvidiaGpu {
 public:
  // The library's file as the driver installs it (found through the loader's search path).
  static constexpr const char* LibraryFile = "libnvidia-ml.so.1";

  // Opens the library, binds its calls and starts it; none with the reason in `why` when the
  // file is missing, lacks a call, or does not start.
  static std::unique_ptr<NvidiaGpu> Open(const std::string& file = LibraryFile, std::string* why = nullptr);
  ~NvidiaGpu();
  NvidiaGpu(const NvidiaGpu&) = delete;
  NvidiaGpu& operator=(const NvidiaGpu&) = delete;

  // The first adapter's figures; none when the library sees no adapter or cannot give its
  // load. Each other figure is none where the call for it fails.
  std::optional<GpuFigures> Read();

  struct Calls;

 private:
  NvidiaGpu() = default;
  void* handle_ = nullptr;
  std::unique_ptr<Calls> calls_;
  std::mutex mu_;
};

// This PC's GPU figures: through the NVIDIA library where it is there and sees an adapter,
// else from the kernel's DRM and hwmon files under `root`. The library is opened at the first
// reading and kept.
class GpuFigureSource {
 public:
  explicit GpuFigureSource(std::string library = NvidiaGpu::LibraryFile, std::filesystem::path root = "/")
      : library_(std::move(library)), root_(std::move(root)) {}
  std::optional<GpuFigures> Read();

 private:
  std::string library_;
  std::filesystem::path root_;
  std::once_flag opened_;
  std::unique_ptr<NvidiaGpu> nvidia_;
};

}  // namespace Pylonar::Sys
