// Calls on a phone's files: the pooled lease and its 40 s life on the fake clock, the race of the
// PC-to-phone path against the call path (head start, failure memory, the late winner), the
// failure reasons, and transfers into a folder, with this PC's own file server at the far end.
#include "main/phone/link/phone_file_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "main/cloud/hub/clock_wait.h"
#include "main/phone/files/phone_files_client.h"
#include "main/phone/files/phone_files_protocol.h"
#include "main/phone/files/phone_files_test_support.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Link {
namespace {

namespace PL = PylonarLink;
namespace M = FilesMsg;
using Calls = PhoneFileCalls;
using Stage = Calls::FilesStage;
using Tests::PhoneFiles::Read;
using Tests::PhoneFiles::Served;
using Tests::PhoneFiles::Write;

// Routes to the far end that count their use; each route can be made to fail or to wait.
struct Rig {
  Served far;
  std::atomic<int> homes{0}, reaches{0};
  std::atomic<bool> homeFails{false}, reachFails{false}, network{true}, relays{true};
  std::string linkId = "link-id";
  Cloud::Gate<int> homeGate;  // while closed with homeWaits, the PC-to-phone path hangs
  bool homeWaits = false;
  std::mutex mu;
  std::vector<Stage> stages;
  std::vector<PL::ChannelPtr> reached;  // the links the call path opened
  std::unique_ptr<Calls> calls;
  Peer phone{"phone-1", "Pixel"};

