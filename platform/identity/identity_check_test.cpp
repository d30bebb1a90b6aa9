// The password check against PAM test services made per test: pam_matrix as the password
// database (the current user and a second user), pam_set_items to play a module that maps the
// login to another account; pamtester under pam_wrapper answers the same passwords the same way.
#include "platform/identity/identity_check.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Sys {
namespace {
namespace fs = std::filesystem;

const fs::path ModuleDir = "/usr/lib/x86_64-linux-gnu/pam_wrapper";
const fs::path WrapperLibrary = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";

SecretText Secret(const std::string& s) {
  SecretText t;
  t.Assign(s);
  return t;
}

bool AllZero(const SecretText& t) {
  for (size_t i = 0; i <= t.Capacity(); ++i)
    if (t.Storage()[i] != 0) return false;
  return true;
}

class PasswordCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(ModuleDir / "pam_matrix.so")) GTEST_SKIP() << "needs pam_wrapper's test modules (libpam-wrapper)";
    user_ = PasswordCheck::CurrentUser();
    ASSERT_FALSE(user_.empty());
    dir_ = Tests::MakeTempDir("pam");
    std::ofstream(dir_ / "passdb") << user_ << ":right-1:" << PasswordCheck::DefaultService << "\n"
                                   << "someone:theirs-2:" << PasswordCheck::DefaultService << "\n";
    Service("auth required " + Matrix() + "\naccount required " + Matrix() + "\n");
    options_.confDir = dir_.string();
  }
  void TearDown() override { ::unsetenv("PAM_USER"); }
  std::string Matrix() const { return (ModuleDir / "pam_matrix.so").string() + " passdb=" + (dir_ / "passdb").string(); }
  void Service(const std::string& text) { std::ofstream(dir_ / PasswordCheck::DefaultService) << text; }

  std::string user_;
  fs::path dir_;
  PasswordCheck::Options options_;
};

TEST_F(PasswordCheckTest, OnlyTheCurrentUsersPasswordConfirmsAndEveryPathWipesIt) {
  struct Case {
    const char* name;
    std::string password;
    PasswordOutcome outcome;
  } cases[] = {
      {"right", "right-1", PasswordOutcome::Confirmed},
      {"wrong", "right-2", PasswordOutcome::Refused},
      {"another user's password", "theirs-2", PasswordOutcome::Refused},
      {"empty", "", PasswordOutcome::Refused},
  };
  for (const auto& c : cases) {
    SecretText p = Secret(c.password);
    EXPECT_EQ(PasswordCheck::Check(p, options_), c.outcome) << c.name;
    EXPECT_TRUE(p.Empty() && AllZero(p)) << c.name << ": the password is still in memory";
  }

  // A module that logs the other user on with their own password: refused, since PAM then
  // speaks for another account than the one running the program.
  Service("auth required " + (ModuleDir / "pam_set_items.so").string() + "\nauth required " + Matrix() +
          "\naccount required " + Matrix() + "\n");
  ::setenv("PAM_USER", "someone", 1);
  SecretText theirs = Secret("theirs-2");
  EXPECT_EQ(PasswordCheck::Check(theirs, options_), PasswordOutcome::Refused);
  EXPECT_TRUE(AllZero(theirs));
  ::unsetenv("PAM_USER");

  // A stack whose module is missing, and a service that does not exist: the check is unusable
  // (never confirmed), and the password is wiped all the same.
  Service("auth required " + (dir_ / "pam_missing.so").string() + "\n");
  SecretText right = Secret("right-1");
  EXPECT_EQ(PasswordCheck::Check(right, options_), PasswordOutcome::Unusable);
  EXPECT_TRUE(AllZero(right));
  PasswordCheck::Options none = options_;
  none.service = "no-such-service";
  right.Assign("right-1");
  EXPECT_EQ(PasswordCheck::Check(right, none), PasswordOutcome::Unusable);
  EXPECT_TRUE(AllZero(right));
}

