// The stream client against a scripted host on a loopback device link: negotiation, the send
// queue, the no-data end, units from link chunks and from UDP datagrams, epochs and loss.
#include "main/remote/viewer/pc_stream_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/serve/stream/lane_host.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/link/rtc/rtc_fixture.h"
#include "main/link/messages.h"
#include "main/link/rtc_services.h"
#include "main/link/test_util.h"
#include "main/link/udp/raw_path.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/watch_queue.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

namespace PL = Link::PylonarLink;
namespace P = StreamProtocol;
namespace T = Pylonar::Tests;
using Json = nlohmann::json;

// In the fast rows the rate follows pixels per second from 30000 at 1920x1080@60: 2560x1440@60 has
// 1.778 times as many, so 53333 with the fraction cut off. The same scale would give 640x480@24
// about 1777 and 3840x2160@120 240000, which the fast limits turn into 20000 and 80000. The other
// rows meet a lower pair of limits, 8000 and 30000.
TEST(PcStreamClientRules, DefaultBitrateScalesWithThePixelRateWithinTheRouteLimits) {
  struct Case {
    int w, h, fps;
    bool fast;
    int kbps;
  } cases[] = {
      {2560, 1440, 60, true, 53333}, {1920, 1080, 60, true, 30000}, {640, 480, 24, false, 8000},
      {640, 480, 24, true, 20000},   {3840, 2160, 120, true, 80000}, {3840, 2160, 60, false, 30000},
      {1920, 1080, 10, false, 8000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StreamChoices::DefaultBitrate(c.w, c.h, c.fps, c.fast), c.kbps) << c.w << "x" << c.h << "@" << c.fps;
}

// The second argument of Add marks a message as droppable. The loop leaves the queue one short of
// DropAt, so the first move fills it, the second is refused, and the key press still goes in and
// makes the size DropAt + 1. Losing a key press would change what the host does, while a later
// move makes up for a lost one.
TEST(PcStreamClientRules, PastTheDropMarkMovesAreDroppedButOtherMessagesQueue) {
  OutgoingQueue q;
  for (size_t i = 0; i < OutgoingQueue::DropAt - 1; ++i) ASSERT_TRUE(q.Add(Json{{"n", i}}, true));
  EXPECT_TRUE(q.Add(Json{{P::Type, P::CumulativeMove}}, true)) << "the 256th still fits";
  EXPECT_FALSE(q.Add(Json{{P::Type, P::CumulativeMove}}, true));
  EXPECT_TRUE(q.Add(Json{{P::Type, P::SequencedKey}}, false));
  EXPECT_EQ(q.Size(), OutgoingQueue::DropAt + 1);
  q.Complete();
  EXPECT_FALSE(q.Add(Json{{P::Type, P::SequencedKey}}, false)) << "nothing is taken after the stop";
  // Take gives an empty result only once the queue is drained after Complete, which is what ends
  // this loop.
  size_t n = 0;
  while (q.Take()) ++n;
  EXPECT_EQ(n, OutgoingQueue::DropAt + 1) << "what was queued drains";
}

// The host's end of one loopback link, scripted by the test.
class ScriptedHost : public ::testing::Test {
 protected:
  // Builds a fresh client and link but leaves units_, seen_ and now_ as they were, so a test that
  // calls TearDown and SetUp again still sees what earlier rounds collected.
  void SetUp() override {
    Base::Prefs::SetString("udpStunServer1", "");
    Base::Prefs::SetString("udpStunServer2", "");
    pair_ = MakeLink();
    client_ = std::make_unique<PcStreamClient>("Desk PC", [this](int64_t, bool) { return pair_.Client; });
    // The client reads its time from now_, so timeouts depend on how far a test moves it and not
    // on how long the test runs.
    client_->Hook.Clock = [this] { return now_.load(); };
    // With no tick loop, a test decides when the meter looks at the clock by calling
    // Meter().Tick() itself.
    client_->RunTickLoop = false;
    // The unit is stored before the event is raised, so a waiter woken by the event finds it in
    // Units().
    client_->Hook.FrameSink = [this](const std::vector<uint8_t>& unit, bool key, int64_t stamp) {
      {
        std::lock_guard<std::mutex> hold(m_);
        units_.push_back({unit, key, stamp});
      }
      events_.Add();
      return true;
    };
    client_->Hook.Changed = [this] { events_.Add(); };
  }
  // The client goes before pair_, the link it was given, because its hooks also point into this
  // fixture.
  void TearDown() override { client_.reset(); }
  // Virtual so that a derived fixture can run the same tests over another kind of link. SetUp
  // calls it after construction, when the override is already in force.
  virtual Tests::Link::LinkedPair MakeLink() { return Tests::Link::Handshake(); }

  // Blocks without a time limit and skips whatever is not a JSON object. Loops that read until the
  // link ends leave through the exception thrown from here.
  Json Next() {
    for (;;) {
      auto m = PL::ReceiveJson(*pair_.Server);
      if (m && m->is_object()) return *m;
    }
  }
  // The next message of this type (others are kept).
  Json NextOf(const std::string& type) {
    // Reads the link directly, so it must not be used while a reader thread or a lane host is
    // reading: the two would take messages from each other.
    for (;;) {
      Json m = Next();
      if (m.value(P::Type, "") == type) return m;
      {
        std::lock_guard<std::mutex> hold(m_);
        seen_.push_back(m);
      }
      events_.Add();
    }
  }
  void Answer(const Json& m) { PL::SendJson(*pair_.Server, m); }
  // Builds the chunk header by hand: the flags in byte 0, then the stamp in bytes 1 to 8 with the
  // highest byte first, so a stamp of 7 becomes seven zero bytes and 07. The body follows
  // directly.
  void Chunk(uint8_t flags, int64_t stamp, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> f(P::ChunkHeader);
    f[0] = flags;
    for (int i = 0; i < 8; ++i) f[1 + i] = static_cast<uint8_t>(static_cast<uint64_t>(stamp) >> (56 - 8 * i));
    f.insert(f.end(), body.begin(), body.end());
    PL::Send(*pair_.Server, 2, f);
  }
  // State 1 is an accepted, running stream and 2 an ended one. The condition is looked at again
  // when events_ is raised, which the client's Changed hook does.
  bool WaitState(int s) {
    return events_.WaitUntil([&] { return client_->Attempt().State() == s; }, 10000);
  }
  // Starts and accepts with `ready` added to the acceptance.
  void StartAccepted(Json ready = Json::object()) {
    // The request must be read before the answer goes out, and it is kept in request_. A size
    // already present in the acceptance is left alone, otherwise 640 x 480 is filled in. The
    // assertion at the end only leaves this helper, so a caller runs on after a failure.
    client_->Start(640, 480, 1920, 1080, 60);
    request_ = Next();
    ready[P::Type] = P::Ready;
    if (!ready.contains(P::Width)) ready[P::Width] = 640;
    if (!ready.contains(P::Height)) ready[P::Height] = 480;
    Answer(ready);
    ASSERT_TRUE(WaitState(1));
  }
  // The sink fills this by position, so the order of the members matters.
  struct Unit {
    std::vector<uint8_t> Data;
    bool Key;
    int64_t Stamp;
  };
  // Returns a copy, so a test can look through it without the lock while more units arrive.
  std::vector<Unit> Units() {
    std::lock_guard<std::mutex> hold(m_);
    return units_;
  }

  // Raised at each change the client reports, each unit it hands on and each host message kept.
  Pylonar::Tests::EventCount events_;
  Tests::Link::LinkedPair pair_;
  std::unique_ptr<PcStreamClient> client_;
  // In milliseconds and atomic, as client threads read it while the test moves it. It starts well
  // above zero, so it cannot be mistaken for a time that was never set.
  std::atomic<int64_t> now_{1000000};
  Json request_;
  // Guards units_ and seen_, and in the WebRTC fixture the pipe as well, all of which are filled
  // from other threads.
  std::mutex m_;
  std::vector<Unit> units_;
  // Messages from the viewer in order of arrival, kept by NextOf or by a reader thread.
  std::vector<Json> seen_;
};

TEST_F(ScriptedHost, TheStartAnswersEndAsTheHostSaid) {
  struct Case {
    const char* name;
    std::vector<Json> answers;
    bool confirm;
    int state;
    std::string reason;
    std::vector<std::string> viewerSends;
  } cases[] = {
      {"accepted", {{{P::Type, P::Ready}, {P::Width, 1280}, {P::Height, 720}}}, false, 1, "", {}},
      {"busy", {{{P::Type, P::Error}, {P::Code, P::Busy}, {P::Message, "x"}}}, false, 2,
       "그 PC는 다른 기기에 화면을 보내는 중입니다.", {}},
      {"host text", {{{P::Type, P::Error}, {P::Message, "no screen here"}}}, false, 2, "no screen here", {}},
      {"no text", {{{P::Type, P::Error}}}, false, 2, "그 PC가 스트림을 거절했습니다.", {}},
      {"too narrow", {{{P::Type, P::Ready}, {P::Width, 1}, {P::Height, 720}}}, false, 2,
       "스트림을 시작하지 못했습니다: 1 x 720", {}},
      {"too tall", {{{P::Type, P::Ready}, {P::Width, 640}, {P::Height, 8193}}}, false, 2,
       "스트림을 시작하지 못했습니다: 640 x 8193", {}},
      {"wrong kind", {{{P::Type, P::Ready}, {P::Width, "wide"}, {P::Height, 720}}}, false, 2, "스트림을 시작하지 못했습니다: ",
       {}},
      {"declined", {{{P::Type, P::ConfirmNeeded}}}, false, 2, "스트림이 거절되었습니다.", {P::Goodbye}},
      {"confirmed", {{{P::Type, P::ConfirmNeeded}}, {{P::Type, P::Ready}, {P::Width, 800}, {P::Height, 600}}}, true, 1, "",
       {P::Confirm}},
      {"asked twice", {{{P::Type, P::ConfirmNeeded}}, {{P::Type, P::ConfirmNeeded}}}, true, 2, "그 PC가 스트림을 거절했습니다.",
       {P::Confirm}},
  };
  // Each case needs an unused client and link. TearDown comes first because the framework has
  // already run SetUp once before the body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    client_->Hook.AskConfirm = [&] { return c.confirm; };
    client_->Start(640, 480, 1920, 1080, 60);
    const Json request = Next();
    EXPECT_EQ(request.value(P::Width, 0), 640);
    EXPECT_EQ(request.value(P::Codec, ""), P::H264);
    EXPECT_TRUE(request.value(P::UdpWish, false));
    EXPECT_EQ(request.value(P::DisplayWidth, 0), 640) << "a virtual display takes the stream's size";
    EXPECT_EQ(request.value(P::DisplayHeight, 0), 480);
    EXPECT_EQ(request.value(P::Density, 0), StreamChoices::BaselineDensity);
    EXPECT_FALSE(request.value(P::ClipboardShare, true)) << "not asked for unless chosen";
    std::vector<std::string> sent;
    for (size_t i = 0; i < c.answers.size(); ++i) {
      Answer(c.answers[i]);
      // A reply from the viewer is read only after a confirmation question. For "confirmed" that
      // is one Confirm, and the acceptance that follows needs no reply. For "asked twice" the
      // second question gets none, so Next throws when the link ends, the exception is swallowed
      // and only the first Confirm is counted.
      if (i + 1 < c.answers.size() || c.answers[i].value(P::Type, "") == P::ConfirmNeeded) {
        if (c.answers[i].value(P::Type, "") != P::ConfirmNeeded) continue;
        try {
          sent.push_back(Next().value(P::Type, ""));
        } catch (...) {
        }
      }
    }
    ASSERT_TRUE(WaitState(c.state)) << client_->Attempt().State();
    if (c.state == 2) {
      ASSERT_TRUE(client_->Attempt().EndReason());
      // Only the start of the text is compared, so the "wrong kind" case need not spell out what
      // follows the colon.
      EXPECT_EQ(client_->Attempt().EndReason()->rfind(c.reason, 0), 0u) << *client_->Attempt().EndReason();
      EXPECT_FALSE(client_->Attempt().Broken()) << "a refusal is no broken link";
    } else {
      // The size in force is the one the host answered with: "confirmed" asked for 640 and must
      // end up with 800.
      EXPECT_EQ(client_->Terms().Width(), c.answers.back().value(P::Width, 0));
    }
    EXPECT_EQ(sent, c.viewerSends);
  }
}

