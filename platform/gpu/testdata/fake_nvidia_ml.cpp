// A stand-in for the NVIDIA management library with one adapter whose figures the test
// chooses through the environment: FAKE_GPU_COUNT (adapters, default 1), FAKE_GPU_LOAD
// (percent, default 37), FAKE_GPU_INIT (the start's answer, default 0). Built once whole and
// once without the temperature call.
#include <cstdlib>
#include <cstring>

namespace {
int Env(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}
struct Utilisation {
  unsigned int gpu, memory;
};
struct Memory {
  unsigned long long total, free, used;
};
int device = 0;
}  // namespace

extern "C" {
__attribute__((visibility("default"))) int nvmlInit_v2() { return Env("FAKE_GPU_INIT", 0); }
__attribute__((visibility("default"))) int nvmlShutdown() { return 0; }
__attribute__((visibility("default"))) int nvmlDeviceGetCount_v2(unsigned int* count) {
  *count = static_cast<unsigned int>(Env("FAKE_GPU_COUNT", 1));
  return 0;
}
__attribute__((visibility("default"))) int nvmlDeviceGetHandleByIndex_v2(unsigned int index, void** handle) {
  if (index >= static_cast<unsigned int>(Env("FAKE_GPU_COUNT", 1))) return 2;
  *handle = &device;
  return 0;
}
__attribute__((visibility("default"))) int nvmlDeviceGetUtilizationRates(void* handle, Utilisation* u) {
  if (handle != &device) return 2;
  u->gpu = static_cast<unsigned int>(Env("FAKE_GPU_LOAD", 37));
  u->memory = 12;
  return 0;
}
__attribute__((visibility("default"))) int nvmlDeviceGetMemoryInfo(void* handle, Memory* m) {
  if (handle != &device) return 2;
  m->total = 8ull << 30;
  m->used = 3ull << 30;
  m->free = m->total - m->used;
  return 0;
}
#ifndef FAKE_GPU_WITHOUT_TEMPERATURE
__attribute__((visibility("default"))) int nvmlDeviceGetTemperature(void* handle, int sensor, unsigned int* t) {
  if (handle != &device || sensor != 0) return 2;
  *t = 61;
  return 0;
}
#endif
__attribute__((visibility("default"))) int nvmlDeviceGetName(void* handle, char* name, unsigned int length) {
  if (handle != &device) return 2;
  std::strncpy(name, "Fake GPU 4070", length);
  return 0;
}
}
