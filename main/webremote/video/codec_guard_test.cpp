// The codec guard over a folder of the test's own: a marker left by a run that died in an
// encoder start, the bad list's lines, a folder it cannot write, and the cool-down on the
// fake clock.
#include "main/webremote/video/codec_guard.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testsupport/fake_clock.h"

namespace Pylonar::Web {
namespace {

namespace fs = std::filesystem;

class CodecGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("codec-guard-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  void Write(const char* name, const std::string& text) { std::ofstream(folder_ / name) << text; }
  std::string Read(const char* name) {
    std::ifstream in(folder_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path folder_;
};

TEST_F(CodecGuardTest, AMarkerLeftBehindJoinsTheBadListOnce) {
  struct Case {
    const char* what;
    std::string list, marker;  // "" marker: none
    std::set<int32_t> bad;
    std::string listAfter;
    bool markerStays;
  } cases[] = {
      {"a crash in an AV1 start", "", "2\n", {2}, "2\n", false},
      {"blank and padded lines", "\n  1  \nhevc\n", "", {1}, "\n  1  \nhevc\n", false},
      {"a marker that names nothing", "1\n", "AV1", {1}, "1\n", true},
      {"a marker beside the list", "0\n", " 1 ", {0, 1}, "0\n1\n", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (!c.list.empty()) Write(CodecGuard::BadFile, c.list);
    if (!c.marker.empty()) Write(CodecGuard::MarkerFile, c.marker);
    CodecGuard guard(folder_);
    EXPECT_EQ(guard.Bad(), c.bad) << c.what;
    EXPECT_EQ(Read(CodecGuard::BadFile), c.listAfter) << c.what;
    EXPECT_EQ(fs::exists(folder_ / CodecGuard::MarkerFile), c.markerStays) << c.what;
    // Read once per run: a later marker counts at the next run only.
    Write(CodecGuard::MarkerFile, "0");
    EXPECT_EQ(guard.Bad(), c.bad) << c.what;
  }
}

TEST_F(CodecGuardTest, TheMarkerLivesOnlyDuringAStartAndAFolderItCannotWriteStopsNothing) {
  CodecGuard guard(folder_ / "inner");
  guard.Trying(CodecGuard::Hevc, true);
  EXPECT_EQ(Read("inner/trying"), "1");
  guard.Trying(CodecGuard::Hevc, false);
  EXPECT_FALSE(fs::exists(folder_ / "inner" / CodecGuard::MarkerFile));
  guard.Trying(CodecGuard::Hevc, false);  // nothing to remove

  // A file where the folder should be: the marker cannot be written, and the start goes on.
  Write("blocker", "x");
  CodecGuard blocked(folder_ / "blocker" / "inner");
  EXPECT_NO_THROW(blocked.Trying(CodecGuard::Av1, true));
  EXPECT_NO_THROW(blocked.Trying(CodecGuard::Av1, false));
  EXPECT_TRUE(blocked.Bad().empty());
}

TEST_F(CodecGuardTest, AFailedCodecRestsForThirtyMinutes) {
  Tests::ScopedFakeClock clock;
  CodecGuard guard(folder_);
  EXPECT_FALSE(guard.Resting(CodecGuard::Av1));
  guard.Rest(CodecGuard::Av1);
  EXPECT_TRUE(guard.Resting(CodecGuard::Av1));
  EXPECT_FALSE(guard.Resting(CodecGuard::Hevc));
  clock->Advance(CodecGuard::RestMs - 1);
  EXPECT_TRUE(guard.Resting(CodecGuard::Av1));
  clock->Advance(1);
  EXPECT_FALSE(guard.Resting(CodecGuard::Av1));
}

}  // namespace
}  // namespace Pylonar::Web
