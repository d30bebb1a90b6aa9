// The first answer of a new connection to the account service: from the end of the TLS
// handshake to the whole answer of a `GET /healthz`, on a new connection each time, with
// TLS 1.3 beside the same with TLS 1.2 as its reference (the same request, handshake and
// answer, timed the same way). A TLS 1.3 server sends its session tickets after the handshake;
// an answer that waits behind them for the client's acknowledgement (Nagle's algorithm on the
// service's socket) takes the client's delayed-acknowledgement time, some 40 ms, where TLS 1.2's
// takes a few. The medians and p99s, and the 1.3 / 1.2 ratio of the medians (goal: at most 2).
//   build/release/bench/cloud/cloud_first_answer_bench [--rounds=3] [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/bench_env.h"
#include "bench/cloud/bench_service.h"
#include "cloud_service/test_support.h"

namespace Pylonar::Tests {
namespace {

using Clock = std::chrono::steady_clock;

struct Rig {
  std::string error;
  TestCa ca;
  PgCluster pg;
  std::unique_ptr<CloudService::Service> service;
  std::unique_ptr<CloudService::Server> server;

  Rig() {
    std::string why;
    if (!ca.Make(&why)) {
      error = why;
      return;
    }
    const auto config = [&](const std::string& database, const std::string& stateDir) {
      CloudService::Config c = LoopbackConfig(ca, database, stateDir);
      c.threads = CloudService::Config{}.threads;
      return c;
    };
    CloudBench::StartService("sqlite", pg, config, service, server, error);
  }
};
using Peers = RunPeers<Rig>;

// Milliseconds from the handshake's end to the whole answer, on a new connection of `version`.
double FirstAnswerMs(Rig& rig, int version) {
  asio::io_context ioc;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.load_verify_file(rig.ca.caFile.string());
  ctx.set_verify_mode(asio::ssl::verify_peer);
  SSL_CTX_set_min_proto_version(ctx.native_handle(), version);
  SSL_CTX_set_max_proto_version(ctx.native_handle(), version);
  beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
  beast::get_lowest_layer(stream).connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), rig.server->Port()));
  // The client sends at once, as the program's does: the wait measured is the service's.
  beast::get_lowest_layer(stream).socket().set_option(asio::ip::tcp::no_delay(true));
  stream.handshake(asio::ssl::stream_base::client);
  const auto start = Clock::now();
  beast::http::request<beast::http::empty_body> req{beast::http::verb::get, "/healthz", 11};
  req.set(beast::http::field::host, "127.0.0.1");
  beast::http::write(stream, req);
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> res;
  beast::http::read(stream, buffer, res);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (res.result_int() != 200) throw std::runtime_error("/healthz answered " + std::to_string(res.result_int()));
  beast::error_code ec;
  beast::get_lowest_layer(stream).socket().close(ec);
  return ms;
}

void BM_FirstAnswer(benchmark::State& state) {
  if (Peers::Missing(state)) return;
  const int version = state.range(0) == 13 ? TLS1_3_VERSION : TLS1_2_VERSION;
  std::vector<double> times;
  for (auto _ : state) {
    const double ms = FirstAnswerMs(Peers::Get(), version);
    times.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}
BENCHMARK(BM_FirstAnswer)->Arg(13)->Arg(12)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace Pylonar::Tests

int main(int argc, char** argv) {
  return Pylonar::Tests::RunBenchmarks(
      argc, argv, [] { Pylonar::Tests::Peers::End(); }, nullptr,
      [](const Pylonar::Bench::PairedReporter& r) {
        std::printf("TLS 1.3 / TLS 1.2, first answer of a new connection:\n");
        for (const char* counter : {"median_ms", "p99_ms"})
          r.PrintCounterRatio(std::string("first answer, ") + counter, "BM_FirstAnswer/13/iterations:200/manual_time",
                              "BM_FirstAnswer/12/iterations:200/manual_time", counter, false, 2.0);
      },
      3);
}
