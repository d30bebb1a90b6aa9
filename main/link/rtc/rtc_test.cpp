// The data-channel stack between two of its own connections on 127.0.0.1, through the
// id-and-callback interface (and, for a peer that misbehaves, the send queue underneath it).
#include "main/link/rtc/rtc.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <usrsctp.h>

#include <gtest/gtest.h>

#include "main/base/platform_hooks.h"
#include "main/link/rtc/channels.h"
#include "main/link/rtc/connection.h"
#include "main/link/rtc/raw_send_test_support.h"
#include "main/link/rtc/sctp.h"
#include "main/link/test_util.h"
#include "platform/process.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Link::Rtc {
namespace {

// What one connection saw: gathering, channels the other side opened, messages, opens and
// closes of its channels. `Seen` is raised after each.
struct Side {
  Tests::EventCount Seen;
  std::atomic<bool> Gathered{false};
  std::mutex M;
  std::vector<int> Incoming;
  std::map<int, std::vector<std::vector<uint8_t>>> Got;  // binary messages, by channel
  std::map<int, std::vector<std::pair<bool, std::string>>> Kinds;  // every message (text?, bytes), by channel
  std::map<int, int> Closed;                             // by channel
  size_t Count(int dc) {
    std::lock_guard lock(M);
    return Got[dc].size();
  }
};

void OnGathering(int, int state, void* user) {
  auto* s = static_cast<Side*>(user);
  if (state == GatheringComplete) s->Gathered = true;
  s->Seen.Add();
}
void OnMessage(int dc, const char* data, size_t size, bool text, void* user) {
  auto* s = static_cast<Side*>(user);
  {
    std::lock_guard lock(s->M);
    s->Kinds[dc].emplace_back(text, std::string(data, size));
    if (!text) s->Got[dc].emplace_back(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + size);
  }
  s->Seen.Add();
}
void OnClosed(int dc, void* user) {
  auto* s = static_cast<Side*>(user);
  {
    std::lock_guard lock(s->M);
    ++s->Closed[dc];
  }
  s->Seen.Add();
}
void OnOpened(int, void* user) { static_cast<Side*>(user)->Seen.Add(); }
void Watch(int dc, Side* s) {
  SetUserPointer(dc, s);
  SetMessageCallback(dc, OnMessage);
  SetOpenCallback(dc, OnOpened);
  SetClosedCallback(dc, OnClosed);
}
void OnChannel(int, int dc, void* user) {
  auto* s = static_cast<Side*>(user);
  Watch(dc, s);
  {
    std::lock_guard lock(s->M);
    s->Incoming.push_back(dc);
  }
  s->Seen.Add();
}

std::string Gathered(int pc, Side& s) {
  std::string d;
  EXPECT_TRUE(s.Seen.WaitUntil([&] { return s.Gathered.load(); }, 10000));
  EXPECT_GT(GetLocalDescription(pc, d), 0);
  return d;
}

// A offers with one reliable channel, B answers; `offerEdit` may rewrite the offer on its way.
struct Pair {
  Side A, B;
  int a = 0, b = 0, dc = 0;
  std::string Offer, Answer;
  explicit Pair(int64_t maxMessageB = 262144, const std::function<std::string(std::string)>& offerEdit = nullptr,
                const std::function<void(int a, int b)>& beforeConnect = nullptr) {
    Configuration cfg;
    cfg.BindAddress = "127.0.0.1";
    a = CreatePeerConnection(cfg);
    cfg.MaxMessageSize = maxMessageB;
    b = CreatePeerConnection(cfg);
    if (beforeConnect) beforeConnect(a, b);
    for (auto [pc, side] : {std::pair{a, &A}, std::pair{b, &B}}) {
      SetUserPointer(pc, side);
      SetGatheringStateChangeCallback(pc, OnGathering);
      SetDataChannelCallback(pc, OnChannel);
    }
    dc = CreateDataChannel(a, "main");
    Watch(dc, &A);
    Offer = Gathered(a, A);
    if (offerEdit) Offer = offerEdit(Offer);
    EXPECT_EQ(SetRemoteDescription(b, Offer, "offer"), 0);
    Answer = Gathered(b, B);
    EXPECT_EQ(SetRemoteDescription(a, Answer, "answer"), 0);
    EXPECT_TRUE(A.Seen.WaitUntil([&] { return IsOpen(dc); }, 15000));
    EXPECT_TRUE(B.Seen.WaitUntil([&] { std::lock_guard l(B.M); return !B.Incoming.empty(); }, 5000));
  }
  ~Pair() {
    DeleteDataChannel(dc);
    DeletePeerConnection(a);
    DeletePeerConnection(b);
  }
  int FirstIncoming() {
    std::lock_guard l(B.M);
    return B.Incoming.empty() ? 0 : B.Incoming[0];
  }
};

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// Busy threads that keep every core of a small machine occupied while they live.
class Load {
 public:
  explicit Load(int threads) {
    for (int i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        volatile uint64_t x = 0;
        while (!stop_) x = x + 1;
      });
  }
  ~Load() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST(RtcChannels, ManyLargeAndSmallMessagesInterleavedUnderLoadArriveWholeAndInOrder) {
  Pair p;
  int second = CreateDataChannel(p.a, "second");
  Watch(second, &p.A);
  ASSERT_TRUE(p.A.Seen.WaitUntil([&] { return IsOpen(second); }, 10000));
  ASSERT_TRUE(p.B.Seen.WaitUntil([&] { std::lock_guard l(p.B.M); return p.B.Incoming.size() == 2; }, 5000));
  int inMain, inSecond;
  {
    std::lock_guard l(p.B.M);
    inMain = p.B.Incoming[0];
    inSecond = p.B.Incoming[1];
  }
  const size_t sizes[] = {262144, 10, 1, 200000, 65537, 3, 131077, 262143, 70000, 2};
  const int count = 160;
  Load load(4);
  for (int i = 0; i < count; ++i) {
    for (int ch : {p.dc, second}) {
      auto m = Pattern(sizes[(i + (ch == second ? 3 : 0)) % std::size(sizes)], static_cast<uint32_t>(i * 2 + (ch == second)));
      ASSERT_TRUE(Tests::WaitUntil([&] { return GetBufferedAmount(ch) < (1 << 20); }, 20000));
      ASSERT_EQ(SendMessage(ch, m.data(), m.size()), 0);
    }
  }
  ASSERT_TRUE(p.B.Seen.WaitUntil([&] { return p.B.Count(inMain) == count && p.B.Count(inSecond) == count; }, 60000))
      << p.B.Count(inMain) << " and " << p.B.Count(inSecond) << " of " << count;
  // Past the handshake both ends sealed and opened the records themselves, beside OpenSSL.
  for (int pc : {p.a, p.b}) {
    auto peer = FindPeer(pc);
    ASSERT_TRUE(peer);
    EXPECT_TRUE(peer->SealingOwned.load());
    EXPECT_NE(peer->Opener.load(), nullptr);
  }
  std::lock_guard l(p.B.M);
  for (int i = 0; i < count; ++i) {
    for (int s = 0; s < 2; ++s) {
      const auto& got = p.B.Got[s ? inSecond : inMain][static_cast<size_t>(i)];
      auto want = Pattern(sizes[(i + (s ? 3 : 0)) % std::size(sizes)], static_cast<uint32_t>(i * 2 + s));
      ASSERT_EQ(got.size(), want.size()) << "message " << i << " of channel " << s;
      ASSERT_TRUE(got == want) << "message " << i << " of channel " << s;
    }
  }
}

// Makes usrsctp hand every message of more than `point` bytes to the receiving side in pieces.
void ReceiveInPieces(int pc, uint32_t point) {
  auto peer = FindPeer(pc);
  ASSERT_TRUE(peer);
  std::lock_guard lock(peer->sendM);
  ASSERT_TRUE(peer->Sock);
  ASSERT_EQ(usrsctp_setsockopt(peer->Sock, IPPROTO_SCTP, SCTP_PARTIAL_DELIVERY_POINT, &point, sizeof point), 0);
}

// Runs `nft` with the commands in the namespace.
std::string NftIn(const std::string& ns, const std::string& commands) {
  Sys::ProcessOptions o;
  o.timeoutMs = Tests::Scaled(10000);
  auto r = Sys::RunProcess({"ip", "netns", "exec", ns, "nft", commands}, o);
  return r.exitCode == 0 ? std::string() : r.err + r.error;
}

// Four channels, two ordered and two unordered, carry messages above and below the piece size
// at once. Datagrams are lost at random on the way, so usrsctp holds messages back until their
// pieces come again while other streams' messages go on: the pieces of several messages arrive
// between each other.
void MessagesInPiecesUnderLoss(const std::string& ns) {
  Pair p;
  ReceiveInPieces(p.b, 1000);
  std::vector<int> channels = {p.dc};
  const std::pair<const char*, bool> more[] = {{"second", false}, {"loose", true}, {"loose too", true}};
  for (auto [label, loose] : more) {
    Reliability r;
    r.Unordered = loose;
    const int dc = CreateDataChannelEx(p.a, label, r);
    Watch(dc, &p.A);
    channels.push_back(dc);
  }
  for (int dc : channels) ASSERT_TRUE(p.A.Seen.WaitUntil([&] { return IsOpen(dc); }, 10000));
  ASSERT_TRUE(p.B.Seen.WaitUntil([&] { std::lock_guard l(p.B.M); return p.B.Incoming.size() == channels.size(); }, 5000));
  const std::vector<int> incoming = [&] { std::lock_guard l(p.B.M); return p.B.Incoming; }();
  ASSERT_EQ(NftIn(ns, "add table inet loss; add chain inet loss in { type filter hook input priority 0; }; "
                      "add rule inet loss in meta l4proto udp numgen random mod 100 < 4 drop"),
            "");
  // Sizes on both sides of the piece size and of the packet size, up to the largest message.
  const size_t sizes[] = {70000, 3, 1000, 1001, 262144, 1, 1199, 1200, 1201, 20000, 999, 150001};
  const int count = 36;
  auto message = [&](size_t channel, int i) {
    return Pattern(sizes[(static_cast<size_t>(i) + channel * 5) % std::size(sizes)], static_cast<uint32_t>(i * 8 + channel));
  };
  for (int i = 0; i < count; ++i) {
    for (size_t c = 0; c < channels.size(); ++c) {
      auto m = message(c, i);
      ASSERT_TRUE(Tests::WaitUntil([&] { return GetBufferedAmount(channels[c]) < (1 << 20); }, 30000));
      ASSERT_EQ(SendMessage(channels[c], m.data(), m.size()), 0);
    }
  }
  ASSERT_TRUE(p.B.Seen.WaitUntil([&] {
    for (int in : incoming)
      if (p.B.Count(in) < count) return false;
    return true;
  }, 90000));
  std::lock_guard l(p.B.M);
  for (size_t c = 0; c < channels.size(); ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    auto got = p.B.Got[incoming[c]];
    ASSERT_EQ(got.size(), static_cast<size_t>(count));
    std::vector<std::vector<uint8_t>> want;
    for (int i = 0; i < count; ++i) want.push_back(message(c, i));
    // Each message's bytes are checked, not the order of arrival: besides the unordered
    // channels, usrsctp hands a later message of a stream over as soon as it is whole, also
    // while an earlier one is still coming in pieces.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(got[static_cast<size_t>(i)].size(), want[static_cast<size_t>(i)].size()) << "message " << i;
      ASSERT_TRUE(got[static_cast<size_t>(i)] == want[static_cast<size_t>(i)]) << "message " << i;
    }
  }
  EXPECT_EQ(p.B.Closed.size(), 0u);
}

