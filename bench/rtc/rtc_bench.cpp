// How fast a reliable WebRTC data channel moves messages between two of our own connections
// gathering on 127.0.0.1, beside a plain TCP connection on loopback in the same run. Each
// iteration moves 32 MiB and waits until the receiver has all of it, so the figures are end to
// end (the sender keeps at most 4 MiB queued above the transport, as the pipes do). The program
// ends with the channel's rate as a ratio of UDP loopback's in 1237-byte datagrams.
//
//   build/release/bench/rtc/rtc_bench [--rounds=5]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/paired.h"
#include "main/link/rtc/rtc.h"

namespace {

namespace Rtc = Pylonar::Link::Rtc;

constexpr int64_t BytesPerIteration = int64_t{32} << 20;
constexpr int64_t SendLimit = int64_t{4} << 20;

// Bytes that arrived, and a wait for a given total.
struct Counter {
  std::atomic<int64_t> Bytes{0};
  std::mutex M;
  std::condition_variable Cv;
  void Add(int64_t n) {
    Bytes += n;
    std::lock_guard lock(M);
    Cv.notify_all();
  }
  bool WaitFor(int64_t total, std::chrono::seconds limit) {
    std::unique_lock lock(M);
    return Cv.wait_for(lock, limit, [&] { return Bytes.load() >= total; });
  }
};

// Two connections, A offering a reliable channel, B answering; B counts what arrives.
struct RtcPair {
  int A = 0, B = 0, Dc = 0;
  std::atomic<bool> GatheredA{false}, GatheredB{false};
  std::atomic<int> Incoming{0};
  Counter Received;

