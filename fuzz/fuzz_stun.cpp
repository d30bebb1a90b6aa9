// The UDP path's outside input: STUN answers and sealed datagrams. A STUN answer is taken
// only for our transaction; a datagram opens only when it was sealed under our key, and a
// datagram sealed here opens to the same payload.
#include <array>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "main/link/udp/flow_cipher.h"
#include "main/link/udp/raw_video.h"

using namespace Pylonar;
using namespace Pylonar::Link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FlowCipher cipher(std::array<uint8_t, 32>{1, 2, 3, 4, 5, 6, 7, 8});
  static const std::array<uint8_t, 12> tid{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  constexpr uint32_t prefix = 0x50594C4E;

  if (auto ep = RawVideo::ParseStun(data, size, tid)) {
    // Only a response that carries our transaction id is ever taken.
    FUZZ_CHECK(size >= 20);
    FUZZ_CHECK(std::equal(tid.begin(), tid.end(), data + 8));
  }

  // Arbitrary bytes never open (forging a tag is out of reach of a fuzzer).
  std::vector<uint8_t> out(size + 1);
  FUZZ_CHECK(RawVideo::Open(cipher, prefix, data, size, out.data()) < 0);

  // What we seal opens again to the same bytes, and one flipped byte makes it fail.
  size_t n = std::min<size_t>(size, RawVideo::MaxPayload);
  std::vector<uint8_t> sealed(n + 64), opened(n + 64);
  size_t len = RawVideo::Seal(cipher, prefix, 3, size, data, n, sealed.data(), sealed.size());
  FUZZ_CHECK(len == n + 26);
  FUZZ_CHECK(RawVideo::Open(cipher, prefix, sealed.data(), len, opened.data()) == static_cast<int>(n));
  FUZZ_CHECK(std::equal(data, data + n, opened.begin()));
  if (size > 0) {
    sealed[data[0] % len] ^= 0x40;
    FUZZ_CHECK(RawVideo::Open(cipher, prefix, sealed.data(), len, opened.data()) < 0);
  }
  return 0;
}
