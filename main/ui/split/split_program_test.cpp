// The real program under Xvfb with openbox and sshd on loopback: two saved SSH hosts open in
// tabs, the toolbar's split tool puts them side by side under one group face, the broadcast
// tool shows the bar above the panes, and a line typed there runs in both shells.
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/testdata/ssh_server.h"
#include "main/ui/home/program_on_xvfb.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {

class SplitInTheProgram : public Tests::ProgramOnXvfb {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
    if (!StartDisplay()) GTEST_SKIP() << Why();
    if (::geteuid() == 0) env_.push_back({"QTWEBENGINE_DISABLE_SANDBOX", "1"});
    env_.push_back({"ASAN_OPTIONS", "new_delete_type_mismatch=0:detect_leaks=0"});
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
  }
  std::string SaveHost(const std::string& name) {
    Hosts::Vault vault;
    Hosts::Host h;
    h.Name = name;
    h.Protocol = Hosts::Protocol::SSH;
    h.Os = Hosts::HostOs::LINUX;
    h.Address = "127.0.0.1";
    h.Port = server_.Port();
    h.User = server_.User();
    h.PrivateKey = server_.BootKey();
    vault.Put(h);
    return h.Id;
  }
  void RecordHostKey() {
    std::string pub = Sys::ReadWholeFile(server_.HostKeyPublicFile()).value_or("");
    auto sp = pub.find(' '), sp2 = pub.find_first_of(" \n", sp + 1);
    ASSERT_NE(sp, std::string::npos);
    fs::create_directories(Ssh::KnownHosts::Path().parent_path());
    Sys::WriteWholeFileSynced(Ssh::KnownHosts::Path(),
                              "[127.0.0.1]:" + std::to_string(server_.Port()) + " " + pub.substr(0, sp2) + "\n");
  }
  std::string Log() { return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or(""); }
  bool Logged(const std::string& text, int64_t ms = 30000) {
    return Tests::WaitUntil([&] { return Log().find(text) != std::string::npos; }, ms);
  }
  size_t Count(const std::string& text) {
    std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  void Open(const std::string& id, const std::string& name) {
    size_t ready = Count("SSH shell ready");
    Sys::RunProcess({PYLONAR_PROGRAM, "--host", id}, {.timeoutMs = 20000, .env = env_});
    ASSERT_TRUE(Logged("Tab added: " + name)) << program_.Log();
    ASSERT_TRUE(Tests::WaitUntil([&] { return Count("SSH shell ready") > ready; }, 30000)) << program_.Log();
  }

  Ssh::Tests::SshServer server_;
};

}  // namespace

TEST_F(SplitInTheProgram, TwoShellsSideBySideTakeOneBroadcastLine) {
  std::string left = SaveHost("Left shell");
  std::string right = SaveHost("Right shell");
  RecordHostKey();
  StartProgram();
  Open(left, "Left shell");
  Open(right, "Right shell");
  Sys::RunProcess({"sleep", "1.5"});
  Shot("split-two-tabs");
  // The toolbar's split tool, then the other tab from its menu.
  X({"mousemove", "494", "103", "click", "1"});
  Sys::RunProcess({"sleep", "0.8"});
  Shot("split-menu");
  Keys("Down");
  Keys("Return");
  Sys::RunProcess({"sleep", "0.8"});
  Keys("Escape");
  Sys::RunProcess({"sleep", "1.0"});
  Shot("split-side-by-side");
  // The broadcast tool comes first on the toolbar of a split of two shells; the bar above the
  // panes sends a line to both.
  X({"mousemove", "457", "103", "click", "1"});
  Sys::RunProcess({"sleep", "1.0"});
  Shot("split-broadcast-bar");
  X({"mousemove", "600", "150", "click", "1"});
  Sys::RunProcess({"sleep", "0.3"});
  Type("echo bcast-$((6*7)) >> ~/bcast.txt");
  X({"key", "Return"});
  fs::path file = server_.Home() / "bcast.txt";
  auto lines = [&] {
    std::string text = Sys::ReadWholeFile(file).value_or("");
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_TRUE(Tests::WaitUntil([&] { return lines() >= 2; }, 15000)) << Log();
  EXPECT_EQ(Sys::ReadWholeFile(file).value_or(""), "bcast-42\nbcast-42\n");
  ASSERT_TRUE(Logged("Broadcast line sent to 2 panes", 5000));
  Sys::RunProcess({"sleep", "0.8"});
  Shot("split-broadcast-sent");
  EndProgram();
}

}  // namespace Pylonar
