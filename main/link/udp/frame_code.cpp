// The frame code of WatchQueue: GF(2^8) tables, the Cauchy Reed-Solomon parity (through
// ISA-L) and the frame sender.
#include <isa-l/erasure_code.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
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

// ---- the parity through ISA-L ----
//
// ISA-L works in the same field (polynomial 0x11D). The encode matrix holds our Cauchy
// coefficients, so the parity is byte for byte what the table code makes. Expanded tables
// are made once per (k, m) and kept.

// The expanded ISA-L tables of the parity rows for (k, m).
const uint8_t* EncodeTables(int k, int m) {
  // Tables are never freed, so each thread keeps the last one it used without the lock.
  thread_local int lastK = 0, lastM = 0;
  thread_local const uint8_t* last = nullptr;
  if (last && lastK == k && lastM == m) return last;
  static std::mutex lock;
  static std::map<std::pair<int, int>, std::unique_ptr<uint8_t[]>> tables;
  std::lock_guard l(lock);
  auto& t = tables[{k, m}];
  if (!t) {
    std::vector<uint8_t> a(static_cast<size_t>(k) * static_cast<size_t>(m));
    for (int i = 0; i < m; ++i)
      for (int d = 0; d < k; ++d) a[static_cast<size_t>(i * k + d)] = Coefficient(i, d);
    t = std::make_unique<uint8_t[]>(32 * a.size());
    ec_init_tables(k, m, a.data(), t.get());
  }
  lastK = k;
  lastM = m;
  last = t.get();
  return last;
}

}  // namespace

uint8_t Gf256::Mul(uint8_t a, uint8_t b) { return T().mul[a][b]; }
uint8_t Gf256::Inverse(uint8_t a) { return T().exp[255 - T().log[a]]; }

int WatchQueue::ParityCount(int k, int percent) { return std::min(255 - k, std::max(2, (k * percent + 99) / 100)); }

