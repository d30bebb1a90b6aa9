// The manager's connection against the real request server and PC panels of a linked PC on a
// socket pair, on the fake clock: the back-off, the cadence of requests, the PC's problems, and
// closing at any moment.
#include "main/remote/manager/pc_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/remote/manager/manager_test_link.h"
#include "main/serve/panels/pc_neighbours.h"
#include "main/serve/panels/pc_test_link.h"
#include "main/serve/panels/pc_power.h"
#include "main/serve/panels/pc_procs.h"
#include "main/serve/panels/pc_stats.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Companion {
namespace {

using Json = nlohmann::json;
using R = PcManager::Render;

class PcManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    Base::Prefs::SetBool(PcManage::ExtraKey, true);
    start = Sys::TickMs();
  }
  void TearDown() override {
    manager.reset();
  }
  // A manager whose waits move the fake clock; it closes itself `runMs` after the start.
  PcManager& Make(PcManageClient::Opener opener, int64_t runMs, PcManageClient::UsedHook used = {}) {
    Link::Peer peer;
    peer.Id = "pc-1";
    peer.Name = "Desk PC";
    manager = std::make_unique<PcManager>(peer, "Desk PC", std::move(opener), std::move(used));
    manager->PostHook = [](std::function<void()> action) { action(); };
    manager->OnRender = [this](R r) {
      std::lock_guard l(m);
      renders.push_back(r);
    };
    manager->WaitHook = [this, runMs](int64_t ms) {
      waits.push_back(ms);
      if (OnWait) OnWait(Sys::TickMs() - start);
      clock->Advance(ms);
      if (Sys::TickMs() - start >= runMs) manager->Close();
    };
    return *manager;
  }
  PcManageClient::Opener Linked(bool relayed = false) {
    return [this, relayed](const Link::Peer&) {
      ++opens;
      return pc.Open(relayed);
    };
  }
  // Offsets from the start of the times a request reached the PC.
  std::vector<int64_t> At(const std::string& op, bool history = false) {
    std::vector<int64_t> out;
    for (int64_t t : pc.TimesOf(op, history)) out.push_back(t - start);
    return out;
  }
  static std::vector<int64_t> Every(int64_t step, int64_t from, int64_t to) {
    std::vector<int64_t> out;
    for (int64_t t = from; t <= to; t += step) out.push_back(t);
    return out;
  }
  size_t Count(R r) {
    std::lock_guard l(m);
    return size_t(std::count(renders.begin(), renders.end(), r));
  }

  Tests::QuietPcPanels panels;
  Tests::ScopedFakeClock clock;
  Tests::LinkedPc pc;
  std::unique_ptr<PcManager> manager;
  std::mutex m;
  std::vector<R> renders;
  std::vector<int64_t> waits;
  std::function<void(int64_t)> OnWait;
  std::atomic<int> opens{0};
  int64_t start = 0;
};

TEST_F(PcManagerTest, APcThatCannotBeReachedIsTriedSevenTimesOverEightyNineSeconds) {
  auto& mgr = Make(
      [this](const Link::Peer&) -> Link::PylonarLink::ChannelPtr {
        ++opens;
        throw std::runtime_error("no route to the PC");
      },
      1'000'000);
  mgr.Loop();
  EXPECT_EQ(waits, (std::vector<int64_t>{2000, 4000, 8000, 15000, 30000, 30000}));
  EXPECT_EQ(opens.load(), 7);
  EXPECT_EQ(Sys::TickMs() - start, 89000);
  EXPECT_EQ(mgr.Problem(), std::optional<std::string>(PcManager::LinkLost));
  EXPECT_FALSE(mgr.Reconnecting());
  EXPECT_FALSE(mgr.Busy());
  EXPECT_EQ(renders.back(), R::State);
}

