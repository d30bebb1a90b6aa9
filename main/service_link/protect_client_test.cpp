// The protection client (status over the real Secure socket server, the requests, the watch
// with its toasts, notices and account reports), keep-awake counting and the login manager's
// inhibitor on a bus of the test's own, the RemoteApp ask and the exit guard's paths.
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/service_link/exit_guard.h"
#include "main/service_link/keep_awake.h"
#include "main/service_link/rdp_protect.h"
#include "main/service_link/remote_asks.h"
#include "main/service_link/secure_test_server.h"
#include "platform/process.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::ServiceLink {
namespace {

using Json = nlohmann::json;
using Block = RdpProtect::Block;

// Each list tolerates bad members on its own: the allow list is trimmed and loses the empty item
// between its two commas, and the string among the blocks is skipped while both objects around it
// are kept. Blocks are ordered by "last", so 90 comes before 50 although the document has them the
// other way round.
TEST(ProtectStatus, ParsesTheDocumentDroppingBadRecentEntriesNewestFirst) {
  Json doc{{"on", 1},
           {"fails24", 7},
           {"allow", " 10.0.0.2 ,, 192.0.2.9 "},
           {"recent", "100|198.51.100.1|root|1;abc|198.51.100.2|x|2;101|198.51.100.3|bob;102|198.51.100.4|al|blocked;"},
           {"blocks", Json::array({{{"ip", "203.0.113.5"}, {"level", 1}, {"until", 0}, {"count", 5}, {"last", 50}},
                                   "not an object",
                                   {{"ip", "203.0.113.6"}, {"level", 2}, {"last", 90}, {"users", "a|b"}}})}};
  auto s = RdpProtect::ParseStatus(doc.dump());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->On);
  EXPECT_EQ(s->Fails24, 7);
  EXPECT_EQ(s->Allow, (std::vector<std::string>{"10.0.0.2", "192.0.2.9"}));
  // Three fields and a time that is no number are left out; the newest attempt comes first.
  ASSERT_EQ(s->Recent.size(), 2u);
  EXPECT_EQ(s->Recent[0], (RdpProtect::Fail{102, "198.51.100.4", "al", "blocked"}));
  EXPECT_EQ(s->Recent[1].At, 100);
  ASSERT_EQ(s->Blocks.size(), 2u);
  EXPECT_EQ(s->Blocks[0].Ip, "203.0.113.6") << "ordered by the last failure, newest first";
  EXPECT_EQ(s->Blocks[1].Count, 5);
  // An array is valid JSON but no status, and broken JSON gives none either. A document that only
  // says "on": 0 is a status, with protection off, which callers must tell apart from having no
  // status.
  EXPECT_FALSE(RdpProtect::ParseStatus("[1]"));
  EXPECT_FALSE(RdpProtect::ParseStatus("{bad"));
  EXPECT_FALSE(RdpProtect::ParseStatus(Json{{"on", 0}}.dump())->On);
}

// The values are address, level, end, count, last failure and users. An end of 0 means the block
// does not run out, an end of 1 lies before the time 1000, and level 0 is not active even without
// an end.
TEST(ProtectStatus, ActiveBlocksAndShownNames) {
  EXPECT_TRUE((Block{"a", 1, 0, 5, 0, ""}).Active(1000)) << "no end";
  EXPECT_FALSE((Block{"a", 1, 1, 5, 0, ""}).Active(1000)) << "ended";
  EXPECT_TRUE((Block{"a", 2, 2000, 5, 0, ""}).Active(1000));
  EXPECT_FALSE((Block{"a", 0, 0, 5, 0, ""}).Active(1000));
  // The separator becomes a comma and a space, the escape character is dropped, and the byte 0xFF,
  // which is not valid UTF-8, becomes the replacement character U+FFFD. The literal is split
  // before "bob" because the b would otherwise be read as part of the hex escape.
  EXPECT_EQ(RdpProtect::ShownUsers("root|ad\x1bmin|\xff" "bob"), "root, admin, \xEF\xBF\xBD" "bob");
}

// The real Secure socket server of the service in this process, with scripted protection.
class ProtectSocket : public Tests::SecureServerFixture {};

