// A system library the program links against but loads only when it first calls into it.
//
// pylonar_lazy_exports (cmake/PylonarBuild.cmake) writes, for one shared library, a stub for
// every function it exports: a jump through a table whose entries first point at a loader.
// The first call of any stub loads the library by its SONAME, fills the whole table with the
// library's own addresses and goes on into the function it was meant for, with its arguments
// as they were; every later call is one indirect jump. The program's start then maps none of
// the library, nor the libraries it needs, until a feature uses it.
//
// The stubs and the loader are hidden in each program or shared object that links them, so no
// other library's call can land in them. A library that cannot be loaded, or that lacks a
// function the stubs name, ends the process with a message that names both: the program was
// built against it and cannot go on without it.
#pragma once

#include <cstdint>

namespace Pylonar::Sys {

struct LazyExports {
  const char* soname;
  const char* const* names;
  void (**table)();
  uint32_t count;
  // The library's handle once it is loaded (written under the loader's lock).
  void* handle;
};

// Whether the library behind `exports` has been loaded by its stubs.
__attribute__((visibility("hidden"))) bool LazyExportsLoaded(const LazyExports& exports);

}  // namespace Pylonar::Sys

// Loads the library on the first call of one of its stubs and gives the address of function
// `index`; called by the stubs' shared entry with every argument register saved.
extern "C" __attribute__((visibility("hidden"))) void (*pylonar_lazy_resolve(Pylonar::Sys::LazyExports* exports, uint32_t index))();