// A chosen rate of 100000 is cut to 80000. The second round has a new client without that choice,
// so the default for 2560x1440@60 on the fast route applies, 53333.
TEST_F(ScriptedHost, TheBitRateOfTheRequestIsTheChoiceClampedOrTheDefault) {
  client_->Choice.BitrateKbps = 100000;
  client_->Start(2560, 1440, 2560, 1440, 60);
  const Json request = Next();
  EXPECT_EQ(request.value(P::Type, ""), Link::Msg::Stream) << "the request server routes the request by its type";
  EXPECT_EQ(request.value(P::MaxBitrate, 0), 80000);
  TearDown();
  SetUp();
  client_->Start(2560, 1440, 2560, 1440, 60);
  EXPECT_EQ(Next().value(P::MaxBitrate, 0), 53333) << "a loopback link counts as the local network";
  Answer({{P::Type, P::Ready}, {P::Width, 2560}, {P::Height, 1440}});
  ASSERT_TRUE(WaitState(1));
  // Rates are clamped, so 0 still sends a message, with 1000. Frame rates are refused instead: the
  // stream started at 60, so 14 and 61 fail and 15, the lowest allowed, is sent.
  client_->Controls().SetBitrate(0);
  EXPECT_EQ(NextOf(P::Bitrate).value(P::MaxBitrate, 0), 1000);
  EXPECT_FALSE(client_->Controls().SetFps(14));
  EXPECT_FALSE(client_->Controls().SetFps(61));
  EXPECT_TRUE(client_->Controls().SetFps(15));
  EXPECT_EQ(NextOf(P::FrameRate).value(P::Fps, 0), 15);
}

