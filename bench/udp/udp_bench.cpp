// Throughput of the UDP video path's frame code: Reed-Solomon parity over GF(2^8) (encode,
// and decode with as many data chunks lost as there is parity), cutting a frame into sealed
// datagrams, and reassembling it on the viewer. Every benchmark reports its own rate
// (bytes_per_second, of frame or data bytes) and the counter memcpy_MBps: the rate of copying
// the same bytes once with memcpy on this machine, measured beside it. ISA-L's own encode of
// the same matrices (udp_reference.cpp) runs in the same program, and the ratios and goals
// are printed at the end. The benchmarks run in rounds (--rounds=N, 3 by default), each round
// every benchmark once; a ratio is the median of the rounds' ratios, its two sides always of
// the same round, so that a spell of load moves one pair and not the whole figure; each pair is
// printed with its load, and --benchmark_out=FILE keeps every round.
//
//   build/release/bench/udp/udp_bench [--rounds=5] [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/video_assembler.h"
#include "main/link/udp/watch_queue.h"

namespace {

using namespace Pylonar::Link;

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 r(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(r());
  return v;
}

// MB/s of one memcpy of `bytes` (best of a few short runs).
double MemcpyMBps(size_t bytes) {
  std::vector<uint8_t> from = Random(bytes, 1), to(bytes);
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    const int reps = static_cast<int>(std::max<size_t>(1, (64u << 20) / bytes));
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) {
      std::memcpy(to.data(), from.data(), bytes);
      benchmark::DoNotOptimize(to.data());
      benchmark::ClobberMemory();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::max(best, static_cast<double>(bytes) * reps / s / 1e6);
  }
  return best;
}

void Report(benchmark::State& state, size_t bytesPerIteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerIteration));
  state.counters["memcpy_MBps"] = MemcpyMBps(bytesPerIteration);
}

// k data chunks of 1024 bytes with the parity of the given percentage.
void BM_RsEncode(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), percent = static_cast<int>(state.range(1));
  const int m = WatchQueue::ParityCount(k, percent);
  const size_t s = 1024;
  std::vector<std::vector<uint8_t>> data;
  for (int i = 0; i < k; ++i) data.push_back(Random(s, static_cast<uint32_t>(i)));
  std::vector<const uint8_t*> ptrs;
  std::vector<size_t> lens(static_cast<size_t>(k), s);
  for (auto& d : data) ptrs.push_back(d.data());
  std::vector<std::vector<uint8_t>> parity(static_cast<size_t>(m), std::vector<uint8_t>(s));
  std::vector<uint8_t*> par;
  for (auto& p : parity) par.push_back(p.data());
  for (auto _ : state) {
    WatchQueue::EncodeInto(ptrs.data(), lens.data(), k, par.data(), m, s);
    benchmark::DoNotOptimize(par[0][0]);
  }
  state.counters["parity_chunks"] = m;
  Report(state, static_cast<size_t>(k) * s);
}
BENCHMARK(BM_RsEncode)->Args({20, 20})->Args({96, 10})->Args({96, 25})->Args({96, 50});

// The worst case: m data chunks lost, all rebuilt from the parity.
void BM_RsDecode(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0)), percent = static_cast<int>(state.range(1));
  const int m = std::min(k, WatchQueue::ParityCount(k, percent));
  const size_t s = 1024;
  std::vector<std::vector<uint8_t>> data;
  for (int i = 0; i < k; ++i) data.push_back(Random(s, static_cast<uint32_t>(i)));
  const auto parity = WatchQueue::Encode(data, m, s);
  std::vector<std::optional<std::vector<uint8_t>>> base(static_cast<size_t>(k + m));
  for (int i = m; i < k; ++i) base[static_cast<size_t>(i)] = data[static_cast<size_t>(i)];
  for (int i = 0; i < m; ++i) base[static_cast<size_t>(k + i)] = parity[static_cast<size_t>(i)];
  for (auto _ : state) {
    state.PauseTiming();
    auto slots = base;
    state.ResumeTiming();
    if (!WatchQueue::Decode(slots, k, s)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(slots[0]);
  }
  state.counters["rebuilt_chunks"] = m;
  Report(state, static_cast<size_t>(k) * s);
}
BENCHMARK(BM_RsDecode)->Args({20, 20})->Args({96, 10})->Args({96, 25});

