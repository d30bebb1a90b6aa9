// The SSH view's log-in with an encrypted key, terminals of other character sets and shells
// kept in tmux sessions, against Debian's sshd on loopback.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/term_overrides.h"
#include "main/ssh/sftp/testdata/relay.h"
#include "main/ssh/server_shell.h"
#include "main/ssh/session/ssh_view_info.h"
#include "main/ssh/session/ssh_link.h"
#include "main/ssh/session/testdata/ssh_view_fixture.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Ssh {
namespace {

using Hosts::Host;
using Tests::SshViewTest;

bool Connected(SshView& view) {
  return Pylonar::Tests::PumpUntil([&] { return view.State() == UI::ISessionView::Connected; });
}

class SshViewKeyTest : public SshViewTest {
 protected:
  // A key locked with `phrase` that the server accepts.
  std::string LockedKey(const std::string& phrase) {
    auto dir = Pylonar::Tests::MakeTempDir("locked");
    Tests::RunTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", phrase, "-C", "locked", "-f", (dir / "id").string()});
    std::ofstream(server_.Dir() / "boot_keys", std::ios::app) << Pylonar::Tests::ReadFile(dir / "id.pub");
    return Pylonar::Tests::ReadFile(dir / "id");
  }
  // Answers the pass phrase questions from `answers` in turn (none: cancel), recording `again`.
  void Answer(std::vector<std::optional<std::string>> answers) {
    auto list = std::make_shared<std::vector<std::optional<std::string>>>(std::move(answers));
    phrase_ = [this, list](const Host&, bool again, const std::function<bool()>&) -> std::optional<std::string> {
      std::lock_guard<std::mutex> g(mu_);
      size_t n = again_.size();
      again_.push_back(again);
      return n < list->size() ? (*list)[n] : std::nullopt;
    };
  }
  size_t Asked() {
    std::lock_guard<std::mutex> g(mu_);
    return again_.size();
  }
  std::vector<bool> again_;
};

TEST_F(SshViewKeyTest, AWrongPassPhraseIsAskedAgainTheRightOneOnceAPerViewAndNeverLogged) {
  const std::string phrase = "correct horse 7";
  std::filesystem::create_directories(Base::App::LogFolder());  // the program's vault makes it at start-up
  Host h = MakeHost(server_);
  h.PrivateKey = LockedKey(phrase);
  Answer({std::string("wrong one"), std::string(), phrase});
  auto view = MakeView(h, std::string());
  view->Terminal().OnReady();
  ASSERT_TRUE(Connected(*view)) << rec_->Text();
  EXPECT_EQ(view->Link().AuthMethodUsed(), Base::Lang::Tr("공개 키"));
  {
    std::lock_guard<std::mutex> g(mu_);
    EXPECT_EQ(again_, (std::vector<bool>{false, true, true}));  // the wrong and the empty one asked again
  }
  // A new attempt and the file panel's own connection log in with the same phrase, unasked.
  view->Reconnect();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Connecting; }));
  ASSERT_TRUE(Connected(*view)) << rec_->Text();
  auto sftp = view->OpenSftp();
  EXPECT_TRUE(sftp);
  EXPECT_EQ(Asked(), 3u);
  view->Close();
  view.reset();
  std::string log = Pylonar::Tests::ReadFile(Base::App::LogFolder() / Base::App::LogFileName());
  EXPECT_NE(log.find("pass phrase did not open"), std::string::npos);
  EXPECT_EQ(log.find(phrase), std::string::npos) << "the pass phrase reached the log";
  EXPECT_EQ(log.find("wrong one"), std::string::npos);
}

TEST_F(SshViewKeyTest, ACancelledPassPhraseEndsTheAttemptCleanly) {
  Host h = MakeHost(server_);
  h.PrivateKey = LockedKey("s3cret");
  Answer({std::nullopt});
  auto view = MakeView(h, std::string());
  view->Terminal().OnReady();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return rec_->Text().find(Base::Lang::Tr("연결을 취소했습니다.")) != std::string::npos; }))
      << rec_->Text();
  EXPECT_EQ(view->State(), UI::ISessionView::Ended);
  EXPECT_TRUE(view->Link().LastError().empty()) << "a cancel is no failure";
  EXPECT_FALSE(view->Link().ReconnectPending());
  EXPECT_EQ(Asked(), 1u);
}

