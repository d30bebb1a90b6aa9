// The sending thread of the selected pair's socket: every datagram of every batch leaves, in
// the order the batches were filled and cut where their ends say, each as a packet of its own,
// also when more batches come than there are buffers; once stopped, a batch is dropped without
// waiting.
#include "main/link/rtc/datagram_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace Pylonar::Link::Rtc {
namespace {

struct UdpPair {
  int Rx = -1;
  GSocket* Tx = nullptr;
  sockaddr_storage To{};
  socklen_t ToLen = sizeof(sockaddr_in);
  // `whole`: the receiver takes what came as one packet in one read (UDP_GRO), so datagrams
  // that travelled together show as one read.
  explicit UdpPair(bool whole = false) {
    Rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (whole) {
      EXPECT_EQ(::setsockopt(Rx, SOL_UDP, UDP_GRO, &on, sizeof on), 0);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(Rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::getsockname(Rx, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::memcpy(&To, &a, sizeof a);
    int size = 1 << 20;
    ::setsockopt(Rx, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    timeval tv{10, 0};  // a datagram that never comes ends the read instead of hanging the test
    ::setsockopt(Rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Tx = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, nullptr);
  }
  ~UdpPair() {
    ::close(Rx);
    g_object_unref(Tx);
  }
  // Reads `count` datagrams, or fewer when one does not come in time.
  std::vector<std::string> Read(size_t count) const {
    std::vector<std::string> got;
    std::vector<char> buf(65536);
    while (got.size() < count) {
      ssize_t n = ::recv(Rx, buf.data(), buf.size(), 0);
      if (n < 0) break;
      got.emplace_back(buf.data(), static_cast<size_t>(n));
    }
    return got;
  }
};

// Fills the current batch with these datagrams, addressed to the receiver.
void FillBatch(DatagramSender& s, const UdpPair& u, const std::vector<std::string>& datagrams) {
  SealedBatch& b = s.Current();
  for (const auto& d : datagrams) {
    b.Data.insert(b.Data.end(), d.begin(), d.end());
    b.Ends.push_back(b.Data.size());
  }
  b.Socket = static_cast<GSocket*>(g_object_ref(u.Tx));
  b.To = u.To;
  b.ToLen = u.ToLen;
}

void SubmitBatch(DatagramSender& s, const UdpPair& u, const std::vector<std::string>& datagrams) {
  FillBatch(s, u, datagrams);
  s.Submit();
}

TEST(RtcDatagramSender, EveryDatagramLeavesInOrderAndWholeWithFewerBuffersThanBatches) {
  UdpPair u;
  DatagramSender sender(2, 1024);  // two buffers for 40 batches: fillers wait for the thread
  sender.Start("rtc-send-test");
  std::vector<std::string> want;
  std::vector<std::vector<std::string>> batches;
  for (int b = 0; b < 40; ++b) {
    // Sizes 1 to 1300 bytes; one batch above the 64 datagrams of one system call.
    const int count = b == 7 ? 150 : 1 + b % 5;
    std::vector<std::string> batch;
    for (int i = 0; i < count; ++i)
      batch.push_back(std::to_string(b) + "." + std::to_string(i) +
                      std::string(static_cast<size_t>((b * 37 + i * 11) % (count > 64 ? 100 : 1300)), 'x'));
    want.insert(want.end(), batch.begin(), batch.end());
    batches.push_back(std::move(batch));
  }
  std::vector<std::string> got;
  std::thread reader([&] { got = u.Read(want.size()); });
  for (const auto& batch : batches) SubmitBatch(sender, u, batch);
  sender.Drain();
  reader.join();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "datagram " << i;
  sender.Stop();
}

// Full SCTP packets all seal to one length, and acknowledgements to another. Were a run of them
// sent as one packet that the system cuts only at the receiving socket, anything that drops a
// packet on the way (a full device queue, a filter, a namespace's link) would drop the whole
// run: a flight of data or every acknowledgement of a burst at once, which SCTP only recovers
// from by its retransmission timeout, doubled each time a retransmission goes the same way.
TEST(RtcDatagramSender, DatagramsOfOneLengthLeaveAsPacketsOfTheirOwn) {
  UdpPair u(true);
  DatagramSender sender(2, 1024);
  sender.Start("rtc-send-test");
  std::vector<std::string> want;
  auto run = [&](const std::string& tag, size_t length, int count) {
    std::vector<std::string> batch;
    for (int i = 0; i < count; ++i) {
      const std::string head = tag + std::to_string(i) + ".";
      batch.push_back(head + std::string(length - head.size(), 'z'));
    }
    want.insert(want.end(), batch.begin(), batch.end());
    return batch;
  };
  for (int b = 0; b < 3; ++b) SubmitBatch(sender, u, run("data" + std::to_string(b) + ".", 1237, 70));
  sender.Drain();
  // A few acknowledgements while the thread is idle leave on the filling thread.
  FillBatch(sender, u, run("ack.", 60, 20));
  sender.Send();
  sender.Drain();
  const auto got = u.Read(want.size());
  sender.Stop();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "datagram " << i;
}

TEST(RtcDatagramSender, StopSendsWhatWasHandedOverAndLaterBatchesAreDroppedAtOnce) {
  UdpPair u;
  DatagramSender sender(2, 1024);
  sender.Start("rtc-send-test");
  SubmitBatch(sender, u, {"before stop"});
  sender.Stop();
  EXPECT_EQ(u.Read(1), std::vector<std::string>{"before stop"});
  // A stopped sender neither waits for buffers nor keeps the socket referenced.
  for (int i = 0; i < 5; ++i) SubmitBatch(sender, u, {"after stop"});
  EXPECT_TRUE(sender.Current().Data.empty());
  EXPECT_EQ(G_OBJECT(u.Tx)->ref_count, 1u);
  sender.Drain();  // returns at once
}

// Flips the case of every byte of the datagrams still to seal: a datagram sealed twice would
// arrive as it was filled, one never sealed likewise.
class CaseSealer : public BatchSealer {
 public:
  void Seal(SealedBatch& b) override {
    for (size_t i = b.SealFrom; i < b.Ends.size(); ++i)
      for (size_t at = i ? b.Ends[i - 1] : 0; at < b.Ends[i]; ++at) b.Data[at] ^= 0x20;
  }
};

TEST(RtcDatagramSender, RecordsToSealAreSealedOnceWhoeverSealsThemAndNeverLeaveUnsealed) {
  UdpPair u;
  // Datagrams still to seal, behind what the batch holds.
  auto addToSeal = [](DatagramSender& s, const std::vector<std::string>& datagrams) {
    SealedBatch& b = s.Current();
    b.SealFrom = b.Ends.size();
    for (const auto& d : datagrams) {
      b.Data.insert(b.Data.end(), d.begin(), d.end());
      b.Ends.push_back(b.Data.size());
    }
  };
  DatagramSender s(3, 4096);
  s.Start("sender-test");
  // No sealer yet: what is still to seal is dropped, what was sealed before it leaves.
  FillBatch(s, u, {"sealed-1", "sealed-2"});
  addToSeal(s, {"plain-1", "plain-2"});
  s.Submit();
  SubmitBatch(s, u, {"after"});
  EXPECT_EQ(u.Read(3), (std::vector<std::string>{"sealed-1", "sealed-2", "after"}));

  // With a sealer, batch after batch (the thread busy or idle as it comes): each datagram from
  // SealFrom on is sealed exactly once, the ones before it are left as they are.
  CaseSealer sealer;
  s.SetSealer(&sealer);
  std::vector<std::string> want;
  for (int i = 0; i < 200; ++i) {
    const std::string kept = "kept" + std::to_string(i), sealed = "seal" + std::to_string(i);
    FillBatch(s, u, {kept});
    addToSeal(s, {sealed, sealed});
    if (i % 2) s.Submit();
    else s.Send();
    std::string flipped = sealed;
    for (auto& c : flipped) c = static_cast<char>(c ^ 0x20);
    want.insert(want.end(), {kept, flipped, flipped});
  }
  s.Drain();
  EXPECT_EQ(u.Read(want.size()), want);
  s.Stop();
}

}  // namespace
}  // namespace Pylonar::Link::Rtc
