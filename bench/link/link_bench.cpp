// How fast the device link moves raw data over loopback, beside plain TCP on the same
// machine and OpenSSL's AES-256-GCM alone (the cipher work each frame carries).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "main/link/link.h"
#include "main/link/pipe.h"
#include "main/link/tcp_client.h"

namespace {

using namespace Pylonar::Link;
namespace PL = Pylonar::Link::PylonarLink;

std::pair<std::shared_ptr<TcpClient>, std::shared_ptr<TcpClient>> LoopbackPair() {
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 1);
  socklen_t len = sizeof a;
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  std::shared_ptr<TcpClient> dialed =
      TcpClient::Connect(IpAddress(boost::asio::ip::address_v4::loopback()), ntohs(a.sin_port), 2000);
  auto accepted = std::make_shared<TcpClient>(::accept4(l, nullptr, nullptr, SOCK_CLOEXEC));
  ::close(l);
  dialed->SetNoDelay();
  accepted->SetNoDelay();
  return {dialed, accepted};
}

// Kind-2 frames of the given size from one side of a link to the other, read by the peer's
// single reader as the features do.
void BM_LinkRawFrames(benchmark::State& state) {
  auto [a, b] = LoopbackPair();
  auto serverSide = std::async(std::launch::async, [b = b] {
    return PL::Accept(std::make_shared<SocketPipe>(b, false), "bench-secret", "srv", "Server");
  });
  auto client = PL::Connect(std::make_shared<SocketPipe>(a, false), "bench-secret", "cli", "Client");
  auto server = serverSide.get();
  auto reader = std::async(std::launch::async, [server] {
    int64_t bytes = 0;
    for (;;) {
      auto [payload, kind] = PL::Receive(*server);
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
BENCHMARK(BM_LinkRawFrames)->Arg(16 * 1024)->Arg(64 * 1024)->Arg(256 * 1024)->UseRealTime();

// The same amount of data over a plain loopback TCP connection.
void BM_RawTcp(benchmark::State& state) {
  auto [a, b] = LoopbackPair();
  auto reader = std::async(std::launch::async, [b = b] {
    std::vector<uint8_t> buf(1 << 20);
    int64_t bytes = 0;
    for (size_t n; (n = b->Read(buf.data(), buf.size())) > 0;) bytes += static_cast<int64_t>(n);
    return bytes;
  });
  const std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) a->WriteAll(payload.data(), payload.size());
  ::shutdown(a->Fd(), SHUT_WR);
  state.SetBytesProcessed(reader.get());
}
BENCHMARK(BM_RawTcp)->Arg(16 * 1024)->Arg(64 * 1024)->Arg(256 * 1024)->UseRealTime();

// AES-256-GCM sealing alone, with a fresh context per frame as the link makes one.
void BM_AesGcmSeal(benchmark::State& state) {
  uint8_t key[32], nonce[12] = {1};
  RAND_bytes(key, sizeof key);
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(n, 0x5A), out(n + 16);
  const uint8_t kind = 2;
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce);
    EVP_EncryptUpdate(ctx, nullptr, &len, &kind, 1);
    EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + n);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
    ++nonce[11];
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_AesGcmSeal)->Arg(16 * 1024)->Arg(64 * 1024)->Arg(256 * 1024);

}  // namespace

BENCHMARK_MAIN();
