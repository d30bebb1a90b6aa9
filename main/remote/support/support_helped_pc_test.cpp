// The helper's session against the helped PC's serving session, both over the link's WebRTC
// peers on this machine: the chat both ways and a file from the helper that the helped PC's
// person accepts and that lands in its download folder.
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/remote/support/helper_peer.h"
#include "main/remote/support/helper_pipe_test_support.h"
#include "main/remote/support/support_helper.h"
#include "main/serve/support/support_chat.h"
#include "main/serve/support/support_serving.h"
#include "main/serve/support/support_serving_test_support.h"
#include "main/webremote/web_remote.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Companion {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(HelperAndHelpedPc, ChatAndAFileCrossTheServingSession) {
  auto seen = std::make_shared<Tests::ServingRecord>();
  SupportSessionUi ui = Tests::RecordingUi(seen);
  auto web = std::make_shared<Web::WebRemote>(Web::WebRemote::Neighbours{});
  SupportServing::Neighbours room;
  UseRtcPeers(room);
  ServeSupportSessions(room, web, ui);

  auto helperPeer = RtcHelperPeers()({});
  auto hostPeer = room.newPeer(std::nullopt);
  helperPeer->SetRemote(hostPeer->Answer(helperPeer->Offer()));
  auto channel = helperPeer->AwaitPipe(15000);
  auto pipe = hostPeer->AwaitPipe(15000);
  ASSERT_TRUE(channel && pipe);

  SupportServing::Request request;
  request.peer = hostPeer;
  request.pipe = pipe;
  request.helperName = "Helper";
  request.fileAsk = [seen](const std::string& name, int64_t, std::function<bool()>) {
    seen->Add("asked " + name);
    std::promise<std::string> yes;
    yes.set_value(Web::SupportFiles::AcceptWord);
    return yes.get_future();
  };
  auto stop = room.serve(request);
  auto helper = SupportHelper::Create({});
  std::vector<std::string> chats, notices;
  std::mutex mu;
  helper->ChatReceived.connect([&](const std::string& t) {
    std::lock_guard lock(mu);
    chats.push_back(t);
  });
  helper->Notice.connect([&](const std::string& t) {
    std::lock_guard lock(mu);
    notices.push_back(t);
  });
  // A room in full control (the room's join gives it).
  SupportHelperTestAccess::FullControl(*helper);
  SupportHelperTestAccess::Begin(*helper, helperPeer, channel, false);
  ASSERT_TRUE(Tests::WaitUntil([&] { return seen->CanChat(); })) << "the helper's hello reached the helped PC";
  ASSERT_TRUE(Tests::WaitUntil([&] { return helper->HostVersion() == ChannelVersion; })) << "and this PC's came back";

  ASSERT_TRUE(helper->Send(SupportChat::Message("hi from the helper")));
  ASSERT_TRUE(Tests::WaitUntil([&] { return seen->Has("chat hi from the helper"); }));
  ASSERT_TRUE(seen->start->sendChat(SupportChat::Message("hi from this PC")));
  ASSERT_TRUE(Tests::WaitUntil([&] {
    std::lock_guard lock(mu);
    return !chats.empty();
  }));
  EXPECT_EQ(chats[0], "hi from this PC");

  const fs::path file = Tests::MakeTempDir("helper") / "note.txt";
  std::ofstream(file) << "hello";
  helper->SendFiles({file.string()});
  ASSERT_TRUE(Tests::WaitUntil([&] { return !seen->Saved().empty(); }, 15000)) << [&] {
    std::string all;
    std::lock_guard lock(mu);
    for (const auto& n : notices) all += n + " | ";
    std::lock_guard held(seen->mu);
    for (const auto& l : seen->lines) all += l + " ; ";
    return all;
  }();
  EXPECT_TRUE(seen->Has("asked note.txt"));
  const std::string saved = seen->Saved();
  std::ifstream in(saved);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "hello");
  // The helper hears that the file arrived, under the name it was saved as.
  const std::string told = Base::Lang::TrFormat("{0}을(를) 전달했습니다.", fs::path(saved).filename().string());
  EXPECT_TRUE(Tests::WaitUntil([&] {
    std::lock_guard lock(mu);
    return std::find(notices.begin(), notices.end(), told) != notices.end();
  }));

  stop("normal");
  ASSERT_TRUE(Tests::WaitUntil([&] { return seen->Has("ended"); }, 10000));
  EXPECT_TRUE(web->WaitCleanup(5000));
  helper->Dispose();
  seen->Forget();
}

}  // namespace
}  // namespace Pylonar::Companion