TEST_F(PasswordCheckTest, ThreeTriesACancelEndsAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::optional<std::string>> entries;  // none = cancel
    PasswordAnswer answer;
    int asked;
  } cases[] = {
      {"right at once", {"right-1"}, {true, true}, 1},
      {"right at the third try", {"x", "theirs-2", "right-1"}, {true, true}, 3},
      {"three wrong", {"x", "y", "z", "right-1"}, {true, false}, 3},
      {"cancel in the second try", {"x", std::nullopt, "right-1"}, {true, false}, 2},
      {"cancel at once", {std::nullopt}, {true, false}, 1},
  };
  for (const auto& c : cases) {
    std::vector<int> refusedBefore;
    auto answer = PasswordCheck::Verify(
        [&](int refused) -> std::optional<SecretText> {
          refusedBefore.push_back(refused);
          const auto& e = c.entries.at(refusedBefore.size() - 1);
          if (!e) return std::nullopt;
          return Secret(*e);
        },
        options_);
    EXPECT_EQ(answer, c.answer) << c.name;
    ASSERT_EQ(int(refusedBefore.size()), c.asked) << c.name;
    for (int i = 0; i < c.asked; ++i) EXPECT_EQ(refusedBefore[size_t(i)], i) << c.name << ": the prompt says how many failed";
  }

  // An unusable stack ends the check after the first entry without confirming.
  Service("auth required " + (dir_ / "pam_missing.so").string() + "\n");
  int asked = 0;
  auto answer = PasswordCheck::Verify([&](int) -> std::optional<SecretText> { return ++asked, Secret("right-1"); }, options_);
  EXPECT_EQ(answer, (PasswordAnswer{false, false}));
  EXPECT_EQ(asked, 1);
}

// pamtester, run through pam_wrapper with the same service folder, accepts and refuses the
// same passwords: the test services are real PAM stacks, not something only this check reads.
TEST_F(PasswordCheckTest, PamtesterAgreesUnderPamWrapper) {
  PYLONAR_REQUIRE_TOOL("pamtester");
  if (!fs::exists(WrapperLibrary)) GTEST_SKIP() << "needs libpam_wrapper.so (libpam-wrapper)";
  for (const std::string password : {"right-1", "right-2", "theirs-2"}) {
    auto r = RunProcess({"pamtester", PasswordCheck::DefaultService, user_, "authenticate", "acct_mgmt"},
                        {.timeoutMs = Tests::Scaled(20000),
                         .input = password + "\n",
                         .env = {{"LD_PRELOAD", WrapperLibrary.string()},
                                 {"PAM_WRAPPER", "1"},
                                 {"PAM_WRAPPER_SERVICE_DIR", dir_.string()}}});
    ASSERT_TRUE(r.started) << r.error;
    SecretText p = Secret(password);
    bool ours = PasswordCheck::Check(p, options_) == PasswordOutcome::Confirmed;
    EXPECT_EQ(r.exitCode == 0, ours) << password << ": pamtester says " << r.out << r.err;
  }
}

TEST(SecretTextTest, CutsAtACharacterAndWipesTheWholeBlock) {
  SecretText t(4);
  t.Assign("ab\xC3\xA9\xC3\xA9");  // "abéé": the second é does not fit
  EXPECT_EQ(std::string(t.CStr()), "ab\xC3\xA9");
  SecretText moved = std::move(t);
  EXPECT_EQ(moved.Size(), 4u);
  moved.Assign("xy");
  EXPECT_EQ(std::string(moved.CStr(), moved.Size()), "xy");
  EXPECT_EQ(moved.Storage()[2], 0) << "the longer old text was wiped before the new one";
  moved.Wipe();
  EXPECT_TRUE(AllZero(moved));
}

TEST(HelloStandIn, AnswersNoneSoThatCallersAskForThePassword) {
  std::string why;
  EXPECT_EQ(HelloVerify("unlock", &why), IdentityAnswer::None);
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace Pylonar::Sys