// Output of a server in another set reaches the terminal as UTF-8, typed text arrives in the
// set, and a character cut across two reads shows whole.
TEST_F(SshViewTest, ACharacterSetOtherThanUtf8IsDecodedAndTypingEncoded) {
  struct Case {
    const char* setting;  // the charset setting
    const char* hostChoice;  // the host's own choice, over the setting
    const char* first;   // printf octal of the first read
    const char* second;  // of the second read
    const char* text;    // what the terminal shows
    const char* typed;   // typed into the shell
    const char* typedHex;  // how the server got it
  } cases[] = {
      {"euc-kr", nullptr, "\\307", "\\321\\261\\333", "한글", "똠", "8c 63"},
      {"euc-jp", nullptr, "\\306\\374\\313", "\\334\\270\\354", "日本語", "語", "b8 ec"},
      {"utf-8", "ISO-8859-1", "caf", "\\351", "café", "é", "e9"},
  };
  Host base = MakeHost(server_);
  base.PrivateKey = server_.BootKey();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    Base::Prefs::SetString(SshView::CharsetKey, c.setting);
    Host h = base.Clone();
    if (c.hostChoice) Hosts::TermOverridesEdit(h).SetChoice(5, c.hostChoice);
    rec_ = std::make_shared<Tests::Recorder>();
    auto view = MakeView(h, std::string());
    view->Terminal().OnReady();
    ASSERT_TRUE(Connected(*view)) << rec_->Text();
    // The sleep on the server puts the two halves into two reads.
    view->SendText(std::string("printf '[") + c.first + "'; sleep 0.3; printf '" + c.second + "]\\n'\r");
    EXPECT_TRUE(Shows(std::string("[") + c.text + "]")) << rec_->Text();
    view->SendText(std::string("printf %s '") + c.typed + "' | od -An -tx1\r");
    EXPECT_TRUE(Shows(std::string(" ") + c.typedHex + "\r\n")) << rec_->Text();
    EXPECT_EQ(rec_->Text().find("\xEF\xBF\xBD"), std::string::npos) << "a replacement character was shown";
    view->Close();
  }
  Base::Prefs::SetString(SshView::CharsetKey, "utf-8");
}

// A route through a linked PC: the view reaches the server at the relay's loopback port, checks
// the host key under the host's own address, says which PC carries it and keeps the way.
TEST_F(SshViewTest, ARelayRouteCarriesTheSessionUnderTheHostsOwnIdentity) {
  Sftp::Tests::TcpRelay relay(server_.Port());
  std::atomic<int> worked{0};
  routes_ = [&](const Host& h) {
    Sftp::FileHost::Route r;
    r.Address = "127.0.0.1";
    r.Port = relay.Port();
    r.Label = r.DirectText = h.Address + ":" + std::to_string(h.Port);
    r.KindText = "via office-pc";
    r.StepText = "through office-pc ...";
    r.ViaPeer = true;
    r.Worked = [&] { ++worked; };
    return r;
  };
  Host h = MakeHost(server_);
  h.Address = "192.168.77.5";  // never reached: the relay stands for it
  h.Port = 22;
  h.PrivateKey = server_.BootKey();
  auto view = MakeView(h, std::string());
  view->Terminal().OnReady();
  ASSERT_TRUE(Connected(*view)) << rec_->Text();
  EXPECT_TRUE(Shows("through office-pc ..."));
  EXPECT_EQ(relay.Accepted(), 1);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].Identity, KnownHosts::Identity("192.168.77.5", 22));
  EXPECT_TRUE(Pylonar::Tests::PumpUntil([&] { return worked == 1; }));
  auto sftp = view->OpenSftp();  // the file panel goes the same way
  EXPECT_TRUE(sftp);
  EXPECT_EQ(relay.Accepted(), 2);
  bool shown = false;
  for (const auto& section : view->Info().Sections())
    for (const auto& row : section.Rows) shown = shown || row.Value == "via office-pc";
  EXPECT_TRUE(shown) << "the information does not name the way";
  view->Close();
}

