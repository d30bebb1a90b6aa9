// The frame code of WatchQueue: GF(2^8) tables, the Cauchy Reed-Solomon parity and the
// frame sender.
#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>

#include "main/link/udp/watch_queue.h"

namespace Pylonar::Link {
namespace {

struct Tables {
  std::array<uint8_t, 512> exp{};
  std::array<uint8_t, 256> log{};
  std::array<std::array<uint8_t, 256>, 256> mul{};
  Tables() {
    unsigned x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = static_cast<uint8_t>(x);
      log[x] = static_cast<uint8_t>(i);
      x <<= 1;
      if (x & 0x100) x ^= 0x11D;
    }
    for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
    for (int a = 1; a < 256; ++a)
      for (int b = 1; b < 256; ++b) mul[a][b] = exp[log[a] + log[b]];
  }
};

const Tables& T() {
  static const Tables t;
  return t;
}

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The coefficient of data chunk d in parity chunk i.
uint8_t Coefficient(int i, int d) { return Gf256::Inverse(static_cast<uint8_t>((255 - i) ^ d)); }

void XorMul(uint8_t* dst, const uint8_t* src, size_t n, uint8_t c) {
  if (c == 0) return;
  const uint8_t* row = T().mul[c].data();
  for (size_t t = 0; t < n; ++t) dst[t] ^= row[src[t]];
}

}  // namespace

const uint8_t* Gf256::MulRow(uint8_t a) { return T().mul[a].data(); }
uint8_t Gf256::Mul(uint8_t a, uint8_t b) { return T().mul[a][b]; }
uint8_t Gf256::Inverse(uint8_t a) { return T().exp[255 - T().log[a]]; }

int WatchQueue::ParityCount(int k, int percent) { return std::min(255 - k, std::max(2, (k * percent + 99) / 100)); }

void WatchQueue::EncodeInto(const uint8_t* const* data, const size_t* dataLen, int k, uint8_t* const* parity, int m,
                            size_t s) {
  for (int i = 0; i < m; ++i) {
    std::memset(parity[i], 0, s);
    for (int d = 0; d < k; ++d) XorMul(parity[i], data[d], std::min(dataLen[d], s), Coefficient(i, d));
  }
}

std::vector<std::vector<uint8_t>> WatchQueue::Encode(const std::vector<const std::vector<uint8_t>*>& data, int m,
                                                     size_t s) {
  std::vector<std::vector<uint8_t>> out(static_cast<size_t>(m), std::vector<uint8_t>(s));
  std::vector<const uint8_t*> ptrs;
  std::vector<size_t> lens;
  for (const auto* d : data) {
    ptrs.push_back(d->data());
    lens.push_back(d->size());
  }
  std::vector<uint8_t*> par;
  for (auto& p : out) par.push_back(p.data());
  EncodeInto(ptrs.data(), lens.data(), static_cast<int>(data.size()), par.data(), m, s);
  return out;
}

std::vector<std::vector<uint8_t>> WatchQueue::Encode(const std::vector<std::vector<uint8_t>>& data, int m, size_t s) {
  std::vector<const std::vector<uint8_t>*> ptrs;
  for (const auto& d : data) ptrs.push_back(&d);
  return Encode(ptrs, m, s);
}

