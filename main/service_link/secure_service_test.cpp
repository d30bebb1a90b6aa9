#include "main/service_link/secure_service.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "main/base/platform_hooks.h"
#include "main/service_link/console_session.h"
#include "main/service_link/secure_source.h"
#include "platform/files.h"
#include "platform/unix_socket/unix_socket.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"

namespace Pylonar::ServiceLink {
namespace {

namespace fs = std::filesystem;

class SecureServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = Tests::MakeTempDir("root");
    ::setenv("PYLONAR_SERVICE_ROOT", root_.c_str(), 1);
    beside_ = Tests::MakeTempDir("program");
    place_.besideFolder = beside_;
    place_.digest = "";
    // The stand-in for the elevation prompt records its arguments and runs nothing.
    record_ = Tests::MakeTempDir("prompt") / "calls";
    prompt_ = Tests::WriteFile(Tests::MakeTempDir("bin") / "pkexec",
                               "#!/bin/sh\necho \"$@\" >> '" + record_.string() + "'\nexit ${PROMPT_EXIT:-0}\n");
    ::chmod(prompt_.c_str(), 0755);
    place_.prompt = prompt_.string();
  }
  void TearDown() override {
    SecureService::ResetHealth();
  }

  void WriteUnit(const std::string& execStart) {
    Tests::WriteFile(root_ / "etc/systemd/system/PylonarService.service", "[Unit]\n[Service]\nExecStart=" + execStart + "\n");
  }
  void WriteInstalled(const std::string& bytes) {
    fs::create_directories(SecureService::InstalledPath().parent_path());
    Tests::WriteFile(SecureService::InstalledPath(), bytes);
  }
  std::string Calls() { return fs::exists(record_) ? Tests::ReadFile(record_) : std::string(); }

  fs::path root_, beside_, record_, prompt_;
  SecureService::Place place_;
};

TEST_F(SecureServiceTest, InstalledMeansTheUnitRunsTheAdminCopy) {
  const std::string installed = SecureService::InstalledPath().string();
  const fs::path folder = SecureService::InstalledPath().parent_path();
  struct Case {
    const char* name;
    std::string execStart;
    bool installed;
  } cases[] = {
      {"plain", installed, true},
      {"quoted", "\"" + installed + "\"", true},
      {"redundant components", (folder / "." / SecureService::ProgramName).string(), true},
      {"with a dash prefix and arguments", "-" + installed + " --x", true},
      {"a copy elsewhere", (beside_ / SecureService::ProgramName).string(), false},
  };
  EXPECT_FALSE(SecureService::Exists());
  EXPECT_FALSE(SecureService::IsInstalled());
  for (const Case& c : cases) {
    WriteUnit(c.execStart);
    EXPECT_TRUE(SecureService::Exists()) << c.name;
    EXPECT_EQ(SecureService::IsInstalled(), c.installed) << c.name;
    EXPECT_EQ(SecureService::IsUsable(), c.installed) << c.name;
  }
}

TEST_F(SecureServiceTest, OutdatedComparesTheCopiesByLengthAndDigest) {
  WriteUnit(SecureService::InstalledPath().string());
  WriteInstalled("service-1");
  EXPECT_FALSE(SecureService::IsOutdated(place_)) << "no copy beside the program";
  Tests::WriteFile(beside_ / SecureService::ProgramName, "service-1");
  EXPECT_FALSE(SecureService::IsOutdated(place_));
  Tests::WriteFile(beside_ / SecureService::ProgramName, "service-2");
  EXPECT_TRUE(SecureService::IsOutdated(place_)) << "same length, other content";
  Tests::WriteFile(beside_ / SecureService::ProgramName, "service-10");
  EXPECT_TRUE(SecureService::IsOutdated(place_));
  // A beside copy that does not carry the release's digest is not taken as newer.
  place_.digest = std::string(64, 'a');
  EXPECT_FALSE(SecureService::DigestMatches(place_));
  EXPECT_FALSE(SecureService::IsOutdated(place_));
  place_.digest = Sys::FileSha256((beside_ / SecureService::ProgramName).string());
  EXPECT_TRUE(SecureService::IsOutdated(place_));
}

