// The SSH view's shell tools against Debian's sshd on loopback, with the real terminal page
// (Qt WebEngine, offscreen) as the view's output: commands and their time-out, the server's
// system, the shell integration in bash and zsh, following `cd` into hostile folder names,
// the running command and notify-when-done. Time of the view's timers is the fake clock.
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/notices.h"
#include "main/ssh/session/side_panels.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/shell_state.h"
#include "main/ssh/shell_tools.h"
#include "main/ssh/testdata/ssh_server.h"
#include "main/ssh/ui/term_page.h"
#include "main/ssh/ui/term_page_test_app.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Ssh {
namespace {

namespace fs = std::filesystem;
using Hosts::Host;
using Tests::SshServer;

QApplication& App() { return Pylonar::Tests::TermPageApp(); }

// The view's output: a real terminal page, and every byte the view handed it.
class PageOutput : public TermOutput, public ITermPageView {
 public:
  PageOutput() : page_(*this) {
    page_.resize(1100, 640);
    page_.show();
    page_.Init();
  }
  void Write(const std::string& bytes) override {
    written_ += bytes;
    page_.Write(QByteArray::fromStdString(bytes));
  }
  void Status(const std::string& line) override { Write(line); }
  void Clear() override { page_.Clear(); }
  void Query(const std::string& script, std::function<void(const QVariant&)> done) override {
    page_.Query(QString::fromStdString(script), std::move(done));
  }
  const std::string& Written() const { return written_; }
  bool Ready() const { return ready_; }
  SshView* view = nullptr;

  void OnReady() override { ready_ = true; }
  void OnSize(int c, int r) override {
    if (view) view->Terminal().OnSize(c, r);
  }
  void OnInput(const std::string&) override {}
  void OnLink(const std::string&) override {}
  void OnBell() override {}
  void OnTitle(const std::string& t) override {
    if (view) view->Terminal().OnTitle(t);
  }
  void OnFocus() override {}
  void OnCopy(const std::string&) override {}
  void OnPaste() override {}
  void OnFullScreen() override {}
  void OnCommand(const std::string&) override {}
  void OnFont(double) override {}

