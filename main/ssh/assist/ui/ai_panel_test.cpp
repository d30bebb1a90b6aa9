// The AI panel against a local HTTPS service: with automatic runs off a proposed command runs
// only on a click; with them on it runs itself, and a risky one waits for a click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include "main/hosts/vault.h"
#include "main/releases/release_check_test_server.h"
#include "main/ssh/assist/ui/ai_panel.h"
#include "main/kit/kit_test_app.h"
#include "testsupport/helpers.h"

namespace Pylonar::Ssh {
namespace {

struct RecordingHost : AssistHost {
  std::mutex mu;
  std::vector<std::string> ran;
  std::optional<std::string> Run(const std::string& c, int) override {
    std::lock_guard lock(mu);
    ran.push_back(c);
    return "ok\n";
  }
  void Transcript(std::function<void(std::string)> done) override { done("user@server:~$ df -h\n/dev/sda1 91%"); }
  void Type(const std::string&) override {}
  std::string DisplayName() const override { return "server"; }
  std::string HostId() const override { return "lab-host"; }
  std::optional<std::string> PickRemotePath(QWidget*) override { return std::nullopt; }
  std::vector<std::string> Ran() {
    std::lock_guard lock(mu);
    return ran;
  }
};

bool Pump(const std::function<bool()>& done) {
  return Pylonar::Tests::WaitUntil(
      [&] {
        QApplication::processEvents();
        return done();
      },
      20000);
}

TEST(AiPanel, ProposedCommandsRunOnAClickUnlessAutomatic) {
  Pylonar::Tests::KitApp();
  Tests::TestCa ca;
  std::string why;
  if (!ca.Make(&why)) GTEST_SKIP() << why;
  std::atomic<int> asked{0};
  Tests::TestHttpsServer server;
  std::mutex mu;
  std::string firstBody;
  ASSERT_TRUE(server.Start(ca, [&](const Tests::HttpExchange& x) {
    {
      std::lock_guard lock(mu);
      if (firstBody.empty()) firstBody = x.body;
    }
    std::string text = ++asked == 1 ? "```\nuptime\nrm -rf /srv/old\n```" : "Done.";
    return Tests::HttpAnswer{200, nlohmann::json{{"choices", {{{"message", {{"content", text}}}}}}}.dump(), {}};
  }));
  Hosts::Vault vault;
  auto store = std::make_shared<AiKeyStore>(vault);
  store->Put({"", "Test", "", "sk-1", "m", server.Url("/v1")});
  Network::HttpOptions options;
  options.caFile = ca.caFile.string();
  auto history = std::make_shared<AiTerminal>(vault);

  {  // Off: the answer offers buttons and nothing runs until one is clicked.
    RecordingHost host;
    AiPanel panel(host, store, options, history);
    panel.Ask("how long is it up?");
    ASSERT_TRUE(Pump([&] { return !panel.Busy(); }));
    auto buttons = panel.RunButtons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_TRUE(host.Ran().empty());
    {  // the terminal's last lines went with the question
      std::lock_guard lock(mu);
      EXPECT_NE(firstBody.find("/dev/sda1 91%"), std::string::npos) << firstBody;
    }
    buttons[0]->click();
    ASSERT_TRUE(Pump([&] { return !panel.Busy() && asked == 2; }));
    EXPECT_EQ(host.Ran(), std::vector<std::string>{"uptime"});
    EXPECT_TRUE(panel.Conversation().contains("Done."));
  }
  {  // The next panel of the host (the next start) shows the conversation and goes on from it.
    RecordingHost host;
    AiPanel panel(host, store, options, history);
    EXPECT_TRUE(panel.Conversation().contains("how long is it up?"));
    EXPECT_TRUE(panel.Conversation().contains("Done."));
    EXPECT_FALSE(panel.Conversation().contains("/dev/sda1")) << "the terminal lines sent with a question are not shown";
  }
  AiTerminal::ClearHistory();
  asked = 0;
  store->SetAutoRun(true);
  {  // On: the safe command runs itself; the risky one stops the run and waits for a click.
    RecordingHost host;
    AiPanel panel(host, store, options, history);
    panel.Ask("how long is it up?");
    ASSERT_TRUE(Pump([&] { return !panel.Busy(); }));
    EXPECT_EQ(host.Ran(), std::vector<std::string>{"uptime"});
    auto buttons = panel.RunButtons();
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_TRUE(buttons[0]->text().contains("rm -rf /srv/old"));
  }
}

}  // namespace
}  // namespace Pylonar::Ssh
