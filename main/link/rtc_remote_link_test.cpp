#include "main/link/rtc_remote_link.h"

#include <condition_variable>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "main/link/requests.h"
#include "main/link/rtc/rtc_fixture.h"
#include "testsupport/fake_clock.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Link {
namespace {

using Json = nlohmann::json;

// An in-process stand-in for the cloud account's notes. With a fake clock, a note's answer is
// shown only once the clock reached `revealAt`, and the wait moves the fake clock instead of
// blocking.
class NotesStandIn final : public Cloud::CloudNotes {
 public:
  void PutNote(const std::string& key, const Json& note) override {
    std::lock_guard lock(m);
    notes[key] = note;
    puts.emplace_back(key, note);
    cv.notify_all();
  }
  std::optional<Json> GetNote(const std::string& key, const std::string& field, int64_t waitMs) override {
    std::unique_lock lock(m);
    auto has = [&] { return notes.count(key) && notes[key].contains(field); };
    if (!fake) {
      cv.wait_for(lock, std::chrono::milliseconds(waitMs), has);
    } else {
      cv.wait_for(lock, std::chrono::milliseconds(realWaitMs), has);
      int64_t now = Sys::TickMs();
      if (has() && now >= revealAt) return notes[key];
      int64_t step = waitMs;
      if (has()) step = std::min(step, revealAt - now);
      lock.unlock();
      fake->Advance(step);
      lock.lock();
      if (!notes.count(key)) return std::nullopt;
      Json hidden = notes[key];
      hidden.erase(field);
      return hidden;
    }
    if (!notes.count(key)) return std::nullopt;
    return notes[key];
  }
  void DeleteNote(const std::string& key) override {
    {
      std::lock_guard lock(m);
      notes.erase(key);
      deleted.push_back(key);
    }
    deletions.Add();
  }
  // The first note put, once there is one.
  std::optional<std::pair<std::string, Json>> FirstPut(int64_t ms) {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !puts.empty(); })) return std::nullopt;
    return puts.front();
  }
  bool WasDeleted(const std::string& key) {
    std::lock_guard lock(m);
    return std::find(deleted.begin(), deleted.end(), key) != deleted.end();
  }

  std::mutex m;
  std::condition_variable cv;
  Tests::EventCount deletions;  // raised after each note deleted
  std::map<std::string, Json> notes;
  std::vector<std::pair<std::string, Json>> puts;
  std::vector<std::string> deleted;
  Tests::FakeClock* fake = nullptr;
  int64_t revealAt = 0;
  int64_t realWaitMs = 0;
};

const std::string Secret = "account-link-secret";

Peer HomePeer() {
  Peer p;
  p.Id = "id-home";
  p.Name = "Home PC";
  p.LinkKey = Secret;
  return p;
}

// Runs the answering device: takes the first request note and answers it.
std::future<void> AnswerFirstNote(NotesStandIn& cloud, IReceiver& receiver) {
  return std::async(std::launch::async, [&cloud, &receiver] {
    auto put = cloud.FirstPut(10000);
    if (!put) return;
    RemoteLink::Answer(Secret, "id-home", "Home PC", receiver, put->second, cloud, put->first, RtcTest::LoopbackRoutes());
  });
}

class RemoteLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { RtcTest::UseLoopbackOnly(); }
  NotesStandIn cloud;
  RtcTest::NullReceiver receiver;
};