// Cutting a frame into datagrams with 20 % parity (the datagrams go nowhere); the header and
// chunk are handed over apart, so no chunk is copied.
void BM_SendFrame(benchmark::State& state) {
  const auto frame = Random(static_cast<size_t>(state.range(0)), 3);
  uint32_t id = 0;
  int64_t sent = 0;
  for (auto _ : state) {
    sent += WatchQueue::SendFrame(frame.data(), frame.size(), true, 0, ++id, 0, 20,
                                  [](const uint8_t* h, const uint8_t* d, size_t n) {
                                    benchmark::DoNotOptimize(h[0]);
                                    benchmark::DoNotOptimize(d[n - 1]);
                                  });
  }
  state.counters["wire_bytes_per_frame"] = static_cast<double>(sent) / static_cast<double>(state.iterations());
  Report(state, frame.size());
}
BENCHMARK(BM_SendFrame)->Arg(16 << 10)->Arg(256 << 10)->Arg(2 << 20);

// A frame sealed the two ways the host can: in batches (RawVideo::SealFrame, as
// RawVideo::SendFrame does), or one datagram at a time as a caller of the buffer form of
// SendFrame does (each datagram put together, then RawVideo::Seal takes the cipher's lock and
// seals it whole).
struct FrameSealer {
  explicit FrameSealer(size_t length) : frame(Random(length, 3)) {}
  void Batched(const RawVideo::BatchFn& flush) {
    RawVideo::SealFrame(
        cipher, Sealed::HostPrefix,
        [this] {
          const uint64_t first = seq + 1;
          seq += DatagramBatch::Capacity;
          return first;
        },
        batch, frame.data(), frame.size(), true, 0, ++id, 0, 20, 0, flush);
  }
  void OneByOne(const std::function<void(const uint8_t*, size_t)>& send) {
    WatchQueue::SendFrame(frame.data(), frame.size(), true, 0, ++id, 0, 20, whole.data(), whole.size(),
                          [&](const uint8_t* d, size_t n) {
                            send(sealed.data(), RawVideo::Seal(cipher, Sealed::HostPrefix, Sealed::Data, ++seq, d, n,
                                                               sealed.data(), sealed.size()));
                          });
  }
  const std::vector<uint8_t> frame;
  FlowCipher cipher{std::array<uint8_t, 32>{}};
  DatagramBatch batch;
  std::vector<uint8_t> whole = std::vector<uint8_t>(2048), sealed = std::vector<uint8_t>(2048);
  uint32_t id = 0;
  uint64_t seq = 0;
};

// The same with every datagram sealed (AES-256-GCM) as the host's flow does before sending
// (RawVideo::SendFrame without its socket): each batch of datagrams sealed under one held
// sealing context straight into the batch's slots, the full batches handed on. The CPU column
// is the time per frame.
void BM_SendFrameSealed(benchmark::State& state) {
  FrameSealer sealer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    sealer.Batched([](DatagramBatch& b) {
      benchmark::DoNotOptimize(b.Datagram(b.Count() - 1)[0]);
      benchmark::ClobberMemory();
    });
  }
  Report(state, sealer.frame.size());
}
BENCHMARK(BM_SendFrameSealed)->Arg(16 << 10)->Arg(256 << 10)->Arg(2 << 20);

// Sealing one datagram at a time.
void BM_SendFrameSealedOneByOne(benchmark::State& state) {
  FrameSealer sealer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) sealer.OneByOne([](const uint8_t* d, size_t) { benchmark::DoNotOptimize(d[0]); });
  Report(state, sealer.frame.size());
}
BENCHMARK(BM_SendFrameSealedOneByOne)->Arg(2 << 20);

// A sealed 2 MiB frame all the way to a loopback socket, system calls included in the CPU
// time: (0) one by one, each datagram with its own sendto; (1) in batches, a batch per call
// (one segmented send per run of one length, or sendmmsg). The receiver reads nothing; what
// its buffer cannot hold the system drops.
void BM_SendFrameToSocket(benchmark::State& state) {
  const bool batched = state.range(0) != 0;
  FrameSealer sealer(2 << 20);
  UdpSocket receiver, sender;
  if (!receiver.Bind(0, 0x7F000001)) {
    state.SkipWithError("no loopback socket");
    return;
  }
  const Endpoint4 to{0x7F000001, receiver.LocalPort()};
  for (auto _ : state) {
    if (batched) sealer.Batched([&](DatagramBatch& b) { sender.SendBatch(to, b); });
    else sealer.OneByOne([&](const uint8_t* d, size_t n) { sender.SendTo(to, d, n); });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sealer.frame.size()));
}
BENCHMARK(BM_SendFrameToSocket)->Arg(0)->Arg(1);