// The stream ends only when the silence is longer than NoDataMs. The first tick comes at exactly
// that age and changes nothing, the second one millisecond beyond it.
TEST_F(ScriptedHost, TenSecondsWithoutDataEndAsLost) {
  StartAccepted();
  now_ += StreamMeter::NoDataMs;
  client_->Meter().Tick();
  EXPECT_EQ(client_->Attempt().State(), 1) << "exactly ten seconds is not yet too long";
  const Json status = NextOf(P::StatsReport);
  // The viewer works out the round trip from the echo value, so it has to go back unchanged.
  Answer({{P::Type, P::Stats}, {P::Echo, status[P::Echo]}});
  // Any frame refreshes the last receive (the answer sets the round trip); then silence.
  ASSERT_TRUE(T::WaitUntil([&] { return client_->Meter().RttMs() >= 0; }));
  // Moved only after the round trip shows that the answer was handled. Otherwise the answer could
  // be received at the later time, and the tick would find no silence at all.
  now_ += StreamMeter::NoDataMs + 1;
  client_->Meter().Tick();
  EXPECT_EQ(client_->Attempt().State(), 2);
  EXPECT_TRUE(client_->Attempt().Broken());
  ASSERT_TRUE(client_->Attempt().EndReason());
  EXPECT_EQ(*client_->Attempt().EndReason(), "그 PC에서 데이터가 오지 않습니다.");
}

