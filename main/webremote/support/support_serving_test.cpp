#include "main/webremote/support/support_serving.h"
#include "main/webremote/support/support_serving_test_support.h"

#include <mutex>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/webremote/support/support_files.h"
#include "main/serve/support/support_guard.h"
#include "main/webremote/web_browser_double.h"
#include "main/webremote/web_extras.h"
#include "main/webremote/web_remote.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Companion {
namespace {

using Json = nlohmann::json;

// The program's log, for a failure's message; the test makes its folder first, as the program
// does at its start, or the lines before anything else made it are lost.
std::string AppLog() {
  std::ifstream in(Base::App::LogFolder() / Base::App::LogFileName());
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The helper's messages that the support side takes, and where each one goes.
TEST(SupportSession, HelperMessagesGoToChatFilesOrTheSession) {
  struct Seen {
    std::mutex mu;
    std::vector<std::string> lines;
    std::vector<Json> queued;
    Tests::EventCount shown;      // raised after each line
    Tests::EventCount endAsked;  // raised each time the files ask whether the session ended
    void Add(std::string s) {
      {
        std::lock_guard lock(mu);
        lines.push_back(std::move(s));
      }
      shown.Add();
    }
  };
  auto seen = std::make_shared<Seen>();
  SupportFiles::Session s;
  s.ended = [seen] {
    seen->endAsked.Add();
    return false;
  };
  s.relayed = [] { return false; };
  s.queueSure = [seen](Json m) {
    std::lock_guard lock(seen->mu);
    seen->queued.push_back(std::move(m));
  };
  s.hasExtras = [] { return true; };
  auto asked = std::make_shared<std::promise<std::string>>();
  SupportFiles::Ui ui;
  ui.chat = [seen](const std::string& text) { seen->Add("chat " + text); };
  auto files = std::make_shared<SupportFiles>(
      std::move(s), std::move(ui),
      [seen, asked](const std::string& name, int64_t, std::function<bool()>) {
        seen->Add("asked " + name);
        return asked->get_future();
      },
      false);
  SupportMessageSide side{files, [] { return std::shared_ptr<Web::WebExtras>(); }, [seen] { seen->Add("chat asked"); },
                          [seen](bool on) { seen->Add(std::string("chat level ") + (on ? "on" : "off")); }};

  struct Case {
    Json message;
    bool taken;
  };
  const Case cases[] = {
      {{{"type", "hello"}, {"chat", 2}}, false},
      {{{"type", "hello"}}, false},
      {{{"type", "chat"}, {"text", "hi"}}, true},
      {{{"type", "chat"}, {"text", 5}}, true},
      {{{"type", "chatask"}}, true},
      {{{"type", "fileoffer"}, {"id", 3}, {"name", "a.txt"}, {"size", 10}}, true},
      {{{"type", "fileabort"}, {"id", 3}}, true},
      {{{"type", "fileend"}, {"id", 9}}, true},
      {{{"type", Web::ExtrasWire::FileOfferKind}, {"id", 4}, {"name", "b"}, {"size", 1}}, true},
      // The helper took or declined a file of this PC (none waits here: nothing shows).
      {{{"type", "saved"}, {"name", "c.txt"}}, true},
      {{{"type", "refuse"}, {"name", "c.txt"}, {"reason", "declined"}}, true},
      {{{"type", "pointer"}, {"x", 0.5}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TakeSupportMessage(side, c.message), c.taken) << c.message.dump();
    // What it takes skips the desk for the input queue; the hello goes the session's own way.
    EXPECT_EQ(SupportTakes(c.message.value("type", "")), c.taken) << c.message.dump();
  }
  ASSERT_TRUE(seen->shown.WaitUntil([&] {
    std::lock_guard lock(seen->mu);
    return seen->lines.size() == 5;
  }));
  {
    std::lock_guard lock(seen->mu);
    EXPECT_EQ(seen->lines, (std::vector<std::string>{"chat level on", "chat level off", "chat hi", "chat asked",
                                                     "asked a.txt"}))
        << "the web remote's own file words are not taken as an offer";
  }
  // The withdrawn offer gets no answer once the person answers.
  asked->set_value(SupportFiles::AcceptWord);
  // An answered offer leaves the pending ones, then asks whether the session ended.
  ASSERT_TRUE(seen->endAsked.WaitUntil([&] { return files->Pending() == 0; }));
  std::lock_guard lock(seen->mu);
  EXPECT_TRUE(seen->queued.empty());
}

// The room's serving over real WebRTC peers on this machine: the helper's end is a peer of the
// link's own, as a helper's program would hold it.
TEST(SupportSession, AHelperChatsAndSendsAFileThroughTheServingSession) {
  std::filesystem::create_directories(Base::App::LogFolder());
  auto seen = std::make_shared<Tests::ServingRecord>();
  SupportSessionUi ui = Tests::RecordingUi(seen);
  auto web = std::make_shared<Web::WebRemote>(Web::WebRemote::Neighbours{});
  SupportServing::Neighbours room;
  UseRtcPeers(room);
  // The guard's hooks work: the room's control is given.
  auto guard = std::make_shared<SupportGuard>();
  guard->ReportNeighbours(true, "");
  room.guard = guard;
  ServeSupportSessions(room, web, ui);

  Web::BrowserTests::Browser helper;
  auto peer = room.newPeer(std::nullopt);
  helper.Answered(Json{{Web::WebRemote::AnswerKey, peer->Answer(helper.offer)}});
  ASSERT_TRUE(helper.pipe) << "the helper's channel did not open";
  auto pipe = peer->AwaitPipe(Pylonar::Tests::Scaled(15000));
  ASSERT_TRUE(pipe);
  SupportServing::Request request;
  request.peer = peer;
  request.pipe = pipe;
  request.helperName = "Helper\u202e";
  request.ended = [seen](const std::string& reason, bool) { seen->Add("room told " + reason); };
  request.fileAsk = [seen](const std::string& name, int64_t size, std::function<bool()>) {
    seen->Add("asked " + name + " " + std::to_string(size));
    std::promise<std::string> yes;
    yes.set_value(SupportFiles::AcceptWord);
    return yes.get_future();
  };
  auto stop = room.serve(request);
  ASSERT_TRUE(seen->shown.WaitUntil([&] { return seen->Has("started Helper"); })) << "the name is cleaned";

  // A helper's first messages in one burst, a file offered with them: each acts after the hello
  // before it, so the offer finds the session's files ready.
  helper.Send(Json{{"type", "hello"}, {"chat", 2}, {"relayed", false}});
  helper.Send(Json{{"type", ChatAskKind}});
  helper.Send(Json{{"type", "chat"}, {"text", "hi"}});
  helper.Send(Json{{"type", SupportFiles::OfferKind}, {"id", 7}, {"name", "../notes.txt"}, {"size", 5}});
  ASSERT_TRUE(seen->shown.WaitUntil([&] { return seen->Has("chat asked") && seen->Has("chat hi"); }));
  // This PC takes the hello's chat level before it says hello back.
  ASSERT_TRUE(helper.heard.WaitUntil([&] { return seen->CanChat(); })) << "the hello said the helper chats";
  ASSERT_TRUE(helper.heard.WaitUntil([&] { return helper.Count(HelloKind) == 1; })) << "this PC answers the hello";
  const Json hello = helper.Last(HelloKind);
  EXPECT_EQ(hello.value(ChatLevelKey, 0), ChatLevel);
  EXPECT_EQ(hello.value(InteractiveKey, false), true) << "the room is not watch-only";

  // The offered file: asked, accepted, received, saved; the helper hears each step in its words.
  ASSERT_TRUE(helper.heard.WaitUntil([&] { return helper.Count(SupportFiles::AcceptedKind) == 1; })) << AppLog();
  EXPECT_TRUE(seen->Has("asked notes.txt 5")) << "the offered name lost its folder";
  std::vector<uint8_t> chunk{Web::ExtrasWire::IncomingFrame, 0, 0, 0, 7, 'h', 'e', 'l', 'l', 'o'};
  helper.pipe->Send(chunk);
  helper.Send(Json{{"type", SupportFiles::EndKind}, {"id", 7}});
  ASSERT_TRUE(helper.heard.WaitUntil([&] { return helper.Count(SupportFiles::SavedKind) == 1; }));
  ASSERT_TRUE(seen->shown.WaitUntil([&] { return seen->Has("end recv-7"); }));
  EXPECT_TRUE(seen->Has("begin recv-7 notes.txt"));
  std::ifstream in(seen->Saved());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "hello");

  // This PC's chat line and a file of its own reach the helper.
  ASSERT_TRUE(seen->start->sendChat(Json{{"type", "chat"}, {"text", "yo"}}));
  const auto mine = Tests::TestRoot() / "mine.bin";
  std::ofstream(mine) << "abc";
  seen->start->sendFiles(std::vector<std::string>{mine.string()});
  ASSERT_TRUE(helper.heard.WaitUntil([&] { return helper.Count("chat") == 1 && helper.Count(SupportFiles::EndKind) == 1; }));
  EXPECT_EQ(helper.Last(SupportFiles::OfferKind).value("name", ""), "mine.bin");
  EXPECT_TRUE(seen->Has("begin send-1 mine.bin own"));
  // The helper declines it: its row closes on this PC, and the file is not said to be sent.
  helper.Send(Json{{"type", SupportFiles::RefusedKind}, {"name", "mine.bin"}, {"reason", "declined"}});
  ASSERT_TRUE(seen->shown.WaitUntil([&] { return seen->Has("close send-1") || seen->Has("end send-1"); }))
      << "this PC did not hear of the helper's refusal\n"
      << AppLog();
  EXPECT_TRUE(seen->Has("close send-1"));
  EXPECT_FALSE(seen->Has("end send-1")) << "the helper's refusal counted as saved";

  stop("normal");
  ASSERT_TRUE(seen->shown.WaitUntil([&] { return seen->Has("ended") && seen->Has("room told normal"); }, 10000));
  EXPECT_FALSE(seen->start->sendChat(Json{{"type", "chat"}, {"text", "late"}}));
  EXPECT_TRUE(web->WaitCleanup(Pylonar::Tests::Scaled(5000)));
  seen->Forget();
}

// A relayed support session renews its relay time through the room before the time runs out.
TEST(SupportSession, ARelayedSessionRenewsItsRelayTimeThroughTheRoom) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto endings = std::make_shared<Tests::EventCount>();
  auto renewals = std::make_shared<std::atomic<int>>(0);
  SupportSessionUi ui;
  auto web = std::make_shared<Web::WebRemote>(Web::WebRemote::Neighbours{});
  SupportServing::Neighbours room;
  UseRtcPeers(room);
  room.guard = std::make_shared<SupportGuard>();
  ServeSupportSessions(room, web, ui);
  Web::BrowserTests::Browser helper;
  auto peer = room.newPeer(std::nullopt);
  helper.Answered(Json{{Web::WebRemote::AnswerKey, peer->Answer(helper.offer)}});
  ASSERT_TRUE(helper.pipe);
  auto pipe = peer->AwaitPipe(Pylonar::Tests::Scaled(15000));
  ASSERT_TRUE(pipe);

  Tests::ScopedFakeClock clock;
  SupportServing::Request request;
  request.peer = peer;
  request.pipe = pipe;
  request.helperName = "Helper";
  request.relayExpiry = Sys::TickMs() + 100'000;
  request.ended = [ended, endings](const std::string&, bool) {
    ++*ended;
    endings->Add();
  };
  request.relayRefresh = [renewals] {
    ++*renewals;
    std::promise<std::optional<Json>> reply;
    reply.set_value(Json{{"iceServers", {{{"urls", {"turn:127.0.0.1:3478"}}, {"username", "u"}, {"credential", "c"}}}},
                         {"lifetime", 600}});
    return reply.get_future();
  };
  auto stop = room.serve(request);
  helper.Send(Json{{"type", "hello"}, {"relay", true}});
  auto session = web->Current();
  ASSERT_TRUE(session && session->support);
  ASSERT_TRUE(Tests::WaitUntil([&] { return session->Relayed(); }));
  const int64_t before = session->Deadline();
  clock->Advance(Web::WebRemote::Session::WatchdogMs);
  ASSERT_TRUE(Tests::WaitUntil([&] { return session->Deadline() > before; })) << "renewed through the room";
  EXPECT_EQ(renewals->load(), 1);
  EXPECT_GE(session->Deadline(), Sys::TickMs() + 599'000);
  clock->Advance(100'000);
  EXPECT_FALSE(session->Ended()) << "the old relay time is no longer the end";
  stop("normal");
  ASSERT_TRUE(endings->WaitUntil([&] { return ended->load() == 1; }, 10000));
  EXPECT_TRUE(web->WaitCleanup(Pylonar::Tests::Scaled(5000)));
}

}  // namespace
}  // namespace Pylonar::Companion
