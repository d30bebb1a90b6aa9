// The link's framing threads over real loopback sockets: frames written behind the sender,
// read as far as the socket has bytes, the end of a link that a write broke, and shutdown.
#include <gtest/gtest.h>


#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "main/link/link.h"
#include "main/link/test_util.h"
#include "testsupport/events.h"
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

// The lock and condition between a test pipe's waiting calls and the test that steers them.
class Steered {
 protected:
  template <typename F>
  void Set(F&& f) {
    std::lock_guard lock(m_);
    f();
    cv_.notify_all();
  }
  template <typename F>
  auto Get(F&& f) {
    std::lock_guard lock(m_);
    return f();
  }
  std::mutex m_;
  std::condition_variable cv_;
};

// Reads what is fed, waiting for it; a read can be made to fail once, as a receive time-out.
class FeedPipe final : public Pylonar::Link::IPipe, private Steered {
 public:
  size_t Read(void* b, size_t n) override {
    std::unique_lock lock(m_);
    ++waiting_;
    ++reads_;
    waits.Add();
    cv_.wait(lock, [&] { return !bytes_.empty() || fail_ || closed_; });
    --waiting_;
    waits.Add();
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
  bool ReadWaits() { return Get([&] { return waiting_ > 0; }); }
  int Reads() { return Get([&] { return reads_; }); }
  // Raised as each read begins to wait and again as it stops.
  Pylonar::Tests::EventCount waits;

 private:
  std::vector<uint8_t> bytes_;
  int waiting_ = 0;
  int reads_ = 0;
  bool fail_ = false;
  bool closed_ = false;
};

// Holds every write at a gate until it opens (then passes it on) or fails (then throws).
class GatePipe final : public Pylonar::Link::IPipe, private Steered {
 public:
  explicit GatePipe(std::shared_ptr<IPipe> inner) : inner_(std::move(inner)) {}
  size_t Read(void* b, size_t n) override { return inner_->Read(b, n); }
  void Write(const void* b, size_t n) override {
    {
      std::unique_lock lock(m_);
      ++waiting_;
      waits.Add();
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_ || fail_; });
      --waiting_;
      waits.Add();
      if (fail_) throw Pylonar::Link::IoError("cable cut");
    }
    inner_->Write(b, n);
  }
  void Flush() override {}
  void KeepOpen() override {}
  bool IsClosed() override { return inner_->IsClosed(); }
  void Dispose() override { inner_->Dispose(); }
  void Open() { Set([&] { open_ = true; }); }
  void Close() { Set([&] { open_ = false; }); }
  void Fail() { Set([&] { fail_ = true; }); }
  bool WriteWaits() { return Get([&] { return waiting_ > 0; }); }
  // Raised as each write begins to wait at the gate and again as it passes; the tests raise it
  // too for the frames they have sent.
  Pylonar::Tests::EventCount waits;

 private:
  std::shared_ptr<IPipe> inner_;
  int waiting_ = 0;
  bool open_ = true;
  bool fail_ = false;
};

// Reads at most one byte per call from what it holds, then the end of the stream.
class ByteByBytePipe final : public Pylonar::Link::IPipe {
 public:
  explicit ByteByBytePipe(Bytes bytes) : bytes_(std::move(bytes)) {}
  size_t Read(void* b, size_t n) override {
    if (n == 0 || at_ == bytes_.size()) return 0;
    *static_cast<uint8_t*>(b) = bytes_[at_++];
    return 1;
  }
  void Write(const void*, size_t) override {}
  void Flush() override {}
  void KeepOpen() override {}
  bool IsClosed() override { return false; }
  void Dispose() override {}

 private:
  Bytes bytes_;
  size_t at_ = 0;
};

// A client channel whose writes pass a gate, linked with a server channel over loopback.
struct GatedPair {
  std::shared_ptr<GatePipe> Gate;
  PL::ChannelPtr Client;
  PL::ChannelPtr Server;
};

GatedPair GatedHandshake() {
  auto [a, b] = TcpPair();
  auto gate = std::make_shared<GatePipe>(std::make_shared<SocketPipe>(a, false));
  auto server = std::async(std::launch::async, [b = b] {
    return PL::Accept(std::make_shared<SocketPipe>(b, false), "k", "s", "S");
  });
  auto client = PL::Connect(gate, "k", "c", "C");
  return {gate, client, server.get()};
}

