#include "service/command_line.h"

#include <gtest/gtest.h>

#include "service/test_program.h"

namespace Pylonar::Service {
namespace {
namespace fs = std::filesystem;
using Tests::Env;

struct CliCase {
  std::vector<std::string> args;
  Env env;
  int exit;  // Serves: still running when the test ends it (the helper serves until ended)
  std::string stderrHas;
  std::string stdoutHas;
};

constexpr int Serves = -1;

TEST(CommandLineTest, ArgumentsAndExitCodes) {
  PYLONAR_REQUIRE_NETNS();
  const std::string usage = Usage;
  const std::vector<CliCase> cases = {
      {{}, {}, 1, usage, ""},
      {{"helper"}, {}, 1, usage, ""},  // no session: the service path, started by hand
      {{"bogus", "vpnkeep"}, {}, 1, usage, ""},
      {{"HELPER", "3"}, {}, Serves, "", ""},
      {{"helper", "x"}, {}, Serves, "", ""},
      {{"Where"}, {}, 0, "", "recorded app: (none)\n"},
      {{"vigem-install"}, {}, 2004 & 0xFF, "no gamepad bus driver", ""},  // exit statuses are 8 bits here
      {{"vdd-install"}, {}, 1, "no virtual display driver", ""},
      {{"vdd-uninstall"}, {}, 0, "", ""},
      {{"uninstall"}, {}, 0, "", ""},
      {{"uninstall", "vpnkeep"}, {}, 0, "", ""},
      {{"UNINSTALL"}, {{"PATH", "/nonexistent"}}, 1, "", ""},   // no service manager
      {{"install"}, {}, 2, "no Pylonar beside this file", ""},  // the build folder has no main program
  };
  fs::path root = Tests::MakeServiceRoot();
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "'" + a + "' ";
    auto r = Tests::RunService(Tests::ServiceProgram(), c.args, Tests::ServiceEnv(root, c.env), {},
                               c.exit == Serves ? 1500 : Tests::Scaled(60000));
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.timedOut, c.exit == Serves) << shown << r.err;
    if (c.exit != Serves) {
      EXPECT_EQ(r.exitCode, c.exit) << shown << r.err;
    }
    EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << shown << r.err;
    EXPECT_NE(r.out.find(c.stdoutHas), std::string::npos) << shown << r.out;
  }
  // None of them installed anything.
  EXPECT_FALSE(fs::exists(root / "etc/systemd/system/PylonarService.service"));
  EXPECT_FALSE(fs::exists(root / "usr/local/lib/pylonar-service"));
}

TEST(CommandLineTest, WhereReportsFoldersAndTheRecordedApp) {
  PYLONAR_REQUIRE_NETNS();
  fs::path root = Tests::MakeServiceRoot();
  auto r = Tests::RunService(Tests::ServiceProgram(), {"where"}, Tests::ServiceEnv(root));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.rfind("console ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(", helper session -1 (for Pylonar in session -1): "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("admin-only folder: " + (root / "usr/local/lib/pylonar-service").string() +
                       " (this file is not there)\nrecorded app: (none)\n"),
            std::string::npos)
      << r.out;
}

TEST(CommandLineTest, SessionNumbers) {
  EXPECT_EQ(ParseSession("3"), 3u);
  EXPECT_EQ(ParseSession("x"), 0u);
  EXPECT_EQ(ParseSession("12abc"), 12u);
  EXPECT_EQ(ParseSession(""), 0u);
  EXPECT_EQ(ParseSession("7 "), 7u);
  EXPECT_EQ(ParseSession("4294967295"), 4294967295u);
}

}  // namespace
}  // namespace Pylonar::Service
