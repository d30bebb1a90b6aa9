// Lines between two PCs of one account: each PC is a PhoneService, the offer and answer go
// through a mailbox in memory, the line is our WebRTC peer on both ends.
#include <gtest/gtest.h>

#include <future>

#include "main/base/platform_hooks.h"
#include "main/phone/link/phone_service.h"
#include "main/phone/link/phone_test_support.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests::Phone {
namespace {

struct TwoPcs {
  Tests::ScopedFakeClock clock;
  // Outlives the line code's own threads that delete their notes.
  std::shared_ptr<MemoryNotes> box = [] {
    static auto* kept = new std::vector<std::shared_ptr<MemoryNotes>>;
    kept->push_back(std::make_shared<MemoryNotes>());
    return kept->back();
  }();
  std::shared_ptr<FakeAccount> a = std::make_shared<FakeAccount>("pc-a", box);
  std::shared_ptr<FakeAccount> b = std::make_shared<FakeAccount>("pc-b", box);
  std::unique_ptr<PhoneService> pcA, pcB;
  std::mutex mu;
  std::vector<std::string> clipboard;

  TwoPcs() {
    for (auto& [account, other] : {std::pair{a, "pc-b"}, std::pair{b, "pc-a"}}) {
      std::lock_guard lock(account->mu);
      account->registered.push_back(other);
    }
    Base::Platform::SetWriteClipboardText([this](const std::string& t) {
      std::lock_guard lock(mu);
      clipboard.push_back(t);
    });
    // A only asks (it needs no run of its own); B runs and answers from its mailbox.
    pcA = QuietPc(a, false);
    pcB = QuietPc(b, true);
  }
  ~TwoPcs() {
    pcA.reset();
    pcB.reset();
    Base::Platform::SetWriteClipboardText(nullptr);
  }
  Peer B() {
    Peer p;
    p.Id = "pc-b";
    p.Name = "Studio PC";
    p.Kind = PhoneRoster::PcKind;
    p.LinkKey = pcB->Roster().LinkId();
    return p;
  }
  // B takes the line request from the mailbox as its inbox pass does; one meant for another
  // device (`to`) B takes as if it were its own.
  void AnswerOnB(const std::string& to = "pc-b") {
    ASSERT_TRUE(box->changed.WaitUntil([&] { return !box->For(to).empty(); }, 20000));
    for (const auto& [key, note] : box->For(to)) box->Set(key, RemoteLink::TargetIdKey, "pc-b");
    pcB->Mailbox().Inbox();
  }
};

TEST(PhoneLines, OneLineForConcurrentAsksAndChannelsOnIt) {
  TwoPcs pcs;
  auto first = std::async(std::launch::async, [&] { return pcs.pcA->Lines().LineFor(pcs.B(), false); });
  auto second = std::async(std::launch::async, [&] { return pcs.pcA->Lines().LineFor(pcs.B(), false); });
  pcs.AnswerOnB();
  auto one = first.get();
  auto two = second.get();
  EXPECT_EQ(one, two) << "the second ask waits for the first and gets its line";
  EXPECT_TRUE(pcs.pcA->Lines().HasLine("pc-b"));
  // A channel to B without a public end point goes over the line.
  auto channel = pcs.pcA->Channels().ChannelHome(pcs.B(), false);
  PL::SendText(*channel, "over the line");
  std::lock_guard lock(pcs.mu);
  EXPECT_EQ(pcs.clipboard, std::vector<std::string>{"over the line"});
}

// Whoever answers at a PC's end point or on its line is that PC only when its handshake names
// it and it is of the account: B answering for another PC of the account, or B once the account
// no longer lists it, gives no channel.
TEST(PhoneLines, AChannelGoesOnlyToThePcAskedAndOfTheAccount) {
  struct Case {
    const char* asked;
    bool listed;    // A's account lists the PC asked
    bool endpoint;  // the PC asked has B's end point
  };
  for (const auto& c : std::vector<Case>{{"pc-c", true, false}, {"pc-c", true, true}, {"pc-b", false, false}}) {
    TwoPcs pcs;
    {
      std::lock_guard lock(pcs.a->mu);
      pcs.a->registered = c.listed ? std::vector<std::string>{"pc-b", c.asked} : std::vector<std::string>{};
    }
    Peer asked = pcs.B();
    asked.Id = c.asked;
    if (c.endpoint) asked.TextA = "127.0.0.1:" + std::to_string(pcs.pcB->Run().Port());
    auto channel = std::async(std::launch::async, [&] { return pcs.pcA->Channels().ChannelHome(asked, false); });
    pcs.AnswerOnB(c.asked);
    EXPECT_THROW(channel.get(), IoError) << c.asked << (c.endpoint ? " at its end point" : " on its line");
  }
}

TEST(PhoneLines, AnUnusedLineClosesBetweenTenMinutesAndTenMinutesTwentySeconds) {
  TwoPcs pcs;
  auto line = std::async(std::launch::async, [&] { return pcs.pcA->Lines().LineFor(pcs.B(), false); });
  pcs.AnswerOnB();
  ASSERT_NE(line.get(), nullptr);
  // B's run sleeps on three timers (its cycle, its mailbox and its clipboard); the keeper's is
  // the fourth.
  auto keeperWaits = [&] { return pcs.clock->WaitForTimers([&] { return pcs.clock->PendingTimers() == 4; }); };
  // Used after five minutes: the ten minutes count from then.
  for (int i = 0; i < 15; ++i) {
    ASSERT_TRUE(keeperWaits());
    pcs.clock->Advance(PhoneLines::LineCheckMs);
  }
  pcs.pcA->Lines().Touch("pc-b");
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(keeperWaits());
    pcs.clock->Advance(PhoneLines::LineCheckMs);
    ASSERT_TRUE(Tests::WaitUntil([&] { return pcs.pcA->Lines().HasLine("pc-b"); })) << i;
  }
  EXPECT_TRUE(pcs.pcA->Lines().HasLine("pc-b")) << "600 s after its last use the line is still kept";
  ASSERT_TRUE(keeperWaits());
  pcs.clock->Advance(PhoneLines::LineCheckMs);
  EXPECT_TRUE(Tests::WaitUntil([&] { return !pcs.pcA->Lines().HasLine("pc-b"); }));
  pcs.pcA->Lines().Touch("pc-b");  // no line: nothing happens
  EXPECT_FALSE(pcs.pcA->Lines().HasLine("pc-b"));
}

}  // namespace
}  // namespace Pylonar::Tests::Phone
