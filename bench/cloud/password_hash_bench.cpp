// A sign-in's password check at the service's default cost (Argon2id, 256 MiB, three passes),
// ours (libargon2 in memory each thread keeps) beside libsodium's check of the same stored
// hash and password, on 1, 3 and 6 threads at once (3 is one instance's default number of
// checks at once, 6 two instances' on one machine): the real time of a check. Each thread
// of ours maps its memory at its first check, as a password thread of the service does.
//   build/release/bench/cloud/password_hash_bench [--rounds=3]
#include <sodium.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench_env.h"
#include "cloud_service/password_hash.h"

namespace Pylonar::Tests {
namespace {

constexpr const char* Password = "correct horse battery";

const std::string& Stored() {
  static const std::string hash = CloudService::HashPassword(Password, "moderate");
  return hash;
}

void BM_Check_Ours(benchmark::State& state) {
  const std::string& hash = Stored();
  for (auto _ : state)
    if (!CloudService::CheckPassword(hash, Password)) state.SkipWithError("the right password was refused");
  CloudService::ReleasePasswordMemory();
}

void BM_Check_Libsodium(benchmark::State& state) {
  const std::string& hash = Stored();
  for (auto _ : state)
    if (crypto_pwhash_str_verify(hash.c_str(), Password, std::char_traits<char>::length(Password)) != 0)
      state.SkipWithError("the right password was refused");
}

// Both sides alike: 1, 3 and 6 threads, six checks each, in real time.
void Cases(benchmark::internal::Benchmark* b) {
  b->Threads(1)->Threads(3)->Threads(6)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Check_Ours)->Apply(Cases);
BENCHMARK(BM_Check_Libsodium)->Apply(Cases);

}  // namespace
}  // namespace Pylonar::Tests

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  Pylonar::Tests::Stored();
  return Pylonar::Tests::RunBenchmarks(
      argc, argv, [] {}, nullptr,
      [](const Pylonar::Bench::PairedReporter& r) {
        for (const char* threads : {"1", "3", "6"})
          r.PrintTimeRatio(std::string("a check at the default cost, ") + threads + " at once, ours / libsodium's",
                           std::string("BM_Check_Ours/iterations:6/real_time/threads:") + threads,
                           std::string("BM_Check_Libsodium/iterations:6/real_time/threads:") + threads, 1.3);
      },
      3);
}