// Reassembly of frames from their datagrams; with loss, every block has lost as many data
// chunks as it has parity and is rebuilt.
void BM_Assemble(benchmark::State& state) {
  const auto frame = Random(static_cast<size_t>(state.range(0)), 5);
  const bool loss = state.range(1) != 0;
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<uint8_t> buf(1048);
  WatchQueue::SendFrame(frame.data(), frame.size(), true, 0, 0, 0, 20, buf.data(), buf.size(),
                        [&](const uint8_t* d, size_t n) { datagrams.emplace_back(d, d + n); });
  if (loss) {
    std::vector<std::vector<uint8_t>> kept;
    for (size_t i = 0; i < datagrams.size();) {
      // A block: k data chunks then m parity chunks; drop the first m data chunks.
      const int k = datagrams[i][21], m = datagrams[i][22];
      for (int j = 0; j < k + m; ++j)
        if (j >= std::min(m, k)) kept.push_back(datagrams[i + static_cast<size_t>(j)]);
      i += static_cast<size_t>(k + m);
    }
    datagrams.swap(kept);
  }
  int64_t delivered = 0;
  VideoAssembler a([&](const VideoAssembler::Frame&) { ++delivered; }, [] {}, [] { return int64_t{0}; });
  uint32_t id = 0;
  for (auto _ : state) {
    ++id;
    for (auto& d : datagrams) {
      d[4] = static_cast<uint8_t>(id >> 24);
      d[5] = static_cast<uint8_t>(id >> 16);
      d[6] = static_cast<uint8_t>(id >> 8);
      d[7] = static_cast<uint8_t>(id);
      a.Push(d);
    }
  }
  if (delivered != static_cast<int64_t>(state.iterations())) state.SkipWithError("a frame was not delivered");
  Report(state, frame.size());
}
BENCHMARK(BM_Assemble)->Args({16 << 10, 0})->Args({256 << 10, 0})->Args({256 << 10, 1})->Args({2 << 20, 1});

// memcpy alone, for the same sizes.
void BM_Memcpy(benchmark::State& state) {
  const auto from = Random(static_cast<size_t>(state.range(0)), 1);
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * from.size()));
}
BENCHMARK(BM_Memcpy)->Arg(20 << 10)->Arg(96 << 10)->Arg(256 << 10)->Arg(2 << 20);

}  // namespace