TEST_F(RemoteLinkTest, ALineOpensThroughCloudNotesAndServesRequests) {
  auto answering = AnswerFirstNote(cloud, receiver);
  auto line = RemoteLink::OpenLine(cloud, "id-away", "Away PC", HomePeer(), RtcTest::LoopbackRoutes());
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->IsOpen());
  EXPECT_TRUE(PylonarLink::IsDataChannelRoute(*line->Channel));
  EXPECT_EQ(line->Channel->PeerName(), "Home PC");
  EXPECT_TRUE(PylonarLink::Ping(*line->Channel));

  ASSERT_EQ(cloud.puts.size(), 2u);
  const std::string key = cloud.puts[0].first;
  const auto& request = cloud.puts[0].second;
  EXPECT_EQ(request[RemoteLink::CallerIdKey], "id-away");
  EXPECT_EQ(request[RemoteLink::CallerNameKey], "Away PC");
  EXPECT_EQ(request[RemoteLink::TargetIdKey], "id-home");
  EXPECT_EQ(request[RemoteLink::KindKey], RemoteLink::LineKind);
  EXPECT_NE(request[RemoteLink::OfferKey].get<std::string>().find("a=candidate:"), std::string::npos);
  EXPECT_TRUE(request[RemoteLink::TimeKey].is_number());
  // The answer keeps every field of the request and adds the answer, under the same key.
  const auto& [answerKey, answer] = cloud.puts[1];
  EXPECT_EQ(answerKey, key);
  for (auto it = request.begin(); it != request.end(); ++it) EXPECT_EQ(answer[it.key()], it.value()) << it.key();
  EXPECT_NE(answer[RemoteLink::AnswerKey].get<std::string>().find("a=setup:active"), std::string::npos);
  EXPECT_TRUE(cloud.deletions.WaitUntil([&] { return cloud.WasDeleted(key); }));

  line->Dispose();
  EXPECT_FALSE(line->IsOpen());
  EXPECT_EQ(answering.wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
}

TEST_F(RemoteLinkTest, DialRunsOneOperationAndClosesTheLine) {
  auto answering = AnswerFirstNote(cloud, receiver);
  std::function<bool(const PylonarLink::ChannelPtr&)> work = [](const PylonarLink::ChannelPtr& c) {
    return PylonarLink::OpenLine(*c) && PylonarLink::Ping(*c);
  };
  EXPECT_TRUE(RemoteLink::Dial<bool>(HomePeer(), "id-away", "Away PC", work, {}, cloud, RtcTest::LoopbackRoutes()));
  EXPECT_TRUE(cloud.WasDeleted(cloud.puts.at(0).first));
  EXPECT_EQ(answering.wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
}

TEST_F(RemoteLinkTest, AnAnswerAfter59SecondsIsUsedAndNoneWithin60SecondsFails) {
  Tests::ScopedFakeClock clock;
  cloud.fake = &*clock;
  cloud.realWaitMs = 5000;
  cloud.revealAt = Sys::TickMs() + 59'000;
  auto answering = AnswerFirstNote(cloud, receiver);
  auto line = RemoteLink::OpenLine(cloud, "id-away", "Away PC", HomePeer(), RtcTest::LoopbackRoutes());
  EXPECT_TRUE(line->IsOpen());
  line->Dispose();
  answering.wait_for(Tests::ScaledLimit(std::chrono::seconds(10)));

  NotesStandIn silent;
  silent.fake = &*clock;
  int64_t start = Sys::TickMs();
  EXPECT_THROW(RemoteLink::OpenLine(silent, "id-away", "Away PC", HomePeer(), RtcTest::LoopbackRoutes()), LineTimeout);
  EXPECT_EQ(Sys::TickMs() - start, 60'000);
  EXPECT_TRUE(silent.deletions.WaitUntil([&] { return silent.WasDeleted(silent.puts.at(0).first); }));
}

TEST_F(RemoteLinkTest, ARequestWithoutOfferIsIgnored) {
  Json note = {{RemoteLink::CallerIdKey, "x"}, {RemoteLink::TimeKey, 1}};
  RemoteLink::Answer(Secret, "id-home", "Home PC", receiver, note, cloud, "key-1", RtcTest::LoopbackRoutes());
  EXPECT_TRUE(cloud.puts.empty());
}

TEST(RemoteLinkFresh, NotesAreFreshForLessThan120Seconds) {
  const int64_t now = 10'000'000;
  struct Case {
    Json note;
    bool fresh;
  } cases[] = {
      {{{"time", now - 119'999}}, true},
      {{{"time", now - 120'000}}, false},
      {{{"time", now}}, true},
      {Json::object(), false},  // a missing time counts as 0
      {{{"time", "soon"}}, false},
      // Times past every integer range saturate: the future is fresh, the far past is not.
      {{{"time", 1e300}}, true},
      {{{"time", -1e300}}, false},
      {{{"time", static_cast<double>(now - 119'999)}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoteLink::IsFresh(c.note, now), c.fresh) << c.note.dump();
  EXPECT_TRUE(RemoteLink::IsFresh(Json::object(), 119'999));
}

}  // namespace
}  // namespace Pylonar::Link
