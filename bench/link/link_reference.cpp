// The reference figures the link benchmark is read against, measured in the same run: one
// core's AES-256-GCM sealing with a context prepared once (as the link keeps one per
// direction), through the link's own cipher and through OpenSSL beside it, plain TCP over
// loopback, and memcpy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <future>
#include <vector>

#include "bench/link/loopback.h"
#include "main/base/aes_gcm.h"

namespace Pylonar::Bench {

std::pair<int, int> LoopbackSockets() {
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 1);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  const int dialed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::connect(dialed, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int accepted = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(l);
  int on = 1;
  ::setsockopt(dialed, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return {dialed, accepted};
}

namespace {

// Writes of the given size over a plain loopback connection with the system's own socket
// settings, read by another thread in 1 MiB reads.
void BM_PlainTcp(benchmark::State& state) {
  auto [a, b] = LoopbackSockets();
  auto reader = std::async(std::launch::async, [b = b] {
    std::vector<uint8_t> buf(1 << 20);
    int64_t bytes = 0;
    for (ssize_t n; (n = ::recv(b, buf.data(), buf.size(), 0)) > 0;) bytes += n;
    return bytes;
  });
  const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    for (size_t at = 0; at < payload.size();) {
      const ssize_t put = ::send(a, payload.data() + at, payload.size() - at, MSG_NOSIGNAL);
      if (put <= 0) {
        state.SkipWithError("send failed");
        break;
      }
      at += static_cast<size_t>(put);
    }
  }
  ::shutdown(a, SHUT_WR);
  state.SetBytesProcessed(reader.get());
  ::close(a);
  ::close(b);
}
BENCHMARK(BM_PlainTcp)->Arg(16 << 10)->Arg(256 << 10)->UseRealTime();

// AES-256-GCM sealing of one frame (kind byte as associated data, 16-byte tag) on one core,
// the key set once and only the nonce per frame: (0) through the link's cipher
// (`Base::AesGcm`), (1) through OpenSSL's.
void BM_AesGcmPrepared(benchmark::State& state) {
  uint8_t key[32], nonce[12] = {1};
  RAND_bytes(key, sizeof key);
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(n, 0x5A), out(n + 16);
  const uint8_t kind = 2;
  if (state.range(1) == 0) {
    Base::AesGcm cipher(key);
    for (auto _ : state) {
      cipher.Seal(nonce, &kind, 1, in.data(), n, out.data(), out.data() + n);
      benchmark::DoNotOptimize(out.data());
      ++nonce[11];
    }
  } else {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nullptr);
    for (auto _ : state) {
      int len = 0;
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
      EVP_EncryptUpdate(ctx, nullptr, &len, &kind, 1);
      EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n));
      EVP_EncryptFinal_ex(ctx, out.data() + n, &len);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + n);
      benchmark::DoNotOptimize(out.data());
      ++nonce[11];
    }
    EVP_CIPHER_CTX_free(ctx);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_AesGcmPrepared)->Args({16 << 10, 0})->Args({256 << 10, 0})->Args({16 << 10, 1})->Args({256 << 10, 1});

// One memcpy of a frame's bytes.
void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> from(n, 0x5A), to(n);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_Memcpy)->Arg(16 << 10)->Arg(256 << 10);

}  // namespace
}  // namespace Pylonar::Bench
