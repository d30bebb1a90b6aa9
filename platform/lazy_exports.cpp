#include "platform/lazy_exports.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Pylonar::Sys {
namespace {

std::mutex& LoaderLock() {
  static std::mutex mu;
  return mu;
}

[[noreturn]] void Fail(const char* format, const char* a, const char* b) {
  char line[1024];
  const int n = std::snprintf(line, sizeof line, format, a, b ? b : "unknown reason");
  if (n > 0) {
    const ssize_t ignored = ::write(2, line, std::strlen(line));
    (void)ignored;
  }
  std::abort();
}

}  // namespace

bool LazyExportsLoaded(const LazyExports& exports) {
  std::lock_guard hold(LoaderLock());
  return exports.handle != nullptr;
}

}  // namespace Pylonar::Sys

using Pylonar::Sys::LazyExports;

extern "C" void (*pylonar_lazy_resolve(LazyExports* exports, uint32_t index))() {
  std::lock_guard hold(Pylonar::Sys::LoaderLock());
  if (exports->handle == nullptr) {
    void* handle = ::dlopen(exports->soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) Pylonar::Sys::Fail("Pylonar: cannot load %s: %s\n", exports->soname, ::dlerror());
    for (uint32_t i = 0; i < exports->count; ++i) {
      if (void* f = ::dlsym(handle, exports->names[i]))
        __atomic_store_n(&exports->table[i], reinterpret_cast<void (*)()>(f), __ATOMIC_RELEASE);
    }
    exports->handle = handle;
  }
  void* f = ::dlsym(exports->handle, exports->names[index]);
  if (f == nullptr) Pylonar::Sys::Fail("Pylonar: %s has no function %s\n", exports->soname, exports->names[index]);
  return reinterpret_cast<void (*)()>(f);
}

// The stubs' shared way into the loader. A stub's first call arrives here with the table of
// its library in %r10 and its index in %r11 (neither carries an argument); every register that
// may carry one (six integer, %rax for a variadic call's count, eight vector) is saved around
// the loader, then the call goes on into the loaded function as if it had been made to it.
asm(R"(
  .text
  .p2align 4
  .globl pylonar_lazy_enter
  .hidden pylonar_lazy_enter
  .type pylonar_lazy_enter, @function
pylonar_lazy_enter:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  pushq %rdi
  pushq %rsi
  pushq %rdx
  pushq %rcx
  pushq %r8
  pushq %r9
  pushq %rax
  subq $136, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  movq %r10, %rdi
  movl %r11d, %esi
  call pylonar_lazy_resolve
  movq %rax, %r11
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  addq $136, %rsp
  popq %rax
  popq %r9
  popq %r8
  popq %rcx
  popq %rdx
  popq %rsi
  popq %rdi
  popq %rbp
  .cfi_def_cfa %rsp, 8
  jmp *%r11
  .cfi_endproc
  .size pylonar_lazy_enter, .-pylonar_lazy_enter
)");