TEST(RtcChannels, MessagesHandedOverInPiecesOnInterleavedOrderedAndUnorderedStreamsArriveWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  if (!Tests::FindTool("ip") || !Tests::FindTool("nft")) GTEST_SKIP() << "needs ip and nft";
  Tests::Link::Namespaces namespaces;
  const std::string ns = "pylpieces" + std::to_string(::getpid());
  if (auto why = namespaces.Add(ns); !why.empty()) GTEST_SKIP() << "ip netns is not permitted here: " << why;
  Tests::Link::Namespaces::In(ns, [ns] { MessagesInPiecesUnderLoss(ns); }).get();
}

std::vector<uint8_t> OpenFor(const std::string& label) {
  std::vector<uint8_t> m = {0x03, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(label.size()), 0, 0};
  m.insert(m.end(), label.begin(), label.end());
  return m;
}

TEST(RtcChannels, RepeatedOpensOnAStreamInUseAreRefusedByResettingItAndAddNoChannel) {
  Pair p;
  int first = p.FirstIncoming();
  ASSERT_GT(first, 0);
  auto peer = FindPeer(p.a);
  auto chan = FindChan(p.dc);
  ASSERT_TRUE(peer && chan);
  // The opens are queued in one go: the peer's reset, which our side answers with its own, then
  // comes after every one of them. An open sent after that answer would be a new channel on a
  // free stream, which is not what this checks.
  {
    std::lock_guard lock(peer->sendM);
    for (int i = 0; i < 50; ++i) {
      Out o;
      o.Sid = static_cast<uint16_t>(chan->Sid);
      o.Ppid = PpidControl;
      o.Data = OpenFor("again " + std::to_string(i));
      peer->SendQ.push_back(std::move(o));
    }
  }
  Flush(*peer);
  // The stream is reset: the channel on it closes on both sides, and no second one appears.
  ASSERT_TRUE(p.A.Seen.WaitUntil([&] { std::lock_guard l(p.A.M); return p.A.Closed[p.dc] == 1; }, 10000));
  ASSERT_TRUE(p.B.Seen.WaitUntil([&] { std::lock_guard l(p.B.M); return p.B.Closed[first] == 1; }, 10000));
  EXPECT_FALSE(IsOpen(p.dc));
  EXPECT_FALSE(IsOpen(first));
  // A later channel still opens on a fresh stream.
  int next = CreateDataChannel(p.a, "next");
  Watch(next, &p.A);
  ASSERT_TRUE(p.A.Seen.WaitUntil([&] { return IsOpen(next); }, 10000));
  ASSERT_TRUE(p.B.Seen.WaitUntil([&] { std::lock_guard l(p.B.M); return p.B.Incoming.size() >= 2; }, 5000));
  std::lock_guard l(p.B.M);
  EXPECT_EQ(p.B.Incoming.size(), 2u);
  EXPECT_EQ(ChannelsOf(p.b).size(), 2u);
}

