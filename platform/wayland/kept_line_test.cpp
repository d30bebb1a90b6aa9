// The lines the portal keeps between runs (its restore tokens) in the configuration folder:
// written so that nobody else's link in that folder can turn a save into a write elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/wayland/fake_portal.h"
#include "platform/wayland/portal.h"
#include "testsupport/bounded_call.h"
#include "testsupport/test_env.h"

namespace Pylonar::Platform::Wayland {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PortalKeptLines, ASaveFollowsNoPlantedLinkAndKeepsTheFolderPrivate) {
  const fs::path dir = Tests::MakeTempDir("kept");
  Tests::ScopedEnv config("XDG_CONFIG_HOME", dir.c_str());
  const fs::path folder = dir / "pylonar";
  fs::create_directories(folder);
  ASSERT_EQ(chmod(folder.c_str(), 0775), 0);  // as a umask of 002 made it
  const fs::path victim = Tests::WriteFile(dir / "victim", "theirs\n");
  // Links where the old writer opened its temporary file and where the kept file lies, and a
  // regular temporary file a crashed save left (the near miss: it blocks nothing).
  fs::create_symlink(victim, folder / "screencast-token.new");
  fs::create_symlink(victim, folder / "screencast-token");
  Tests::WriteFile(folder / "remote-token.new", "stale\n");
  ASSERT_TRUE(SaveKeptLine("screencast-token", "token-1"));
  ASSERT_TRUE(SaveKeptLine("remote-token", "token-2"));
  EXPECT_EQ(Read(victim), "theirs\n");
  for (const auto& [name, line] : {std::pair{"screencast-token", "token-1"}, std::pair{"remote-token", "token-2"}}) {
    struct stat st{};
    ASSERT_EQ(lstat((folder / name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    EXPECT_EQ(LoadKeptLine(name, 256), line);
  }
  struct stat st{};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Nothing of the saves is left beside the kept files.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 4) << "the two kept files, the planted link and the stale file";
}

// What stands in a kept file's place is read only as a regular file of at most the line and
// its line break: a link to an endless device gives no line, a FIFO no line and no wait, and
// a line one byte over its bound none (with its line break, or without one, when the file
// itself is as long as the line and a line break may be), where one at the bound is read.
TEST(PortalKeptLines, ALoadReadsOnlyARegularFileOfTheLinesSize) {
  const fs::path dir = Tests::MakeTempDir("kept-load");
  Tests::ScopedEnv config("XDG_CONFIG_HOME", dir.c_str());
  const fs::path folder = dir / "pylonar";
  fs::create_directories(folder);
  fs::create_symlink("/dev/zero", folder / "zero-token");
  ASSERT_EQ(mkfifo((folder / "fifo-token").c_str(), 0600), 0);
  Tests::WriteFile(folder / "at-token", std::string(16, 'a') + "\n");
  Tests::WriteFile(folder / "over-token", std::string(17, 'o') + "\n");
  Tests::WriteFile(folder / "bare-token", std::string(16, 'b'));
  Tests::WriteFile(folder / "bare-over-token", std::string(17, 'c'));
  Tests::WriteFile(folder / "target", "linked\n");
  fs::create_symlink(folder / "target", folder / "link-token");
  EXPECT_EQ(LoadKeptLine("zero-token", 16), "");
  std::string fromFifo = "?";
  EXPECT_TRUE(Tests::EndsWithin([&] { fromFifo = LoadKeptLine("fifo-token", 16); },
                                [&] { Tests::LetFifoGo(folder / "fifo-token"); }))
      << "the load waited on the FIFO";
  EXPECT_EQ(fromFifo, "");
  EXPECT_EQ(LoadKeptLine("at-token", 16), std::string(16, 'a'));
  EXPECT_EQ(LoadKeptLine("over-token", 16), "");
  EXPECT_EQ(LoadKeptLine("bare-token", 16), std::string(16, 'b'));
  EXPECT_EQ(LoadKeptLine("bare-over-token", 16), "");
  EXPECT_EQ(LoadKeptLine("link-token", 16), "");
  EXPECT_EQ(LoadKeptLine("missing-token", 16), "");
}

}  // namespace
}  // namespace Pylonar::Platform::Wayland
