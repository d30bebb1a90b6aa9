// The real program under Xvfb with openbox and sshd on loopback: two saved SSH hosts open in
// tabs, the toolbar's split tool puts them side by side under one group face, its menu under
// the tool offers connecting several computers and saves the two panes as a named bundle, the
// broadcast tool shows the bar above the panes, and a line typed there runs in both shells.
#include <QImage>
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "main/hosts/vault.h"
#include "main/ssh/testdata/ssh_program_fixture.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/wait_limit.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {

class SplitInTheProgram : public Ssh::Tests::SshProgramOnXvfb {
 protected:
  void SetUp() override {
    std::string why;
    if (!StartServerAndDisplay(&why)) GTEST_SKIP() << why;
  }
  void Open(const std::string& id, const std::string& name) {
    size_t ready = Count("SSH shell ready");
    Sys::RunProcess({PYLONAR_PROGRAM, "--host", id}, {.timeoutMs = Tests::Scaled(20000), .env = env_});
    ASSERT_TRUE(Logged("Tab added: " + name)) << program_.Log();
    ASSERT_TRUE(Tests::WaitUntil([&] { return Count("SSH shell ready") > ready; }, 30000)) << program_.Log();
  }
};

}  // namespace

TEST_F(SplitInTheProgram, TwoShellsSideBySideTakeOneBroadcastLine) {
  std::string left = SaveHost("Left shell");
  std::string right = SaveHost("Right shell");
  RecordHostKey();
  StartProgram();
  Open(left, "Left shell");
  Open(right, "Right shell");
  Shot("split-two-tabs");
  // The toolbar's split tool, then the other tab from its menu.
  X({"mousemove", "494", "103", "click", "1"});
  Shot("split-menu");
  Keys("Down");
  Keys("Return");
  Settle();
  Keys("Escape");
  Shot("split-side-by-side");
  // The split menu again, under its tool: the two panes saved as a bundle (the item above the
  // split's end), named in the question that follows.
  X({"mousemove", "494", "103", "click", "1"});
  Shot("split-menu-of-the-split");
  Keys("Up");
  Keys("Up");
  Keys("Return");
  Settle();
  Shot("split-save-bundle");
  Type("Pair");
  Shot("split-bundle-named");
  X({"mousemove", "683", "457", "click", "1"});  // the question's save button
  const fs::path settings = Hosts::Vault::DataFolder() / Base::Prefs::FileName;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    std::string text = Sys::ReadWholeFile(settings).value_or("");
    return text.find("Pair") != std::string::npos && text.find(left) != std::string::npos &&
           text.find(right) != std::string::npos;
  }, 10000)) << Sys::ReadWholeFile(settings).value_or("");
  // The broadcast tool comes first on the toolbar of a split of two shells; the bar above the
  // panes sends a line to both.
  X({"mousemove", "457", "103", "click", "1"});
  Shot("split-broadcast-bar");
  X({"mousemove", "600", "150", "click", "1"});
  Settle();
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
  Shot("split-broadcast-sent");
  EndProgram();
}

}  // namespace Pylonar
