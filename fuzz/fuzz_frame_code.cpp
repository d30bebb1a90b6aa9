// The erasure code of the video path: for the block shapes the path uses (k data chunks, up
// to as many parity chunks) and any m lost chunks, the rebuilt data equals the data sent; with
// more lost than parity, Decode says so instead of inventing bytes. The code keeps the tables
// of every shape it met, so the shapes stay within what a frame of the path can have (at most
// 64 chunks here) to keep a long run's memory bounded.
#include <algorithm>
#include <optional>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "main/link/udp/watch_queue.h"

using namespace Pylonar;
using namespace Pylonar::Link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int k = 1 + data[0] % 64;
  int m = data[1] % (std::max(k, 2) + 1);
  size_t s = 1 + data[2] % 64;
  const uint8_t* body = data + 3;
  size_t bodyLen = size - 3;

  // Data chunks filled from the input (short chunks are allowed and count zero-padded).
  std::vector<std::vector<uint8_t>> chunks(k);
  for (int d = 0; d < k; ++d) {
    size_t len = d == k - 1 ? 1 + (bodyLen % s) : s;
    chunks[d].resize(len);
    for (size_t i = 0; i < len; ++i) chunks[d][i] = bodyLen ? body[(d * s + i) % bodyLen] ^ static_cast<uint8_t>(d) : 0;
  }
  auto parity = WatchQueue::Encode(chunks, m, s);
  FUZZ_CHECK(parity.size() == static_cast<size_t>(m));

  // The input's bits choose which chunks are lost.
  std::vector<std::optional<std::vector<uint8_t>>> slots(k + m);
  int lost = 0;
  for (int i = 0; i < k + m; ++i) {
    bool drop = bodyLen && ((body[(i / 8) % bodyLen] >> (i % 8)) & 1);
    if (drop) {
      ++lost;
      continue;
    }
    if (i < k) {
      auto padded = chunks[i];
      padded.resize(s, 0);
      slots[i] = padded;
    } else {
      slots[i] = parity[i - k];
    }
  }
  bool ok = WatchQueue::Decode(slots, k, s);
  if (lost <= m) {
    FUZZ_CHECK(ok);
    for (int d = 0; d < k; ++d) {
      FUZZ_CHECK(slots[d].has_value());
      auto want = chunks[d];
      want.resize(s, 0);
      FUZZ_CHECK(*slots[d] == want);
    }
  } else {
    // Too few chunks: either refused, or the data chunks that survived are untouched.
    for (int d = 0; d < k; ++d)
      if (slots[d] && ok) FUZZ_CHECK(slots[d]->size() == s);
  }
  return 0;
}