// A peer that opens a channel on a stream of our parity, where our next channel would go:
// our channel takes the next free stream, and both channels carry their own messages.
TEST(RtcChannels, AChannelOfOursPassesOverAStreamThePeerOpenedOnOurParity) {
  Pair p;
  auto peerB = FindPeer(p.b);
  auto chan = FindChan(p.dc);
  ASSERT_TRUE(peerB && chan);
  const uint16_t taken = static_cast<uint16_t>(chan->Sid + 2);
  Out o;
  o.Sid = taken;
  o.Ppid = PpidControl;
  o.Data = OpenFor("theirs");
  Enqueue(*peerB, std::move(o));
  ASSERT_TRUE(p.A.Seen.WaitUntil([&] { std::lock_guard l(p.A.M); return p.A.Incoming.size() == 1; }, 10000));
  const int theirs = [&] { std::lock_guard l(p.A.M); return p.A.Incoming[0]; }();

  const int mine = CreateDataChannel(p.a, "mine");
  Watch(mine, &p.A);
  ASSERT_TRUE(p.A.Seen.WaitUntil([&] { return IsOpen(mine); }, 10000));
  EXPECT_NE(FindChan(mine)->Sid, taken);
  EXPECT_TRUE(IsOpen(theirs));
  const std::vector<uint8_t> hello = {1, 2, 3};
  ASSERT_EQ(SendMessage(mine, hello.data(), hello.size()), 0);
  ASSERT_TRUE(p.B.Seen.WaitUntil([&] { std::lock_guard l(p.B.M); return p.B.Incoming.size() == 2; }, 10000));
  const int mineAtB = [&] { std::lock_guard l(p.B.M); return p.B.Incoming[1]; }();
  ASSERT_TRUE(p.B.Seen.WaitUntil([&] { return p.B.Count(mineAtB) == 1; }, 10000));
  DeleteDataChannel(mine);
}

