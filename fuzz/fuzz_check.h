// What the fuzz targets share: a check that stops the run with a message when a promise of
// the code under test does not hold (libFuzzer then keeps the input that broke it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/utf.h"

#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

namespace Pylonar::Fuzz {

inline std::string_view Text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Reads a target's script from its input; past the end every read gives zeros.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint32_t U16() { return Byte() | (Byte() << 8); }
  uint32_t U32() { return U16() | (U16() << 16); }
  std::vector<uint8_t> Bytes(size_t k) {
    k = std::min(k, n);
    std::vector<uint8_t> out(p, p + k);
    p += k;
    n -= k;
    return out;
  }
  bool Empty() const { return n == 0; }
};

}  // namespace Pylonar::Fuzz