TEST_F(PcManagerTest, ABrokenConnectionIsRetriedAfterTwoSecondsAndTheBackOffStartsAgain) {
  // The link breaks at 10 s and the PC is reached again; at 20 s it breaks and the PC is gone.
  std::atomic<bool> down{false};
  OnWait = [&](int64_t elapsed) {
    if (elapsed == 10000) pc.BreakAll();
    if (elapsed == 20000) {
      down = true;
      pc.BreakAll();
    }
  };
  auto& mgr = Make(
      [&](const Link::Peer&) {
        ++opens;
        if (down) throw std::runtime_error("no route to the PC");
        return pc.Open();
      },
      1'000'000);
  mgr.Loop();
  std::vector<int64_t> backOff;
  for (int64_t w : waits)
    if (w != PcManager::CycleMs) backOff.push_back(w);
  // 2 s after the first break; after the second (the connection had opened) 2 s again, then
  // the rest of the back-off, and the sixth failed attempt ends the loop.
  EXPECT_EQ(backOff, (std::vector<int64_t>{2000, 2000, 4000, 8000, 15000, 30000, 30000}));
  EXPECT_EQ(opens.load(), 2 + 6);
  EXPECT_EQ(mgr.Problem(), std::optional<std::string>(PcManager::LinkLost));
  EXPECT_NE(Tests::ReadLog().find("PC manager: Desk PC over LAN (TCP)"), std::string::npos);
}

TEST_F(PcManagerTest, InfoAnsweredWithAProblemEndsTheLoopWithoutARetry) {
  // No PC panels behind the request server: it answers that the request is not available.
  pc.Requests().Set(Link::Msg::PcPanel, nullptr);
  auto& mgr = Make(Linked(), 1'000'000);
  mgr.Loop();
  EXPECT_EQ(opens.load(), 1);
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(mgr.Problem(), std::optional<std::string>(PcManageClient::NotAvailable));
  EXPECT_FALSE(mgr.InfoReply());
  EXPECT_EQ(renders.back(), R::State);
}

TEST_F(PcManagerTest, EveryReplyMarksThePcsLineUsed) {
  std::mutex usedMu;
  std::vector<std::string> used;
  auto& mgr = Make(Linked(), 5'000, [&](const std::string& id) {
    std::lock_guard l(usedMu);
    used.push_back(id);
  });
  mgr.Loop();
  std::lock_guard l(usedMu);
  ASSERT_GE(used.size(), 2u) << "the info request and the first refreshes";
  EXPECT_EQ(std::count(used.begin(), used.end(), "pc-1"), static_cast<long>(used.size()));
}

TEST_F(PcManagerTest, TheRequestsKeepTheirCadence) {
  struct Case {
    bool relayed;
    int64_t live;
  };
  for (Case c : {Case{false, 2000}, Case{true, 5000}}) {
    SCOPED_TRACE(c.relayed ? "relayed" : "direct");
    TearDown();
    Tests::LinkedPc fresh;
    renders.clear();
    waits.clear();
    start = Sys::TickMs();
    Link::Peer peer;
    peer.Id = "pc-1";
    auto& mgr = Make([&](const Link::Peer&) { return fresh.Open(c.relayed); }, 40000);
    // The process list is shown from the cycle after 10 s to the one before 20 s.
    OnWait = [&](int64_t elapsed) { mgr.ProcessesShown = elapsed >= 10000 && elapsed < 20000; };
    mgr.Loop();
    auto at = [&](const std::string& op, bool history = false) {
      std::vector<int64_t> out;
      for (int64_t t : fresh.TimesOf(op, history)) out.push_back(t - start);
      return out;
    };
    EXPECT_EQ(at(PcManager::Req::Info), std::vector<int64_t>{0});
    EXPECT_EQ(at(PcManager::Req::Live, true), std::vector<int64_t>{0});
    EXPECT_EQ(at(PcManager::Req::Live), Every(c.live, 0, 39999));
    EXPECT_EQ(at(PcManager::Req::Ping), Every(5000, 0, 39999));
    EXPECT_EQ(at(PcManager::Req::Overview), (std::vector<int64_t>{0, 30000}));
    EXPECT_EQ(at(PcManager::Req::Apps), Every(6000, 0, 39999));
    EXPECT_EQ(at(PcManager::Req::Processes), Every(3000, 10500, 19999));
    EXPECT_EQ(at(PcManager::Req::SoundState), Every(8000, 0, 39999));
    // No sound server: the sound state is a problem and stays null; the monitor list comes
    // with the first sound refresh only, since it loaded.
    EXPECT_EQ(at(PcManager::Req::Monitors).size(), mgr.MonitorList() ? 1u : at(PcManager::Req::SoundState).size());
    EXPECT_FALSE(mgr.SoundReply());
    auto body = fresh.Seen();
    auto procs = std::find_if(body.begin(), body.end(), [](const auto& r) { return r.op == PcManager::Req::Processes; });
    ASSERT_NE(procs, body.end());
    EXPECT_EQ(procs->body["limit"], 40);
    EXPECT_EQ(procs->body["sort"], "cpu");
    EXPECT_EQ(procs->body["type"], PcManageClient::RequestKind);
    EXPECT_EQ(procs->body["v"], 1);
    EXPECT_TRUE(mgr.ProcessGroups());
    EXPECT_TRUE(mgr.InfoReply());
    EXPECT_GE(mgr.RoundTrip(), 1);
    EXPECT_EQ(mgr.PcLatency(), fresh.Stats.PingMs());
    EXPECT_FALSE(mgr.Problem());
    EXPECT_GE(Count(R::StatusLine), 70u);
    manager.reset();
  }
}

