// How fast the device link moves raw data over loopback, printed beside the reference figures
// of the same run (link_reference.cpp: one core's AES-256-GCM with a prepared context, plain
// TCP, memcpy) and the ratios to them at the end.
//
//   build/release/bench/link/link_bench [--rounds=5]
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <future>
#include <string>

#include "bench/link/loopback.h"
#include "bench/paired.h"
#include "main/link/link.h"
#include "main/link/pipe.h"
#include "main/link/tcp_client.h"

namespace {

using namespace Pylonar::Link;
namespace PL = Pylonar::Link::PylonarLink;

// Kind-2 frames of the given size from one side of a link to the other, read by the peer's
// single reader as the file batch reads them (opened in the channel's own buffer).
void BM_LinkRawFrames(benchmark::State& state) {
  auto [da, db] = Pylonar::Bench::LoopbackSockets();
  auto a = std::make_shared<TcpClient>(da);
  auto b = std::make_shared<TcpClient>(db);
  auto serverSide = std::async(std::launch::async, [b = b] {
    return PL::Accept(std::make_shared<SocketPipe>(b, false), "bench-secret", "srv", "Server");
  });
  auto client = PL::Connect(std::make_shared<SocketPipe>(a, false), "bench-secret", "cli", "Client");
  auto server = serverSide.get();
  auto reader = std::async(std::launch::async, [server] {
    int64_t bytes = 0;
    for (;;) {
      auto [payload, kind] = PL::ReceiveView(*server);
      if (kind != PL::KindRaw) return bytes;
      bytes += static_cast<int64_t>(payload.size());
    }
  });
  const PL::Bytes payload(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) PL::Send(*client, PL::KindRaw, payload);
  PL::SendJson(*client, PL::Json{{"type", "end"}});
  const int64_t received = reader.get();
  state.SetBytesProcessed(received);
  client->Dispose();
  server->Dispose();
}
BENCHMARK(BM_LinkRawFrames)->Arg(16 << 10)->Arg(256 << 10)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  Pylonar::Bench::PairedReporter reporter;
  if (!Pylonar::Bench::RunRounds(argc, argv, reporter, 5)) return 1;
  for (const char* size : {"16384", "262144"}) {
    const std::string link = std::string("BM_LinkRawFrames/") + size + "/real_time";
    const std::string cipher = std::string("BM_AesGcmPrepared/") + size + "/0";
    reporter.PrintRatio(std::string("link / AES-256-GCM one core, ") + size, link, cipher, 0.8);
    reporter.PrintRatio(std::string("link / plain TCP, ") + size, link, std::string("BM_PlainTcp/") + size + "/real_time", 0.8);
    reporter.PrintRatio(std::string("AES-256-GCM / memcpy, ") + size, cipher, std::string("BM_Memcpy/") + size);
    reporter.PrintRatio(std::string("AES-256-GCM, link's / OpenSSL's, ") + size, cipher,
                        std::string("BM_AesGcmPrepared/") + size + "/1");
  }
  benchmark::Shutdown();
  return 0;
}
