/*
 * Reads GPU figures through the driver's management library, loaded with dlopen and called through
 * hand-declared types, so the program needs neither its header nor a link to it. NvidiaGpu::Open
 * binds and starts everything before it hands out an object, which lets Read use the function
 * pointers unchecked. The destructor undoes this in reverse. GpuFigureSource tries the library at
 * each reading and turns to the sysfs files when it yields nothing.
 */
#include "platform/gpu/nvidia_gpu.h"

#include <dlfcn.h>

#include <cstring>

namespace Pylonar::Sys {

namespace {

// The library's calls answer 0 on success. A device is an opaque handle.
using Status = int;
using Device = void*;
constexpr Status Success = 0;
// The temperature sensor on the GPU die.
constexpr int DieSensor = 0;
// Room for the longest adapter name the library gives.
constexpr unsigned NameRoom = 96;

// The library writes straight into this struct, so the order and types of the fields must match
// its own layout; the compiler cannot check that.
struct Utilisation {
  unsigned int gpu;
  unsigned int memory;
};
struct Memory {
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};

}  // namespace

// These signatures must agree with the library's functions, since Bind casts plain addresses to
// them without a check.
struct NvidiaGpu::Calls {
  Status (*init)() = nullptr;
  Status (*shutdown)() = nullptr;
  Status (*count)(unsigned int*) = nullptr;
  Status (*byIndex)(unsigned int, Device*) = nullptr;
  Status (*utilisation)(Device, Utilisation*) = nullptr;
  Status (*memory)(Device, Memory*) = nullptr;
  Status (*temperature)(Device, int, unsigned int*) = nullptr;
  Status (*name)(Device, char*, unsigned int) = nullptr;
};

namespace {

// The slot's type sets the cast. On failure the slot is left as it was and the symbol is named in
// `why`.
template <typename Fn>
bool Bind(void* handle, const char* symbol, Fn& slot, std::string* why) {
  void* p = dlsym(handle, symbol);
  if (p == nullptr) {
    if (why) *why = std::string(symbol) + " is missing from the GPU library";
    return false;
  }
  slot = reinterpret_cast<Fn>(p);
  return true;
}

}  // namespace

std::unique_ptr<NvidiaGpu> NvidiaGpu::Open(const std::string& file, std::string* why) {
  // RTLD_NOW makes unresolved symbols fail here and not in a later call; RTLD_LOCAL keeps the
  // library's names from serving libraries loaded afterwards.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (why) {
      const char* e = dlerror();
      *why = e ? e : "the GPU library could not be opened";
    }
    return nullptr;
  }
  auto calls = std::make_unique<Calls>();
  // The chain stops at the first missing symbol, so `why` names that one.
  const bool bound = Bind(handle, "nvmlInit_v2", calls->init, why) && Bind(handle, "nvmlShutdown", calls->shutdown, why) &&
                     Bind(handle, "nvmlDeviceGetCount_v2", calls->count, why) &&
                     Bind(handle, "nvmlDeviceGetHandleByIndex_v2", calls->byIndex, why) &&
                     Bind(handle, "nvmlDeviceGetUtilizationRates", calls->utilisation, why) &&
                     Bind(handle, "nvmlDeviceGetMemoryInfo", calls->memory, why) &&
                     Bind(handle, "nvmlDeviceGetTemperature", calls->temperature, why) &&
                     Bind(handle, "nvmlDeviceGetName", calls->name, why);
  // The library has not been started yet, so it is unloaded without a shutdown call.
  if (!bound) {
    dlclose(handle);
    return nullptr;
  }
  if (const Status s = calls->init(); s != Success) {
    if (why) *why = "the GPU library did not start (" + std::to_string(s) + ")";
    dlclose(handle);
    return nullptr;
  }
  // The object is made only after a successful start, so the destructor's shutdown is paired with
  // it. The private constructor rules out make_unique.
  std::unique_ptr<NvidiaGpu> gpu(new NvidiaGpu);
  gpu->handle_ = handle;
  gpu->calls_ = std::move(calls);
  return gpu;
}

NvidiaGpu::~NvidiaGpu() {
  // Must come before dlclose, because the function's code lives in the library being unloaded.
  if (calls_) calls_->shutdown();
  if (handle_) dlclose(handle_);
}

std::optional<GpuFigures> NvidiaGpu::Read() {
  std::lock_guard lock(mu_);
  unsigned int count = 0;
  Device device = nullptr;
  if (calls_->count(&count) != Success || count == 0 || calls_->byIndex(0, &device) != Success) return std::nullopt;
  Utilisation use{};
  if (calls_->utilisation(device, &use) != Success || use.gpu > 100) return std::nullopt;
  GpuFigures g;
  g.busyPercent = static_cast<int>(use.gpu);
  // More memory used than there is in total counts as a bad answer and leaves the figure empty.
  if (Memory m{}; calls_->memory(device, &m) == Success && m.used <= m.total) g.memoryBytes = static_cast<int64_t>(m.used);
  if (unsigned int t = 0; calls_->temperature(device, DieSensor, &t) == Success && t < 200) g.temperatureC = static_cast<int>(t);
  char name[NameRoom] = {};
  // strnlen keeps the copy inside the buffer even if no terminator was written.
  if (calls_->name(device, name, NameRoom) == Success) g.name.assign(name, strnlen(name, NameRoom));
  return g;
}

std::optional<GpuFigures> GpuFigureSource::Read() {
  // A failed open also counts as done: this object does not try the library again. Threads
  // arriving during the first open wait for it.
  std::call_once(opened_, [this] { nvidia_ = NvidiaGpu::Open(library_); });
  if (nvidia_)
    if (auto g = nvidia_->Read()) return g;
  return ReadGpuFigures(root_);
}

}  // namespace Pylonar::Sys