 private:
  TermPage page_;
  std::string written_;
  bool ready_ = false;
};

// A shell command that reports the folder in the terminal (OSC 7).
constexpr const char* ReportFolder = "printf \"\\033]7;file://%s%s\\007\" \"$HOST\" \"$PWD\"";

class SshToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    std::string why;
    if (!server_.Start(&why, Extra())) GTEST_SKIP() << why;
    out_ = std::make_shared<PageOutput>();
    ASSERT_TRUE(Until([&] { return out_->Ready(); }, 30000)) << "the page never loaded";
  }
  void TearDown() override {
    if (view_) view_->Close();
    view_.reset();
  }
  virtual std::string Extra() { return {}; }

  // Runs the UI thread and moves the fake clock until `done` holds; bounded in real time.
  bool Until(const std::function<bool()>& done, int ms = 20000) {
    return Pylonar::Tests::PumpUntil([&] {
      if (done()) return true;
      clock_->Advance(10);
      return false;
    }, ms);
  }
  SshView& Connect(Hosts::HostOs os = Hosts::HostOs::LINUX) {
    Host h;
    h.Id = "tools-host";
    h.Name = "lab";
    h.Protocol = Hosts::Protocol::SSH;
    h.Os = os;
    h.Address = "127.0.0.1";
    h.Port = server_.Port();
    h.User = server_.User();
    h.PrivateKey = server_.BootKey();
    SshView::Neighbours d;
    d.output = out_;
    d.ask = [](const KnownHosts::Question&) { return true; };
    view_ = std::make_unique<SshView>(h, [](const Host&, const std::function<bool()>&) { return std::string(); }, d);
    out_->view = view_.get();
    view_->Terminal().OnReady();
    EXPECT_TRUE(Until([&] { return view_->State() == UI::ISessionView::Connected; })) << out_->Written();
    return *view_;
  }
  // What the page shows (its last 400 lines).
  // The page may answer after the wait gave up, or only when it goes at the end of the test:
  // the answers land in shared state, never in this frame.
  std::string Screen() {
    auto text = std::make_shared<std::optional<std::string>>();
    out_->Query("window.pylonar.transcript()", [text](const QVariant& v) { *text = v.toString().toStdString(); });
    Until([&] { return text->has_value(); }, 5000);
    return text->value_or("");
  }
  bool Shows(const std::string& needle) {
    return Until([&] { return Screen().find(needle) != std::string::npos; });
  }
  std::optional<std::string> Running() {
    struct Answer {
      bool got = false;
      std::optional<std::string> command;
    };
    auto a = std::make_shared<Answer>();
    view_->Tools().RunningCommand([a](std::optional<std::string> c) { a->command = c, a->got = true; });
    Until([&] { return a->got; }, 5000);
    return a->command;
  }
  std::optional<std::string> Folder() {
    // CurrentFolder may run commands: off the UI thread, as its callers do.
    std::optional<std::string> f;
    std::thread t([&] { f = view_->Tools().CurrentFolder(); });
    t.join();
    return f;
  }
  // A folder of the test user's home whose name tries to run a command when quoted badly.
  std::string HostileFolder() {
    std::string name = "it's $(touch pwned) `touch pwned` \"q\"";
    std::string path = (server_.Home() / name).string();
    EXPECT_TRUE(view_->Run("mkdir -p -- " + ShellTools::Quote(path), 10).has_value());
    return path;
  }
  void ExpectNothingRan() {
    EXPECT_FALSE(fs::exists(server_.Home() / "pwned"));
    for (const auto& e : fs::recursive_directory_iterator(server_.Home()))
      EXPECT_NE(e.path().filename(), "pwned") << e.path();
  }
  // Follows a `cd` typed at the prompt into a hostile folder, then the prefix of commands.
  void FollowsCdIntoAHostileFolder() {
    std::string folder = HostileFolder();
    int marks = 0;
    boost::signals2::scoped_connection listening = view_->Tools().MarksChanged.connect([&] { ++marks; });
    view_->Terminal().OnInput("cd -- " + ShellTools::Quote(folder) + "\r");
    EXPECT_TRUE(Until([&] { return Folder() == folder; })) << Screen();
    EXPECT_TRUE(Until([&] { return view_->Tools().ValueMark() == "0" && !view_->Tools().CommandRunning(); }));
    EXPECT_EQ(view_->Tools().ListMark(), std::vector<std::string>{"cd"});
    EXPECT_TRUE(Until([&] { return marks > 0; }));
    EXPECT_EQ(view_->Run(view_->Tools().CwdPrefix() + "pwd", 10).value_or(""), folder + "\n");
    // The folder the file panel beside the terminal follows (asked off the UI thread, as the
    // panel does): the prompt cannot carry this one, the shell's process tells it.
    std::optional<std::string> followed;
    std::thread t([&] { followed = view_->ShellFolder(); });
    t.join();
    EXPECT_EQ(followed, folder);
    ExpectNothingRan();
  }
  // The view's answer before its tab closes, when it asks nothing.
  std::optional<bool> CloseWithoutQuestion() {
    auto go = std::make_shared<std::optional<bool>>();
    view_->AskBeforeClose(nullptr, [go](bool close) { *go = close; });
    Until([&] { return go->has_value(); }, 10000);
    return *go;
  }
  void SeesTheRunningSleep() {
    view_->Terminal().OnInput("sleep 30\r");
    ASSERT_TRUE(Until([&] { return view_->Tools().CommandRunning(); })) << Screen();
    EXPECT_TRUE(Until([&] { return Running() == std::optional<std::string>("sleep 30"); })) << Screen();
    view_->Terminal().OnInput("\x03");
    EXPECT_TRUE(Until([&] { return !view_->Tools().CommandRunning(); })) << Screen();
    EXPECT_TRUE(Until([&] { return Running() == std::nullopt; })) << Screen();
    // At the prompt the tab closes without a question.
    EXPECT_EQ(CloseWithoutQuestion(), true);
  }

  Pylonar::Tests::ScopedFakeClock clock_;
  SshServer server_;
  std::shared_ptr<PageOutput> out_;
  std::unique_ptr<SshView> view_;
};

TEST_F(SshToolsTest, CommandsTimeOutAndGiveErrorOutput) {
  // A host saved as Windows on a server that does not run it becomes a Linux host.
  auto& v = Connect(Hosts::HostOs::WINDOWS);
  EXPECT_TRUE(Until([&] { return v.Host().Os == Hosts::HostOs::LINUX; }));
  bool timedOut = true;
  EXPECT_EQ(v.Run("echo out-$((1+1))", 10, &timedOut).value_or(""), "out-2\n");
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(v.Run("echo oops >&2; exit 3", 10).value_or(""), "oops\n");
  EXPECT_EQ(v.Run("exit 0", 10).value_or("x"), "");
  // Out of time with the connection up: none and the flag.
  EXPECT_EQ(v.Run("sleep 20", 1, &timedOut), std::nullopt);
  EXPECT_TRUE(timedOut);
  v.Close();
  EXPECT_EQ(v.Run("echo x", 5, &timedOut), std::nullopt);
  EXPECT_FALSE(timedOut);
}

