// The transfer window's log-in, asked from a connecting thread as the file host asks it: the
// saved password or key first, the person when there is neither or after a refusal (then with
// the failed line), a cancel that ends the count, the number of tries after refusals, and no
// question once the window closed.
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "main/base/lang.h"
#include "main/ssh/sftp/ui/testdata/panel_kit.h"
#include "main/ssh/sftp/ui/transfer_login.h"

namespace Pylonar::Sftp {
namespace {

using Base::Lang;
using Tests::Pump;

Hosts::Host Saved(const std::string& password, const std::string& key) {
  Hosts::Host h;
  h.Name = "lab";
  h.Address = "127.0.0.1";
  h.User = "ops";
  h.Password = password;
  h.PrivateKey = key;
  return h;
}

struct LoginTest : Pylonar::Tests::WithKitApp, ::testing::Test {
  QWidget window;
  std::vector<std::string> labels;
  std::optional<QString> answer = QString("typed");

  void Prompted(TransferLogin& login) {
    login.Prompt = [this](const QString&, const QString& label) -> std::optional<QString> {
      labels.push_back(label.toStdString());
      return answer;
    };
  }
  // What the file host's connecting thread is answered.
  std::optional<std::string> Ask(TransferLogin& login, const Hosts::Host& host) {
    auto source = login.Passwords(&window);
    auto asked = std::async(std::launch::async, [source, host] { return source(host); });
    EXPECT_TRUE(Pump([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
    return asked.get();
  }
};

TEST_F(LoginTest, TheSavedSecretGoesFirstAndThePersonIsAskedOnlyWithoutOneOrAfterARefusal) {
  const std::string failedLine = Lang::Tr("로그인에 실패했습니다");
  struct Case {
    const char* password;
    const char* key;
    bool refusedBefore;
    std::optional<std::string> answered;
    bool asked, withFailedLine;
  };
  for (Case c : {Case{"stored", "", false, "stored", false, false},
                 Case{"", "KEY", false, "", false, false},
                 Case{"", "  \n", false, "typed", true, false},  // a key of blanks is none
                 Case{"", "", false, "typed", true, false},
                 Case{"stored", "", true, "typed", true, true}}) {
    TransferLogin login(Saved(c.password, c.key), {});
    Prompted(login);
    labels.clear();
    if (c.refusedBefore) login.Refused();
    EXPECT_EQ(Ask(login, Saved(c.password, c.key)), c.answered) << c.password << "/" << c.key;
    ASSERT_EQ(labels.size(), c.asked ? 1u : 0u) << c.password << "/" << c.key;
    if (c.asked) {
      EXPECT_EQ(labels[0].rfind(failedLine, 0) == 0, c.withFailedLine) << labels[0];
    }
  }
  // A password source of the program answers for the saved password.
  TransferLogin given(Saved("stored", ""), [](const Hosts::Host&) { return std::optional<std::string>("from the vault"); });
  EXPECT_EQ(Ask(given, Saved("stored", "")), "from the vault");
}

TEST_F(LoginTest, RefusalsAreTriedAgainFiveTimesAndACancelOrAConnectionStartsTheCountAgain) {
  TransferLogin login(Saved("stored", ""), {});
  Prompted(login);
  for (int i = 1; i <= TransferLogin::LoginRetries; ++i) EXPECT_TRUE(login.Refused()) << i;
  EXPECT_FALSE(login.Refused());
  EXPECT_EQ(login.Failed(), TransferLogin::LoginRetries + 1);
  login.Connected();
  EXPECT_EQ(login.Failed(), 0);
  // Cancelling the question answers nothing and ends the count.
  login.Refused();
  answer = std::nullopt;
  EXPECT_EQ(Ask(login, Saved("stored", "")), std::nullopt);
  EXPECT_EQ(login.Failed(), 0);
  login.Refused();
  login.Restart();
  EXPECT_EQ(login.Failed(), 0);
}

TEST_F(LoginTest, OnceClosedNothingIsAsked) {
  TransferLogin login(Saved("", ""), {});
  Prompted(login);
  login.Close();
  EXPECT_EQ(Ask(login, Saved("", "")), std::nullopt);
  EXPECT_TRUE(labels.empty());
  // The window gone: nothing either.
  TransferLogin other(Saved("", ""), {});
  Prompted(other);
  auto* gone = new QWidget;
  auto orphan = other.Passwords(gone);
  delete gone;
  auto asked = std::async(std::launch::async, [orphan] { return orphan(Saved("", "")); });
  ASSERT_TRUE(Pump([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
  EXPECT_EQ(asked.get(), std::nullopt);
  EXPECT_TRUE(labels.empty());
}

}  // namespace
}  // namespace Pylonar::Sftp
