// The reference the parity benchmarks are read against, measured in the same run: ISA-L's own
// ec_encode_data over the same Cauchy matrix and chunks, its tables expanded beforehand.
#include <isa-l/erasure_code.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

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

}  // namespace
