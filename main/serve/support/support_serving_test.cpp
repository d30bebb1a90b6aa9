#include "main/serve/support/support_serving.h"

#include <mutex>

#include <gtest/gtest.h>

#include "main/webremote/web_extras.h"
#include "main/webremote/web_files.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

using Json = nlohmann::json;
using Web::SupportFiles;

// The helper's messages that the support side takes, and where each one goes.
TEST(SupportSession, HelperMessagesGoToChatFilesOrTheSession) {
  struct Seen {
    std::mutex mu;
    std::vector<std::string> lines;
    std::vector<Json> queued;
    void Add(std::string s) {
      std::lock_guard lock(mu);
      lines.push_back(std::move(s));
    }
  };
  auto seen = std::make_shared<Seen>();
  SupportFiles::Session s;
  s.ended = [] { return false; };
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
      {{{"type", Web::WebExtras::FileOfferKind}, {"id", 4}, {"name", "b"}, {"size", 1}}, true},
      {{{"type", "pointer"}, {"x", 0.5}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(TakeSupportMessage(side, c.message), c.taken) << c.message.dump();
  ASSERT_TRUE(Tests::WaitUntil([&] {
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
  ASSERT_TRUE(Tests::WaitUntil([&] { return files->Pending() == 0; }));
  std::lock_guard lock(seen->mu);
  EXPECT_TRUE(seen->queued.empty());
}

}  // namespace
}  // namespace Pylonar::Companion