  Rig() {
    Calls::Routes r;
    r.onLan = [](const std::string&) { return false; };
    r.linkId = [this] { return linkId; };
    r.warmLine = [](const std::string&) { return false; };
    r.channelHome = [this](const Peer& p) -> PL::ChannelPtr {
      EXPECT_EQ(p.LinkKey, linkId);
      ++homes;
      if (homeWaits) homeGate.Wait(-1);
      if (homeFails) throw IoError("no public end point");
      return far.OpenPtr();
    };
    r.reach = [this](const Peer&, const Calls::Call& call) {
      ++reaches;
      if (reachFails) throw IoError("not reached");
      auto link = far.OpenPtr();
      {
        std::lock_guard lock(mu);
        reached.push_back(link);
      }
      call(link);
      link->Dispose();
    };
    r.relaysKnown = [this] { return relays.load(); };
    r.networkUp = [this] { return network.load(); };
    calls = std::make_unique<Calls>(std::move(r));
    calls->FilesStaged.connect([this](const Stage& s) {
      std::lock_guard lock(mu);
      stages.push_back(s);
    });
  }
  std::vector<Stage> TakeStages() {
    std::lock_guard lock(mu);
    return std::exchange(stages, {});
  }
  size_t RootsCount() {
    return calls->PhoneFilesCall<size_t>(phone, [](PL::Channel& ch) { return PhoneFilesClient::Roots(ch).size(); });
  }
};

TEST(PhoneFileCalls, AnIdleLeaseIsReusedForFortySeconds) {
  Tests::ScopedFakeClock clock;
  Rig rig;
  rig.linkId.clear();  // the call path alone
  EXPECT_EQ(rig.RootsCount(), 1u);
  EXPECT_EQ(rig.reaches, 1);
  clock->Advance(39'999);
  EXPECT_EQ(rig.RootsCount(), 1u);
  EXPECT_EQ(rig.reaches, 1);
  // An answer of the phone's own leaves the link in the pool.
  EXPECT_THROW(rig.calls->PhoneFilesCall<int>(rig.phone,
                                              [](PL::Channel& ch) { return PhoneFilesClient::List(ch, "/nowhere").Total; }),
               PhoneFilesClient::Failed);
  EXPECT_EQ(rig.calls->IdleLeases(), 1u);
  EXPECT_EQ(rig.RootsCount(), 1u);
  EXPECT_EQ(rig.reaches, 1);
  clock->Advance(40'000);
  EXPECT_EQ(rig.calls->IdleLeases(), 0u);
  EXPECT_EQ(rig.RootsCount(), 1u);
  EXPECT_EQ(rig.reaches, 2);
  // A pooled link that broke is replaced at once, and the call still succeeds.
  {
    std::lock_guard lock(rig.mu);
    rig.reached.back()->Dispose();
  }
  EXPECT_EQ(rig.RootsCount(), 1u);
  EXPECT_EQ(rig.reaches, 3);
}

TEST(PhoneFileCalls, ThePcToPhonePathWinsWhenItIsQuickAndIsSkippedAfterItFailed) {
  // The head start runs on the fake clock: on a busy machine the quick path would otherwise
  // lose it now and then and the relay would be tried as well.
  Tests::ScopedFakeClock clock;
  Rig rig;
  auto lease = rig.calls->FilesOpen(rig.phone);
  EXPECT_EQ(lease->Route, Calls::DirectLabel);
  EXPECT_EQ(rig.reaches, 0);
  auto stages = rig.TakeStages();
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[0], (Stage{rig.phone.Id, Calls::DirectLabel, "", 0, ""}));
  EXPECT_EQ(stages[1].Step, Calls::ReadyStep);
  lease->Close();

  rig.homeFails = true;
  lease = rig.calls->FilesOpen(rig.phone);
  EXPECT_EQ(rig.reaches, 1);
  EXPECT_EQ(rig.homes, 2);
  lease->Close();
  // For ten minutes the path is not tried again, and the first step names the call path.
  rig.TakeStages();
  lease = rig.calls->FilesOpen(rig.phone);
  EXPECT_EQ(rig.homes, 2);
  EXPECT_EQ(rig.TakeStages().front().Step, Calls::RelayLabel);
  lease->Close();
}

TEST(PhoneFileCalls, ASlowPcToPhonePathLosesAfterItsHeadStartAndIsRememberedWhenItAnswers) {
  Tests::ScopedFakeClock clock;
  Rig rig;
  rig.homeWaits = true;
  auto opened = std::async(std::launch::async, [&] { return rig.calls->FilesOpen(rig.phone); });
  // The PC-to-phone path hangs, and the head start's wait is on the clock.
  ASSERT_TRUE(Tests::WaitUntil([&] { return rig.homes == 1 && clock->PendingTimers() > 0; }));
  EXPECT_EQ(rig.reaches, 0);
  clock->Advance(Calls::HeadStartMs);
  auto lease = opened.get();
  EXPECT_EQ(rig.reaches, 1);
  EXPECT_EQ(rig.calls->RememberedRoute(rig.phone.Id), lease->Route);
  rig.homeGate.Open(1);
  ASSERT_TRUE(Tests::WaitUntil([&] { return rig.calls->RememberedRoute(rig.phone.Id) == std::string(Calls::DirectLabel); }));
  lease->Close();
}

TEST(PhoneFileCalls, NoRouteFailsWithItsReason) {
  struct Case {
    bool network, relays;
    const char* reason;
  } cases[] = {{false, true, Calls::NetworkReason}, {true, true, Calls::UnreachableReason}, {true, false, Calls::RelayLabel}};
  for (const auto& c : cases) {
    Rig rig;
    rig.homeFails = true;
    rig.reachFails = true;
    rig.network = c.network;
    rig.relays = c.relays;
    try {
      rig.calls->FilesOpen(rig.phone);
      ADD_FAILURE() << c.reason;
    } catch (const Calls::FilesLinkFailed& e) {
      EXPECT_EQ(e.Reason, c.reason);
      EXPECT_TRUE(e.Last);
    }
    EXPECT_EQ(rig.TakeStages().back(), (Stage{rig.phone.Id, Calls::FailedStep, "", 0, c.reason}));
  }
}

TEST(PhoneFileCalls, DownloadsTakeFreeNamesAndAStopKeepsWhatWasSaved) {
  Rig rig;
  Write(rig.far.share / "a.txt", "first");
  Write(rig.far.share / "b.txt", std::string(3 * M::ChunkBytes, 'b'));
  const auto into = Sys::HomeDir() / "downloads";
  Write(into / "a.txt", "mine");
  std::vector<Calls::Item> items{{rig.far.P("a.txt"), "a.txt", 5}, {rig.far.P("a.txt"), "a.txt", 5}};
  auto saved = rig.calls->PhoneFilesDownload(rig.phone, items, into.string(), {});
  EXPECT_EQ(saved, (std::vector<std::string>{(into / "a (2).txt").string(), (into / "a (3).txt").string()}));
  EXPECT_EQ(Read(into / "a.txt"), "mine");
  EXPECT_EQ(Read(into / "a (3).txt"), "first");

  std::vector<Calls::Item> two{{rig.far.P("a.txt"), "../../x.txt", 5}, {rig.far.P("b.txt"), "b.txt", 3 * M::ChunkBytes}};
  EXPECT_THROW(rig.calls->PhoneFilesDownload(rig.phone, two, into.string(),
                                             [](int32_t index, int64_t) { return index == 0; }),
               PhoneFilesClient::Stopped);
  EXPECT_EQ(Read(into / "x.txt"), "first");
  EXPECT_FALSE(std::filesystem::exists(into / "b.txt"));
  EXPECT_FALSE(std::filesystem::exists(into / ("b.txt" + std::string(PhoneFiles::PartSuffix))));
  // A transfer's link is its own: it ends with the transfer.
  EXPECT_EQ(rig.calls->IdleLeases(), 0u);

  EXPECT_TRUE(rig.calls->PhoneFilesUpload(rig.phone, rig.far.share.string(), {"/no/such/file"}, {}).empty());
  EXPECT_EQ(rig.calls->PhoneFilesUpload(rig.phone, rig.far.share.string(), {(into / "a.txt").string()}, {}),
            (std::vector<std::string>{"a (2).txt"}));
  EXPECT_EQ(Read(rig.far.share / "a (2).txt"), "mine");
}

}  // namespace
}  // namespace Pylonar::Link
