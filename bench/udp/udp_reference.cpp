// The references the parity and sealing benchmarks are read against, measured in the same
// run: ISA-L's own ec_encode_data over the same Cauchy matrix and chunks, its tables expanded
// beforehand; and for a sealed frame, ISA-L's parity of all its blocks and OpenSSL's
// AES-256-GCM over its datagrams' bytes, as one message and as one message per datagram.
#include <isa-l/erasure_code.h>
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "main/base/aes_gcm.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/watch_queue.h"

namespace {

using namespace Pylonar::Link;

// k data chunks of 1024 bytes with the parity of the given percentage, as BM_RsEncode.
void BM_IsalEncode(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), percent = static_cast<int>(state.range(1));
  const int m = WatchQueue::ParityCount(k, percent);
  const int s = 1024;
  std::vector<uint8_t> matrix(static_cast<size_t>(k * m)), tables(32 * matrix.size());
  for (int i = 0; i < m; ++i)
    for (int d = 0; d < k; ++d) matrix[static_cast<size_t>(i * k + d)] = Gf256::Inverse(static_cast<uint8_t>((255 - i) ^ d));
  ec_init_tables(k, m, matrix.data(), tables.data());
  std::mt19937 r(7);
  std::vector<std::vector<uint8_t>> data(static_cast<size_t>(k), std::vector<uint8_t>(s)),
      parity(static_cast<size_t>(m), std::vector<uint8_t>(s));
  std::vector<uint8_t*> in, out;
  for (auto& d : data) {
    for (auto& b : d) b = static_cast<uint8_t>(r());
    in.push_back(d.data());
  }
  for (auto& p : parity) out.push_back(p.data());
  for (auto _ : state) {
    ec_encode_data(s, k, m, tables.data(), in.data(), out.data());
    benchmark::DoNotOptimize(out[0][0]);
  }
  state.counters["parity_chunks"] = m;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * k * s);
}
BENCHMARK(BM_IsalEncode)->Args({20, 20})->Args({96, 25});

// A frame as the sender cuts it with 20 % parity: the chunk size, each block's shape and the
// plaintext datagrams (header and chunk) one after another.
struct CutFrame {
  explicit CutFrame(size_t length) : frame(length) {
    std::mt19937 r(3);
    for (auto& b : frame) b = static_cast<uint8_t>(r());
    std::vector<uint8_t> buffer(2048);
    WatchQueue::SendFrame(frame.data(), frame.size(), true, 0, 1, 0, 20, buffer.data(), buffer.size(),
                          [&](const uint8_t* d, size_t n) {
                            if (blocks.empty() || d[3] != blocks.size() - 1) blocks.push_back({d[21], d[22]});
                            if (d[23] == 0) s = std::max(s, n - FrameWire::HeaderSize);
                            plain.insert(plain.end(), d, d + n);
                            lengths.push_back(n);
                          });
    frame.resize(s * ((length + s - 1) / s));  // the short last chunk zero-filled
  }
  std::vector<uint8_t> frame, plain;
  std::vector<std::pair<int, int>> blocks;  // (k, m)
  std::vector<size_t> lengths;
  size_t s = 0;
};

