#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/systemd/service_manager.h"
#include "platform/systemd/unit_file.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Sys {
namespace {
namespace fs = std::filesystem;

TEST(UnitFileTest, ExecStartRoundTripsAwkwardPaths) {
  for (std::string program : {"/usr/local/lib/pylonar-service/pylonar-service", "/opt/my apps/pylonar-service",
                              "/opt/100%/x$HOME\\\"q\"/p"}) {
    ServiceUnit unit;
    unit.description = "Pylonar Service";
    unit.execStart = {program};
    std::string text = RenderServiceUnit(unit);
    EXPECT_EQ(UnitExecProgram(text), program) << text;
  }
  EXPECT_EQ(UnitExecProgram("[Service]\nExecStart=-/usr/bin/true --x\n"), "/usr/bin/true");
  EXPECT_EQ(UnitExecProgram("[Service]\nType=simple\n"), std::nullopt);
}

TEST(UnitFileTest, RenderedUnitPassesSystemdVerify) {
  PYLONAR_REQUIRE_TOOL("systemd-analyze");
  fs::path dir = Tests::MakeTempDir("unit");
  fs::path program = Tests::WriteFile(dir / "bin dir" / "svc", "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  ServiceUnit unit;
  unit.description = "Pylonar Service";
  unit.comment = {"two\nlines"};
  unit.execStart = {program.string()};
  unit.environment = {{"PYLONAR_SERVICE_ROOT", "/tmp/a b%c"}};
  fs::path file = Tests::WriteFile(dir / "PylonarService.service", RenderServiceUnit(unit));
  ProcessOptions o;
  o.timeoutMs = Tests::Scaled(30000);
  ProcessResult r = RunProcess({*Tests::FindTool("systemd-analyze"), "verify", file.string()}, o);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("PylonarService.service:"), std::string::npos) << r.err;
}

struct Recorder {
  std::vector<std::vector<std::string>> calls;
  std::string state = "inactive\n";  // what systemctl show says of ActiveState
  CommandRunner Runner() {
    return [this](const std::vector<std::string>& argv, const ProcessOptions& o) {
      EXPECT_GT(o.timeoutMs, 0) << "every systemctl call is bounded";
      calls.push_back(argv);
      ProcessResult r;
      r.started = true;
      r.exitCode = 0;
      if (argv.size() > 1 && argv[1] == "show") r.out = state;
      return r;
    };
  }
};

using Argv = std::vector<std::string>;

TEST(ServiceManagerTest, RunningSystemGoesThroughSystemctlArgumentVectors) {
  Recorder rec;
  auto m = MakeSystemdManager("/", rec.Runner());
  EXPECT_TRUE(m->Reload());
  EXPECT_TRUE(m->Enable("PylonarService.service"));
  EXPECT_TRUE(m->Start("PylonarService.service"));
  EXPECT_TRUE(m->StopAndWait("PylonarService.service"));
  EXPECT_TRUE(m->Disable("PylonarService.service"));
  EXPECT_EQ(rec.calls, (std::vector<Argv>{
                           {"systemctl", "daemon-reload"},
                           {"systemctl", "enable", "--quiet", "PylonarService.service"},
                           {"systemctl", "start", "--no-block", "PylonarService.service"},
                           {"systemctl", "stop", "--no-block", "PylonarService.service"},
                           {"systemctl", "show", "--property=ActiveState", "--value", "PylonarService.service"},
                           {"systemctl", "disable", "--quiet", "PylonarService.service"},
                       }));
}

TEST(ServiceManagerTest, StopGivesUpAfterTwentyPolls) {
  Tests::ScopedFakeClock clock;  // the 200 ms pauses pass on the fake clock
  Recorder rec;
  rec.state = "deactivating\n";  // never gets there
  auto m = MakeSystemdManager("/", rec.Runner());
  EXPECT_FALSE(m->StopAndWait("PylonarService.service"));
  EXPECT_EQ(rec.calls.size(), 21u);  // one stop, twenty polls
}

TEST(ServiceManagerTest, OtherRootTouchesOnlyItsOwnTree) {
  Recorder rec;
  fs::path root = Tests::MakeTempDir("root");
  auto m = MakeSystemdManager(root, rec.Runner());
  EXPECT_TRUE(m->WriteUnit("PylonarService.service", "[Service]\nExecStart=/bin/true\n"));
  EXPECT_TRUE(m->Exists("PylonarService.service"));
  struct stat st{};
  ASSERT_EQ(::stat((root / "etc/systemd/system/PylonarService.service").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(m->Reload());
  EXPECT_TRUE(m->Start("PylonarService.service"));
  EXPECT_TRUE(m->StopAndWait("PylonarService.service"));
  EXPECT_FALSE(m->SystemStopping());
  EXPECT_TRUE(m->Enable("PylonarService.service"));
  EXPECT_EQ(rec.calls, (std::vector<Argv>{{"systemctl", "--root=" + root.string(), "enable", "--quiet",
                                           "PylonarService.service"}}));
  EXPECT_TRUE(m->RemoveUnit("PylonarService.service"));
  EXPECT_FALSE(m->Exists("PylonarService.service"));
}

}  // namespace
}  // namespace Pylonar::Sys
