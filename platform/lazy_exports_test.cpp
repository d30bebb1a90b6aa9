// The stubs of a library loaded at its first call (SDL's, which nothing else here loads): the
// call that loads it arrives with every argument intact, threads that call at once all get
// through, and a library or function that is missing ends the process naming it.
#include "platform/lazy_exports.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" Pylonar::Sys::LazyExports pylonar_lazy_sdl2_exports;

namespace Pylonar::Sys {
namespace {

constexpr const char* Soname = "libSDL2-2.0.so.0";

bool Mapped(const char* soname) {
  void* h = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) ::dlclose(h);
  return h != nullptr;
}

TEST(LazyExports, TheCallThatLoadsTheLibraryKeepsEveryArgument) {
  ASSERT_FALSE(Mapped(Soname));
  ASSERT_FALSE(LazyExportsLoaded(pylonar_lazy_sdl2_exports));
  // Six integer registers, the rest on the stack, two vector registers and the variadic count.
  char out[128];
  const int n = SDL_snprintf(out, sizeof out, "%d %d %d %d %.2f %.3f %s %ld", 1, 2, 3, 4, 1.5, -2.25, "x", 123456789012L);
  EXPECT_STREQ(out, "1 2 3 4 1.50 -2.250 x 123456789012");
  EXPECT_EQ(n, int(std::strlen(out)));
  EXPECT_TRUE(Mapped(Soname));
  EXPECT_TRUE(LazyExportsLoaded(pylonar_lazy_sdl2_exports));
  // Later calls go straight to the library.
  EXPECT_DOUBLE_EQ(SDL_pow(2.0, 10.0), 1024.0);
}

TEST(LazyExports, ThreadsThatMakeTheFirstCallsAtOnceAllGetTheirAnswers) {
  ASSERT_FALSE(Mapped(Soname));
  constexpr int Threads = 16;
  std::atomic<int> ready{0};
  std::vector<double> got(Threads);
  std::vector<std::thread> threads;
  for (int i = 0; i < Threads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < Threads) std::this_thread::yield();
      got[i] = SDL_pow(double(i), 2.0) + SDL_fabs(-0.5);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < Threads; ++i) EXPECT_DOUBLE_EQ(got[i], double(i) * i + 0.5) << i;
}

TEST(LazyExportsDeathTest, AMissingLibraryOrFunctionEndsTheProcessNamingIt) {
  const char* const names[] = {"SDL_NoSuchFunction"};
  void (*table[1])() = {nullptr};
  LazyExports absent{"libpylonar-absent.so.9", names, table, 1, nullptr};
  EXPECT_DEATH(pylonar_lazy_resolve(&absent, 0), "cannot load libpylonar-absent.so.9");
  LazyExports lacking{Soname, names, table, 1, nullptr};
  EXPECT_DEATH(pylonar_lazy_resolve(&lacking, 0), "libSDL2-2.0.so.0 has no function SDL_NoSuchFunction");
}

}  // namespace
}  // namespace Pylonar::Sys
