#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "main/serve/input/elevated.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

namespace fs = std::filesystem;

// A script that writes its arguments to `out` and ends with `code` (after `sleep` seconds).
std::string Script(const fs::path& dir, const std::string& name, int code, int sleepSeconds = 0) {
  const fs::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\necho \"$@\" > \"" << (dir / "out").string() << "\"\n"
                   << (sleepSeconds ? "sleep " + std::to_string(sleepSeconds) + "\n" : "") << "exit " << code << "\n";
  fs::permissions(p, fs::perms::owner_all);
  return p.string();
}

// No launcher: the command starts as it is.
constexpr const char* Plain = "";

TEST(Elevated, DigestDecidesAndResultsPack) {
  const fs::path dir = fs::temp_directory_path() / ("pylonar-elevated-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string prog = Script(dir, "prog", 7);
  const int fd = ::open(prog.c_str(), O_RDONLY);
  const std::string digest = Elevated::Sha256OfFd(fd);
  ::close(fd);
  ASSERT_EQ(digest.size(), 64u);
  // A wrong digest: not started, nothing ran.
  EXPECT_EQ(Elevated::Run(prog, {"x"}, std::string(64, 'a'), 5000, true, Plain), 0);
  EXPECT_FALSE(fs::exists(dir / "out"));
  // The right digest, in capitals: started, with the exit code and the arguments as given.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const int64_t r = Elevated::Run(prog, {"vigem-install", "a b"}, upper, 5000, true, Plain);
  EXPECT_TRUE(Elevated::Started(r));
  EXPECT_EQ(Elevated::ExitCode(r), 7);
  std::string line;
  std::getline(std::ifstream(dir / "out"), line);
  EXPECT_EQ(line, "vigem-install a b");
  // No digest skips the check; a missing file is not started.
  EXPECT_EQ(Elevated::ExitCode(Elevated::Run(prog, {}, "", 5000, true, Plain)), 7);
  EXPECT_EQ(Elevated::Run((dir / "missing").string(), {}, "", 5000, true, Plain), 0);
  fs::remove_all(dir);
}

TEST(Elevated, StillRunningAtTheTimeOutGivesMinusOne) {
  const fs::path dir = fs::temp_directory_path() / ("pylonar-elevated-slow-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const int64_t r = Elevated::Run(Script(dir, "slow", 0, 1), {}, "", 50, true, Plain);
  EXPECT_TRUE(Elevated::Started(r));
  EXPECT_EQ(Elevated::ExitCode(r), -1);
  fs::remove_all(dir);
}

TEST(Elevated, UnderTheLauncherAFileItsUserCanRewriteIsRefused) {
  // With a digest to keep, a program that is not root's alone could be rewritten between the
  // check and the start.
  const fs::path dir = fs::temp_directory_path() / ("pylonar-elevated-own-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string prog = Script(dir, "prog", 0);
  fs::permissions(prog, fs::perms::others_write, fs::perm_options::add);
  const int fd = ::open(prog.c_str(), O_RDONLY);
  const std::string digest = Elevated::Sha256OfFd(fd);
  ::close(fd);
  EXPECT_EQ(Elevated::Run(prog, {}, digest, 5000, true, "/bin/true"), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace Pylonar::Companion
