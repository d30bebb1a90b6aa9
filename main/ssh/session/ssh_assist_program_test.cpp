// The real program under Xvfb with openbox and a real sshd on loopback: the SSH toolbar's
// commands and AI tools open their panels beside the terminal (screenshots stay in the build
// folder), and an AI request to a service whose certificate the system does not trust is
// refused with an error in the panel, the key never sent.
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
#include "main/ssh/known_hosts.h"
#include "main/ssh/testdata/ssh_server.h"
#include "main/ui/home/program_on_xvfb.h"
#include "platform/files.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {

class SshAssistInTheProgram : public Tests::ProgramOnXvfb {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
    if (!ca_.Make(&why)) GTEST_SKIP() << why;
    if (!StartDisplay()) GTEST_SKIP() << Why();
    // The web engine's sandbox cannot start as root; the program itself never turns it off.
    if (::geteuid() == 0) env_.push_back({"QTWEBENGINE_DISABLE_SANDBOX", "1"});
    env_.push_back({"ASAN_OPTIONS", "new_delete_type_mismatch=0:detect_leaks=0"});
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
  }
  std::string Log() { return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or(""); }
  bool Logged(const std::string& text, int64_t ms = 30000) {
    return Tests::WaitUntil([&] { return Log().find(text) != std::string::npos; }, ms);
  }

  Ssh::Tests::SshServer server_;
  Tests::TestCa ca_;
};

}  // namespace

TEST_F(SshAssistInTheProgram, CommandsAndAiPanelsBesideTheTerminalAndAnUntrustedServiceIsRefused) {
  std::string id;
  {
    Hosts::Vault vault;
    Hosts::Host h;
    h.Name = "Lab key";
    h.Protocol = Hosts::Protocol::SSH;
    h.Os = Hosts::HostOs::LINUX;
    h.Address = "127.0.0.1";
    h.Port = server_.Port();
    h.User = server_.User();
    h.PrivateKey = server_.BootKey();
    vault.Put(h);
    id = h.Id;
  }
  // The server's key as an earlier connection recorded it.
  std::string pub = Sys::ReadWholeFile(server_.HostKeyPublicFile()).value_or("");
  auto sp = pub.find(' '), sp2 = pub.find_first_of(" \n", sp + 1);
  ASSERT_NE(sp, std::string::npos);
  fs::create_directories(Ssh::KnownHosts::Path().parent_path());
  Sys::WriteWholeFileSynced(Ssh::KnownHosts::Path(),
                            "[127.0.0.1]:" + std::to_string(server_.Port()) + " " + pub.substr(0, sp2) + "\n");
  // An AI service on loopback whose certificate comes from a CA this system does not know.
  Tests::TestHttpsServer ai;
  ASSERT_TRUE(ai.Start(ca_, [](const Tests::HttpExchange&) { return Tests::HttpAnswer{200, "{}", {}}; }));
  {
    Hosts::Vault vault;
    Ssh::AiKeyStore keys(vault);
    keys.Put({"", "Lab service", "", "sk-lab-secret", "lab-model", ai.Url("/v1")});
  }

  StartProgram();
  auto opened = Sys::RunProcess({PYLONAR_PROGRAM, "--host", id}, {.timeoutMs = 20000, .env = env_});
  ASSERT_TRUE(Logged("Tab added: Lab key")) << program_.Log();
  ASSERT_TRUE(Logged("SSH shell ready")) << program_.Log();
  Sys::RunProcess({"sleep", "1.5"});
  X({"mousemove", "540", "420", "click", "1"});
  Sys::RunProcess({"sleep", "0.3"});
  Type("df -h / | tail -1");
  X({"key", "Return"});
  Sys::RunProcess({"sleep", "1.0"});

  // The toolbar's commands tool, then its AI tool: each panel beside the terminal.
  X({"mousemove", "619", "103", "click", "1"});
  Sys::RunProcess({"sleep", "1.5"});
  Shot("ssh-commands-panel");
  X({"mousemove", "693", "103", "click", "1"});
  Sys::RunProcess({"sleep", "1.5"});
  Shot("ssh-ai-panel");

  // A question typed into the panel: the request is refused at the certificate, the panel says
  // so and the service never sees the request with its key.
  X({"mousemove", "850", "670", "click", "1"});
  Sys::RunProcess({"sleep", "0.3"});
  Type("why is the disk full?");
  X({"key", "Return"});
  ASSERT_TRUE(Logged("AI: the request failed", 30000)) << Log();
  Sys::RunProcess({"sleep", "1.0"});
  Shot("ssh-ai-refused");
  EXPECT_EQ(ai.Count(), 0u) << "a request went to a service that is not trusted";
  EXPECT_EQ(Log().find("sk-lab-secret"), std::string::npos) << "the key reached the log";

  // The AI tool again hides the panel; the program goes on.
  X({"mousemove", "693", "103", "click", "1"});
  Sys::RunProcess({"sleep", "1.0"});
  ASSERT_TRUE(program_.Running()) << program_.Log();
  Shot("ssh-ai-hidden");
  EndProgram();
}

}  // namespace Pylonar
