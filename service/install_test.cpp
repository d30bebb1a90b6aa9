#include "service/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/systemd/unit_file.h"
#include "service/service_paths.h"
#include "service/test_program.h"
#include "testsupport/helpers.h"

namespace Pylonar::Service {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Mode {
  unsigned mode;
  uid_t uid;
};

Mode ModeOf(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return {0, static_cast<uid_t>(-1)};
  return {st.st_mode & 07777, st.st_uid};
}

class InstallTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!Tests::CanUnshareNet()) GTEST_SKIP() << "cannot make a network namespace here (unshare --net)";
    root_ = Tests::MakeServiceRoot();
    app_ = Tests::MakeAppFolder();
  }
  Sys::ProcessResult Run(const std::vector<std::string>& args, Tests::Env env = {}) {
    return Tests::RunService((app_ / "pylonar-service").string(), args, Tests::ServiceEnv(root_, std::move(env)));
  }
  Json Params() {
    auto text = Sys::ReadWholeFile(root_ / "etc/pylonar/parameters.json");
    return text ? Json::parse(*text) : Json();
  }
  fs::path Folder() const { return root_ / "usr/local/lib/pylonar-service"; }
  fs::path Unit() const { return root_ / "etc/systemd/system/PylonarService.service"; }
  fs::path Wants() const { return root_ / "etc/systemd/system/multi-user.target.wants/PylonarService.service"; }
  fs::path root_, app_;
};

TEST_F(InstallTest, InstallWritesCopyUnitAndAppPathWithTheirModes) {
  auto r = Run({"install"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  fs::path installed = Folder() / "pylonar-service";
  EXPECT_EQ(Sys::ReadWholeFile(installed), Sys::ReadWholeFile(app_ / "pylonar-service"));
  EXPECT_EQ(ModeOf(Folder()).mode, 0755u);
  EXPECT_EQ(ModeOf(Folder()).uid, 0u);
  EXPECT_EQ(ModeOf(installed).mode, 0755u);
  EXPECT_EQ(ModeOf(installed).uid, 0u);

  auto unit = Sys::ReadWholeFile(Unit());
  ASSERT_TRUE(unit);
  EXPECT_EQ(ModeOf(Unit()).mode, 0644u);
  EXPECT_EQ(Sys::UnitExecProgram(*unit), installed.string());
  EXPECT_NE(unit->find("Description=Pylonar Service\n"), std::string::npos);
  EXPECT_NE(unit->find("Type=notify\n"), std::string::npos);
  EXPECT_NE(unit->find("WantedBy=multi-user.target\n"), std::string::npos);
  EXPECT_NE(unit->find("PYLONAR_SERVICE_ROOT=" + root_.string()), std::string::npos);

  Json params = Params();
  EXPECT_EQ(params["AppPath"], (app_ / "Pylonar").string());
  EXPECT_EQ(params["AppUid"], 0);
  EXPECT_EQ(params["PriorSasKnown"], 1);
  EXPECT_FALSE(params.contains("VpnKeep"));
  EXPECT_EQ(ModeOf(root_ / "etc/pylonar").mode, 0700u);
  EXPECT_EQ(ModeOf(root_ / "etc/pylonar/parameters.json").mode, 0600u);

  if (Tests::FindTool("systemctl")) {
    EXPECT_TRUE(fs::is_symlink(Wants())) << "systemctl --root enable left no link";
  }

  // The installed copy knows where it is and what it serves.
  auto where = Tests::RunService(installed.string(), {"where"}, Tests::ServiceEnv(root_));
  EXPECT_NE(where.out.find("(this file is there)\nrecorded app: " + (app_ / "Pylonar").string() + "\n"),
            std::string::npos)
      << where.out;
}

TEST_F(InstallTest, WrittenUnitPassesSystemdVerify) {
  PYLONAR_REQUIRE_TOOL("systemd-analyze");
  ASSERT_EQ(Run({"install"}).exitCode, 0);
  Sys::ProcessOptions o;
  o.timeoutMs = Tests::Scaled(30000);
  auto r = Sys::RunProcess({*Tests::FindTool("systemd-analyze"), "verify", Unit().string()}, o);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("PylonarService.service:"), std::string::npos) << r.err;
}

TEST_F(InstallTest, SecondInstallKeepsTheFirstPriorRecordAndAddsRouteKeeping) {
  ASSERT_EQ(Run({"install"}).exitCode, 0);
  // What a first install on another system might have found.
  Json params = Params();
  params["PriorSas"] = 2;
  params["PriorSasSet"] = 1;
  Tests::WriteFile(root_ / "etc/pylonar/parameters.json", params.dump());

  ASSERT_EQ(Run({"install", "VPNKEEP"}).exitCode, 0);
  params = Params();
  EXPECT_EQ(params["PriorSas"], 2);
  EXPECT_EQ(params["PriorSasSet"], 1);
  EXPECT_EQ(params["VpnKeep"], 1);

  ASSERT_EQ(Run({"install"}).exitCode, 0);
  EXPECT_EQ(Params()["VpnKeep"], 1) << "install never clears route keeping";
}

TEST_F(InstallTest, WithoutAServiceManagerNothingIsInstalled) {
  auto r = Run({"install"}, {{"PATH", "/nonexistent"}});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_FALSE(fs::exists(Folder()));
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_FALSE(fs::exists(root_ / "etc/pylonar/parameters.json"));
}

TEST_F(InstallTest, UninstallRemovesWhatInstallMadeButKeepsTheLog) {
  ASSERT_EQ(Run({"install"}).exitCode, 0);
  Tests::WriteFile(root_ / "var/log/pylonar/service.log", "x 1\n");
  auto r = Run({"uninstall"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Wants())));
  EXPECT_FALSE(fs::exists(Folder()));
  EXPECT_FALSE(fs::exists(root_ / "etc/pylonar/parameters.json"));
  EXPECT_TRUE(fs::exists(root_ / "var/log/pylonar/service.log"));
  EXPECT_TRUE(fs::exists(app_ / "pylonar-service")) << "the copy beside the main program stays";

  EXPECT_EQ(Run({"uninstall"}).exitCode, 0) << "a second uninstall finds nothing and is fine";
}