// The call throws the gate's failure.
template <typename F>
void ExpectCut(F&& call, const char* what) {
  try {
    call();
    ADD_FAILURE() << what << " did not throw";
  } catch (const Pylonar::Link::IoError& e) {
    EXPECT_STREQ(e.what(), "cable cut") << what;
  }
}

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
  ASSERT_TRUE(pipe->waits.WaitUntil([&] { return pipe->ReadWaits(); }));
  pipe->FailRead();
  ASSERT_TRUE(pipe->waits.WaitUntil([&] { return !pipe->ReadWaits(); }));
  pipe->Feed(frame(Bytes{2}));
  EXPECT_EQ(PL::Receive(receiver).first, Bytes{2});
  // A failure of a read made while a receive waits is that receive's.
  ASSERT_TRUE(pipe->waits.WaitUntil([&] { return pipe->ReadWaits(); }));
  const int readsAhead = pipe->Reads();
  auto failing = std::async(std::launch::async, [&] { return PL::Receive(receiver); });
  pipe->FailRead();  // the read ahead, made again for the waiting receive
  ASSERT_TRUE(pipe->waits.WaitUntil([&] { return pipe->Reads() > readsAhead && pipe->ReadWaits(); }));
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

TEST(LinkFrames, FramesSealedOnTwoThreadsGoOutInTheOrderSent) {
  // Large frames are sealed by the channel's sealing thread while the sender seals others:
  // a small frame the sender seals at once finishes before the large ones queued ahead of it,
  // and must still wait behind them. Patterns of payload sizes, each sent a few rounds.
  constexpr size_t Aside = PL::Channel::SealAsideBytes;
  const std::vector<std::vector<size_t>> patterns = {
      {256 << 10, 256 << 10, Aside + 8000, 40'000, 3},
      {Aside - 1, Aside, PL::MaxFramePayload, Aside + 1, 0, PL::MaxFramePayload},
  };
  for (const auto& sizes : patterns) {
    auto pair = Handshake();
    constexpr int Rounds = 8;
    auto sending = std::async(std::launch::async, [&] {
      for (int r = 0; r < Rounds; ++r)
        for (size_t i = 0; i < sizes.size(); ++i)
          PL::Send(*pair.Client, static_cast<uint8_t>(i % 2 ? PL::KindJson : PL::KindRaw),
                   Payload(sizes[i], static_cast<uint8_t>(r * 8 + i)));
      PL::Flush(*pair.Client);
    });
    for (int r = 0; r < Rounds; ++r)
      for (size_t i = 0; i < sizes.size(); ++i) {
        auto [view, kind] = PL::ReceiveView(*pair.Server);
        ASSERT_EQ(kind, i % 2 ? PL::KindJson : PL::KindRaw) << "round " << r << " frame " << i;
        ASSERT_EQ(Bytes(view.begin(), view.end()), Payload(sizes[i], static_cast<uint8_t>(r * 8 + i)))
            << "round " << r << " frame " << i;
      }
    sending.get();
  }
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
  auto pair = GatedHandshake();
  auto& client = pair.Client;
  auto& srv = pair.Server;
  PL::Send(*client, PL::KindRaw, Bytes{7});
  EXPECT_EQ(PL::Receive(*srv).first, Bytes{7});

  pair.Gate->Fail();
  PL::Send(*client, PL::KindRaw, Bytes{8});  // handed to the writer, which fails
  ExpectCut([&] { PL::Flush(*client); }, "Flush");
  ExpectCut([&] { PL::Send(*client, PL::KindRaw, Bytes{9}); }, "the next Send");
  // The pipe was closed: the peer sees the end, and this side's reader the write's failure.
  EXPECT_THROW(PL::Receive(*srv), Pylonar::Link::EndOfStream);
  ExpectCut([&] { PL::Receive(*client); }, "Receive");
}

TEST(LinkFrames, DisposeWakesASenderBlockedOnAPeerThatReadsNothing) {
  auto pair = Handshake();
  // The server never reads: the socket buffers fill, the writer blocks, then the sender.
  std::atomic<int> sent{0};
  Pylonar::Tests::EventCount sends;  // raised after each frame sent
  auto sending = std::async(std::launch::async, [&] {
    const Bytes big = Payload(256 << 10, 3);
    for (;;) {
      PL::Send(*pair.Client, PL::KindRaw, big);
      ++sent;
      sends.Add();
    }
  });
  // Eight frames always fit in the socket buffers; the sender then runs into the full ones.
  ASSERT_TRUE(sends.WaitFor(8, 20000));
  pair.Client->Dispose();  // waits at most DrainMs for the stuck writer, then closes
  EXPECT_THROW(sending.get(), Pylonar::Link::IoError);
}

TEST(LinkFrames, FramesCutIntoSinglyReadBytesOpenInOrder) {
  // The sizes straddle the cipher's blocks and the head; a zero-length frame sits among them.
  const std::vector<size_t> sizes = {0, 1, 15, 16, 17, 1000, (16 << 10) + 3, 0, 2};
  // Sealed once by a channel writing into a recording pipe.
  auto wire = std::make_shared<RecordingPipe>(std::make_shared<FeedPipe>());
  PL::Channel sender(wire, std::array<uint8_t, 32>{5}, true, "s", "s");
  for (size_t i = 0; i < sizes.size(); ++i) PL::Send(sender, i % 2 ? PL::KindJson : PL::KindRaw, Payload(sizes[i], static_cast<uint8_t>(i)));
  PL::Flush(sender);
  Bytes stream = wire->Take();

  auto check = [&](PL::Channel& receiver, const char* peer) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      auto [payload, kind] = i % 3 ? PL::Receive(receiver) : [&] {
        auto [view, k] = PL::ReceiveView(receiver);
        return std::pair{Bytes(view.begin(), view.end()), k};
      }();
      ASSERT_EQ(kind, i % 2 ? PL::KindJson : PL::KindRaw) << peer << " frame " << i;
      ASSERT_EQ(payload, Payload(sizes[i], static_cast<uint8_t>(i))) << peer << " frame " << i;
    }
    EXPECT_THROW(PL::Receive(receiver), Pylonar::Link::EndOfStream) << peer;
  };
  {
    PL::Channel receiver(std::make_shared<ByteByBytePipe>(stream), std::array<uint8_t, 32>{5}, false, "r", "r");
    check(receiver, "one byte per read");
  }
  {
    // A real peer that sends every byte on its own.
    auto [a, b] = TcpPair();
    a->SetNoDelay();
    auto writing = std::async(std::launch::async, [&, a = a] {
      for (const uint8_t byte : stream) a->WriteAll(&byte, 1);
      a->Dispose();
    });
    PL::Channel receiver(std::make_shared<SocketPipe>(b, false), std::array<uint8_t, 32>{5}, false, "r", "r");
    check(receiver, "one byte per send");
    writing.get();
  }
}