void WatchQueue::EncodeInto(const uint8_t* const* data, const size_t* dataLen, int k, uint8_t* const* parity, int m,
                            size_t s) {
  if (m <= 0 || s == 0) return;
  if (k <= 0) {
    for (int i = 0; i < m; ++i) std::memset(parity[i], 0, s);
    return;
  }
  // Each chunk is multiplied into all parity chunks in one pass (ISA-L's multiply-and-add),
  // a chunk read once from the cache rather than once per six parity chunks as the dot
  // product form reads the block; the bytes are the same. A chunk shorter than s takes part
  // zero-filled to s.
  thread_local std::vector<uint8_t> padding;
  uint8_t* tables = const_cast<uint8_t*>(EncodeTables(k, m));
  for (int i = 0; i < m; ++i) std::memset(parity[i], 0, s);
  for (int d = 0; d < k; ++d) {
    const uint8_t* source = data[d];
    if (dataLen[d] < s) {
      padding.assign(s, 0);
      std::memcpy(padding.data(), data[d], dataLen[d]);
      source = padding.data();
    }
    ec_encode_data_update(static_cast<int>(s), k, m, d, tables, const_cast<uint8_t*>(source),
                          const_cast<uint8_t**>(parity));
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

  // The parity rows of the missing columns, (r x r), inverted.
  std::vector<uint8_t> a(r * r), inv(r * r);
  for (size_t row = 0; row < r; ++row)
    for (size_t col = 0; col < r; ++col)
      a[row * r + col] = Gf256::Inverse(static_cast<uint8_t>((k - rows[row] + 255) ^ missing[col]));
  if (gf_invert_matrix(a.data(), inv.data(), static_cast<int>(r)) != 0) return false;  // not for a Cauchy matrix

  // Missing chunk c = sum over rows of inv[c][row] * (parity[row] + the present data's share),
  // one matrix over the k sources: the present data chunks, then the r parity chunks.
  std::vector<int> present;
  for (int d = 0; d < k; ++d)
    if (slots[static_cast<size_t>(d)]) present.push_back(d);
  std::vector<uint8_t> matrix(r * static_cast<size_t>(k));
  for (size_t c = 0; c < r; ++c) {
    uint8_t* line = matrix.data() + c * static_cast<size_t>(k);
    for (size_t j = 0; j < present.size(); ++j) {
      uint8_t sum = 0;
      for (size_t row = 0; row < r; ++row)
        sum ^= Gf256::Mul(inv[c * r + row], Coefficient(rows[row] - k, present[j]));
      line[j] = sum;
    }
    for (size_t row = 0; row < r; ++row) line[present.size() + row] = inv[c * r + row];
  }
  std::vector<uint8_t> tables(32 * matrix.size());
  ec_init_tables(k, static_cast<int>(r), matrix.data(), tables.data());

  // Sources shorter than s take part zero-filled to s.
  std::vector<std::vector<uint8_t>> padded;
  padded.reserve(static_cast<size_t>(k));
  std::vector<uint8_t*> sources;
  auto source = [&](std::vector<uint8_t>& chunk) {
    if (chunk.size() >= s) {
      sources.push_back(chunk.data());
      return;
    }
    padded.emplace_back(s, 0);
    std::memcpy(padded.back().data(), chunk.data(), chunk.size());
    sources.push_back(padded.back().data());
  };
  for (int d : present) source(*slots[static_cast<size_t>(d)]);
  for (int row : rows) source(*slots[static_cast<size_t>(row)]);
  std::vector<std::vector<uint8_t>> rebuilt(r, std::vector<uint8_t>(s));
  std::vector<uint8_t*> outputs;
  for (auto& chunk : rebuilt) outputs.push_back(chunk.data());
  ec_encode_data(static_cast<int>(s), k, static_cast<int>(r), tables.data(), sources.data(), outputs.data());
  for (size_t c = 0; c < r; ++c) slots[static_cast<size_t>(missing[c])] = std::move(rebuilt[c]);
  return true;
}

int64_t WatchQueue::SendFrame(const uint8_t* frame, size_t length, bool key, uint8_t tag, uint32_t frameId,
                              uint64_t stamp, int percent, const SendPartsFn& send, uint8_t flags) {
  using namespace FrameWire;
  if (length == 0) return 0;
  const size_t n = (length + MaxChunk - 1) / MaxChunk;
  const size_t s = (length + n - 1) / n;
  const size_t blocks = (n + MaxBlockChunks - 1) / MaxBlockChunks;
  // The block count and index are one byte each on the wire.
  if (blocks > 255 || length > UINT32_MAX) return 0;
  thread_local std::vector<uint8_t> parity;
  int64_t total = 0;
  uint8_t header[HeaderSize];
  header[0] = Magic;
  header[1] = static_cast<uint8_t>((key ? 1 : 0) | flags);
  header[2] = tag;
  PutBe32(header + 4, frameId);
  PutBe32(header + 8, static_cast<uint32_t>(stamp >> 32));
  PutBe32(header + 12, static_cast<uint32_t>(stamp));
  PutBe32(header + 16, static_cast<uint32_t>(length));
  header[20] = static_cast<uint8_t>(blocks);
  for (size_t b = 0; b < blocks; ++b) {
    const int k = static_cast<int>(std::min(MaxBlockChunks, n - MaxBlockChunks * b));
    const int m = ParityCount(k, percent);
    header[3] = static_cast<uint8_t>(b);
    header[21] = static_cast<uint8_t>(k);
    header[22] = static_cast<uint8_t>(m);
    std::array<const uint8_t*, MaxBlockChunks> ptrs;
    std::array<size_t, MaxBlockChunks> lens;
    for (int j = 0; j < k; ++j) {
      const size_t g = MaxBlockChunks * b + static_cast<size_t>(j);
      const size_t start = g * s, end = std::min(length, (g + 1) * s);
      ptrs[static_cast<size_t>(j)] = frame + start;
      lens[static_cast<size_t>(j)] = end - start;
      header[23] = static_cast<uint8_t>(j);
      send(header, frame + start, end - start);
      total += static_cast<int64_t>(HeaderSize + (end - start));
    }
    parity.resize(static_cast<size_t>(m) * s);
    std::array<uint8_t*, 255> par;
    for (int i = 0; i < m; ++i) par[static_cast<size_t>(i)] = parity.data() + static_cast<size_t>(i) * s;
    EncodeInto(ptrs.data(), lens.data(), k, par.data(), m, s);
    for (int i = 0; i < m; ++i) {
      header[23] = static_cast<uint8_t>(k + i);
      send(header, par[static_cast<size_t>(i)], s);
      total += static_cast<int64_t>(HeaderSize + s);
    }
  }
  return total;
}

int64_t WatchQueue::SendFrame(const uint8_t* frame, size_t length, bool key, uint8_t tag, uint32_t frameId,
                              uint64_t stamp, int percent, uint8_t* buffer, size_t bufferSize, const SendFn& send,
                              uint8_t flags) {
  using namespace FrameWire;
  if (length == 0) return 0;
  const size_t n = (length + MaxChunk - 1) / MaxChunk;
  if (bufferSize < HeaderSize + (length + n - 1) / n) return 0;
  // Each datagram is put together in the caller's buffer for senders that need it whole.
  return SendFrame(frame, length, key, tag, frameId, stamp, percent,
                   [&](const uint8_t* header, const uint8_t* chunk, size_t chunkLen) {
                     std::memcpy(buffer, header, HeaderSize);
                     std::memcpy(buffer + HeaderSize, chunk, chunkLen);
                     send(buffer, HeaderSize + chunkLen);
                   },
                   flags);
}

}  // namespace Pylonar::Link