TEST_F(ProtectSocket, StatusAndRequestsGoOverTheHelpersSocket) {
  std::string doc = Json{{"on", 1}, {"blocks", Json::array({{{"ip", "203.0.113.5"}, {"level", 1}}})}}.dump();
  std::vector<std::string> asked;
  std::mutex askedMu;
  // The callback refers to doc, so the later assignments change what the running server hands out
  // without a restart.
  features_.protectStatus = [&] { return doc; };
  features_.protectRequest = [&](char kind, const std::string& address) {
    std::lock_guard lock(askedMu);
    asked.push_back(std::string(1, kind) + " " + address);
    // One address is turned down, to show that the service's own answer comes back as the result
    // of Send.
    return address != "refused";
  };
  features_.protectSwitch = [&](bool on, const std::string& own) {
    std::lock_guard lock(askedMu);
    asked.push_back(std::string("P ") + (on ? "on" : "off") + " [" + own + "]");
    return true;
  };
  StartServer();
  auto s = RdpProtect::ReadStatus();
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Blocks.size(), 1u);
  EXPECT_EQ(s->Blocks[0].Ip, "203.0.113.5");

  // U and K arrive at protectRequest as a kind and an address, while P arrives at protectSwitch
  // with its on flag. The recorded strings show which of the two was called, and in what order.
  EXPECT_TRUE(RdpProtect::Send('U', false, "203.0.113.5"));
  EXPECT_TRUE(RdpProtect::Send('K', false, "2001:db8::7"));
  EXPECT_TRUE(RdpProtect::Send('P', true, ""));
  EXPECT_FALSE(RdpProtect::Send('U', false, "refused"));
  {
    std::lock_guard lock(askedMu);
    EXPECT_EQ(asked, (std::vector<std::string>{"U 203.0.113.5", "K 2001:db8::7", "P on []", "U refused"}));
  }

  // A status over 1 MiB is refused whole; bad JSON gives none as well.
  doc = "{\"pad\":\"" + std::string(RdpProtect::MaxStatusBytes, 'x') + "\"}";
  // The padding alone has the full permitted size and the JSON around it adds 10 bytes. The
  // document is well formed, so only its length can be the reason for the refusal.
  EXPECT_FALSE(RdpProtect::ReadStatus());
  doc = "not json";
  EXPECT_FALSE(RdpProtect::ReadStatus());
}

// The watch with recording neighbours.
class ProtectWatch : public ::testing::Test {
 protected:
  // The callbacks read the fixture's members when they are called, so a test can change the
  // status, the account or the time between two passes of the same watch.
  RdpProtect::Neighbours Neighbours() {
    RdpProtect::Neighbours h;
    h.installed = [this] { return installed; };
    h.readStatus = [this] { return status; };
    // The keys posted so far serve as the memory of shown blocks: a block whose key is in the list
    // is not new to the watch.
    h.hasNotice = [this](const std::string& key) { return std::count(keys.begin(), keys.end(), key) > 0; };
    h.postNotice = [this](const std::string& key, const std::string&, const std::string&,
                          const std::vector<std::pair<std::string, std::string>>& rows) {
      keys.push_back(key);
      EXPECT_EQ(rows.size(), 5u);
    };
    h.notify = [this](const std::string& text) { toasts.push_back(text); };
    h.country = [this](const std::string& ip) {
      ++lookups;
      return ip == "203.0.113.5" ? "NL" : "";
    };
    h.tellBlocked = [this](int32_t count, const std::string& ip, const std::string& duration, const std::string& country,
                           int64_t lastS, int64_t failures, const std::string& users) {
      // Recorded before the result is given, so reports also counts the attempts that fail while
      // accountUp is false.
      reports.push_back(std::to_string(count) + "|" + ip + "|" + duration + "|" + country + "|" +
                        std::to_string(lastS) + "|" + std::to_string(failures) + "|" + users);
      return accountUp;
    };
    h.nowS = [this] { return now; };
    return h;
  }
  // Replaces the whole status with protection on; blocks from an earlier call are gone, as if they
  // had been lifted.
  void SetBlocks(std::vector<Block> blocks) {
    RdpProtect::Status s;
    s.On = true;
    s.Blocks = std::move(blocks);
    status = s;
  }
  bool installed = true, accountUp = true;
  std::optional<RdpProtect::Status> status;
  std::vector<std::string> keys, toasts, reports;
  int lookups = 0;
  // In seconds, and moved by hand; it is compared with the ends of the blocks and spaces the
  // reports.
  int64_t now = 10'000;
};

