/*
 * Binds the module's export through a library handle and an atomic slot shared by all calls, then
 * calls it for the object.
 */
#include "main/codes/qr_module.h"

#include <atomic>
#include <stdexcept>

#include "platform/lazy_library.h"
#include "platform/paths.h"

namespace Pylonar::Codes {

QrModule& Qr() {
  static Sys::LazyLibrary library((Sys::ProgramDir() / QrModuleFile).string());
  static std::atomic<void*> slot{nullptr};
  return *Sys::BindExport<QrModuleFn, std::runtime_error>(library, slot, QrModuleExport)();
}

}  // namespace Pylonar::Codes
