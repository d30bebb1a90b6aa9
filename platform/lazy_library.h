// A shared library of ours loaded at its first use, and its exports resolved one by one at
// their own first call. A bare file name is looked for beside the running program first
// (where the package puts it), then through the loader's search path.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace Pylonar::Sys {

class LazyLibrary {
 public:
  explicit LazyLibrary(std::string file) : file_(std::move(file)) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // Another file (a path or a bare name); ignored once the library is loaded.
  void SetFile(const std::string& file);
  bool Loaded();
  // The library's handle, loading it first; null with `error` set when it cannot be loaded.
  void* Handle(std::string& error);
  // One export's address; null with `error` set when the library or the export is missing.
  void* Symbol(const char* name, std::string& error);

 private:
  std::mutex mu_;
  std::string file_;
  void* handle_ = nullptr;
};

// The export `name` through `slot`, resolved once; `Error` (constructed from the text) is
// thrown when it cannot be.
template <typename Fn, typename Error>
Fn BindExport(LazyLibrary& library, std::atomic<void*>& slot, const char* name) {
  void* p = slot.load(std::memory_order_acquire);
  if (p == nullptr) {
    std::string error;
    p = library.Symbol(name, error);
    if (p == nullptr) throw Error(error);
    slot.store(p, std::memory_order_release);
  }
  return reinterpret_cast<Fn>(p);
}

}  // namespace Pylonar::Sys
