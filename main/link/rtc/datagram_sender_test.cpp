// The sending thread of the selected pair's socket: every datagram of every batch leaves, in
// the order the batches were filled and cut where their ends say (runs of one length too,
// which leave as segmented messages), also when more batches come than there are buffers;
// once stopped, a batch is dropped without waiting.
#include "main/link/rtc/datagram_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "main/link/test_util.h"
#include "testsupport/helpers.h"

namespace Pylonar::Link::Rtc {
namespace {

struct UdpPair {
  int Rx = -1;
  GSocket* Tx = nullptr;
  sockaddr_storage To{};
  socklen_t ToLen = sizeof(sockaddr_in);
  UdpPair() {
    Rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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

// Fills the current batch with these datagrams and hands it over.
void SubmitBatch(DatagramSender& s, const UdpPair& u, const std::vector<std::string>& datagrams) {
  SealedBatch& b = s.Current();
  for (const auto& d : datagrams) {
    b.Data.insert(b.Data.end(), d.begin(), d.end());
    b.Ends.push_back(b.Data.size());
  }
  b.Socket = static_cast<GSocket*>(g_object_ref(u.Tx));
  b.To = u.To;
  b.ToLen = u.ToLen;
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
  // Runs of one length, as full SCTP packets come: they leave as segmented messages, which
  // must give back the same datagrams (a run longer than one message carries, a shorter last
  // one, a longer one after it, a run of one).
  auto sized = [](const std::string& tag, size_t length) { return tag + std::string(length - tag.size(), 'y'); };
  for (int b = 0; b < 3; ++b) {
    std::vector<std::string> batch;
    for (int i = 0; i < 130; ++i) batch.push_back(sized("r" + std::to_string(b) + "." + std::to_string(i), 1237));
    batch.push_back(sized("short" + std::to_string(b), 500));
    batch.push_back(sized("long" + std::to_string(b), 1300));
    for (int i = 0; i < 3; ++i) batch.push_back(sized("t" + std::to_string(b) + "." + std::to_string(i), 1237));
    batch.push_back(sized("one" + std::to_string(b), 90));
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

// A route whose packets are smaller than one segment (loopback with a 1000-byte MTU) refuses
// segmented messages: the datagrams still leave, one by one, whole and in order.
TEST(RtcDatagramSender, ARouteThatCannotCutSegmentedMessagesGetsTheDatagramsOneByOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  if (!Tests::FindTool("ip")) GTEST_SKIP() << "needs ip";
  Tests::Link::Namespaces namespaces;
  const std::string ns = "pylsegment" + std::to_string(::getpid());
  if (auto why = namespaces.Add(ns); !why.empty()) GTEST_SKIP() << "ip netns is not permitted here: " << why;
  ASSERT_EQ(Pylonar::Sys::RunProcess({"ip", "-n", ns, "link", "set", "lo", "mtu", "1000"}).exitCode, 0);
  Tests::Link::Namespaces::In(ns, [] {
    UdpPair u;
    DatagramSender sender(2, 1024);
    sender.Start("rtc-send-test");
    std::vector<std::string> want;
    for (int b = 0; b < 3; ++b) {
      std::vector<std::string> batch;
      for (int i = 0; i < 20; ++i) {
        const std::string tag = std::to_string(b) + "." + std::to_string(i);
        batch.push_back(tag + std::string(1237 - tag.size(), 'z'));
      }
      want.insert(want.end(), batch.begin(), batch.end());
      SubmitBatch(sender, u, batch);
    }
    sender.Drain();
    const auto got = u.Read(want.size());
    sender.Stop();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "datagram " << i;
  }).get();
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

}  // namespace
}  // namespace Pylonar::Link::Rtc