TEST_F(PcManagerTest, APcWithoutTheAppsAndSoundGroupsGetsNeitherRequest) {
  pc.Before = [this](const auto& ch, const Json& r) {
    if (r.value("op", "") != PcManager::Req::Info) return false;
    Json info = PcManage::Describe(*pc.Neighbours, false);
    info["features"] = Json::array({PcManager::Req::Live});
    info.erase("macs");
    Link::PylonarLink::SendJson(*ch, info);
    return true;
  };
  auto& mgr = Make(Linked(), 20000);
  mgr.ProcessesShown = true;
  mgr.Loop();
  EXPECT_TRUE(At(PcManager::Req::Apps).empty());
  EXPECT_TRUE(At(PcManager::Req::Processes).empty());
  EXPECT_TRUE(At(PcManager::Req::SoundState).empty());
  EXPECT_TRUE(At(PcManager::Req::Monitors).empty());
  EXPECT_EQ(At(PcManager::Req::Live).size(), 10u);
}

TEST_F(PcManagerTest, ManagementSwitchedOffAtThePcBecomesTheProblemAndTheConnectionGoesOn) {
  OnWait = [](int64_t elapsed) {
    if (elapsed == 5000) Base::Prefs::SetBool(PcManage::ManagementKey, false);
    if (elapsed == 15000) Base::Prefs::SetBool(PcManage::ManagementKey, true);
  };
  std::optional<std::string> problemAt10;
  bool infoAt10 = true;
  auto& mgr = Make(Linked(), 20000);
  auto first = OnWait;
  OnWait = [&](int64_t elapsed) {
    first(elapsed);
    if (elapsed == 10000) {
      problemAt10 = mgr.Problem();
      infoAt10 = mgr.InfoReply().has_value();
    }
  };
  mgr.Loop();
  EXPECT_EQ(problemAt10, std::optional<std::string>(PcManager::OffCode));
  EXPECT_FALSE(infoAt10);
  // One connection all along; statistics are still asked for every 2 s.
  EXPECT_EQ(opens.load(), 1);
  EXPECT_EQ(At(PcManager::Req::Live), Every(2000, 0, 19999));
  // Switched on again: the next statistics reply takes the PC up again.
  EXPECT_FALSE(mgr.Problem());
  EXPECT_TRUE(mgr.InfoReply());
  EXPECT_GE(Count(R::All), 2u);
}

