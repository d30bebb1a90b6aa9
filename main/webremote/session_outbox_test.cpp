// The output queue of a browser session with a recording channel: order, framing, the
// capacity, the sure put's tries on the fake clock and the session's end.
#include "main/webremote/session_outbox.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;

// What reached the channel: each message's type, or "frame" for a frame item.
struct Channel {
  std::mutex mu;
  std::vector<std::string> seen;
  bool refuse = false;

  std::shared_ptr<SessionOutbox> Box() {
    return std::make_shared<SessionOutbox>([this](const uint8_t* data, size_t length) {
      std::lock_guard lock(mu);
      if (refuse) return false;
      EXPECT_GE(length, 1u);
      EXPECT_EQ(data[0], SessionOutbox::JsonFrame);
      seen.push_back(Json::parse(std::string(data + 1, data + length)).value("type", ""));
      return true;
    });
  }
  void Start(SessionOutbox& box) {
    box.Start([this](const SessionOutbox::Item& item) {
      std::lock_guard lock(mu);
      seen.push_back("frame");
      return !item.key;  // a key frame here plays a send the channel refused
    });
  }
  size_t Count(const std::string& type) {
    std::lock_guard lock(mu);
    return std::count(seen.begin(), seen.end(), type);
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu);
    return seen;
  }
};

Json Typed(const char* type) { return Json{{"type", type}}; }

TEST(SessionOutbox, TheSendThreadKeepsTheOrderAndEndsAtARefusedFrame) {
  Channel c;
  auto box = c.Box();
  EXPECT_TRUE(box->Send(Typed("at-once")));
  EXPECT_TRUE(box->Queue(Typed("one")));
  EXPECT_TRUE(box->Put({}));
  EXPECT_TRUE(box->Queue(Typed("two"), [&] {
    std::lock_guard lock(c.mu);
    c.seen.push_back("first");
  }));
  SessionOutbox::Item refused;
  refused.key = true;
  EXPECT_TRUE(box->Put(refused));
  EXPECT_TRUE(box->Queue(Typed("after")));
  c.Start(*box);
  ASSERT_TRUE(Tests::WaitUntil([&] { return c.Seen().size() == 6; }));
  box->Complete();
  box->Join();
  EXPECT_EQ(c.Seen(), (std::vector<std::string>{"at-once", "one", "frame", "first", "two", "frame"}));
  EXPECT_FALSE(box->Queue(Typed("completed")));
  // Once the session's own browser is gone nothing more is written to it.
  box->MarkGone();
  EXPECT_FALSE(box->Send(Typed("gone")));
  EXPECT_EQ(c.Count("gone"), 0u);
}

// The queue holds 48; a sure put of a full queue is tried again every 100 ms, 31 puts in all.
TEST(SessionOutbox, ASurePutIsTried31TimesAtMost) {
  for (const int steps : {SessionOutbox::SureTries - 1, SessionOutbox::SureTries}) {
    Tests::ScopedFakeClock clock;
    Channel c;
    auto box = c.Box();
    for (size_t i = 0; i < SessionOutbox::Capacity; ++i) EXPECT_TRUE(box->Queue(Typed("filler"))) << i;
    EXPECT_FALSE(box->Queue(Typed("lost")));
    box->QueueSure(Typed("sure"));
    for (int i = 0; i < steps; ++i) clock->Advance(SessionOutbox::SureStepMs);
    c.Start(*box);
    ASSERT_TRUE(Tests::WaitUntil([&] { return c.Count("filler") == SessionOutbox::Capacity; }));
    clock->Advance(SessionOutbox::SureStepMs);
    box->Complete();
    box->Join();
    // After 30 failed puts the 31st finds room; after 31 the message was given up.
    EXPECT_EQ(c.Count("sure"), steps < SessionOutbox::SureTries ? 1u : 0u) << steps;
    EXPECT_EQ(c.Count("lost"), 0u);
  }
}

TEST(SessionOutbox, TheSessionsEndStopsEverySurePut) {
  Tests::ScopedFakeClock clock;
  Channel c;
  auto box = c.Box();
  for (size_t i = 0; i < SessionOutbox::Capacity; ++i) box->Queue(Typed("filler"));
  box->QueueSure(Typed("waiting"));
  EXPECT_EQ(clock->PendingTimers(), 1u);
  box->End();
  EXPECT_EQ(clock->PendingTimers(), 0u);
  box->QueueSure(Typed("late"));
  EXPECT_EQ(clock->PendingTimers(), 0u);
  c.Start(*box);
  ASSERT_TRUE(Tests::WaitUntil([&] { return c.Count("filler") == SessionOutbox::Capacity; }));
  clock->Advance(SessionOutbox::SureStepMs * 2);
  box->Complete();
  box->Join();
  EXPECT_EQ(c.Count("waiting") + c.Count("late"), 0u);
}

}  // namespace
}  // namespace Pylonar::Web
