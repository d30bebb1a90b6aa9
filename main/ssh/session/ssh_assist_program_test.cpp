// The real program under Xvfb with openbox and a real sshd on loopback: the SSH toolbar's
// commands and AI tools open their panels beside the terminal (screenshots stay in the build
// folder), and an AI request to a service whose certificate the system does not trust is
// refused with an error in the panel, the key never sent; a session detached into its own
// window carries the view's tools in that window's header.
#include <unistd.h>

#include <QImage>
#include <filesystem>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/releases/release_check_test_server.h"
#include "main/ssh/assist/ai_key_store.h"
#include "main/ssh/testdata/ssh_program_fixture.h"
#include "platform/files.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {

class SshAssistInTheProgram : public Ssh::Tests::SshProgramOnXvfb {
 protected:
  void SetUp() override {
    std::string why;
    if (!ca_.Make(&why)) GTEST_SKIP() << why;
    if (!StartServerAndDisplay(&why)) GTEST_SKIP() << why;
  }

  Tests::TestCa ca_;
};

}  // namespace

TEST_F(SshAssistInTheProgram, CommandsAndAiPanelsBesideTheTerminalAndAnUntrustedServiceIsRefused) {
  std::string id = SaveHost("Lab key");
  RecordHostKey();
  // An AI service on loopback whose certificate comes from a CA this system does not know.
  Tests::TestHttpsServer ai;
  ASSERT_TRUE(ai.Start(ca_, [](const Tests::HttpExchange&) { return Tests::HttpAnswer{200, "{}", {}}; }));
  {
    Hosts::Vault vault;
    Ssh::AiKeyStore keys(vault);
    keys.Put({"", "Lab service", "", "sk-lab-secret", "lab-model", ai.Url("/v1")});
  }

  StartProgram();
  auto opened = Sys::RunProcess({PYLONAR_PROGRAM, "--host", id}, {.timeoutMs = Tests::Scaled(20000), .env = env_});
  ASSERT_TRUE(Logged("Tab added: Lab key")) << program_.Log();
  ASSERT_TRUE(Logged("SSH shell ready")) << program_.Log();
  Settle();
  X({"mousemove", "540", "420", "click", "1"});
  Settle();
  Type("df -h / | tail -1");
  X({"key", "Return"});
  Settle();

  // The toolbar's commands tool, then its AI tool: each panel beside the terminal.
  X({"mousemove", "619", "103", "click", "1"});
  Shot("ssh-commands-panel");
  X({"mousemove", "693", "103", "click", "1"});
  Shot("ssh-ai-panel");

  // A question typed into the panel: the request is refused at the certificate, the panel says
  // so and the service never sees the request with its key.
  X({"mousemove", "850", "670", "click", "1"});
  Settle();
  Type("why is the disk full?");
  X({"key", "Return"});
  ASSERT_TRUE(Logged("AI: the request failed", 30000)) << Log();
  Shot("ssh-ai-refused");
  EXPECT_EQ(ai.Count(), 0u) << "a request went to a service that is not trusted";
  EXPECT_EQ(Log().find("sk-lab-secret"), std::string::npos) << "the key reached the log";

  // The AI tool again hides the panel; the program goes on.
  X({"mousemove", "693", "103", "click", "1"});
  Settle();
  ASSERT_TRUE(program_.Running()) << program_.Log();
  Shot("ssh-ai-hidden");
  EndProgram();
}

TEST_F(SshAssistInTheProgram, ADetachedSessionWindowCarriesTheViewsToolsInItsHeader) {
  std::string id = SaveHost("Lab key");
  RecordHostKey();
  StartProgram();
  auto opened = Sys::RunProcess({PYLONAR_PROGRAM, "--host", id}, {.timeoutMs = Tests::Scaled(20000), .env = env_});
  ASSERT_TRUE(Logged("SSH shell ready")) << program_.Log();
  Settle();
  X({"mousemove", "540", "420", "click", "1"});
  Keys("ctrl+alt+p");
  ASSERT_TRUE(Logged("Tab detached: Lab key")) << Log();
  ASSERT_TRUE(Shown("^Lab key$")) << Log();
  const std::string win = Tests::ShownWindowId("^Lab key$", env_);
  std::string geometry = X({"getwindowgeometry", win}).out;
  auto at = geometry.find("Geometry: ");
  ASSERT_NE(at, std::string::npos) << geometry;
  const int width = std::stoi(geometry.substr(at + 10));
  Shot("ssh-detached-window-tools");
  // The row stands at the right of the window's header: seven 28-pixel tools two apart, the
  // commands tool second. It opens the commands panel beside the terminal in that window.
  const int commandsX = width - 8 - (7 * 28 + 6 * 2) + 30 + 14;
  X({"mousemove", "--window", win, std::to_string(commandsX), "18", "click", "1"});
  ASSERT_TRUE(Logged("SSH panel placed: commands")) << Log();
  Shot("ssh-detached-window-commands");
  ASSERT_TRUE(program_.Running()) << program_.Log();
  EndProgram();
}

}  // namespace Pylonar