TEST_F(ProtectWatch, TwoBlocksGiveOneToastTwoNoticesAndOneReport) {
  RdpProtect::Watch w(Neighbours());
  // At time 10,000 the first block has no end, the second ends at 20,000 and the third ended at 1,
  // so two of the three are active.
  SetBlocks({{"203.0.113.5", 1, 0, 5, 9'990, "root|admin"}, {"198.51.100.7", 2, 20'000, 6, 9'980, ""},
             {"198.51.100.8", 1, 1, 5, 9'000, ""}});
  w.Pass();
  // The key holds address and level, which is why the same address at level 2 counts as new
  // further down.
  EXPECT_EQ(keys, (std::vector<std::string>{"protect:203.0.113.5#1", "protect:198.51.100.7#2"})) << "the ended block is left out";
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_NE(toasts[0].find('2'), std::string::npos) << toasts[0];
  // A report on several blocks carries only their number; the other fields stay empty or 0.
  EXPECT_EQ(reports, (std::vector<std::string>{"2||||0|0|"})) << "several: no single-block details";
  EXPECT_TRUE(w.Pending().empty());

  // Shown blocks are neither toasted nor reported again; a block at a new level is.
  w.Pass();
  EXPECT_EQ(toasts.size(), 1u);
  SetBlocks({{"203.0.113.5", 2, 90'000, 7, 9'999, "root"}});
  // Moves past the 600 s that must lie between a successful report and the next one, so the new
  // block is reported in this very pass.
  now += 700;
  w.Pass();
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_NE(toasts[1].find("203.0.113.5 (Netherlands)"), std::string::npos) << toasts[1];
  // A single block is reported in full: level 2 is given as 7 days, the country as its code, then
  // the last failure, the number of failures and the users.
  EXPECT_EQ(reports.back(), "1|203.0.113.5|7 days|NL|9999|7|root");
  EXPECT_EQ(lookups, 2) << "each address is looked up once";
}

TEST_F(ProtectWatch, PendingBlocksSurviveFailedReportsAndWaitTenMinutesAfterASuccess) {
  RdpProtect::Watch w(Neighbours());
  // The account refuses reports, as when nobody is signed in.
  accountUp = false;
  SetBlocks({{"203.0.113.5", 1, 0, 5, 1, ""}});
  w.Pass();
  EXPECT_EQ(w.Pending().size(), 1u);
  SetBlocks({{"198.51.100.7", 1, 0, 5, 2, ""}});
  // The first block is no longer in the status but still waits to be reported, so pending holds
  // both.
  w.Pass();
  EXPECT_EQ(w.Pending().size(), 2u) << "signed out: pending grows";
  // The time has not moved between the two passes: a failed report does not start the ten-minute
  // wait, and the next pass tries again at once.
  EXPECT_EQ(reports.size(), 2u);

  // The service goes away; the pass still retries the report, and one report carries both.
  installed = false;
  accountUp = true;
  w.Pass();
  EXPECT_EQ(reports.back(), "2||||0|0|");
  EXPECT_TRUE(w.Pending().empty());

  // The next block waits until 600 s after that success.
  installed = true;
  SetBlocks({{"192.0.2.1", 1, 0, 5, 3, ""}});
  now += 599;
  w.Pass();
  // At 599 s the new block is kept in pending and no attempt is made; the third report was the
  // successful one. One second later the wait is over.
  EXPECT_EQ(reports.size(), 3u);
  EXPECT_EQ(w.Pending().size(), 1u);
  now += 1;
  w.Pass();
  EXPECT_EQ(reports.size(), 4u);
  EXPECT_TRUE(w.Pending().empty());

  // Protection off: no notices.
  status->On = false;
  status->Blocks = {{"192.0.2.2", 1, 0, 5, 4, ""}};
  w.Pass();
  // The three keys are those of the three earlier blocks; the one that came with protection off
  // added none.
  EXPECT_EQ(keys.size(), 3u);
}

// Runs the watch on its own thread against a fake clock. Time may only be advanced once the thread
// has scheduled its wait; a wait scheduled after the advance would count from the later time and
// the expected pass would not come.
TEST_F(ProtectWatch, TheFirstPassComesFortySecondsAfterStartThenEveryMinute) {
  Tests::ScopedFakeClock clock;
  std::atomic<int> reads{0};
  Tests::EventCount read;
  auto h = Neighbours();
  h.readStatus = [&]() -> std::optional<RdpProtect::Status> {
    ++reads;
    read.Add();
    return std::nullopt;
  };
  auto running = RdpProtect::Start(h);
  ASSERT_TRUE(clock->WaitForTimers([&] { return clock->PendingTimers() == 1u; }));
  // One millisecond short of the first pass, to show that nothing is read early.
  clock->Advance(RdpProtect::FirstPassMs - 1);
  EXPECT_EQ(reads.load(), 0);
  clock->Advance(1);
  // The pass reads the status before it schedules its next wait.
  ASSERT_TRUE(clock->WaitForTimers([&] { return reads.load() == 1 && clock->PendingTimers() == 1u; }));
  clock->Advance(RdpProtect::PassMs);
  ASSERT_TRUE(read.WaitUntil([&] { return reads.load() == 2; }));
  // The callback refers to counters local to this test, so the watch has to end before they do.
  running.reset();
}

TEST(KeepAwake, TheFirstUserTakesTheHoldAndTheLastLetsItGo) {
  std::vector<std::string> calls;
  {
    PowerRequest awake({[&] {
                          calls.push_back("take");
                          return 42;
                        },
                        [&](int fd) { calls.push_back("drop " + std::to_string(fd)); }});
    // Without the check for 0 this would take the count to -1, and the next user would not be seen
    // as the first.
    awake.Release("nobody");
    EXPECT_EQ(awake.Users(), 0) << "a release at 0 stays at 0";
    awake.Acquire("rdp");
    awake.Acquire("stream");
    // One of two users leaves, so the hold stays and no drop is recorded.
    awake.Release("rdp");
    EXPECT_TRUE(awake.Held());
    EXPECT_EQ(calls, (std::vector<std::string>{"take"}));
    awake.Release("stream");
    EXPECT_FALSE(awake.Held());
    EXPECT_EQ(calls, (std::vector<std::string>{"take", "drop 42"}));
    // Left without a release on purpose: the destructor at the end of this block has to drop the
    // hold.
    awake.Acquire("rdp");
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"take", "drop 42", "take", "drop 42"})) << "a hold still taken goes with its owner";

  // A hold that could not be had still counts its user; no second try until the count is 0.
  calls.clear();
  PowerRequest failing({[&] {
                          calls.push_back("take");
                          return -1;
                        },
                        [&](int) { calls.push_back("drop"); }});
  failing.Acquire("a");
  failing.Acquire("b");
  EXPECT_EQ(failing.Users(), 2);
  failing.Release("a");
  failing.Release("b");
  // The second user finds the count at 1 and does not try again, and the last release has no
  // handle to drop, so a single take is all that is recorded.
  EXPECT_EQ(calls, (std::vector<std::string>{"take"}));
}

// The login manager's inhibitor, from python-dbusmock's logind on a bus of the test's own.
TEST(KeepAwake, TheLoginManagerGivesAnInhibitor) {
  PYLONAR_REQUIRE_TOOL("dbus-daemon");
  if (std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0) GTEST_SKIP() << "needs python3-dbusmock";
  auto dir = Tests::MakeTempDir("logind");
  const std::string address = "unix:path=" + (dir / "bus").string();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  Tests::ChildProcess bus({*Tests::FindTool("dbus-daemon"), "--session", "--nofork", "--address=" + address});
  // The socket file appears once the bus listens; the mock started next needs it to connect.
  ASSERT_TRUE(Tests::WaitUntil([&] { return std::filesystem::exists(dir / "bus"); }, 10000));
  auto log = dir / "calls.log";
  Tests::ChildProcess mock({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind", "-l", log.string()});
  int fd = -1;
  // The mock needs some time until it answers on the bus. Until then TakeInhibitor returns -1 and
  // leaves nothing open, so it can simply be repeated; the descriptor of the successful try
  // belongs to this test.
  ASSERT_TRUE(Tests::WaitUntil([&] { return (fd = PowerRequest::TakeInhibitor()) >= 0; }, 15000));
  ::close(fd);
  std::string calls = Tests::ReadFile(log);
  // The mock's log shows what was really sent: the kinds of inhibitor and the name, in the order
  // the call expects.
  EXPECT_NE(calls.find("Inhibit \"sleep:idle\" \"Pylonar\""), std::string::npos) << calls;
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// With no neighbours given, the ask ends in an error without a question to anyone, and the error
// and message fields carry the same text.
TEST(RemoteAppAsk, ThisDesktopSaysUnavailable) {
  Json r = RemoteAppAllowAsk::Handle({}, "Pixel 8");
  EXPECT_EQ(r[RemoteAppAllowAsk::TypeKey], RemoteAppAllowAsk::ErrorType);
  EXPECT_EQ(r[RemoteAppAllowAsk::ErrorKey], r[RemoteAppAllowAsk::MessageKey]);
  EXPECT_FALSE(RdpHostTuning::Available());
}

// With a desktop that has the value: one question at a time, 45 s for the person.
TEST(RemoteAppAsk, AsksAreSingleFlightAndADeviceWaitsAtMost45Seconds) {
  Tests::ScopedFakeClock clock;
  std::mutex mu;
  std::vector<std::function<void(std::optional<bool>)>> questions;
  Tests::EventCount questioned;  // raised after each question is kept
  bool allowed = false;
  std::vector<bool> toasts;
  RemoteAppAllowAsk::Neighbours h;
  h.unavailable = [] { return false; };
  h.isAllowed = [&] { return allowed; };
  // Stores the new value and returns it, so switching on reports success.
  h.setAllowed = [&](bool on) { return allowed = on; };
  h.ask = [&](const std::string&, std::function<void(std::optional<bool>)> answer) {
    {
      std::lock_guard lock(mu);
      questions.push_back(std::move(answer));
    }
    // Raised after the lock is released, as the waiting side takes the same lock to count the
    // questions.
    questioned.Add();
  };
  h.notify = [&](bool ok) { toasts.push_back(ok); };

  auto first = std::async(std::launch::async, [&h] { return RemoteAppAllowAsk::Handle(h, "Pixel 8"); });
  // The question is kept before the wait for the person's answer is scheduled.
  ASSERT_TRUE(clock->WaitForTimers([&] {
    std::lock_guard lock(mu);
    return questions.size() == 1 && clock->PendingTimers() == 1u;
  }));
  // Safe to call on the test's own thread only because a second ask is turned down at once; if it
  // waited, nobody would advance the clock.
  Json second = RemoteAppAllowAsk::Handle(h, "Tablet");
  EXPECT_EQ(second[RemoteAppAllowAsk::TypeKey], RemoteAppAllowAsk::ErrorType) << "busy while a question is open";
  clock->Advance(RemoteAppAllowAsk::AskWaitMs);
  Json late = first.get();
  // A device whose time ran out gets the same error as one that was turned away.
  EXPECT_EQ(late[RemoteAppAllowAsk::ErrorKey], second[RemoteAppAllowAsk::ErrorKey]) << "no answer in 45 s: busy";
  EXPECT_TRUE(RemoteAppAllowAsk::Asking()) << "the question stays until the person answers";
  // A later confirmation still sets the value.
  questions[0](true);
  EXPECT_TRUE(allowed);
  EXPECT_EQ(toasts, std::vector<bool>{true});
  EXPECT_FALSE(RemoteAppAllowAsk::Asking());
  // The value is on by now, so the device is told so and no further question is kept.
  Json already = RemoteAppAllowAsk::Handle(h, "Pixel 8");
  EXPECT_EQ(already[RemoteAppAllowAsk::AlreadyKey], true);

  // Declined, and a confirmation whose change fails.
  allowed = false;
  // Each pair is the person's answer and whether the change works: first a refusal, then a consent
  // whose change fails. Both must reach the device as an error.
  for (const auto& turn : {std::pair{false, true}, std::pair{true, false}}) {
    const bool answer = turn.first, setWorks = turn.second;
    h.setAllowed = [&, works = setWorks](bool) { return works; };
    auto asked = std::async(std::launch::async, [&h] { return RemoteAppAllowAsk::Handle(h, "Pixel 8"); });
    ASSERT_TRUE(questioned.WaitUntil([&] {
      std::lock_guard lock(mu);
      // The answered first question is still in the list, so the refusal is the second entry and
      // the consent the third.
      return questions.size() == (answer ? 3u : 2u);
    }));
    questions.back()(answer);
    Json r = asked.get();
    EXPECT_EQ(r[RemoteAppAllowAsk::TypeKey], RemoteAppAllowAsk::ErrorType);
  }
  // The true is from the late confirmation above and the false from the failed change; a refusal
  // shows no toast.
  EXPECT_EQ(toasts, (std::vector<bool>{true, false}));
}

// The neighbours only record, so the order of the steps can be compared exactly. A session end
// stops after the notice and returns false; a forced close has a different notice and goes on to
// the exit handlers and the end of the process with code 0.
TEST(ExitGuardPaths, CancelledSessionEndAndForcedClose) {
  std::vector<std::string> calls;
  ExitGuard::Neighbours h;
  h.stopStreams = [&] { calls.push_back("streams"); };
  h.saveGame = [&] { calls.push_back("game"); };
  h.tellDevices = [&](const std::string& n) { calls.push_back(n); };
  h.raiseExit = [&] { calls.push_back("exit handlers"); };
  h.endProcess = [&](int code) { calls.push_back("end " + std::to_string(code)); };
  EXPECT_FALSE(ExitGuard::OnEnd(h, ExitGuard::End::Cancelled));
  EXPECT_TRUE(calls.empty()) << "a cancelled end changes nothing";
  EXPECT_FALSE(ExitGuard::OnEnd(h, ExitGuard::End::SessionEnds));
  EXPECT_EQ(calls, (std::vector<std::string>{"streams", "game", ExitGuard::SessionEndNotice}));
  calls.clear();
  EXPECT_TRUE(ExitGuard::OnEnd(h, ExitGuard::End::ProgramClosed));
  EXPECT_EQ(calls, (std::vector<std::string>{"streams", "game", ExitGuard::ClosingNotice, "exit handlers", "end 0"}));
}

// The login manager's shutdown announcement, sent on a bus of the test's own, is a session end.
TEST(ExitGuardPaths, AShutdownAnnouncementEndsTheSessionWithoutEndingTheProcess) {
  PYLONAR_REQUIRE_TOOL("dbus-daemon");
  PYLONAR_REQUIRE_TOOL("dbus-send");
  auto dir = Tests::MakeTempDir("shutdown");
  const std::string address = "unix:path=" + (dir / "bus").string();
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  Tests::ChildProcess bus({*Tests::FindTool("dbus-daemon"), "--session", "--nofork", "--address=" + address});
  // Start connects once and does not retry, so the bus must be listening before it is called.
  ASSERT_TRUE(Tests::WaitUntil([&] { return std::filesystem::exists(dir / "bus"); }, 10000));
  std::mutex mu;
  std::vector<std::string> calls;
  Tests::EventCount called;  // raised after each call is kept
  ExitGuard::Neighbours h;
  // Called on the watch thread, hence the lock around the list.
  h.tellDevices = [&](const std::string& n) {
    {
      std::lock_guard lock(mu);
      calls.push_back(n);
    }
    called.Add();
  };
  h.endProcess = [&](int) {
    {
      std::lock_guard lock(mu);
      calls.push_back("end");
    }
    called.Add();
  };
  ASSERT_TRUE(ExitGuard::Start(h));
  auto send = [&](const char* value) {
    return Sys::RunProcess({"dbus-send", "--system", "--type=signal", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager.PrepareForShutdown", std::string("boolean:") + value},
                           {.timeoutMs = Tests::Scaled(10000)});
  };
  // Sent first on purpose: had it been taken for a session end, its notice would stand in the list
  // beside the one for true.
  EXPECT_EQ(send("false").exitCode, 0) << "the end of a shutdown that did not happen";
  EXPECT_EQ(send("true").exitCode, 0);
  EXPECT_TRUE(called.WaitUntil([&] {
    std::lock_guard lock(mu);
    return !calls.empty();
  }));
  // Joins the watch thread, after which no callback can run and the list can be read without the
  // lock.
  ExitGuard::Stop();
  EXPECT_EQ(calls, std::vector<std::string>{ExitGuard::SessionEndNotice});
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace Pylonar::ServiceLink