TEST_F(SshToolsTest, BashIntegrationHidesItsScriptFollowsCdAndSeesRunningCommands) {
  if (!server_.OwnUser()) GTEST_SKIP() << "needs the test user's own home (run as root)";
  // The shell reports its folder in a terminal sequence, as many set-ups do: the folder name
  // comes from the server's output.
  Pylonar::Tests::WriteFile(server_.Home() / ".bash_profile", std::string("PROMPT_COMMAND='") + ReportFolder + "'\n");
  auto& v = Connect();
  ASSERT_TRUE(Until([&] { return v.Tools().Integration() == SshView::Active; })) << out_->Written();
  EXPECT_NE(v.Tools().LoginShell().value_or("").find("bash"), std::string::npos);
  // The script and its echo never reached the page.
  EXPECT_EQ(out_->Written().find("__pyl_"), std::string::npos);
  EXPECT_EQ(out_->Written().find(ShellMarks::EndMarker), std::string::npos);
  FollowsCdIntoAHostileFolder();
  SeesTheRunningSleep();

  // Notify when done: armed while a command runs, it reports once the prompt is back.
  size_t before = Base::Notices::All().size();
  v.Terminal().OnInput("sleep 1; echo finished-$((40+2))\r");
  ASSERT_TRUE(Until([&] { return v.Tools().CommandRunning(); }));
  v.Tools().ToggleNotifyWhenDone();
  EXPECT_TRUE(v.Tools().NotifyWhenDoneOn());
  ASSERT_TRUE(Until([&] { return !v.Tools().NotifyWhenDoneOn(); })) << Screen();
  auto all = Base::Notices::All();
  ASSERT_EQ(all.size(), before + 1);
  EXPECT_EQ(all.front().Kind, SshView::DoneNoticeKind);
  EXPECT_NE(all.front().Text.find("finished-42"), std::string::npos) << all.front().Text;
  // Armed at the prompt, with no command running: it switches itself off and reports nothing.
  v.Tools().ToggleNotifyWhenDone();
  ASSERT_TRUE(Until([&] { return !v.Tools().NotifyWhenDoneOn(); })) << Screen();
  EXPECT_EQ(Base::Notices::All().size(), before + 1);

  // A prompt that shows no folder and no report (once the last report has left the tracked
  // output): the folder comes from the shell's process.
  v.Terminal().OnInput("PS1='shell$ '; PROMPT_COMMAND=; cd /usr/share; printf '%0600d\\n' 0\r");
  ASSERT_TRUE(Shows("shell$"));
  v.Terminal().OnInput("\r");
  EXPECT_TRUE(Until([&] { return Folder() == "/usr/share"; })) << Screen();
}

TEST_F(SshToolsTest, TheScriptWaitsForAShellPromptAndTypingFirstSwitchesItOff) {
  if (!server_.OwnUser()) GTEST_SKIP() << "needs the test user's own home (run as root)";
  // A start-up file that asks a question before the first prompt.
  Pylonar::Tests::WriteFile(server_.Home() / ".bash_profile", "read -r -p 'Project code? ' code; echo \"code=[$code]\"\n");
  auto& v = Connect();
  ASSERT_TRUE(Shows("Project code?"));
  // Seconds pass at the question: nothing is typed into it.
  for (int i = 0; i < 40; ++i) clock_->Advance(100), QApplication::processEvents();
  EXPECT_EQ(v.Tools().Integration(), SshView::Pending);
  v.Terminal().OnInput("7\r");
  EXPECT_TRUE(Shows("code=[7]"));
  EXPECT_TRUE(Until([&] { return v.Tools().Integration() == SshView::Off; }));
  EXPECT_EQ(out_->Written().find("__pyl_"), std::string::npos);
  EXPECT_EQ(Screen().find("__pyl"), std::string::npos);
}

// A snippet sent at the first prompt, before the script's turn has come (the clock stands
// still): the script stays out of the shell, and what the command prints is shown.
TEST_F(SshToolsTest, TextSentBeforeTheScriptKeepsItOutAndItsOutputShows) {
  if (!server_.OwnUser()) GTEST_SKIP() << "needs the test user's own home (run as root)";
  Pylonar::Tests::WriteFile(server_.Home() / ".bash_profile", "PS1='lab$ '\n");
  auto& v = Connect();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] {
    return v.Tools().LoginShell().has_value() && out_->Written().find("lab$ ") != std::string::npos;
  })) << out_->Written();
  ASSERT_EQ(v.Tools().Integration(), SshView::Pending);
  v.SendText("echo snip-$((40+2))\r");
  clock_->Advance(1000);
  EXPECT_TRUE(Shows("snip-42")) << out_->Written();
  EXPECT_TRUE(Until([&] { return v.Tools().Integration() == SshView::Off; }));
  EXPECT_EQ(out_->Written().find("__pyl_"), std::string::npos);
}

