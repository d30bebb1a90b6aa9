// The first-run report: the marker, the old-folder and known-install rules, and failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <string_view>

#include "main/releases/first_run.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Releases {
namespace {
namespace fs = std::filesystem;

int64_t FolderBornMs() {
  struct statx sx {};
  ::statx(AT_FDCWD, Hosts::Vault::DataFolder().c_str(), 0, STATX_BTIME | STATX_CTIME, &sx);
  const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

class FirstRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Hosts::Vault::DataFolder());
  }
  FirstRun::Neighbours Neighbours() {
    return {[this] { return known_; },
            [this](const std::string& url, int64_t timeoutMs) {
              urls_.push_back(url);
              EXPECT_EQ(timeoutMs, 15000);
              if (fail_) throw std::runtime_error("no network");
              return status_;
            }};
  }
  void Run() { FirstRun(Neighbours()).Run(); }
  fs::path Marker() { return Hosts::Vault::DataFolder() / FirstRun::MarkerName; }

  bool known_ = false, fail_ = false;
  long status_ = 200;
  std::vector<std::string> urls_;
};

TEST_F(FirstRunTest, NewInstallReportsOnceThenNever) {
  Tests::ScopedFakeClock clock(1'000'000, FolderBornMs() + 60'000);
  Run();
  ASSERT_EQ(urls_.size(), 1u);
  EXPECT_EQ(urls_[0], FirstRun::Address);
  ASSERT_TRUE(fs::exists(Marker()));
  Run();
  EXPECT_EQ(urls_.size(), 1u);
}

TEST_F(FirstRunTest, ErrorStatusOrFailureWritesNoMarkerAndTheNextStartTriesAgain) {
  Tests::ScopedFakeClock clock(1'000'000, FolderBornMs() + 60'000);
  status_ = 503;
  Run();
  EXPECT_FALSE(fs::exists(Marker()));
  fail_ = true;
  EXPECT_THROW(Run(), std::runtime_error);
  EXPECT_FALSE(fs::exists(Marker()));
  fail_ = false;
  status_ = 204;
  Run();
  EXPECT_EQ(urls_.size(), 3u);
  EXPECT_TRUE(fs::exists(Marker()));
}

// A program without a cloud account has no GET: the report sends nothing and leaves the
// marker for a start that has one.
TEST_F(FirstRunTest, WithoutTheCloudAccountNothingIsSent) {
  Tests::ScopedFakeClock clock(1'000'000, FolderBornMs() + 60'000);
  auto n = Neighbours();
  n.get = nullptr;
  FirstRun(std::move(n)).Run();
  EXPECT_FALSE(fs::exists(Marker()));
}

TEST_F(FirstRunTest, OldFolderOrKnownInstallWritesTheMarkerWithoutSending) {
  {
    Tests::ScopedFakeClock clock(1'000'000, FolderBornMs() + 25LL * 3600 * 1000);
    Run();
    EXPECT_TRUE(urls_.empty());
    EXPECT_TRUE(fs::exists(Marker()));
    fs::remove(Marker());
    Run();
    EXPECT_TRUE(urls_.empty());
    EXPECT_TRUE(fs::exists(Marker()));
  }
  fs::remove(Marker());
  Tests::ScopedFakeClock clock(1'000'000, FolderBornMs() + 1000);
  known_ = true;
  Run();
  EXPECT_TRUE(urls_.empty());
  EXPECT_TRUE(fs::exists(Marker()));
  EXPECT_EQ(std::to_string(FolderBornMs() + 1000), [&] {
    std::ifstream in(Marker());
    std::string s;
    in >> s;
    return s;
  }());
}

}  // namespace
}  // namespace Pylonar::Releases
