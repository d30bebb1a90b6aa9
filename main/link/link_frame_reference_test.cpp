// Link frames against the sealing they replaced, kept here as the reference: a fresh cipher
// context per frame and a freshly allocated frame. The bytes on the wire are the same for
// every size and kind, in both directions and across buffer growth, and what the reference
// seals opens with Receive and ReceiveView.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "main/link/link.h"
#include "testsupport/gcm_reference.h"

namespace Pylonar::Tests {
namespace {

namespace PL = Link::PylonarLink;
using PL::Bytes;

// The frame sealing the link used before: length (payload + 17, big-endian), kind, the
// AES-256-GCM ciphertext with the kind as associated data, the 16-byte tag; the nonce is the
// direction byte, three zero bytes and the big-endian frame counter.
Bytes ReferenceFrame(const std::array<uint8_t, 32>& key, uint8_t dir, int64_t counter, uint8_t kind,
                     const Bytes& payload) {
  uint8_t nonce[12] = {dir};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(static_cast<uint64_t>(counter) >> (56 - 8 * i));
  const size_t size = payload.size();
  Bytes buf(size + PL::FrameOverhead);
  const auto len = static_cast<uint32_t>(size + 17);
  buf[0] = static_cast<uint8_t>(len >> 24);
  buf[1] = static_cast<uint8_t>(len >> 16);
  buf[2] = static_cast<uint8_t>(len >> 8);
  buf[3] = static_cast<uint8_t>(len);
  buf[4] = kind;
  const Bytes sealed = GcmReference(key.data(), nonce, &kind, 1, payload.data(), size);
  std::copy(sealed.begin(), sealed.end(), buf.begin() + 5);
  return buf;
}

// Bytes written are kept in order, each Write one record; bytes fed are read from the front,
// a read waiting until some are fed or the pipe is disposed.
class MemoryPipe final : public Link::IPipe {
 public:
  size_t Read(void* b, size_t n) override {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !bytes_.empty() || closed_; });
    n = std::min(n, bytes_.size());
    std::copy_n(bytes_.begin(), n, static_cast<uint8_t*>(b));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  void Write(const void* b, size_t n) override {
    const auto* p = static_cast<const uint8_t*>(b);
    std::lock_guard lock(m_);
    writes_.emplace_back(p, p + n);
  }
  void Flush() override {}
  void KeepOpen() override {}
  bool IsClosed() override { return false; }
  void Dispose() override {
    std::lock_guard lock(m_);
    closed_ = true;
    cv_.notify_all();
  }
  void Feed(const Bytes& b) {
    std::lock_guard lock(m_);
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    cv_.notify_all();
  }
  std::vector<Bytes> TakeWrites() {
    std::lock_guard lock(m_);
    return std::exchange(writes_, {});
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<uint8_t> bytes_;
  std::vector<Bytes> writes_;
  bool closed_ = false;
};

Bytes Payload(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
  return b;
}

std::array<uint8_t, 32> Key() {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
  return key;
}

// Sizes around the cipher's 16-byte blocks, the usual frames, the largest, and growth and
// shrinking of the send buffer in between.
const std::vector<size_t> Sizes = {0, 1, 15, 16, 17, 255, 1000, 16 << 10, 64 << 10, 3, 256 << 10,
                                   PL::MaxFramePayload, 100, PL::MaxFramePayload - 1, 0};

TEST(LinkFrameReference, SealedFramesAreTheOldBytesInBothDirections) {
  for (const bool client : {true, false}) {
    auto pipe = std::make_shared<MemoryPipe>();
    PL::Channel channel(pipe, Key(), client, "peer", "peer-id");
    const uint8_t dir = client ? 1 : 2;
    for (size_t i = 0; i < Sizes.size(); ++i) {
      const uint8_t kind = i % 3 == 0 ? PL::KindJson : PL::KindRaw;
      const Bytes payload = Payload(Sizes[i], static_cast<uint8_t>(i));
      PL::Send(channel, kind, payload);
      PL::Flush(channel);
      const auto writes = pipe->TakeWrites();
      // The whole frame goes out in one write.
      ASSERT_EQ(writes.size(), 1u) << Sizes[i];
      ASSERT_EQ(writes[0], ReferenceFrame(Key(), dir, static_cast<int64_t>(i), kind, payload))
          << "client " << client << " frame " << i << " of " << Sizes[i] << " bytes";
    }
  }
}

TEST(LinkFrameReference, OldFramesOpenWithBothReceives) {
  for (const bool view : {false, true}) {
    auto pipe = std::make_shared<MemoryPipe>();
    // The server reads what the client direction (1) sealed.
    PL::Channel channel(pipe, Key(), false, "peer", "peer-id");
    for (size_t i = 0; i < Sizes.size(); ++i) {
      const uint8_t kind = i % 2 ? PL::KindJson : PL::KindRaw;
      const Bytes payload = Payload(Sizes[i], static_cast<uint8_t>(i + 7));
      pipe->Feed(ReferenceFrame(Key(), 1, static_cast<int64_t>(i), kind, payload));
      if (view) {
        auto [got, k] = PL::ReceiveView(channel);
        ASSERT_EQ(k, kind);
        ASSERT_EQ(Bytes(got.begin(), got.end()), payload) << i;
      } else {
        auto [got, k] = PL::Receive(channel);
        ASSERT_EQ(k, kind);
        ASSERT_EQ(got, payload) << i;
      }
    }
    // A frame of the other direction, or one out of turn, does not open.
    pipe->Feed(ReferenceFrame(Key(), 2, static_cast<int64_t>(Sizes.size()), PL::KindRaw, Payload(40, 1)));
    EXPECT_THROW(view ? (void)PL::ReceiveView(channel) : (void)PL::Receive(channel), Link::AuthenticationFailed);
  }
}

}  // namespace
}  // namespace Pylonar::Tests
