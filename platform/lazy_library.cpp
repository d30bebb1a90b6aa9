/*
 * Loads one shared library on demand and looks up its exports, with mu_ guarding the file name and
 * the handle. Symbol goes through Handle, which loads at most once; a failed load leaves handle_
 * null, so the next call tries again.
 */
#include "platform/lazy_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/paths.h"

namespace Pylonar::Sys {

void LazyLibrary::SetFile(const std::string& file) {
  std::lock_guard hold(mu_);
  if (handle_ == nullptr) file_ = file;
}

bool LazyLibrary::Loaded() {
  std::lock_guard hold(mu_);
  return handle_ != nullptr;
}

void* LazyLibrary::Handle(std::string& error) {
  std::lock_guard hold(mu_);
  if (handle_ != nullptr) return handle_;
  std::string why;
  if (file_.find('/') == std::string::npos) {
    const std::string folder = ProgramDir().string();
    const std::string beside = folder + "/" + file_;
    if (!folder.empty() && ::access(beside.c_str(), F_OK) == 0) {
      handle_ = ::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle_ == nullptr) why = ::dlerror();
    }
  }
  if (handle_ == nullptr) {
    handle_ = ::dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A copy beside the program that failed to load has already set why, and its reason is the one
    // reported.
    if (handle_ == nullptr && why.empty()) {
      const char* e = ::dlerror();
      why = e != nullptr ? e : "unknown reason";
    }
  }
  if (handle_ == nullptr) error = "cannot load " + file_ + ": " + why;
  return handle_;
}

void* LazyLibrary::Symbol(const char* name, std::string& error) {
  void* library = Handle(error);
  if (library == nullptr) return nullptr;
  ::dlerror();
  void* p = ::dlsym(library, name);
  // Reading file_ without the lock works because SetFile no longer changes it once the handle is
  // set.
  if (p == nullptr) error = "cannot load " + file_ + ": it has no export " + name;
  return p;
}

}  // namespace Pylonar::Sys