bool WatchQueue::Decode(std::vector<std::optional<std::vector<uint8_t>>>& slots, int k, size_t s) {
  std::vector<int> missing;
  for (int i = 0; i < k; ++i)
    if (!slots[static_cast<size_t>(i)]) missing.push_back(i);
  if (missing.empty()) return true;
  const size_t r = missing.size();
  std::vector<int> rows;
  for (size_t i = static_cast<size_t>(k); i < slots.size() && rows.size() < r; ++i)
    if (slots[i]) rows.push_back(static_cast<int>(i));
  if (rows.size() < r) return false;

  // A (r x r) and its inverse by Gauss-Jordan elimination.
  std::vector<std::vector<uint8_t>> a(r, std::vector<uint8_t>(r)), inv(r, std::vector<uint8_t>(r));
  for (size_t row = 0; row < r; ++row) {
    for (size_t col = 0; col < r; ++col)
      a[row][col] = Gf256::Inverse(static_cast<uint8_t>((k - rows[row] + 255) ^ missing[col]));
    inv[row][row] = 1;
  }
  for (size_t col = 0; col < r; ++col) {
    size_t pivot = col;
    while (pivot < r && a[pivot][col] == 0) ++pivot;
    if (pivot == r) return false;  // cannot happen for a Cauchy matrix
    std::swap(a[pivot], a[col]);
    std::swap(inv[pivot], inv[col]);
    const uint8_t scale = Gf256::Inverse(a[col][col]);
    for (size_t j = 0; j < r; ++j) {
      a[col][j] = Gf256::Mul(a[col][j], scale);
      inv[col][j] = Gf256::Mul(inv[col][j], scale);
    }
    for (size_t other = 0; other < r; ++other) {
      if (other == col || a[other][col] == 0) continue;
      const uint8_t f = a[other][col];
      for (size_t j = 0; j < r; ++j) {
        a[other][j] ^= Gf256::Mul(f, a[col][j]);
        inv[other][j] ^= Gf256::Mul(f, inv[col][j]);
      }
    }
  }

  // Syndromes: each parity chunk minus what the present data chunks contribute.
  std::vector<std::vector<uint8_t>> syn(r, std::vector<uint8_t>(s));
  for (size_t row = 0; row < r; ++row) {
    const auto& p = *slots[static_cast<size_t>(rows[row])];
    std::memcpy(syn[row].data(), p.data(), std::min(s, p.size()));
    const int i = rows[row] - k;
    for (int d = 0; d < k; ++d) {
      const auto& slot = slots[static_cast<size_t>(d)];
      if (!slot) continue;
      XorMul(syn[row].data(), slot->data(), std::min(slot->size(), s), Coefficient(i, d));
    }
  }
  for (size_t c = 0; c < r; ++c) {
    std::vector<uint8_t> chunk(s);
    for (size_t row = 0; row < r; ++row) XorMul(chunk.data(), syn[row].data(), s, inv[c][row]);
    slots[static_cast<size_t>(missing[c])] = std::move(chunk);
  }
  return true;
}

int64_t WatchQueue::SendFrame(const uint8_t* frame, size_t length, bool key, uint8_t tag, uint32_t frameId,
                              uint64_t stamp, int percent, uint8_t* buffer, size_t bufferSize, const SendFn& send,
                              uint8_t flags) {
  using namespace FrameWire;
  if (length == 0) return 0;
  const size_t n = (length + MaxChunk - 1) / MaxChunk;
  const size_t s = (length + n - 1) / n;
  const size_t blocks = (n + MaxBlockChunks - 1) / MaxBlockChunks;
  // The block count and index are one byte each on the wire.
  if (blocks > 255 || length > UINT32_MAX || bufferSize < HeaderSize + s) return 0;
  thread_local std::vector<uint8_t> parity;
  int64_t total = 0;
  buffer[0] = Magic;
  buffer[1] = static_cast<uint8_t>((key ? 1 : 0) | flags);
  buffer[2] = tag;
  PutBe32(buffer + 4, frameId);
  PutBe32(buffer + 8, static_cast<uint32_t>(stamp >> 32));
  PutBe32(buffer + 12, static_cast<uint32_t>(stamp));
  PutBe32(buffer + 16, static_cast<uint32_t>(length));
  buffer[20] = static_cast<uint8_t>(blocks);
  for (size_t b = 0; b < blocks; ++b) {
    const int k = static_cast<int>(std::min(MaxBlockChunks, n - MaxBlockChunks * b));
    const int m = ParityCount(k, percent);
    buffer[3] = static_cast<uint8_t>(b);
    buffer[21] = static_cast<uint8_t>(k);
    buffer[22] = static_cast<uint8_t>(m);
    std::array<const uint8_t*, MaxBlockChunks> ptrs{};
    std::array<size_t, MaxBlockChunks> lens{};
    for (int j = 0; j < k; ++j) {
      const size_t g = MaxBlockChunks * b + static_cast<size_t>(j);
      const size_t start = g * s, end = std::min(length, (g + 1) * s);
      ptrs[static_cast<size_t>(j)] = frame + start;
      lens[static_cast<size_t>(j)] = end - start;
      buffer[23] = static_cast<uint8_t>(j);
      std::memcpy(buffer + HeaderSize, frame + start, end - start);
      send(buffer, HeaderSize + (end - start));
      total += static_cast<int64_t>(HeaderSize + (end - start));
    }
    parity.resize(static_cast<size_t>(m) * s);
    std::array<uint8_t*, 255> par{};
    for (int i = 0; i < m; ++i) par[static_cast<size_t>(i)] = parity.data() + static_cast<size_t>(i) * s;
    EncodeInto(ptrs.data(), lens.data(), k, par.data(), m, s);
    for (int i = 0; i < m; ++i) {
      buffer[23] = static_cast<uint8_t>(k + i);
      std::memcpy(buffer + HeaderSize, par[static_cast<size_t>(i)], s);
      send(buffer, HeaderSize + s);
      total += static_cast<int64_t>(HeaderSize + s);
    }
  }
  return total;
}

}  // namespace Pylonar::Link
