// The link's framing threads over real loopback sockets: frames written behind the sender,
// read as far as the socket has bytes, the end of a link that a write broke, and shutdown.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "main/link/link.h"
#include "main/link/test_util.h"
#include "testsupport/helpers.h"

namespace {

using namespace Pylonar::Tests::Link;
namespace PL = Pylonar::Link::PylonarLink;
using PL::Bytes;

Bytes Payload(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
  return b;
}

// Passes everything to an inner pipe until told to fail its writes.
class BreakingPipe final : public Pylonar::Link::IPipe {
 public:
  explicit BreakingPipe(std::shared_ptr<IPipe> inner) : inner_(std::move(inner)) {}
  size_t Read(void* b, size_t n) override { return inner_->Read(b, n); }
  void Write(const void* b, size_t n) override {
    if (broken) throw Pylonar::Link::IoError("cable cut");
    inner_->Write(b, n);
  }
  void Flush() override {}
  void KeepOpen() override {}
  bool IsClosed() override { return inner_->IsClosed(); }
  void Dispose() override { inner_->Dispose(); }
  std::atomic<bool> broken{false};

 private:
  std::shared_ptr<IPipe> inner_;
};

// Reads what is fed, waiting for it; a read can be made to fail once, as a receive time-out.
class FeedPipe final : public Pylonar::Link::IPipe {
 public:
  size_t Read(void* b, size_t n) override {
    std::unique_lock lock(m_);
    ++waiting_;
    ++reads_;
    cv_.wait(lock, [&] { return !bytes_.empty() || fail_ || closed_; });
    --waiting_;
    if (std::exchange(fail_, false)) throw Pylonar::Link::IoError("The connection timed out.");
    n = std::min(n, bytes_.size());
    std::copy_n(bytes_.begin(), n, static_cast<uint8_t*>(b));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  void Write(const void*, size_t) override {}
  void Flush() override {}
  void KeepOpen() override {}
  bool IsClosed() override { return false; }
  void Dispose() override { Set([&] { closed_ = true; }); }
  void Feed(const Bytes& b) { Set([&] { bytes_.insert(bytes_.end(), b.begin(), b.end()); }); }
  void FailRead() { Set([&] { fail_ = true; }); }
  bool ReadWaits() {
    std::lock_guard lock(m_);
    return waiting_ > 0;
  }
  int Reads() {
    std::lock_guard lock(m_);
    return reads_;
  }

 private:
  template <typename F>
  void Set(F&& f) {
    std::lock_guard lock(m_);
    f();
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<uint8_t> bytes_;
  int waiting_ = 0;
  int reads_ = 0;
  bool fail_ = false;
  bool closed_ = false;
};

TEST(LinkFrames, AReadAheadThatFailsWhileNobodyWaitsIsMadeAgain) {
  // Frames sealed by one channel are fed to another that reads them.
  auto sink = std::make_shared<FeedPipe>();
  auto wire = std::make_shared<RecordingPipe>(sink);
  PL::Channel sender(wire, std::array<uint8_t, 32>{1}, true, "s", "s");
  auto pipe = std::make_shared<FeedPipe>();
  PL::Channel receiver(pipe, std::array<uint8_t, 32>{1}, false, "r", "r");
  auto frame = [&](const Bytes& payload) {
    PL::Send(sender, PL::KindRaw, payload);
    PL::Flush(sender);
    return wire->Take();
  };
  pipe->Feed(frame(Bytes{1}));
  EXPECT_EQ(PL::Receive(receiver).first, Bytes{1});
  // Bytes came, so the reading thread reads ahead; that read times out while the receiver is
  // busy elsewhere, which must not end the link.
  ASSERT_TRUE(Pylonar::Tests::WaitUntil([&] { return pipe->ReadWaits(); }));
  pipe->FailRead();
  ASSERT_TRUE(Pylonar::Tests::WaitUntil([&] { return !pipe->ReadWaits(); }));
  pipe->Feed(frame(Bytes{2}));
  EXPECT_EQ(PL::Receive(receiver).first, Bytes{2});
  // A failure of a read made while a receive waits is that receive's.
  ASSERT_TRUE(Pylonar::Tests::WaitUntil([&] { return pipe->ReadWaits(); }));
  const int readsAhead = pipe->Reads();
  auto failing = std::async(std::launch::async, [&] { return PL::Receive(receiver); });
  pipe->FailRead();  // the read ahead, made again for the waiting receive
  ASSERT_TRUE(Pylonar::Tests::WaitUntil([&] { return pipe->Reads() > readsAhead && pipe->ReadWaits(); }));
  pipe->FailRead();
  EXPECT_THROW(failing.get(), Pylonar::Link::IoError);
}

TEST(LinkFrames, FramesOfEverySizeArriveInOrderAcrossTheReceiveRing) {
  auto pair = Handshake();
  // Sizes that leave frames across the end of the reader's ring, the largest included, from
  // two senders at once (each one's frames in its own order).
  const std::vector<size_t> sizes = {PL::MaxFramePayload, 16 << 10, 1, 0, 256 << 10, 100'000, 17, PL::MaxFramePayload,
                                     4096, 200'001};
  constexpr int Rounds = 6;
  auto sender = [&](uint8_t who) {
    for (int r = 0; r < Rounds; ++r)
      for (size_t i = 0; i < sizes.size(); ++i) {
        Bytes p = Payload(sizes[i], static_cast<uint8_t>(r * 16 + i));
        if (!p.empty()) p[0] = who;
        PL::Send(*pair.Client, who == 1 ? PL::KindRaw : PL::KindJson, p.empty() ? Bytes{who} : p);
      }
  };
  auto one = std::async(std::launch::async, sender, uint8_t{1});
  auto two = std::async(std::launch::async, sender, uint8_t{2});
  size_t next[3] = {0, 0, 0};
  for (size_t got = 0; got < 2 * Rounds * sizes.size(); ++got) {
    auto [view, kind] = PL::ReceiveView(*pair.Server);
    ASSERT_FALSE(view.empty());
    const uint8_t who = view[0];
    ASSERT_TRUE(who == 1 || who == 2);
    EXPECT_EQ(kind, who == 1 ? PL::KindRaw : PL::KindJson);
    const size_t k = next[who]++;
    Bytes want = Payload(sizes[k % sizes.size()], static_cast<uint8_t>(k / sizes.size() * 16 + k % sizes.size()));
    if (want.empty()) want = Bytes{who};
    want[0] = who;
    ASSERT_EQ(Bytes(view.begin(), view.end()), want) << "sender " << int{who} << " frame " << k;
  }
  one.get();
  two.get();
}

TEST(LinkFrames, BytesAfterAFrameAreReadFromWhatTheReaderHolds) {
  // ReadExact after a frame returns the raw bytes that followed it, even when the receive
  // already took them from the socket together with the frame.
  auto pair = Handshake();
  const Bytes tail = Payload(3000, 9);
  PL::Send(*pair.Client, PL::KindJson, Bytes{'{', '}'});
  PL::Flush(*pair.Client);
  pair.ClientSocket->WriteAll(tail.data(), tail.size());
  // Both reach the server's socket before it reads.
  ASSERT_TRUE(Pylonar::Tests::WaitUntil([&] {
    int pending = 0;
    return ::ioctl(pair.ServerSocket->Fd(), FIONREAD, &pending) == 0 && pending >= static_cast<int>(tail.size() + 23);
  }));
  EXPECT_EQ(PL::Receive(*pair.Server).second, PL::KindJson);
  EXPECT_EQ(PL::ReadExact(*pair.Server, tail.size()), tail);
}

TEST(LinkFrames, DisposeRightAfterSendingStillDeliversTheFrames) {
  auto pair = Handshake();
  for (int i = 0; i < 12; ++i) PL::Send(*pair.Client, PL::KindRaw, Payload(256 << 10, static_cast<uint8_t>(i)));
  PL::SendJson(*pair.Client, PL::Json{{"type", "bye"}});
  pair.Client->Dispose();
  for (int i = 0; i < 12; ++i) ASSERT_EQ(PL::Receive(*pair.Server).first, Payload(256 << 10, static_cast<uint8_t>(i)));
  EXPECT_EQ(PL::ReceiveJson(*pair.Server)->at("type"), "bye");
  EXPECT_THROW(PL::Receive(*pair.Server), Pylonar::Link::EndOfStream);
  // A send after Dispose fails as a write on the closed pipe does.
  EXPECT_THROW(PL::Send(*pair.Client, PL::KindRaw, Bytes{1}), Pylonar::Link::IoError);
}

TEST(LinkFrames, AFailedWriteIsThrownByTheNextSendAndEndsTheLink) {
  auto [a, b] = TcpPair();
  auto breaking = std::make_shared<BreakingPipe>(std::make_shared<SocketPipe>(a, false));
  auto server = std::async(std::launch::async, [b = b] {
    return PL::Accept(std::make_shared<SocketPipe>(b, false), "k", "s", "S");
  });
  auto client = PL::Connect(breaking, "k", "c", "C");
  auto srv = server.get();
  PL::Send(*client, PL::KindRaw, Bytes{7});
  EXPECT_EQ(PL::Receive(*srv).first, Bytes{7});

  breaking->broken = true;
  PL::Send(*client, PL::KindRaw, Bytes{8});  // handed to the writer, which fails
  auto expectCut = [](auto&& call, const char* what) {
    try {
      call();
      ADD_FAILURE() << what << " did not throw";
    } catch (const Pylonar::Link::IoError& e) {
      EXPECT_STREQ(e.what(), "cable cut") << what;
    }
  };
  expectCut([&] { PL::Flush(*client); }, "Flush");
  expectCut([&] { PL::Send(*client, PL::KindRaw, Bytes{9}); }, "the next Send");
  // The pipe was closed: the peer sees the end, and this side's reader the write's failure.
  EXPECT_THROW(PL::Receive(*srv), Pylonar::Link::EndOfStream);
  expectCut([&] { PL::Receive(*client); }, "Receive");
}

TEST(LinkFrames, DisposeWakesASenderBlockedOnAPeerThatReadsNothing) {
  auto pair = Handshake();
  // The server never reads: the socket buffers fill, the writer blocks, then the sender.
  std::atomic<int> sent{0};
  auto sending = std::async(std::launch::async, [&] {
    const Bytes big = Payload(256 << 10, 3);
    for (;;) {
      PL::Send(*pair.Client, PL::KindRaw, big);
      ++sent;
    }
  });
  // Eight frames always fit in the socket buffers; the sender then runs into the full ones.
  ASSERT_TRUE(Pylonar::Tests::WaitUntil([&] { return sent.load() >= 8; }));
  pair.Client->Dispose();  // waits at most DrainMs for the stuck writer, then closes
  EXPECT_THROW(sending.get(), Pylonar::Link::IoError);
}

}  // namespace