// Chunks are joined until one carries the last flag, so 1, 2, 3 and 4, 5 become one key unit with
// stamp 7. The unit after the oversized one is delivered although it is no key frame.
TEST_F(ScriptedHost, UnitsAreRebuiltFromLinkChunksAndAnOversizedOneAsksForAKeyFrame) {
  StartAccepted();
  Chunk(P::ChunkKey, 7, {1, 2, 3});
  Chunk(P::ChunkKey | P::ChunkLast, 7, {4, 5});
  Chunk(P::ChunkLast, 40, {9});
  Chunk(P::ChunkSound, 0, {0, 0, 0, 0});  // sound is no video
  // 8 MiB exactly is delivered; one byte more is dropped whole.
  const std::vector<uint8_t> piece(16384, 0x11);
  // 512 pieces of 16384 bytes make 8388608, exactly StreamUnits::MaxUnit.
  for (int i = 0; i < 512; ++i) Chunk(i == 511 ? P::ChunkLast : 0, 50, piece);
  // The same 8388608 bytes but without the last flag, so the unit stays open and the next single
  // byte takes it over the limit.
  for (int i = 0; i < 512; ++i) Chunk(0, 60, piece);
  Chunk(0, 60, {1});
  // These must be skipped as the rest of the dropped unit. If collecting began again right after
  // the drop, they would come out as a small unit with stamp 60.
  Chunk(0, 60, {1});
  Chunk(P::ChunkLast, 60, {1});
  Chunk(P::ChunkLast, 70, {6});
  ASSERT_TRUE(events_.WaitUntil([&] { return Units().size() >= 4; }, 10000));
  const auto units = Units();
  ASSERT_EQ(units.size(), 4u);
  EXPECT_EQ(units[0].Data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(units[0].Key);
  EXPECT_EQ(units[0].Stamp, 7);
  EXPECT_EQ(units[1].Data, std::vector<uint8_t>{9});
  EXPECT_FALSE(units[1].Key);
  EXPECT_EQ(units[2].Data.size(), StreamUnits::MaxUnit);
  EXPECT_EQ(units[3].Data, std::vector<uint8_t>{6}) << "the pieces after the oversized unit are skipped to its end";
  EXPECT_EQ(NextOf(P::KeyFrame).value(P::Type, ""), P::KeyFrame);
}

// A host's UDP endpoint sending frames to the viewer's raw client.
class UdpHost : public ScriptedHost {
 protected:
  // With `lanes` the host offers them and a real lane host reads the link from then on.
  void StartWithUdp(bool lossRecovery, bool lanes = false) {
    raw_ = std::make_shared<Link::RawVideo>(nullptr, false, Link::UdpNeighbours{});
    Json ready = {{P::UdpOffer, Link::RawPath::Offer(raw_->LocalPort(), raw_->Key(), {"127.0.0.1"})}};
    if (lossRecovery) ready[P::LossRecovery] = true;
    if (lanes) ready[P::Lanes] = 1;
    StartAccepted(ready);
    // The host reads the viewer's answer as the stream host does, and punches toward loopback
    // too (the answer lists no loopback address).
    const Json answer = NextOf(P::UdpAddresses);
    std::vector<Link::Endpoint4> list = Link::RawPath::AnswerEndpoints(answer);
    list.push_back(Link::Endpoint4{0x7F000001, static_cast<uint16_t>(answer.value(P::Port, 0))});
    raw_->Punch(list);
    ASSERT_TRUE(T::WaitUntil([&] { return raw_->IsAlive() && client_->Video().VideoPath() == VideoPaths::RawTag; }, 10000))
        << client_->Video().VideoPath();
    if (lanes) {
      laneHost_ = std::make_unique<LaneHost>(raw_, pair_.Server, nullptr);
      laneHost_->StartReceive();
      reader_ = std::thread([this] {
        while (auto m = laneHost_->Incoming.Take()) {
          {
            std::lock_guard<std::mutex> hold(m_);
            seen_.push_back(*m);
          }
          events_.Add();
        }
      });
      return;
    }
    // Ends when Next throws, which happens once the link is gone.
    reader_ = std::thread([this] {
      try {
        for (;;) {
          const Json m = Next();
          {
            std::lock_guard<std::mutex> hold(m_);
            seen_.push_back(m);
          }
          events_.Add();
        }
      } catch (...) {
      }
    });
  }
  // The client is destroyed before the join, since a reader still waiting on a live link would
  // never finish. A test that did not call StartWithUdp has no reader, hence the check.
  void TearDown() override {
    ScriptedHost::TearDown();
    laneHost_.reset();
    if (reader_.joinable()) reader_.join();
    if (raw_) raw_->Dispose();
  }
  // Copies without removing, so earlier messages are found again. A test that waits for a new one
  // must compare with the count it had before.
  std::vector<Json> Heard(const std::string& type) {
    std::lock_guard<std::mutex> hold(m_);
    std::vector<Json> out;
    for (const auto& m : seen_)
      if (m.value(P::Type, "") == type) out.push_back(m);
    return out;
  }
  // Moves the fake clock on until `until` holds.
  bool RunClock(const std::function<bool()>& until) {
    // Each look at the condition adds 10 ms of client time, so waits on the client's clock run out
    // in small steps while real threads and datagrams still get time to work.
    return T::WaitUntil([&] {
      now_ += 10;
      return until();
    }, 10000);
  }
  std::thread reader_;
  // SendFrame cuts the frame into datagrams and passes header and piece separately. They are
  // joined because each Send is one datagram. The header pointer comes without a length, so the 24
  // has to match what SendFrame writes.
  void Frame(uint32_t id, bool key, uint8_t epoch, std::vector<uint8_t> data) {
    Link::WatchQueue::SendFrame(data.data(), data.size(), key, epoch, id, 1000 + id, 0,
                                [&](const uint8_t* h, const uint8_t* c, size_t n) {
                                  std::vector<uint8_t> d(h, h + 24);
                                  d.insert(d.end(), c, c + n);
                                  raw_->Send(d.data(), d.size());
                                });
  }
  std::shared_ptr<Link::RawVideo> raw_;
  std::unique_ptr<LaneHost> laneHost_;
};

// Frames 0 and 1 settle epoch 0. Frames 2 and 3 carry epoch 1 and wait until a format message
// names that generation, then come out in order.
TEST_F(UdpHost, FramesFromDatagramsAreDeliveredAndAnotherEpochIsHeldUntilItIsAnnounced) {
  StartWithUdp(false);
  Frame(0, true, 0, std::vector<uint8_t>(3000, 1));
  Frame(1, false, 0, {2});
  ASSERT_TRUE(events_.WaitUntil([&] { return Units().size() == 2; }, 5000));
  EXPECT_EQ(client_->Units().Epoch(), 0) << "the first frame fixes the epoch";
  EXPECT_EQ(Units()[0].Data.size(), 3000u);
  // A new epoch: held from its key frame on.
  Frame(2, true, 1, {3});
  Frame(3, false, 1, {4});
  // Polled, because a held frame does not reach the sink that raises events_.
  ASSERT_TRUE(T::WaitUntil([&] { return client_->Units().PendingFrames() == 2; }, 5000));
  EXPECT_EQ(Units().size(), 2u);
  Answer({{P::Type, P::Format}, {P::Width, 800}, {P::Height, 600}});
  ASSERT_TRUE(events_.WaitUntil([&] { return client_->Terms().Width() == 800; }, 5000));
  EXPECT_EQ(client_->Units().PendingFrames(), 2u) << "a size change without an epoch leaves the held frames";
  Answer({{P::Type, P::Format}, {P::Width, 800}, {P::Height, 600}, {P::Generation, 1}});
  ASSERT_TRUE(events_.WaitUntil([&] { return Units().size() == 4; }, 5000));
  EXPECT_EQ(Units()[2].Data, std::vector<uint8_t>{3});
  EXPECT_EQ(Units()[3].Data, std::vector<uint8_t>{4});
  EXPECT_EQ(client_->Units().PendingFrames(), 0u);
  // Frames of an epoch that starts without a key frame are never held.
  Frame(4, false, 2, {5});
  Frame(5, false, 2, {6});
  Frame(6, false, 1, {7});
  ASSERT_TRUE(events_.WaitUntil([&] { return Units().size() == 5; }, 5000));
  EXPECT_EQ(Units()[4].Data, std::vector<uint8_t>{7});
  EXPECT_EQ(client_->Units().PendingFrames(), 0u);
}

// The host's public end point, told after the offer, is one more place the viewer tries: an
// offer naming a port the host is not on goes live once it arrives, without the host punching.
TEST_F(UdpHost, TheHostsPublicEndPointAfterTheOfferIsAnotherPlaceToReachIt) {
  raw_ = std::make_shared<Link::RawVideo>(nullptr, false, Link::UdpNeighbours{});
  int elsewhere = 0;
  {
    // Opened only to learn a port number and closed again, so the offer names a port that nobody
    // answers. raw_ is already bound and therefore cannot have the same one.
    Link::RawVideo gone(nullptr, false, Link::UdpNeighbours{});
    elsewhere = gone.LocalPort();
    gone.Dispose();
  }
  StartAccepted({{P::UdpOffer, Link::RawPath::Offer(elsewhere, raw_->Key(), {"127.0.0.1"})}});
  NextOf(P::UdpAddresses);
  // 0x7F000001 is 127.0.0.1. The key in the offer was already the right one, so only the place was
  // missing. raw_ never punches, which leaves the first packet to the viewer.
  Answer(Link::RawPath::PublicEndpoint(Link::Endpoint4{0x7F000001, raw_->LocalPort()}));
  EXPECT_TRUE(T::WaitUntil([&] { return raw_->IsAlive() && client_->Video().VideoPath() == VideoPaths::RawTag; }, 10000))
      << client_->Video().VideoPath();
}

// Frame 2 shows that 1 is missing. The request names 1 as lost and 2 as the frame the report is
// about, so the host can go on from an older picture instead of sending a whole key frame.
TEST_F(UdpHost, ALostFrameBringsAnInvalidationRequestWhenTheHostOffersIt) {
  StartWithUdp(true);
  Frame(0, true, 0, {1});
  ASSERT_TRUE(events_.WaitUntil([&] { return Units().size() == 1; }, 5000));
  Frame(2, false, 0, {3});  // frame 1 never comes
  ASSERT_TRUE(RunClock([&] { return !Heard(P::Invalidate).empty(); }));
  const Json rfi = Heard(P::Invalidate)[0];
  EXPECT_EQ(rfi.value(P::LostFrame, -1), 1) << rfi.dump();
  EXPECT_EQ(rfi.value(P::ReportFrame, -1), 2) << rfi.dump();
}

TEST_F(UdpHost, WithoutLossRecoveryALostFrameAsksForAKeyFrame) {
  StartWithUdp(false);
  Frame(0, true, 0, {1});
  ASSERT_TRUE(events_.WaitUntil([&] { return Units().size() == 1; }, 5000));
  // Opening the UDP path may already have brought a key frame request, so only a further one
  // counts.
  const size_t before = Heard(P::KeyFrame).size();
  Frame(2, false, 0, {3});
  ASSERT_TRUE(RunClock([&] { return Heard(P::KeyFrame).size() > before; }));
  EXPECT_TRUE(Heard(P::Invalidate).empty());
}

TEST_F(UdpHost, LanesTheHostDoesNotHearKeepOnlyTheNewestMoveOfEachKind) {
  StartWithUdp(false, true);
  ASSERT_TRUE(T::WaitUntil([&] { return client_->Outbox().LanesOpen(); }, 10000));
  raw_->AttachLane(nullptr, 0);  // from here on no lane datagram reaches the host
  auto move = [](int x) { return Json{{P::Type, P::Pointer}, {P::Action, "move"}, {P::X, x}}; };
  Json popupMove = move(50);
  popupMove[P::PopupOf] = 7;
  // Move 2 replaces 1 and move 4 replaces 3. The pop-up's 50 has no rival, and the key press 100
  // keeps 2 from being replaced by 3 or 4. Six messages go in and 2, 50, 100 and 4 arrive.
  for (const Json& m : {move(1), move(2), popupMove, Json{{P::Type, P::SequencedKey}, {P::X, 100}}, move(3), move(4)})
    ASSERT_TRUE(client_->Outbox().Send(m));
  EXPECT_EQ(client_->Outbox().LaneOutstanding(), 6u) << "all went out as lane datagrams";
  // Unacknowledged past their expiry, the lanes hand them to the link: the replaced moves as
  // bare sequence numbers, so that what follows them is still delivered in order.
  now_ += 1000;
  // Goes through one type after the other, so it serves only for counting. The order across types
  // is taken from seen_ below.
  auto heard = [&] {
    std::vector<int> xs;
    for (const auto& type : {P::Pointer, P::SequencedKey})
      for (const auto& m : Heard(type)) xs.push_back(m.value(P::X, -1));
    return xs;
  };
  ASSERT_TRUE(events_.WaitUntil([&] { return heard().size() >= 4; }, 10000)) << heard().size();
  std::vector<int> order;
  {
    std::lock_guard<std::mutex> hold(m_);
    for (const auto& m : seen_)
      if (const auto t = m.value(P::Type, ""); t == P::Pointer || t == P::SequencedKey) order.push_back(m.value(P::X, -1));
  }
  // The key press ends the run of replaceable moves before it; a pop-up's moves are their own kind.
  EXPECT_EQ(order, (std::vector<int>{2, 50, 100, 4}));
  EXPECT_EQ(client_->Outbox().LaneOutstanding(), 0u);
}

// The link itself runs over a WebRTC data channel on loopback; the host's end of the video
// channel is the pipe the viewer opens on that connection.
class RtcHost : public ScriptedHost {
 protected:
  // The handler for new pipes is connected before the client exists, so the video channel cannot
  // open unnoticed.
  Tests::Link::LinkedPair MakeLink() override {
    Link::RtcTest::UseLoopbackOnly();
    peers_ = std::make_unique<Link::RtcTest::PeerPair>();
    Link::RtcTest::Connect(*peers_);
    peers_->B->TunnelOpened.connect([this](Link::RtcPeer::PipePtr pipe) {
      std::lock_guard<std::mutex> hold(m_);
      video_ = pipe;
    });
    // Accept runs on its own thread because each end of the handshake waits for the other.
    auto server = std::async(std::launch::async, [&] { return PL::Accept(peers_->PipeB, "s", "server-id", "Desk PC"); });
    Tests::Link::LinkedPair pair;
    pair.Client = PL::Connect(peers_->PipeA, "s", "client-id", "Laptop");
    pair.Server = server.get();
    return pair;
  }
  void TearDown() override {
    ScriptedHost::TearDown();
    video_.reset();
    peers_.reset();
  }
  // Null until the viewer has opened its channel, so tests wait for it before calling Frame.
  Link::RtcPeer::PipePtr Video() {
    std::lock_guard<std::mutex> hold(m_);
    return video_;
  }
  void Frame(uint32_t id, bool key, std::vector<uint8_t> data) {
    auto pipe = Video();
    Link::WatchQueue::SendFrame(data.data(), data.size(), key, 0, id, 1000 + id, 0,
                                [&](const uint8_t* h, const uint8_t* c, size_t n) {
                                  std::vector<uint8_t> d(h, h + 24);
                                  d.insert(d.end(), c, c + n);
                                  pipe->Send(d);
                                });
  }
  std::unique_ptr<Link::RtcTest::PeerPair> peers_;
  Link::RtcPeer::PipePtr video_;
};

TEST_F(RtcHost, VideoComesOverTheWebRtcChannelTheTokenNamesUntilItCloses) {
  const std::string token = "abcdefghijklmnop0123456789ABCDEF";
  StartAccepted({{P::Token, token}});
  ASSERT_TRUE(T::WaitUntil([&] { return Video() && client_->Video().VideoPath() == VideoPaths::RtcTag; }, 10000))
      << client_->Video().VideoPath();
  EXPECT_EQ(Video()->Label(), std::string(Link::RtcPeer::TunnelPrefix) + "|" + PL::NamedChannelMarker + "|" + token);
  EXPECT_EQ(NextOf(P::KeyFrame).value(P::Type, ""), P::KeyFrame) << "the new path asks for a key frame";
  Video()->Send(std::vector<uint8_t>{0x00, 1, 2, 3});  // not a video datagram
  Frame(0, true, std::vector<uint8_t>(5000, 7));      // several datagrams
  Frame(1, false, {8});
  ASSERT_TRUE(events_.WaitUntil([&] { return Units().size() == 2; }, 10000)) << Units().size();
  EXPECT_EQ(Units()[0].Data, std::vector<uint8_t>(5000, 7));
  EXPECT_TRUE(Units()[0].Key);
  EXPECT_EQ(Units()[1].Data, std::vector<uint8_t>{8});
  EXPECT_FALSE(Units()[1].Key);
  // The host closes the channel: video falls back to the link, at the cost of a key frame.
  Video()->Dispose();
  // An empty path name means that video travels in link chunks again.
  ASSERT_TRUE(events_.WaitUntil([&] { return client_->Video().VideoPath().empty(); }, 10000)) << client_->Video().VideoPath();
  // The first request was taken by the earlier NextOf, so this has to be a second one.
  EXPECT_EQ(NextOf(P::KeyFrame).value(P::Type, ""), P::KeyFrame);
  EXPECT_EQ(client_->Attempt().State(), 1) << "the stream goes on";
}

}  // namespace
}  // namespace Pylonar::Companion
