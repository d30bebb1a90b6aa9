// File hosts against a real sshd: which log-in methods are tried in which order, and what
// the connection settings hold.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "main/base/prefs.h"
#include "main/hosts/term_overrides.h"
#include "main/ssh/sftp/file_host.h"
#include "main/ssh/sftp/testdata/sftp_fixture.h"

namespace Pylonar::Sftp {
namespace {

using Tests::SshServer;
using Method = FileHost::AuthMethod;

std::string NewKey(const std::filesystem::path& dir, const std::string& name, const std::string& passphrase) {
  auto path = dir / name;
  Ssh::Tests::RunTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", passphrase, "-f", path.string()});
  return Pylonar::Tests::ReadFile(path);
}

TEST(FileHost, LogInMethodsAndTheirOrder) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  if (!server.OwnUser()) GTEST_SKIP() << "password log-ins need a test user of its own (run as root)";
  auto keys = Pylonar::Tests::MakeTempDir("keys");
  std::string strangerKey = NewKey(keys, "stranger", "");
  std::string lockedKey = NewKey(keys, "locked", "secret-phrase");
  auto yes = [](const Ssh::KnownHosts::Question&) { return true; };

  struct Row {
    const char* name;
    std::string key;
    std::vector<std::optional<std::string>> answers;  // the password source's answers, in turn
    int attempts;                                     // OpenSftp calls; only the last succeeds
    std::vector<Method> lastMethods;
    std::vector<bool> askedWithKey;                   // whether each question showed the key
  };
  std::vector<Row> rows = {
      {"key", server.BootKey(), {std::string()}, 1, {Method::Key}, {true}},
      {"key refused, then password", strangerKey, {std::string(), server.Password()}, 2,
       {Method::Key, Method::Password, Method::KeyboardInteractive}, {true, false}},
      {"passphrase key skipped", lockedKey, {server.Password()}, 1, {Method::Password, Method::KeyboardInteractive}, {true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Hosts::Host host = Tests::HostFor(server);
    host.PrivateKey = row.key;
    size_t turn = 0;
    std::vector<bool> withKey;
    FileHost files(
        [&](const Hosts::Host& h) {
          withKey.push_back(!h.PrivateKey.empty());
          return turn < row.answers.size() ? row.answers[turn++] : std::nullopt;
        },
        host, yes);
    for (int i = 1; i < row.attempts; ++i) {
      EXPECT_THROW(files.OpenSftp(), FileHostError);
      EXPECT_TRUE(files.LoginRefused());
    }
    auto methods = files.ConnectionFor().Methods;
    EXPECT_EQ(methods, row.lastMethods);
    auto client = files.OpenSftp();
    EXPECT_FALSE(files.LoginRefused());
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(withKey, row.askedWithKey);
    // Later connections reuse the answer without asking again.
    files.OpenSftp();
    EXPECT_EQ(withKey.size(), row.askedWithKey.size());
  }
  // The server saw the stranger's key before the password.
  std::string log = server.Log();
  auto refusedKey = log.find("Failed publickey");
  auto password = log.find("Accepted password");
  ASSERT_NE(password, std::string::npos) << log;
  EXPECT_LT(refusedKey, password);
}

TEST(FileHost, NoneJumpHostCancelAndTimeOut) {
  // "none" needs an account without a password and a server that allows it.
  SshServer server;
  std::string why;
  if (!server.Start(&why, "PermitEmptyPasswords yes")) GTEST_SKIP() << why;
  if (!server.OwnUser()) GTEST_SKIP() << "the \"none\" log-in needs a test user of its own (run as root)";
  int status = -1;
  Ssh::Tests::RunTool({"passwd", "-d", server.User()}, &status);
  ASSERT_EQ(status, 0);
  auto yes = [](const Ssh::KnownHosts::Question&) { return true; };

  struct Row {
    const char* name;
    std::function<void(Hosts::Host&)> setup;
    std::optional<std::string> answer;
    std::optional<double> setting;  // the application's connect time-out setting
    std::string outcome;            // "ok", "jump", "cancel"
    std::vector<Method> methods;
    int timeout;
    bool asked;
  };
  std::vector<Row> rows = {
      {"none", [](Hosts::Host&) {}, std::string(), std::nullopt, "ok", {Method::None}, 15, true},
      {"jump host", [](Hosts::Host& h) { h.JumpHostId = "jump"; }, std::string(), std::nullopt, "jump", {}, 0, false},
      {"cancelled", [](Hosts::Host&) {}, std::nullopt, std::nullopt, "cancel", {}, 0, true},
      {"option 2 gives 5 s", [](Hosts::Host& h) { Hosts::TermOverridesEdit(h).SetConnectTimeout(2); }, std::string(), 40, "ok", {Method::None}, 5, true},
      {"option 9 wins over the setting", [](Hosts::Host& h) { Hosts::TermOverridesEdit(h).SetConnectTimeout(9); }, std::string(), 40, "ok", {Method::None}, 9,
       true},
      {"setting 30 without option", [](Hosts::Host&) {}, std::string(), 30, "ok", {Method::None}, 30, true},
      {"setting 1 gives 5 s", [](Hosts::Host&) {}, std::string(), 1, "ok", {Method::None}, 5, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.setting) Base::Prefs::SetNumber(FileHost::ConnectTimeoutKey, *row.setting);
    Hosts::Host host = Tests::HostFor(server);
    row.setup(host);
    bool asked = false;
    FileHost files(
        [&](const Hosts::Host&) {
          asked = true;
          return row.answer;
        },
        host, yes);
    if (row.outcome == "jump") {
      EXPECT_THROW(files.OpenSftp(), FileHostError);
      EXPECT_EQ(files.Run("true", 5), std::nullopt);
    } else if (row.outcome == "cancel") {
      EXPECT_THROW(files.OpenSftp(), FileHostCancelled);
      EXPECT_FALSE(files.LoginRefused());
    } else {
      auto c = files.ConnectionFor();
      EXPECT_EQ(c.Methods, row.methods);
      EXPECT_EQ(c.TimeoutSec, row.timeout);
      EXPECT_TRUE(files.OpenSftp()->IsConnected());
    }
    EXPECT_EQ(asked, row.asked);
  }
}

// An encrypted key the server accepts: the pass phrase is asked until one opens the key (a
// wrong and an empty one are asked again), once per file host for every later connection, and
// a cancelled question cancels the log-in when there is nothing else to log in with.
TEST(FileHost, AnEncryptedKeyAsksItsPassPhraseOnceAndAgainWhenWrong) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  auto keys = Pylonar::Tests::MakeTempDir("locked");
  const std::string phrase = "correct horse 7";
  std::string locked = NewKey(keys, "id", phrase);
  std::ofstream(server.Dir() / "boot_keys", std::ios::app) << Pylonar::Tests::ReadFile(keys / "id.pub");
  Hosts::Host host = Tests::HostFor(server);
  host.PrivateKey = locked;
  auto yes = [](const Ssh::KnownHosts::Question&) { return true; };
  auto noPassword = [](const Hosts::Host&) { return std::optional<std::string>(); };

  std::vector<std::optional<std::string>> answers = {std::string("wrong one"), std::string(), phrase};
  std::vector<bool> again;
  FileHost files(noPassword, host, yes);
  files.SetPhrases([&](const Hosts::Host&, bool a, const std::function<bool()>&) {
    again.push_back(a);
    return again.size() <= answers.size() ? answers[again.size() - 1] : std::nullopt;
  });
  EXPECT_TRUE(files.OpenSftp()->IsConnected());
  EXPECT_EQ(again, (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(files.OpenSftp()->IsConnected());
  EXPECT_EQ(files.Run("echo unasked", 10), std::optional<std::string>("unasked\n"));
  EXPECT_EQ(again.size(), 3u) << "the phrase was asked again";

  // Cancelled, or no way to ask: nothing to log in with.
  FileHost cancelled(noPassword, host, yes);
  cancelled.SetPhrases([](const Hosts::Host&, bool, const std::function<bool()>&) { return std::optional<std::string>(); });
  EXPECT_THROW(cancelled.OpenSftp(), FileHostCancelled);
  FileHost unasked(noPassword, host, yes);
  EXPECT_THROW(unasked.OpenSftp(), FileHostCancelled);
}

TEST(FileHost, RunUsesOneCommandClientAndTheCommandPrefix) {
  SshServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  Hosts::Host host = Tests::HostFor(server);
  host.PrivateKey = server.BootKey();
  int questions = 0;
  FileHost files([](const Hosts::Host&) { return std::string(); }, host, [&](const Ssh::KnownHosts::Question&) {
    ++questions;
    return true;
  });
  EXPECT_EQ(files.Run("echo \"$LC_ALL\"", 10), std::optional<std::string>("C.UTF-8\n"));
  EXPECT_EQ(files.Run("echo again", 10), std::optional<std::string>("again\n"));
  EXPECT_EQ(questions, 1);  // the new server was asked about once, then recorded
  // A command that outlives its time gives nothing.
  EXPECT_EQ(files.Run("sleep 5", 1), std::nullopt);
  // An unreachable host gives nothing, and no error.
  Hosts::Host gone = Tests::HostFor(server, Pylonar::Tests::FreeTcpPort());
  gone.PrivateKey = server.BootKey();
  FileHost nowhere([](const Hosts::Host&) { return std::string(); }, gone, [](const Ssh::KnownHosts::Question&) { return true; });
  EXPECT_EQ(nowhere.Run("echo gone", 5), std::nullopt);
}

}  // namespace
}  // namespace Pylonar::Sftp