TEST_F(InstallTest, UninstallOfAServiceRunningFromElsewhereDeletesNoFiles) {
  ASSERT_EQ(Run({"install"}).exitCode, 0);
  Tests::WriteFile(Unit(), Sys::RenderServiceUnit(ServiceUnitFor((app_ / "pylonar-service").string())));
  ASSERT_EQ(Run({"uninstall"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_TRUE(fs::exists(app_ / "pylonar-service"));
  EXPECT_TRUE(fs::exists(Folder() / "pylonar-service"));
}

TEST_F(InstallTest, MainProgramThatOthersCanChangeIsNotRecorded) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    Tests::Env env;
    int exit;
  };
  const std::vector<Case> cases = {
      {"folder writable by all", [](const fs::path& app) { ::chmod(app.c_str(), 0777); }, {}, 2},
      {"file writable by the group", [](const fs::path& app) { ::chmod((app / "Pylonar").c_str(), 0775); }, {}, 2},
      {"file of another user", [](const fs::path& app) { ::chown((app / "Pylonar").c_str(), 12345, 0); }, {}, 2},
      {"file of the installing user",
       [](const fs::path& app) { ::chown((app / "Pylonar").c_str(), 12345, 0); },
       {{"SUDO_UID", "12345"}},
       0},
      {"no main program", [](const fs::path& app) { fs::remove(app / "Pylonar"); }, {}, 2},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_ / "etc");
    fs::remove_all(root_ / "usr");
    app_ = Tests::MakeAppFolder();
    c.spoil(app_);
    auto r = Run({"install"}, c.env);
    EXPECT_EQ(r.exitCode, c.exit) << c.what << ": " << r.err;
    EXPECT_EQ(fs::exists(Unit()), c.exit == 0) << c.what;
    if (c.exit == 0) {
      EXPECT_EQ(Params()["AppUid"], 12345) << c.what;
    }
  }
}

}  // namespace
}  // namespace Pylonar::Service