// ISA-L's parity of every block of the frame, tables expanded beforehand, in ISA-L's two
// forms: (0) the dot product (ec_encode_data), (1) each chunk multiplied into all parity
// chunks (ec_encode_data_update, the parity zeroed first).
void BM_IsalFrameParity(benchmark::State& state) {
  const CutFrame cut(static_cast<size_t>(state.range(0)));
  const bool update = state.range(1) != 0;
  std::vector<std::vector<uint8_t>> tables;
  for (auto [k, m] : cut.blocks) {
    std::vector<uint8_t> matrix(static_cast<size_t>(k * m));
    for (int i = 0; i < m; ++i)
      for (int d = 0; d < k; ++d)
        matrix[static_cast<size_t>(i * k + d)] = Gf256::Inverse(static_cast<uint8_t>((255 - i) ^ d));
    tables.emplace_back(32 * matrix.size());
    ec_init_tables(k, m, matrix.data(), tables.back().data());
  }
  std::vector<uint8_t> parity(255 * cut.s);
  for (auto _ : state) {
    uint8_t* at = const_cast<uint8_t*>(cut.frame.data());
    for (size_t b = 0; b < cut.blocks.size(); ++b) {
      const auto [k, m] = cut.blocks[b];
      uint8_t* in[255];
      uint8_t* out[255];
      for (int d = 0; d < k; ++d) in[d] = at + static_cast<size_t>(d) * cut.s;
      for (int i = 0; i < m; ++i) out[i] = parity.data() + static_cast<size_t>(i) * cut.s;
      if (!update) {
        ec_encode_data(static_cast<int>(cut.s), k, m, tables[b].data(), in, out);
      } else {
        std::memset(parity.data(), 0, static_cast<size_t>(m) * cut.s);
        for (int d = 0; d < k; ++d) ec_encode_data_update(static_cast<int>(cut.s), k, m, d, tables[b].data(), in[d], out);
      }
      at += static_cast<size_t>(k) * cut.s;
    }
    benchmark::DoNotOptimize(parity[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_IsalFrameParity)->Args({2 << 20, 0})->Args({2 << 20, 1});

// AES-256-GCM over the frame's datagrams with a 10-byte associated data each: (0) OpenSSL,
// every byte as one message, its cipher's own speed; (1) OpenSSL, each datagram a message of
// its own, set up the usual way (nonce, associated data, data, final step, tag); (2) each
// datagram a message of its own through FlowCipher's held context, from the plaintexts as
// they lie (no header put before the chunk); (3) FlowCipher's cipher (`Base::AesGcm`), every
// byte as one message.
void BM_GcmFrameBytes(benchmark::State& state) {
  const CutFrame cut(static_cast<size_t>(state.range(0)));
  const int64_t way = state.range(1);
  FlowCipher cipher(std::array<uint8_t, 32>{7});
  const uint8_t key[32] = {7};
  Pylonar::Base::AesGcm one(key);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nullptr);
  std::vector<uint8_t> out(cut.plain.size() + 16 * cut.lengths.size());
  uint8_t nonce[12] = {2}, aad[10] = {Sealed::Magic, Sealed::Data};
  uint64_t sequence = 0;
  int len = 0;
  for (auto _ : state) {
    if (way == 0) {
      ++nonce[11];
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
      EVP_EncryptUpdate(ctx, nullptr, &len, aad, sizeof aad);
      EVP_EncryptUpdate(ctx, out.data(), &len, cut.plain.data(), static_cast<int>(cut.plain.size()));
      EVP_EncryptFinal_ex(ctx, out.data() + cut.plain.size(), &len);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + cut.plain.size());
    } else if (way == 3) {
      ++nonce[11];
      one.Seal(nonce, aad, sizeof aad, cut.plain.data(), cut.plain.size(), out.data(), out.data() + cut.plain.size());
    } else if (way == 2) {
      auto sealing = cipher.BeginSealing();
      const uint8_t* in = cut.plain.data();
      uint8_t* o = out.data();
      for (size_t n : cut.lengths) {
        ++sequence;
        for (int b = 0; b < 8; ++b) nonce[4 + b] = static_cast<uint8_t>(sequence >> (56 - 8 * b));
        sealing.Seal(nonce, aad, sizeof aad, nullptr, 0, in, n, o, o + n);
        in += n;
        o += n + 16;
      }
    } else {
      const uint8_t* in = cut.plain.data();
      uint8_t* o = out.data();
      for (size_t n : cut.lengths) {
        ++sequence;
        for (int b = 0; b < 8; ++b) nonce[4 + b] = static_cast<uint8_t>(sequence >> (56 - 8 * b));
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
        EVP_EncryptUpdate(ctx, nullptr, &len, aad, sizeof aad);
        EVP_EncryptUpdate(ctx, o, &len, in, static_cast<int>(n));
        EVP_EncryptFinal_ex(ctx, o + n, &len);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, o + n);
        in += n;
        o += n + 16;
      }
    }
    benchmark::DoNotOptimize(out[0]);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.counters["messages"] = way == 1 || way == 2 ? static_cast<double>(cut.lengths.size()) : 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(cut.plain.size()));
}
BENCHMARK(BM_GcmFrameBytes)->Args({2 << 20, 0})->Args({2 << 20, 1})->Args({2 << 20, 2})->Args({2 << 20, 3});

}  // namespace
