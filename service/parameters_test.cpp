#include "service/parameters.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "service/service_paths.h"
#include "testsupport/test_env.h"

namespace Pylonar::Service {
namespace {
namespace fs = std::filesystem;

// The in-process tests of this program share one service root under the test folder, set
// before any test runs, so that no test of the program ever reaches the real /etc.
class ServiceRootEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    fs::path root = Tests::TestRoot() / "root";
    fs::create_directories(root);
    ::chmod(root.c_str(), 0755);
    ::setenv("PYLONAR_SERVICE_ROOT", root.c_str(), 1);
  }
};
[[maybe_unused]] testing::Environment* const ServiceRoot = testing::AddGlobalTestEnvironment(new ServiceRootEnvironment);

class ParametersTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::path root = Tests::TestRoot() / "root";
    fs::create_directories(root);
    ::chmod(root.c_str(), 0755);
    ::setenv("PYLONAR_SERVICE_ROOT", root.c_str(), 1);
    ASSERT_EQ(SystemRoot(), root);
    ASSERT_EQ(ParamsFile(), root / "etc/pylonar/parameters.json");
  }
};

TEST_F(ParametersTest, TextAndNumberValuesReadBackOnlyAsTheirOwnType) {
  EXPECT_EQ(ReadParam("AppPath"), "");
  EXPECT_EQ(ReadParamDword("VpnKeep"), std::nullopt);
  ASSERT_TRUE(WriteParam("AppPath", "/opt/가/Pylonar"));
  ASSERT_TRUE(WriteParamDword("VpnKeep", 1));
  EXPECT_EQ(ReadParam("AppPath"), "/opt/가/Pylonar");
  EXPECT_EQ(ReadParamDword("VpnKeep"), 1u);
  EXPECT_EQ(ReadParam("VpnKeep"), "") << "a number is not a text";
  EXPECT_EQ(ReadParamDword("AppPath"), std::nullopt) << "a text is not a number";
  ASSERT_TRUE(WriteParamDword("Big", 4294967295u));
  EXPECT_EQ(ReadParamDword("Big"), 4294967295u);
  ASSERT_TRUE(DeleteParam("AppPath"));
  EXPECT_EQ(ReadParam("AppPath"), "");
  EXPECT_EQ(ReadParamDword("VpnKeep"), 1u) << "other values stay";
}

TEST_F(ParametersTest, TextsLongerThanTheValueBufferReadAsEmpty) {
  ASSERT_TRUE(WriteParam("A", std::string(518, 'a')));
  EXPECT_EQ(ReadParam("A").size(), 518u);
  ASSERT_TRUE(WriteParam("A", std::string(519, 'a')));
  EXPECT_EQ(ReadParam("A"), "");
  // Counted in UTF-16 units: a character outside the basic plane takes two.
  std::string wide;
  for (int i = 0; i < 259; ++i) wide += "\xf0\x9f\x98\x80";
  ASSERT_TRUE(WriteParam("B", wide));
  EXPECT_EQ(ReadParam("B"), wide);
  ASSERT_TRUE(WriteParam("B", wide + "x"));
  EXPECT_EQ(ReadParam("B"), "");
}

TEST_F(ParametersTest, UpdatesFromServiceAndHelperAtOnceBothSurvive) {
  constexpr int Rounds = 100;
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      // One plays the service (single values), the other the helper (a nested subkey).
      bool ok = true;
      for (int i = 0; i < Rounds; ++i) {
        if (k == 0) {
          ok = WriteParam("MovedSession", std::to_string(i)) && ok;
        } else {
          ok = UpdateParams([&](ParamsDoc& doc) { doc["Protect"]["10.0.0." + std::to_string(i)] = i; }) && ok;
        }
      }
      ::_exit(ok ? 0 : 1);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ParamsDoc doc = LoadParams();
  EXPECT_EQ(doc["MovedSession"], std::to_string(Rounds - 1));
  EXPECT_EQ(doc["Protect"].size(), static_cast<size_t>(Rounds));
}

TEST_F(ParametersTest, RecordedAppIsTrustedOnlyWhileOthersCannotChangeIt) {
  fs::path dir = Tests::MakeTempDir("app");
  ::chmod(dir.c_str(), 0755);
  fs::path app = Tests::WriteFile(dir / "Pylonar", "#!/bin/sh\n");
  ::chmod(app.c_str(), 0755);
  EXPECT_EQ(TrustedAppPath(), "");
  ASSERT_TRUE(WriteParam("AppPath", app.string()));
  EXPECT_EQ(TrustedAppPath(), app.string()) << "root-owned, no AppUid recorded";
  ::chown(app.c_str(), 1000, 1000);
  EXPECT_EQ(TrustedAppPath(), "") << "owned by a user who did not install it";
  ASSERT_TRUE(WriteParamDword("AppUid", 1000));
  EXPECT_EQ(TrustedAppPath(), app.string());
  ::chmod(dir.c_str(), 0775);
  EXPECT_EQ(TrustedAppPath(), "") << "its folder became writable by the group";
}

TEST_F(ParametersTest, RemoveDeletesTheStore) {
  ASSERT_TRUE(WriteParam("AppPath", "/x"));
  EXPECT_TRUE(RemoveParams());
  EXPECT_FALSE(fs::exists(ParamsFile()));
  EXPECT_EQ(ReadParam("AppPath"), "");
}

}  // namespace
}  // namespace Pylonar::Service