TEST_F(SecureServiceTest, InstallAndRemoveStartTheRightCopy) {
  const std::string besideProgram = (beside_ / SecureService::ProgramName).string();
  // Nothing beside the program: installing fails without asking for elevation.
  EXPECT_FALSE(SecureService::Install(true, false, place_));
  EXPECT_EQ(Calls(), "");

  Tests::WriteFile(beside_ / SecureService::ProgramName, "service-1");
  place_.digest = std::string(64, 'b');
  EXPECT_FALSE(SecureService::Install(true, false, place_)) << "a copy without the release's digest";
  EXPECT_EQ(Calls(), "");

  place_.digest = Sys::FileSha256(besideProgram);
  int changed = 0;
  auto c = SecureService::Changed().connect([&] { ++changed; });
  EXPECT_TRUE(SecureService::Install(true, false, place_));
  EXPECT_EQ(Calls(), besideProgram + " install\n");
  EXPECT_EQ(changed, 1);

  // A service that runs a copy elsewhere is not installed for this program: install again.
  WriteUnit(besideProgram);
  EXPECT_TRUE(SecureService::Install(true, false, place_));
  EXPECT_EQ(Calls(), besideProgram + " install\n" + besideProgram + " install\n");

  // Installed: nothing to do unless forced.
  WriteUnit(SecureService::InstalledPath().string());
  WriteInstalled("service-1");
  EXPECT_TRUE(SecureService::Install(true, false, place_));
  EXPECT_EQ(changed, 2);

  // Removal with only the installed copy left starts that copy.
  fs::remove(beside_ / SecureService::ProgramName);
  ::setenv("PROMPT_EXIT", "0", 1);
  EXPECT_TRUE(SecureService::Install(false, false, place_));
  EXPECT_NE(Calls().find(SecureService::InstalledPath().string() + " uninstall\n"), std::string::npos) << Calls();

  // A declined elevation (the prompt's exit code) is a failure.
  ::setenv("PROMPT_EXIT", "126", 1);
  EXPECT_FALSE(SecureService::Install(false, true, place_));
  EXPECT_EQ(changed, 3);
  ::unsetenv("PROMPT_EXIT");
}

TEST_F(SecureServiceTest, ThreeMissesInAnAttachedSessionMarkTheLinkBroken) {
  Tests::ScopedFakeClock clock;
  std::vector<std::string> lines;
  Base::Platform::SetLog([&](std::string_view l) { lines.emplace_back(l); });
  auto changes = [&] {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("service link") != std::string::npos; });
  };
  WriteUnit(SecureService::InstalledPath().string());
  bool disconnected = true;
  SecureService::StartHealthWatch({[&] { return disconnected; }, {}, {}});
  SecureService::StartHealthWatch();  // once only
  clock->Advance(20000 + 15000 * 4);
  EXPECT_EQ(SecureService::Misses(), 0u) << "a disconnected session counts no miss";
  disconnected = false;
  clock->Advance(15000 * 2);
  EXPECT_EQ(SecureService::Misses(), 2u);
  EXPECT_FALSE(SecureService::Broken());
  clock->Advance(15000);
  EXPECT_TRUE(SecureService::Broken());
  clock->Advance(15000);
  EXPECT_EQ(changes(), 1) << "one line per change";

  // The helper's socket is back: the first tick clears it.
  fs::create_directories(root_ / "run/pylonar");
  Sys::UnixListener helper;
  ASSERT_TRUE(helper.Listen(SecureSource::PipePath(), 0600));
  clock->Advance(15000);
  EXPECT_FALSE(SecureService::Broken());
  EXPECT_EQ(SecureService::Misses(), 0u);
  EXPECT_EQ(changes(), 2);
  EXPECT_EQ(clock->PendingTimers(), 1u);
  Base::Platform::SetLog({});
}

}  // namespace
}  // namespace Pylonar::ServiceLink