TEST_F(PcManagerTest, PingAndTheHistorySeedReadTheirMembers) {
  pc.Before = [](const auto& ch, const Json& r) {
    const std::string op = r.value("op", "");
    if (op == PcManager::Req::Ping) {
      Link::PylonarLink::SendJson(*ch, Json{{"type", "ok"}, {"ms", "soon"}});
      return true;
    }
    if (op == PcManager::Req::Live && r.value("history", false)) {
      Json rows = Json::array({Json::array({130000, 1, 2, 3, 4, 5}), Json::array({1000, 50, nullptr, 7, 8e3, 9}),
                               Json::array({"x", 1, 2, 3, 4, 5}), Json::array({5000, 1, 2}),
                               Json::array({60000, 10, 20, 30, 40, 50})});
      Link::PylonarLink::SendJson(*ch, Json{{"type", "ok"}, {"history", rows}});
      return true;
    }
    return false;
  };
  auto& mgr = Make(Linked(), 600);
  const int64_t t0 = Sys::TickMs();
  mgr.Loop();
  EXPECT_EQ(mgr.PcLatency(), -1);
  EXPECT_EQ(mgr.RoundTrip(), 1);  // answered within the same fake millisecond
  EXPECT_TRUE(mgr.Seeded());
  auto points = mgr.Trend().Points();
  // Two seeded rows in time order, then the samples of the cycles.
  ASSERT_GE(points.size(), 3u);
  EXPECT_EQ(points[0].At, t0 - 60000);
  EXPECT_EQ(points[0].Cpu, 10);
  EXPECT_EQ(points[1].At, t0 - 1000);
  EXPECT_FALSE(points[1].Mem);
  EXPECT_EQ(points[1].NetIn, 8000);
}

TEST_F(PcManagerTest, ClosingDuringARequestEndsEverythingWithoutARenderOrAMessage) {
  // Shared with the fake PC's thread, which may still be leaving its wait when the test ends.
  struct Held {
    std::promise<void> reached;
    std::mutex gate;
    std::condition_variable cv;
    bool release = false;
  };
  auto held = std::make_shared<Held>();
  pc.Before = [held](const auto&, const Json& r) {
    if (r.value("op", "") != PcManager::Req::Overview) return false;
    held->reached.set_value();
    std::unique_lock l(held->gate);
    held->cv.wait(l, [&] { return held->release; });
    return true;  // never answered
  };
  Link::Peer peer;
  peer.Id = "pc-1";
  peer.Name = "Desk PC";
  manager = std::make_unique<PcManager>(peer, "Desk PC", Linked());
  manager->PostHook = [](std::function<void()> action) { action(); };
  manager->OnRender = [this](R r) {
    std::lock_guard l(m);
    renders.push_back(r);
  };
  manager->Start();
  held->reached.get_future().wait();
  const size_t before = renders.size();
  manager->Close();  // joins the loop
  {
    std::lock_guard l(held->gate);
    held->release = true;
  }
  held->cv.notify_all();
  EXPECT_EQ(renders.size(), before);
  EXPECT_FALSE(manager->Problem());
  EXPECT_EQ(Tests::ReadLog().find("link_lost"), std::string::npos);
  manager->Retry();  // closed: nothing starts
  EXPECT_EQ(opens.load(), 1);
}

TEST_F(PcManagerTest, ARequestThatIsNeverAnsweredFailsAfterItsTimeOut) {
  pc.Before = [](const auto&, const Json& r) { return r.value("op", "") == PcManager::Req::Ping; };
  PcManageClient client(pc.Open(), "pc-1");
  auto call = std::async(std::launch::async, [&] { return client.Call(PcManager::Req::Ping); });
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  clock->Advance(PcManageClient::RequestTimeoutMs);
  EXPECT_THROW(call.get(), Link::IoError);
  EXPECT_THROW(client.Call(PcManager::Req::Ping), Link::IoError);
}

TEST(PcManageClientTest, ProblemOfAReply) {
  struct Case {
    Json reply;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {Json{{"type", "ok"}}, std::nullopt},
      {Json{{"type", "ok"}, {"message", "ignored"}}, std::nullopt},
      {Json{{"type", "error"}, {"message", "management_off"}}, "management_off"},
      {Json{{"type", "error"}, {"message", ""}, {"code", "not-available"}}, "not-available"},
      {Json{{"type", "error"}, {"code", "other"}}, "request_failed"},
      {Json{{"message", 5}}, "request_failed"},
      {Json::object(), "request_failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(PcManageClient::Problem(c.reply), c.want) << c.reply.dump();
}

}  // namespace
}  // namespace Pylonar::Companion