TEST(LinkFrames, ASenderAheadOfTheWriterWaitsForRoomAndFramesKeepTheirOrder) {
  auto pair = GatedHandshake();
  // Sizes that leave frames across the end of the send ring.
  const std::vector<size_t> sizes = {16 << 10, 256 << 10, 1, 100'000, PL::MaxFramePayload, 0, 4096};
  auto sizeOf = [&](int i) { return sizes[static_cast<size_t>(i) % sizes.size()]; };
  // The frames that fit in the ring while the writer is held on the first.
  int fit = 0;
  for (size_t held = 0; held + sizeOf(fit) + PL::FrameOverhead <= PL::Channel::SendRingBytes; ++fit)
    held += sizeOf(fit) + PL::FrameOverhead;
  const int total = 4 * fit;

  pair.Gate->Close();
  std::atomic<int> sent{0};
  auto sending = std::async(std::launch::async, [&] {
    for (int i = 0; i < total; ++i) {
      PL::Send(*pair.Client, PL::KindRaw, Payload(sizeOf(i), static_cast<uint8_t>(i)));
      ++sent;
      pair.Gate->waits.Add();
    }
  });
  ASSERT_TRUE(pair.Gate->waits.WaitUntil([&] { return pair.Gate->WriteWaits() && sent.load() >= fit; }));
  EXPECT_EQ(sent.load(), fit) << "the sender ran past the frames the writer had not written";

  pair.Gate->Open();
  for (int i = 0; i < total; ++i) {
    auto [view, kind] = PL::ReceiveView(*pair.Server);
    ASSERT_EQ(Bytes(view.begin(), view.end()), Payload(sizeOf(i), static_cast<uint8_t>(i))) << "frame " << i;
  }
  sending.get();
}

TEST(LinkFrames, AWriteThatFailsWakesTheSenderWaitingForRoomWithItsFailure) {
  auto pair = GatedHandshake();
  pair.Gate->Close();
  const Bytes big = Payload(256 << 10, 1);
  std::atomic<int> sent{0};
  auto sending = std::async(std::launch::async, [&] {
    for (;;) {
      PL::Send(*pair.Client, PL::KindRaw, big);
      ++sent;
      pair.Gate->waits.Add();
    }
  });
  // The frames that fill the ring are sealed; the next waits for room.
  const int fit = static_cast<int>(PL::Channel::SendRingBytes / (big.size() + PL::FrameOverhead));
  ASSERT_TRUE(pair.Gate->waits.WaitUntil([&] { return pair.Gate->WriteWaits() && sent.load() == fit; }));
  pair.Gate->Fail();
  ExpectCut([&] { sending.get(); }, "the waiting Send");
  // The link's end: the peer sees the end of the stream, this side's reader the failure.
  EXPECT_THROW(PL::Receive(*pair.Server), Pylonar::Link::EndOfStream);
  ExpectCut([&] { PL::Receive(*pair.Client); }, "Receive");
}

}  // namespace