// tmux on the server keeps the shell: a reconnect comes back to the same shell, a closed tab
// hands its session on and the next tab takes it over.
class SshViewTmuxTest : public SshViewTest {
 protected:
  void SetUp() override {
    Tests::App();
    if (!Sys::FindProgram("tmux")) GTEST_SKIP() << "tmux is not installed";
    // The server's tmux sockets in a folder of this test only, so no other tmux is seen.
    sockets_ = Pylonar::Tests::MakeTempDir("tmux");
    chmod(sockets_.c_str(), 01777);
    std::string why;
    if (!server_.Start(&why, "SetEnv TMUX_TMPDIR=" + sockets_.string() + "\n")) GTEST_SKIP() << why;
    Base::Prefs::SetBool(SshView::TmuxKey, true);
  }
  void TearDown() override {
    Base::Prefs::SetBool(SshView::TmuxKey, false);
    if (server_.Port()) {
      if (auto c = Tests::Login(server_)) c->Run("TMUX_TMPDIR=" + sockets_.string() + " tmux kill-server", 5000);
    }
  }
  std::string Sessions() {
    auto c = Tests::Login(server_);
    return c ? c->Run("TMUX_TMPDIR=" + sockets_.string() + " tmux list-sessions -F '#{session_name}'", 5000).Output : "";
  }
  std::filesystem::path sockets_;
};

TEST_F(SshViewTmuxTest, AShellKeptInTmuxSurvivesAReconnectAndPassesToTheNextTab) {
  Host h = MakeHost(server_);
  h.PrivateKey = server_.BootKey();
  auto view = MakeView(h, std::string());
  view->Terminal().OnReady();
  ASSERT_TRUE(Connected(*view)) << rec_->Text();
  ASSERT_TRUE(view->Link().TmuxSession());
  EXPECT_NE(view->Link().TmuxSession()->find(TmuxKeep::SessionPrefix), std::string::npos);
  view->SendText("kept=$((40+2)); echo \"in-tmux-${TMUX:+yes}\"\r");
  ASSERT_TRUE(Shows("in-tmux-yes")) << rec_->Text();

  // The connection goes; the next attempt asks for the same session and finds the shell.
  view->Reconnect();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Connecting; }));
  ASSERT_TRUE(Connected(*view)) << rec_->Text();
  ASSERT_TRUE(Shows(Base::Lang::TrFormat("tmux 세션 {0}이(가) 서버에 남아 있어 이어서 엽니다", *view->Link().TmuxSession())))
      << rec_->Text();
  view->SendText("echo \"same-shell-$kept\"\r");
  ASSERT_TRUE(Shows("same-shell-42")) << rec_->Text();

  // Closing the tab hands the session on under the free prefix ...
  std::string name = *view->Link().TmuxSession();
  view->Close();
  view.reset();
  std::string sessions = Sessions();
  EXPECT_NE(sessions.find(TmuxKeep::FreePrefix), std::string::npos) << sessions;
  EXPECT_EQ(sessions.find(name + "\n"), std::string::npos) << sessions;

  // ... and a new tab takes it over, shell and all.
  rec_ = std::make_shared<Tests::Recorder>();
  auto next = MakeView(h, std::string());
  next->Terminal().OnReady();
  ASSERT_TRUE(Connected(*next)) << rec_->Text();
  ASSERT_TRUE(Shows(Base::Lang::Tr("이전 tmux 세션")));
  next->SendText("echo \"taken-over-$kept\"\r");
  EXPECT_TRUE(Shows("taken-over-42")) << rec_->Text();
  EXPECT_NE(Sessions().find(*next->Link().TmuxSession()), std::string::npos);
  next->Close();
}

TEST_F(SshViewTmuxTest, TheHostsOwnSwitchWinsOverTheSetting) {
  Host h = MakeHost(server_);
  h.PrivateKey = server_.BootKey();
  h.SetOption(SshView::TmuxOption, false);
  auto view = MakeView(h, std::string());
  view->Terminal().OnReady();
  ASSERT_TRUE(Connected(*view)) << rec_->Text();
  EXPECT_FALSE(view->Link().TmuxSession());
  view->SendText("echo \"tmux-${TMUX:-none}\"\r");
  EXPECT_TRUE(Shows("tmux-none")) << rec_->Text();
  view->Close();
}

}  // namespace
}  // namespace Pylonar::Ssh
