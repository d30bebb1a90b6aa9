// What one instance publishes to the others on PostgreSQL: nothing of a transaction before it
// committed, and a burst longer than one notification holds in several, none of them refused.
#include <poll.h>

#include <thread>

#include "cloud_service/fanout.h"
#include "cloud_service/store_feed.h"
#include "cloud_service/test_support.h"
#include "cloud_service/two_instances_test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

class CloudFanout : public TwoInstancesFixture {
 protected:
  // A device of an account on the second instance's hub, and the account's other device,
  // which the first instance's messages name as their sender.
  struct Pair {
    TestDevice a, b;
    std::unique_ptr<HubClient> hubB;
  };
  Pair OnTheSecond(const std::string& email) {
    Pair p{Register(email, "pc-a"), Register(email, "pc-b"), nullptr};
    EXPECT_EQ(200, Approve(p.a, "pc-b").status);
    p.hubB = HubOn(*server2_, p.b);
    return p;
  }
};

// A message published inside a transaction reaches the other instance once it committed, never
// before: one published meanwhile outside it (by another thread) goes out at once and arrives
// while the first still waits, which then follows the commit.
TEST_P(CloudFanout, WhatATransactionPublishesReachesTheOtherInstanceOnlyOnceItCommitted) {
  Pair p = OnTheSecond("fc@example.test");
  ASSERT_TRUE(p.hubB);
  bool early = false;
  service_->store().Transact([&] {
    service_->hub().ToDevice(p.a.account, "pc-b", {{"type", "inside"}});
    std::thread([&] { service_->hub().ToDevice(p.a.account, "pc-b", {{"type", "outside"}}); }).join();
    ASSERT_TRUE(p.hubB->Next("outside").has_value()) << "the message published outside the transaction did not come";
    early = p.hubB->Next("inside", 0).has_value();
    EXPECT_FALSE(early) << "the message of the open transaction came before its commit";
  });
  if (!early) {
    EXPECT_TRUE(p.hubB->Next("inside").has_value()) << "the message of the transaction did not come after its commit";
  }
}

// The first instance's notifications, as the database hands them out: each one's number, how
// many messages it carried and its length; a notification that is no JSON counts as none.
struct Notifications {
  CloudService::FeedListener heard;
  std::string instance, why;
  std::vector<int64_t> numbers;
  int events = 0, unread = 0;
  size_t longest = 0;
  bool Open(const std::string& url, const std::string& of) {
    instance = of;
    return heard.Open(url.substr(std::string("postgres:").size()), "test listener", &why);
  }
  // Waits until `count` messages in all were heard; false with `why` when they were not.
  bool Until(int count) {
    const bool all = WaitUntil([&] {
      pollfd p{heard.Socket(), POLLIN, 0};
      if (::poll(&p, 1, 100) == 1 && !heard.Read(&why)) return true;
      while (auto payload = heard.Next()) {
        const nlohmann::json j = nlohmann::json::parse(*payload, nullptr, false);
        if (j.is_discarded()) {
          ++unread;
          continue;
        }
        if (j.value("i", "") != instance) continue;
        numbers.push_back(j.value("n", int64_t{-1}));
        longest = std::max(longest, payload->size());
        events += j.contains("es") ? static_cast<int>(j["es"].size()) : 1;
      }
      return events >= count;
    });
    if (!all)
      why = std::to_string(events) + " of " + std::to_string(count) + " messages heard in " +
            std::to_string(numbers.size()) + " notifications, " + std::to_string(unread) + " more that were no JSON; " +
            why;
    return all;
  }
};

// While the first instance's sending connection is held, messages of about a kilobyte each
// gather, together several times a notification's length, and the notifications they need
// take numbers a digit longer than the one before them. Once the connection is free every
// message reaches the device on the other instance, in order, in notifications each within the
// limit and each read whole.
TEST_P(CloudFanout, ABurstLongerThanOneNotificationGoesOutInSeveralEachWithinTheLimit) {
  Pair p = OnTheSecond("fs@example.test");
  ASSERT_TRUE(p.hubB);
  Notifications heard;
  ASSERT_TRUE(heard.Open(pg_.Url(), service_->InstanceId())) << heard.why;
  // Single messages, each a notification of its own, until the next number is three below a
  // power of ten: the burst's notifications (after the one its first message went out in
  // alone, or one more) cross to the next power.
  int sent = 0;
  const auto single = [&] {
    service_->hub().ToDevice(p.a.account, "pc-b", {{"type", "single"}, {"n", sent}});
    return heard.Until(++sent);
  };
  ASSERT_TRUE(single()) << heard.why;
  int64_t aim = 10;
  while (aim - 3 < heard.numbers.back() + 1) aim *= 10;
  while (heard.numbers.back() + 1 < aim - 3) ASSERT_TRUE(single()) << heard.why;
  ASSERT_EQ(aim - 3, heard.numbers.back() + 1) << "the first instance sent more than the test's messages";
  for (int n = 0; n < sent; ++n)
    ASSERT_TRUE(p.hubB->Next("single").has_value()) << "single message " << n << " did not come";

  auto held = HoldConnection(SenderOf(*service_));
  ASSERT_TRUE(held);
  constexpr int Count = 30;
  size_t total = 0;
  for (int n = 0; n < Count; ++n) {
    const json message = {{"type", "n"}, {"n", n}, {"pad", std::string(600 + 37 * n, 'p')}};
    total += message.dump().size();
    service_->hub().ToDevice(p.a.account, "pc-b", message);
  }
  ASSERT_GT(total, 3 * CloudService::Fanout::MaxPayload) << "the burst fits fewer notifications than the test means";
  held.reset();
  ASSERT_TRUE(heard.Until(sent + Count)) << heard.why;
  EXPECT_GE(heard.numbers.back(), aim) << "the burst's notifications took no number a digit longer";
  EXPECT_LE(heard.longest, CloudService::Fanout::MaxPayload) << "a notification longer than the instances' limit";
  for (int n = 0; n < Count; ++n) {
    auto got = p.hubB->Next("n");
    ASSERT_TRUE(got.has_value()) << "message " << n << " of " << Count
                                 << " did not reach the device on the other instance";
    EXPECT_EQ(n, got->value("n", -1)) << "the messages came out of order";
  }
}

INSTANTIATE_TEST_SUITE_P(Postgres, CloudFanout, ::testing::Values("postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