int main(int argc, char** argv) {
  // The code reads settings: keep them in a folder of this run, not the person's own.
  char dir[] = "/tmp/udp_bench.XXXXXX";
  if (::mkdtemp(dir)) {
    ::setenv("XDG_DATA_HOME", dir, 1);
    ::setenv("XDG_CONFIG_HOME", dir, 1);
  }
  // Every benchmark once a round (--rounds=N), ours beside its reference, so that a ratio's two
  // sides pair up round by round.
  Pylonar::Bench::PairedReporter reporter;
  if (!Pylonar::Bench::RunRounds(argc, argv, reporter, 3)) return 1;
  reporter.PrintRatio("encode 20+4 / ISA-L ec_encode_data", "BM_RsEncode/20/20", "BM_IsalEncode/20/20");
  reporter.PrintRatio("encode 96+24 / ISA-L ec_encode_data", "BM_RsEncode/96/25", "BM_IsalEncode/96/25");
  reporter.PrintRate("encode 20+4", "BM_RsEncode/20/20", 10e9);
  reporter.PrintRate("encode 96+24", "BM_RsEncode/96/25", 1.5e9);
  reporter.PrintCpu("SendFrame 2 MiB, sealed", "BM_SendFrameSealed/2097152", 2e-3);
  // The limit a frame has: one picture interval at 60 Hz; and what the sealing itself adds.
  using Runs = std::vector<const Pylonar::Bench::Figures*>;
  char figures[160];
  const auto* sealed = reporter.Find("BM_SendFrameSealed/2097152");
  const auto* plain = reporter.Find("BM_SendFrame/2097152");
  if (sealed && plain) {
    std::snprintf(figures, sizeof figures, "%9.3f ms of CPU (sealing %.3f ms, parity and headers %.3f ms)", sealed->cpuSeconds * 1e3,
                  (sealed->cpuSeconds - plain->cpuSeconds) * 1e3, plain->cpuSeconds * 1e3);
    Pylonar::Bench::PrintPairs("SendFrame 2 MiB, sealed / 60 Hz frame", figures,
                               reporter.Each({"BM_SendFrameSealed/2097152"}, [](const Runs& r) { return r[0]->cpuSeconds * 60; }));
  }
  // What a sealed frame cannot go below on this machine: its parity at ISA-L's speed (the
  // faster of its two forms) and AES-GCM over its datagrams' bytes per datagram through
  // FlowCipher; beside them the same cipher over the bytes as one message (no cost per
  // message), and OpenSSL's as one message and per datagram the usual way.
  const std::vector<std::string> floorRuns = {"BM_SendFrameSealed/2097152", "BM_IsalFrameParity/2097152/0",
                                               "BM_IsalFrameParity/2097152/1", "BM_GcmFrameBytes/2097152/2",
                                               "BM_GcmFrameBytes/2097152/3"};
  const auto* sslOne = reporter.Find("BM_GcmFrameBytes/2097152/0");
  const auto* sslEach = reporter.Find("BM_GcmFrameBytes/2097152/1");
  const auto* gcmHeld = reporter.Find("BM_GcmFrameBytes/2097152/2");
  const auto* gcmOne = reporter.Find("BM_GcmFrameBytes/2097152/3");
  const auto* parity0 = reporter.Find("BM_IsalFrameParity/2097152/0");
  const auto* parity1 = reporter.Find("BM_IsalFrameParity/2097152/1");
  if (sealed && parity0 && parity1 && sslOne && sslEach && gcmHeld && gcmOne) {
    const double parity = std::min(parity0->cpuSeconds, parity1->cpuSeconds);
    std::snprintf(figures, sizeof figures, "%9.3f / %9.3f ms of CPU (per datagram; as one message)", gcmHeld->cpuSeconds * 1e3,
                  gcmOne->cpuSeconds * 1e3);
    Pylonar::Bench::PrintPairs("AES-GCM of the frame's bytes, per datagram / as one message", figures,
                               reporter.Pair("BM_GcmFrameBytes/2097152/2", "BM_GcmFrameBytes/2097152/3",
                                             [](const Pylonar::Bench::Figures& f) { return f.cpuSeconds; }));
    std::snprintf(figures, sizeof figures, "%9.3f / %9.3f ms of CPU (one message; per datagram the usual way)", sslOne->cpuSeconds * 1e3,
                  sslEach->cpuSeconds * 1e3);
    Pylonar::Bench::PrintPairs("  the same through OpenSSL, per datagram / FlowCipher's", figures,
                               reporter.Pair("BM_GcmFrameBytes/2097152/1", "BM_GcmFrameBytes/2097152/2",
                                             [](const Pylonar::Bench::Figures& f) { return f.cpuSeconds; }));
    std::snprintf(figures, sizeof figures, "%9.3f ms of CPU (ISA-L parity %.3f + AES-GCM per datagram %.3f)",
                  (parity + gcmHeld->cpuSeconds) * 1e3, parity * 1e3, gcmHeld->cpuSeconds * 1e3);
    Pylonar::Bench::PrintPairs("SendFrame 2 MiB, sealed / floor", figures, reporter.Each(floorRuns, [](const Runs& r) {
      return r[0]->cpuSeconds / (std::min(r[1]->cpuSeconds, r[2]->cpuSeconds) + r[3]->cpuSeconds);
    }));
    std::snprintf(figures, sizeof figures, "%9.3f ms of CPU (ISA-L parity + AES-GCM as one message)", (parity + gcmOne->cpuSeconds) * 1e3);
    Pylonar::Bench::PrintPairs("  without the cipher's costs per message / floor", figures, reporter.Each(floorRuns, [](const Runs& r) {
      const double p = std::min(r[1]->cpuSeconds, r[2]->cpuSeconds);
      return (p + r[4]->cpuSeconds) / (p + r[3]->cpuSeconds);
    }));
  }
  reporter.PrintCpuRatio("SendFrame 2 MiB, sealed in batches / one by one", "BM_SendFrameSealed/2097152",
                         "BM_SendFrameSealedOneByOne/2097152");
  reporter.PrintCpuRatio("SendFrame 2 MiB to the socket, batched / one by one", "BM_SendFrameToSocket/1", "BM_SendFrameToSocket/0");
  if (reporter.Find("BM_SendFrameToSocket/1"))
    Pylonar::Bench::PrintPairs("  batched, of a 16.7 ms frame", "", reporter.Each({"BM_SendFrameToSocket/1"}, [](const Runs& r) {
      return r[0]->cpuSeconds * 60;
    }));
  benchmark::Shutdown();
  return 0;
}