  static void OnGathering(int pc, int state, void* user) {
    auto* self = static_cast<RtcPair*>(user);
    if (state == Rtc::GatheringComplete) (pc == self->A ? self->GatheredA : self->GatheredB) = true;
  }
  static void OnMessage(int, const char*, size_t size, bool text, void* user) {
    if (!text) static_cast<RtcPair*>(user)->Received.Add(static_cast<int64_t>(size));
  }
  static void OnChannel(int, int dc, void* user) {
    Rtc::SetUserPointer(dc, user);
    Rtc::SetMessageCallback(dc, OnMessage);
    static_cast<RtcPair*>(user)->Incoming = dc;
  }
  static bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 15000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  bool Open() {
    Rtc::Configuration cfg;
    cfg.BindAddress = "127.0.0.1";
    A = Rtc::CreatePeerConnection(cfg);
    B = Rtc::CreatePeerConnection(cfg);
    if (A <= 0 || B <= 0) return false;
    for (int pc : {A, B}) {
      Rtc::SetUserPointer(pc, this);
      Rtc::SetGatheringStateChangeCallback(pc, OnGathering);
      Rtc::SetDataChannelCallback(pc, OnChannel);
    }
    Dc = Rtc::CreateDataChannel(A, "bench");
    std::string offer, answer;
    if (!WaitUntil([&] { return GatheredA.load(); }) || Rtc::GetLocalDescription(A, offer) <= 0) return false;
    if (Rtc::SetRemoteDescription(B, offer, "offer") != 0) return false;
    if (!WaitUntil([&] { return GatheredB.load(); }) || Rtc::GetLocalDescription(B, answer) <= 0) return false;
    if (Rtc::SetRemoteDescription(A, answer, "answer") != 0) return false;
    return WaitUntil([&] { return Rtc::IsOpen(Dc) && Incoming.load() != 0; });
  }
  ~RtcPair() {
    if (Dc) Rtc::DeleteDataChannel(Dc);
    if (A > 0) Rtc::DeletePeerConnection(A);
    if (B > 0) Rtc::DeletePeerConnection(B);
  }
};

RtcPair* gPair = nullptr;

// Binary messages of the given size over a reliable, ordered channel.
void BM_RtcChannel(benchmark::State& state) {
  if (!gPair) {
    state.SkipWithError("the WebRTC connections did not open");
    return;
  }
  const std::vector<uint8_t> message(static_cast<size_t>(state.range(0)), 0x5A);
  const int64_t perIteration = BytesPerIteration / state.range(0) * state.range(0);
  int64_t target = gPair->Received.Bytes.load();
  for (auto _ : state) {
    for (int64_t sent = 0; sent < perIteration; sent += state.range(0)) {
      while (Rtc::GetBufferedAmount(gPair->Dc) > SendLimit) std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (Rtc::SendMessage(gPair->Dc, message.data(), message.size()) < 0) {
        state.SkipWithError("a send failed");
        return;
      }
    }
    target += perIteration;
    if (!gPair->Received.WaitFor(target, std::chrono::seconds(60))) {
      state.SkipWithError("the messages did not all arrive");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * perIteration);
}
BENCHMARK(BM_RtcChannel)->Arg(16 * 1024)->Arg(256 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same amount of data over a plain loopback TCP connection, written in pieces of the given
// size and read into a 1 MiB buffer.
void BM_RawTcp(benchmark::State& state) {
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(l);
    state.SkipWithError("no loopback listener");
    return;
  }
  const int w = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(w, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(w);
    ::close(l);
    state.SkipWithError("no loopback connection");
    return;
  }
  const int r = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(l);
  Counter received;
  std::thread reader([&] {
    std::vector<uint8_t> buf(1 << 20);
    for (ssize_t n; (n = ::read(r, buf.data(), buf.size())) > 0;) received.Add(n);
  });
  const std::vector<uint8_t> piece(static_cast<size_t>(state.range(0)), 0x5A);
  const int64_t perIteration = BytesPerIteration / state.range(0) * state.range(0);
  int64_t target = 0;
  for (auto _ : state) {
    for (int64_t sent = 0; sent < perIteration; sent += state.range(0)) {
      for (size_t off = 0; off < piece.size();) {
        ssize_t n = ::write(w, piece.data() + off, piece.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
    }
    target += perIteration;
    received.WaitFor(target, std::chrono::seconds(60));
  }
  ::shutdown(w, SHUT_WR);
  reader.join();
  ::close(w);
  ::close(r);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * perIteration);
}
BENCHMARK(BM_RawTcp)->Arg(16 * 1024)->Arg(256 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// Datagrams of the size a full SCTP packet takes once sealed (1200 bytes and 37 of DTLS), over
// loopback UDP: what the transport underneath costs per packet. They go out as the channel sends
// its sealed datagrams, up to 64 in one sendmmsg call (main/link/rtc/datagram_sender.cpp), and
// are read up to 64 in one recvmmsg call: the fastest a plain UDP receiver reads them.
void BM_LoopbackUdp(benchmark::State& state) {
  const int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int size = 4 << 20;
  ::setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(tx, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
  ::connect(tx, reinterpret_cast<sockaddr*>(&a), sizeof a);
  Counter received;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    // Up to 64 datagrams a call, as many as one batch of the sender holds.
    constexpr int Batch = 64;
    constexpr size_t Room = 2048;
    std::vector<uint8_t> buf(Batch * Room);
    iovec into[Batch];
    mmsghdr got[Batch];
    timeval tv{0, 20000};
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (!stop) {
      for (int i = 0; i < Batch; ++i) {
        into[i].iov_base = buf.data() + i * Room;
        into[i].iov_len = Room;
        got[i] = mmsghdr{};
        got[i].msg_hdr.msg_iov = &into[i];
        got[i].msg_hdr.msg_iovlen = 1;
      }
      const int n = ::recvmmsg(rx, got, Batch, MSG_WAITFORONE, nullptr);
      int64_t bytes = 0;
      for (int i = 0; i < n; ++i) bytes += got[i].msg_len;
      if (bytes > 0) received.Add(bytes);
    }
  });
  const std::vector<uint8_t> datagram(static_cast<size_t>(state.range(0)), 0x5A);
  const int64_t perIteration = BytesPerIteration / state.range(0) * state.range(0);
  int64_t target = 0;
  constexpr int Chunk = 64;
  iovec vectors[Chunk];
  mmsghdr messages[Chunk];
  for (int i = 0; i < Chunk; ++i) {
    vectors[i].iov_base = const_cast<uint8_t*>(datagram.data());
    vectors[i].iov_len = datagram.size();
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  const int64_t each = state.range(0);
  for (auto _ : state) {
    // Paced by the reader so the socket buffer does not overflow.
    for (int64_t sent = 0; sent < perIteration;) {
      while (target + sent - received.Bytes.load() > (int64_t{2} << 20)) std::this_thread::yield();
      const int n = static_cast<int>(std::min<int64_t>(Chunk, (perIteration - sent) / each));
      const int went = ::sendmmsg(tx, messages, static_cast<unsigned>(n), 0);
      if (went > 0) sent += went * each;
    }
    target += perIteration;
    received.WaitFor(target, std::chrono::seconds(1));
  }
  stop = true;
  reader.join();
  ::close(tx);
  ::close(rx);
  state.SetBytesProcessed(received.Bytes.load());
  state.SetLabel("reference: sendmmsg and recvmmsg of up to 64 datagrams");
}
BENCHMARK(BM_LoopbackUdp)->Arg(1237)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// On a busy machine the channel's threads wait for processors longer than a plain UDP sender
// and receiver do: each pair's load is printed beside it.
int main(int argc, char** argv) {
  Pylonar::Bench::PairedReporter reporter;
  {
    auto pair = std::make_unique<RtcPair>();
    if (pair->Open()) gPair = pair.get();
    else std::fprintf(stderr, "the WebRTC connections did not open\n");
    if (!Pylonar::Bench::RunRounds(argc, argv, reporter, 5)) return 1;
    gPair = nullptr;
  }
  // The limit of a channel here is what one UDP socket moves on loopback in datagrams of the
  // size the association sends.
  for (const char* size : {"16384", "262144"})
    reporter.PrintRatio(std::string("WebRTC channel / UDP loopback 1237 B, ") + size,
                        std::string("BM_RtcChannel/") + size + "/real_time", "BM_LoopbackUdp/1237/real_time", 0.8);
  for (const char* size : {"16384", "262144"})
    reporter.PrintRatio(std::string("WebRTC channel / plain TCP, ") + size, std::string("BM_RtcChannel/") + size + "/real_time",
                        std::string("BM_RawTcp/") + size + "/real_time");
  benchmark::Shutdown();
  return 0;
}