TEST_F(SshToolsTest, ZshIntegrationReportsMarksAndFollowsCd) {
  if (!server_.OwnUser()) GTEST_SKIP() << "needs the test user (run as root)";
  if (!fs::exists("/usr/bin/zsh")) GTEST_SKIP() << "needs zsh";
  int status = -1;
  Tests::RunTool({"usermod", "-s", "/usr/bin/zsh", server_.User()}, &status);
  ASSERT_EQ(status, 0);
  Pylonar::Tests::WriteFile(server_.Home() / ".zshrc", std::string("PS1='%n@%m:%~%# '\nprecmd() { ") + ReportFolder + "; }\n");
  auto& v = Connect();
  ASSERT_TRUE(Until([&] { return v.Tools().Integration() == SshView::Active; })) << out_->Written();
  EXPECT_NE(v.Tools().LoginShell().value_or("").find("zsh"), std::string::npos);
  EXPECT_EQ(out_->Written().find("__pyl_"), std::string::npos);
  FollowsCdIntoAHostileFolder();
  SeesTheRunningSleep();
}

TEST(SidePanels, WidthsAndPlacements) {
  using K = SidePanels::Kind;
  struct Case {
    K kind;
    int stored, available;
    bool main;
    int want;
  } cases[] = {
      {K::Sftp, 0, 1000, false, 340},     {K::Commands, 0, 1000, false, 500}, {K::Sftp, 0, 2000, false, 360},
      {K::Commands, 0, 2000, false, 640}, {K::Ai, 0, 1000, false, 340},       {K::Commands, 0, 500, false, 300},
      {K::Commands, 0, 1000, true, 360},  {K::Commands, 0, 600, true, 320},   {K::Sftp, 0, 1000, true, 250},
      {K::Sftp, 100, 1000, false, 220},   {K::Sftp, 900, 1000, false, 700},   {K::Commands, 900, 250, false, 220},
      {K::Ai, 900, 1000, false, 340},  // the AI panel's width is never stored
  };
  for (const auto& c : cases)
    EXPECT_EQ(SidePanels::PanelWidth(c.kind, c.stored, c.available, c.main), c.want)
        << static_cast<int>(c.kind) << " " << c.stored << " " << c.available << " " << c.main;
  EXPECT_EQ(Sftp::SideColumn::PanelWidth(0, 1000), 340);
  EXPECT_EQ(Sftp::SideColumn::ClampPanelWidth(900, 1000), 700);

  using P = SidePanels;
  EXPECT_EQ(P::Placement(K::Sftp, std::nullopt, P::MainRight, true), P::MainRight);
  EXPECT_EQ(P::Placement(K::Sftp, std::nullopt, P::MainRight, false), P::InView);  // a detached session window
  EXPECT_EQ(P::Placement(K::Commands, std::nullopt, "sideways", true), P::InView);
  EXPECT_EQ(P::Placement(K::Commands, std::string(P::OwnWindow), P::MainBottom, true), P::OwnWindow);
  EXPECT_EQ(P::Placement(K::Ai, std::nullopt, P::OwnWindow, true), P::InView);
  EXPECT_EQ(P::AfterWindowClosed(P::MainBottom), P::MainBottom);
  EXPECT_EQ(P::AfterWindowClosed(P::OwnWindow), P::InView);
}

class WindowsServerTest : public SshToolsTest {
  std::string Extra() override { return "VersionAddendum Windows-build\n"; }
};

TEST_F(WindowsServerTest, TheIdentificationMarkerTurnsTheHostIntoAWindowsHost) {
  auto& v = Connect();
  EXPECT_TRUE(v.Tools().ServerRunsWindows());
  EXPECT_TRUE(Until([&] { return v.Host().Os == Hosts::HostOs::WINDOWS; }));
  EXPECT_TRUE(v.Tools().FollowUnsupported());
  EXPECT_EQ(v.Tools().Integration(), SshView::Off);
  EXPECT_EQ(v.Tools().CurrentFolder(), std::nullopt);
  EXPECT_EQ(v.Tools().CwdPrefix(), "");
  // Nothing is typed into its shell.
  for (int i = 0; i < 30; ++i) clock_->Advance(100), QApplication::processEvents();
  EXPECT_EQ(v.Tools().Integration(), SshView::Off);
  EXPECT_EQ(out_->Written().find("__pyl_"), std::string::npos);
}

}  // namespace
}  // namespace Pylonar::Ssh