// Catches the log lines written while it lives.
class CaughtLog {
 public:
  CaughtLog() {
    Base::Platform::SetLog([this](std::string_view line) {
      std::lock_guard lock(m_);
      lines_.emplace_back(line);
    });
  }
  ~CaughtLog() { Base::Platform::SetLog(nullptr); }
  // The lines that hold the text.
  int Count(const std::string& text) {
    std::lock_guard lock(m_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

TEST(RtcChannels, ASendAboveThePeersMaximumIsRefusedAsTooLargeAndLoggedOnce) {
  CaughtLog log;
  {
    Pair p(1000);
    std::vector<uint8_t> ok(1000, 1), big(1001, 2);
    EXPECT_EQ(SendMessage(p.dc, ok.data(), ok.size()), 0);
    EXPECT_EQ(SendMessage(p.dc, big.data(), big.size()), ErrTooLarge);
    EXPECT_EQ(SendMessage(p.dc, big.data(), big.size()), ErrTooLarge);
    ASSERT_TRUE(p.B.Seen.WaitUntil([&] { return p.B.Count(p.FirstIncoming()) == 1; }, 5000));
  }
  EXPECT_EQ(log.Count("1001 bytes"), 1);
}

TEST(RtcChannels, TextAndBinaryMessagesArriveAsTheirKindAlsoWhenEmpty) {
  Pair p;
  const int in = p.FirstIncoming();
  SendRaw(p.dc, PpidStringEmpty, {0});
  SendRaw(p.dc, PpidString, {'h', 'i'});
  ASSERT_EQ(SendMessage(p.dc, nullptr, 0), 0);
  const std::vector<uint8_t> three = {1, 2, 3};
  ASSERT_EQ(SendMessage(p.dc, three.data(), three.size()), 0);
  ASSERT_EQ(SendMessage(p.dc, "yo", 2, true), 0);
  ASSERT_EQ(SendMessage(p.dc, nullptr, 0, true), 0);
  ASSERT_TRUE(p.B.Seen.WaitUntil([&] { std::lock_guard l(p.B.M); return p.B.Kinds[in].size() == 6; }, 10000));
  std::lock_guard l(p.B.M);
  const std::vector<std::pair<bool, std::string>> want = {{true, ""},  {true, "hi"}, {false, ""},
                                                          {false, "\x01\x02\x03"}, {true, "yo"}, {true, ""}};
  EXPECT_EQ(p.B.Kinds[in], want);
}

// The side that refuses is told before the channel closes, and what it answers then reaches the
// peer ahead of the close.
std::atomic<int> tooLargeTold{0};
void AnswerTooLarge(int dc, void*) {
  ++tooLargeTold;
  EXPECT_EQ(SendMessage(dc, "too large", 9, true), 0);
}

TEST(RtcChannels, AMessageAboveOurMaximumClosesItsChannelAndIsLoggedOnce) {
  CaughtLog log;
  tooLargeTold = 0;
  {
    Pair p(1000);
    const int in = p.FirstIncoming();
    SetTooLargeCallback(in, AnswerTooLarge);
    // The peer's send call would refuse these; underneath it, they reach our side.
    SendRaw(p.dc, PpidBinary, std::vector<uint8_t>(1000, 1));
    SendRaw(p.dc, PpidBinary, std::vector<uint8_t>(1001, 2));
    SendRaw(p.dc, PpidBinary, std::vector<uint8_t>(5000, 3));
    ASSERT_TRUE(p.B.Seen.WaitUntil([&] { std::lock_guard l(p.B.M); return p.B.Closed[in] == 1; }, 10000));
    ASSERT_TRUE(p.A.Seen.WaitUntil([&] { std::lock_guard l(p.A.M); return p.A.Closed[p.dc] == 1; }, 10000));
    EXPECT_FALSE(IsOpen(in));
    EXPECT_FALSE(IsOpen(p.dc));
    {
      std::lock_guard l(p.A.M);
      EXPECT_EQ(p.A.Kinds[p.dc], (std::vector<std::pair<bool, std::string>>{{true, "too large"}}));
    }
    std::lock_guard l(p.B.M);
    ASSERT_EQ(p.B.Got[in].size(), 1u);
    EXPECT_EQ(p.B.Got[in][0].size(), 1000u);
  }
  EXPECT_EQ(tooLargeTold, 1);
  EXPECT_EQ(log.Count("larger than the 1000 bytes this side accepts"), 1);
}

// The limit holds for the joined pieces too (each piece is small, the whole is not), and
// nothing sent after the refused message is handed on: it would follow a gap.
TEST(RtcChannels, AMessageAboveOurMaximumWholeOrInPiecesIsTheLastOneTakenOfItsChannel) {
  CaughtLog log;
  int cases = 0;
  for (const bool pieces : {false, true})
  for (const bool loose : {false, true}) {
    SCOPED_TRACE(std::string(pieces ? "in pieces, " : "whole, ") + (loose ? "unordered" : "ordered"));
    ++cases;
    Pair p(10000);
    if (pieces) ReceiveInPieces(p.b, 1000);
    Reliability r;
    r.Unordered = loose;
    const int dc = loose ? CreateDataChannelEx(p.a, "loose", r) : p.dc;
    if (loose) Watch(dc, &p.A);
    ASSERT_TRUE(p.A.Seen.WaitUntil([&] { return IsOpen(dc); }, 10000));
    ASSERT_TRUE(p.B.Seen.WaitUntil([&] { std::lock_guard l(p.B.M); return p.B.Incoming.size() == (loose ? 2u : 1u); }, 5000));
    const int in = [&] { std::lock_guard l(p.B.M); return p.B.Incoming.back(); }();
    const auto fits = Pattern(10000, 1);
    SendRaw(dc, PpidBinary, fits);
    ASSERT_TRUE(p.B.Seen.WaitUntil([&] { return p.B.Count(in) == 1; }, 10000));
    SendRaw(dc, PpidBinary, Pattern(10001, 2));
    SendRaw(dc, PpidBinary, Pattern(3000, 3));
    ASSERT_TRUE(p.B.Seen.WaitUntil([&] { std::lock_guard l(p.B.M); return p.B.Closed[in] == 1; }, 10000));
    EXPECT_FALSE(IsOpen(in));
    std::lock_guard l(p.B.M);
    ASSERT_EQ(p.B.Got[in].size(), 1u);
    EXPECT_TRUE(p.B.Got[in][0] == fits);
    if (loose) DeleteDataChannel(dc);
  }
  EXPECT_EQ(log.Count("larger than the 10000 bytes this side accepts"), cases);
}

// The older description form: the SCTP port as the section's format and an sctpmap line.
std::string OlderForm(std::string offer) {
  auto at = offer.find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
  EXPECT_NE(at, std::string::npos);
  offer.replace(at, std::string("m=application 9 UDP/DTLS/SCTP webrtc-datachannel").size(), "m=application 9 DTLS/SCTP 5000");
  auto port = offer.find("a=sctp-port:5000\r\n");
  EXPECT_NE(port, std::string::npos);
  offer.replace(port, std::string("a=sctp-port:5000\r\n").size(), "a=sctpmap:5000 webrtc-datachannel 1024\r\n");
  auto mms = offer.find("a=max-message-size:262144\r\n");
  EXPECT_NE(mms, std::string::npos);
  offer.erase(mms, std::string("a=max-message-size:262144\r\n").size());
  return offer;
}

TEST(RtcChannels, AnOfferInTheOlderSctpFormIsAnsweredInThatFormAndCarriesMessages) {
  Pair p(262144, OlderForm);
  EXPECT_NE(p.Answer.find("m=application 9 DTLS/SCTP 5000\r\n"), std::string::npos) << p.Answer;
  EXPECT_NE(p.Answer.find("a=sctpmap:5000 webrtc-datachannel 1024\r\n"), std::string::npos) << p.Answer;
  // Our answer names 262 144 bytes; an offer that names no maximum accepts 65 536.
  std::vector<uint8_t> fits(65536, 7), over(65537, 7);
  EXPECT_EQ(SendMessage(p.dc, over.data(), over.size()), 0);
  ASSERT_TRUE(p.B.Seen.WaitUntil([&] { return p.B.Count(p.FirstIncoming()) == 1; }, 5000));
  int back = p.FirstIncoming();
  EXPECT_EQ(SendMessage(back, over.data(), over.size()), ErrTooLarge);
  EXPECT_EQ(SendMessage(back, fits.data(), fits.size()), 0);
  ASSERT_TRUE(p.A.Seen.WaitUntil([&] { return p.A.Count(p.dc) == 1; }, 5000));
}

TEST(RtcChannels, SetRemoteDescriptionRefusesABadDescriptionWithItsReason) {
  Configuration cfg;
  cfg.BindAddress = "127.0.0.1";
  int a = CreatePeerConnection(cfg);
  int b = CreatePeerConnection(cfg);
  int dc = CreateDataChannel(a, "main");
  std::string offer;
  ASSERT_TRUE(Tests::WaitUntil([&] { return GetLocalDescription(a, offer) > 0; }, 5000));
  std::string bad = offer;
  bad.replace(bad.find("a=setup:actpass"), 15, "a=setup:sideways");
  std::string why;
  EXPECT_EQ(SetRemoteDescription(b, bad, "offer", &why), ErrInvalid);
  EXPECT_NE(why.find("sideways"), std::string::npos) << why;
  // Refused, the connection takes a good description afterwards.
  EXPECT_EQ(SetRemoteDescription(b, offer, "offer", &why), 0);
  DeleteDataChannel(dc);
  DeletePeerConnection(a);
  DeletePeerConnection(b);
}

// What each connection's reading thread got, and the SCTP packets its DTLS let through
// (each one kept: a packet that comes through twice is a record opened twice). For the
// hand-over, the network thread of one side is held from the peer's first handshake flight
// until its first application data came in too, so that this datagram reaches the network
// thread before the handshake there is done.
struct Taps {
  std::mutex M;
  std::condition_variable Changed;
  std::map<int, std::vector<std::vector<uint8_t>>> Datagrams;
  std::map<int, std::set<std::vector<uint8_t>>> Packets;
  std::map<int, int> Twice;
  int HoldPc = 0;
  bool Holding = false;
  std::vector<uint8_t> FirstData;  // what let the held network thread go
};
Taps& TheTaps() {
  static Taps taps;
  return taps;
}
bool HasApplicationData(const uint8_t* d, size_t size) {
  for (size_t pos = 0; size - pos >= RecordHeader;) {
    if (d[pos] == ApplicationData && d[pos + 4] == 1) return true;
    pos += RecordHeader + (size_t{d[pos + 11]} << 8 | d[pos + 12]);
  }
  return false;
}
void TapDatagram(int pc, const uint8_t* d, size_t size) {
  auto& t = TheTaps();
  std::unique_lock l(t.M);
  t.Datagrams[pc].emplace_back(d, d + size);
  if (pc != t.HoldPc || size == 0 || d[0] < 20 || d[0] > 63) return;
  if (t.FirstData.empty() && HasApplicationData(d, size)) {
    t.FirstData.assign(d, d + size);
    t.Changed.notify_all();
  } else if (!t.Holding && t.FirstData.empty()) {
    t.Holding = true;
    l.unlock();
    if (auto peer = FindPeer(pc))
      peer->Net.Post([] {
        std::unique_lock hold(TheTaps().M);
        TheTaps().Changed.wait_for(hold, Tests::ScaledLimit(std::chrono::seconds(10)),
                                   [] { return !TheTaps().FirstData.empty(); });
      });
  }
}
void TapPacket(int pc, const uint8_t* d, size_t size) {
  std::lock_guard l(TheTaps().M);
  if (!TheTaps().Packets[pc].emplace(d, d + size).second) ++TheTaps().Twice[pc];
}

// A record an attacker on the path saw is never let through a second time, whatever the
// datagram that carries it again holds beside it; nor the peer's first application data,
// which came while the handshake was being finished.
TEST(RtcChannels, ReplayedRecordsReachSctpOnceWhateverTheirDatagramHoldsBesideThem) {
  {
    auto& t = TheTaps();
    std::lock_guard l(t.M);
    t.Datagrams.clear();
    t.Packets.clear();
    t.Twice.clear();
    t.Holding = false;
    t.FirstData.clear();
  }
  Pair p(262144, nullptr, [](int a, int b) {
    TheTaps().HoldPc = b;
    for (int pc : {a, b}) {
      auto peer = FindPeer(pc);
      ASSERT_TRUE(peer);
      peer->DatagramSeen = TapDatagram;
      peer->PacketSeen = TapPacket;
    }
  });
  const int inB = p.FirstIncoming();
  ASSERT_NE(inB, 0);
  // Traffic both ways, so that each side has application data to replay.
  const auto message = Pattern(3000, 7);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(SendMessage(p.dc, message.data(), message.size()), 0);
    ASSERT_EQ(SendMessage(inB, message.data(), message.size()), 0);
  }
  ASSERT_TRUE(p.B.Seen.WaitUntil([&] { return p.B.Count(inB) == 10; }, 10000));
  ASSERT_TRUE(p.A.Seen.WaitUntil([&] { return p.A.Count(p.dc) == 10; }, 10000));

  auto header = [](uint8_t type, uint8_t minor, uint16_t epoch, size_t length) {
    return std::vector<uint8_t>{type, 0xFE, minor, static_cast<uint8_t>(epoch >> 8), static_cast<uint8_t>(epoch), 0, 0, 0, 0,
                                0, 9, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  };
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  for (auto [to, from, toSide, dcTo, dcFrom] : {std::tuple{p.a, p.b, &p.A, p.dc, inB}, std::tuple{p.b, p.a, &p.B, inB, p.dc}}) {
    SCOPED_TRACE(to == p.a ? "replayed to the offerer" : "replayed to the answerer");
    std::vector<std::vector<uint8_t>> captured, replays;
    {
      std::lock_guard l(TheTaps().M);
      captured = TheTaps().Datagrams[to];
      if (to == TheTaps().HoldPc) {
        ASSERT_FALSE(TheTaps().FirstData.empty()) << "the peer's first application data was not seen";
        replays.push_back(TheTaps().FirstData);
      }
    }
    int withData = 0;
    for (const auto& d : captured) {
      if (d.empty() || d[0] < 20 || d[0] > 63 || !HasApplicationData(d.data(), d.size()) || withData++ >= 12) continue;
      replays.push_back(d);                                                      // as it came
      replays.push_back(join({d, {0x17}}));                                      // one trailing byte
      replays.push_back(join({header(ApplicationData, 0xFD, 1, 0), d}));         // a 13-byte junk header
      replays.push_back(join({header(Handshake, 0xFD, 0, 4), {1, 2, 3, 4}, d}));  // a junk epoch-0 record
      replays.push_back(join({header(Handshake, 0xFF, 1, d.size()), d}));        // a header of another version
    }
    ASSERT_GT(withData, 0);
    // Sent from the other side's own socket, ahead of a fresh message that shows they were
    // all handled when it arrives.
    auto sender = FindPeer(from);
    ASSERT_TRUE(sender);
    for (const auto& r : replays)
      ASSERT_EQ(nice_agent_send(sender->Agent, sender->Stream, 1, static_cast<guint>(r.size()), reinterpret_cast<const gchar*>(r.data())),
                static_cast<gint>(r.size()));
    const size_t before = toSide->Count(dcTo);
    const auto fresh = Pattern(100, 8);
    ASSERT_EQ(SendMessage(dcFrom, fresh.data(), fresh.size()), 0);
    // The bindings by name: a lambda takes no structured binding in every compiler.
    auto* const receiver = &*toSide;
    const auto channel = dcTo;
    ASSERT_TRUE(receiver->Seen.WaitUntil([&] { return receiver->Count(channel) == before + 1; }, 10000));
    std::lock_guard l(TheTaps().M);
    EXPECT_EQ(TheTaps().Twice[to], 0) << "of " << replays.size() << " replayed datagrams";
  }
}

// What the SCTP packets between a pair say about acknowledgements: the data packets the
// receiver took (and how often it took its newest TSN) and the acknowledgements the sender got.
struct AckWatch {
  std::mutex M;
  int Receiver = 0;
  int DataPackets = 0, SackPackets = 0;
  bool AnyTsn = false, AnyAck = false;
  uint32_t LastTsn = 0, CumulativeAck = 0;
  int LastTsnSeen = 0;
  std::chrono::steady_clock::time_point LastDataAt, LastAckAt;
  Tests::EventCount Changed;
};
AckWatch& Watching() {
  static AckWatch watch;
  return watch;
}
uint32_t Word(const uint8_t* d) { return uint32_t{d[0]} << 24 | uint32_t{d[1]} << 16 | uint32_t{d[2]} << 8 | d[3]; }
void WatchAcks(int pc, const uint8_t* d, size_t size) {
  auto& w = Watching();
  {
    std::lock_guard lock(w.M);
    bool data = false, sack = false;
    for (size_t at = 12; at + 4 <= size;) {
      const size_t length = static_cast<size_t>(d[at + 2]) << 8 | d[at + 3];
      if (length < 4 || at + length > size) break;
      if (pc == w.Receiver && d[at] == 0 && length >= 16) {
        data = true;
        const uint32_t tsn = Word(d + at + 4);
        if (w.AnyTsn && tsn == w.LastTsn) {
          ++w.LastTsnSeen;
        } else if (!w.AnyTsn || static_cast<int32_t>(tsn - w.LastTsn) > 0) {
          w.AnyTsn = true;
          w.LastTsn = tsn;
          w.LastTsnSeen = 1;
        }
        w.LastDataAt = std::chrono::steady_clock::now();
      } else if (pc != w.Receiver && d[at] == 3 && length >= 16) {
        sack = true;
        const uint32_t ack = Word(d + at + 4);
        if (!w.AnyAck || static_cast<int32_t>(ack - w.CumulativeAck) > 0) w.CumulativeAck = ack;
        w.AnyAck = true;
        w.LastAckAt = std::chrono::steady_clock::now();
      }
      at += (length + 3) & ~size_t{3};
    }
    w.DataPackets += data;
    w.SackPackets += sack;
  }
  w.Changed.Add();
}

// The receiver acknowledges every second data packet, and a lone packet within the delay
// (20 ms here, 200 ms at most) without waiting for the sender to send it again.
TEST(RtcChannels, DataIsAcknowledgedEverySecondPacketAndALonePacketWithinTheDelay) {
  auto& w = Watching();
  Pair p(262144, nullptr, [](int a, int b) {
    Watching().Receiver = b;
    for (int pc : {a, b}) FindPeer(pc)->PacketSeen = WatchAcks;
  });
  const int inB = p.FirstIncoming();
  ASSERT_NE(inB, 0);
  auto allAcknowledged = [&] {
    std::lock_guard lock(w.M);
    return w.AnyTsn && w.AnyAck && w.CumulativeAck == w.LastTsn;
  };
  ASSERT_TRUE(w.Changed.WaitUntil(allAcknowledged, 10000)) << "the channel's opening was not acknowledged";
  {
    std::lock_guard lock(w.M);
    w.DataPackets = w.SackPackets = 0;
  }
  // A steady stream of 3-packet messages, never more than 64 KiB in flight, so that no
  // datagram is lost (a gap is acknowledged at once).
  const auto message = Pattern(3000, 11);
  constexpr int Messages = 300;
  for (int i = 0; i < Messages; ++i) {
    ASSERT_TRUE(w.Changed.WaitUntil([&] { return GetBufferedAmount(p.dc) < 65536; }, 10000));
    ASSERT_EQ(SendMessage(p.dc, message.data(), message.size()), 0);
  }
  ASSERT_TRUE(p.B.Seen.WaitUntil([&] { return p.B.Count(inB) == Messages; }, 20000))
      << "the messages did not all arrive";
  ASSERT_TRUE(w.Changed.WaitUntil(allAcknowledged, 10000)) << "the last data was not acknowledged";
  {
    std::lock_guard lock(w.M);
    ASSERT_GE(w.DataPackets, 3 * Messages);
    // At least one acknowledgement per two packets, and not one per packet.
    EXPECT_GE(w.SackPackets, w.DataPackets / 2) << w.DataPackets << " data packets";
    EXPECT_LE(w.SackPackets, w.DataPackets * 3 / 5) << w.DataPackets << " data packets";
  }
  // A lone packet: acknowledged by the delay's timer, not after the sender sent it again.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("lone packet " + std::to_string(round));
    uint32_t before;
    {
      std::lock_guard lock(w.M);
      before = w.LastTsn;
    }
    const uint8_t one[10] = {1};
    ASSERT_EQ(SendMessage(p.dc, one, sizeof one), 0);
    ASSERT_TRUE(w.Changed.WaitUntil(
        [&] {
          std::lock_guard lock(w.M);
          return w.LastTsn != before && w.CumulativeAck == w.LastTsn;
        },
        10000))
        << "a lone packet was never acknowledged";
    std::lock_guard lock(w.M);
    EXPECT_EQ(w.LastTsnSeen, 1) << "the lone packet was sent again before it was acknowledged";
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(w.LastAckAt - w.LastDataAt).count();
    EXPECT_LT(tookMs, Tests::Scaled(200)) << "ms from the lone packet to its acknowledgement";
  }
}

}  // namespace
}  // namespace Pylonar::Link::Rtc
