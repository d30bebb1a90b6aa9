// The server set-up against sshd: loading the start-up file over SFTP, applying the block
// with its backup and banner, a login shell showing the aliases and the banner, and the
// failures that must leave the person's file alone.
#include "main/ssh/dialogs/server_setup.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "main/base/lang.h"
#include "main/ssh/dialogs/dialogs_test_kit.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "platform/files.h"

namespace Pylonar::Ssh {
namespace {

using namespace DialogTests;
using Base::Lang;
using Block = Text::BashrcBlock;
namespace fs = std::filesystem;

// A digit or a hyphen may stand inside a name but not first: "k8s:ctx" and "git-st" pass, "1x" and
// "-x" do not. Most of the other refused names hold a character with a meaning of its own to a
// shell, such as a blank, a quote, "=", ";" or a backtick; the empty name and a non-ASCII one fail
// too.
TEST(ServerSetup, AliasNames) {
  for (const char* good : {"gs", "_x", "git-st", "a.b", "k8s:ctx", "c++"}) EXPECT_TRUE(ServerSetup::ValidName(good)) << good;
  for (const char* bad : {"", "1x", "-x", "a b", "a=b", "a/b", "$(x)", "a'b", "a;b", "a`b", "가"})
    EXPECT_FALSE(ServerSetup::ValidName(bad)) << bad;
}

class ServerSetupLive : public ConnectedView {
 protected:
  void SetUp() override {
    ConnectedView::SetUp();
    // A skip raised in the base SetUp only returns from that function, so it has to be asked for
    // here before the rest runs.
    if (IsSkipped()) return;
    // The tests overwrite .bashrc and .profile in this home, so they run only against a server
    // that has a user of its own.
    if (!server_.OwnUser()) GTEST_SKIP() << "changes the account's start-up file: needs the test user (run as root)";
    home_ = server_.Home();
  }
  // A file of the test user in its home.
  void Put(const std::string& name, const std::string& text, unsigned mode = 0644) {
    fs::path p = home_ / name;
    // The content goes in before the mode is set, so a mode such as 0000 lands on a finished file.
    Sys::WriteWholeFileSynced(p, text);
    ::chmod(p.c_str(), mode);
    // The test process creates the file, so it is handed over to the test user; the colon with
    // nothing after it gives the file that user's login group as well.
    Tests::RunTool({"chown", server_.User() + ":", p.string()});
  }
  std::string Get(const std::string& name) { return Sys::ReadWholeFile(home_ / name).value_or("<none>"); }

  // The dialog once its loading has ended (apply enabled, or a failure in the status line).
  std::unique_ptr<UI::Modal> Open() {
    std::unique_ptr<UI::Modal> d(ServerSetup::Make(nullptr, *view_));
    d->show();
    auto* apply = d->findChild<QPushButton*>("setup-apply");
    auto* status = d->findChild<UI::TextBlock*>("setup-status");
    EXPECT_FALSE(apply->isEnabled()) << "apply waits for the loading";
    // A failed load leaves apply off, so the wait below also needs a change of the status text.
    // The text right after show() is what it compares with.
    QString intro = status->FullText();
    EXPECT_TRUE(PumpUntil([&] { return apply->isEnabled() || status->FullText() != intro; }));
    return d;
  }
  // The tests count on the boxes coming in row order, so that one index means the same alias in
  // the name, command and description lists.
  std::vector<QLineEdit*> Boxes(UI::Modal* d, const char* name) {
    auto list = d->findChildren<QLineEdit*>(name);
    return {list.begin(), list.end()};
  }
  QString StatusText(UI::Modal* d) { return d->findChild<UI::TextBlock*>("setup-status")->FullText(); }
  // Apply goes off while the files are written and comes back after a failure too, so true only
  // means that the run has ended. The status text tells how.
  bool Applied(UI::Modal* d) {
    return PumpUntil([&] { return d->findChild<QPushButton*>("setup-apply")->isEnabled(); });
  }
  std::vector<std::string> PreviewLines(UI::Modal* d) {
    std::vector<std::string> out;
    for (auto* t : d->findChildren<UI::TextBlock*>("preview-line")) out.push_back(t->FullText().toStdString());
    return out;
  }

  // The home is reached directly through the file system, not over the connection under test.
  fs::path home_;
};

TEST_F(ServerSetupLive, ApplyWritesBackupStartUpFileAndBannerThatALoginShellShows) {
  // These two aliases stand outside the dialog's block, so the warning has to count 2 and name
  // them in file order.
  const std::string original = "# mine\nexport KEEP=1\nalias ll='ls -l'\nalias la='ls -A'\n";
  // The mode 0640 differs from the 0644 that Put gives by default, so the mode check further down
  // can tell a kept mode from a common default.
  Put(".bashrc", original, 0640);
  // A login bash reads .profile and not .bashrc when there is no .bash_profile or .bash_login, so
  // this line is what brings the start-up file into the login shell below.
  Put(".profile", "[ -f ~/.bashrc ] && . ~/.bashrc\n");
  Connect();
  auto d = Open();
  EXPECT_EQ(StatusText(d.get()), UI::Tr("아직 설정이 없습니다. 별칭과 안내를 넣고 적용을 누르세요."));
  auto* warning = d->findChild<UI::TextBlock*>("setup-warning");
  EXPECT_FALSE(warning->isHidden());
  EXPECT_EQ(warning->FullText().toStdString(),
            Lang::TrFormat("블록 밖에도 별칭이 {0}개 있습니다 (이 화면에서는 바뀌지 않습니다): {1}", 2, "ll, la"));
  ASSERT_EQ(Boxes(d.get(), "alias-name").size(), 1u) << "one empty row";

  Boxes(d.get(), "alias-name")[0]->setText("gs");
  Boxes(d.get(), "alias-command")[0]->setText("git status");
  Boxes(d.get(), "alias-description")[0]->setText("state");
  d->findChild<QPushButton*>("setup-add")->click();
  // The boxes are looked up again after the click, because the list taken earlier does not hold
  // the new row.
  Boxes(d.get(), "alias-name")[1]->setText("bad name");
  // The single quotes in the command put the quoting of the written alias line to the test.
  Boxes(d.get(), "alias-command")[1]->setText("echo 'hi there'");
  d->findChild<QPlainTextEdit*>("setup-message")->setPlainText("[Lab]\nWelcome to the lab");
  auto preview = PreviewLines(d.get());
  // One preview line stands before the message, so its two lines are at 1 and 2 and at least three
  // lines are needed.
  ASSERT_GE(preview.size(), 3u);
  EXPECT_EQ(preview[1], "[Lab]");
  EXPECT_EQ(preview[2], "Welcome to the lab");
  Shot(d.get(), "server-setup");
  auto* body = d->findChild<QScrollArea*>("setup-body");
  body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
  Shot(d.get(), "server-setup-preview");

  // A name the shell would not take stops the apply before anything is written.
  auto* apply = d->findChild<QPushButton*>("setup-apply");
  apply->click();
  // The refusal shows in the status at once, with no event loop run in between, so nothing has to
  // be awaited here.
  EXPECT_EQ(StatusText(d.get()).toStdString(), Lang::TrFormat("별칭 이름으로 쓸 수 없습니다: {0}", "bad name"));
  EXPECT_EQ(Get(".bashrc"), original);
  Boxes(d.get(), "alias-name")[1]->setText("say");
  apply->click();
  // Apply must be off right after the click; otherwise Applied would be content with the state
  // from before the run.
  EXPECT_FALSE(apply->isEnabled());
  ASSERT_TRUE(Applied(d.get()));
  EXPECT_EQ(StatusText(d.get()), UI::Tr("적용했습니다. 새로 연 셸부터 바뀐 별칭과 안내가 보입니다."));
  EXPECT_FALSE(d->findChild<QPushButton*>("setup-reload")->isHidden());
  Shot(d.get(), "server-setup-applied");

  Block::Setup want;
  want.Aliases = {{"gs", "git status", "state"}, {"say", "echo 'hi there'", ""}};
  want.Greeting = "[Lab]\nWelcome to the lab";
  EXPECT_EQ(Get(".bashrc.pylonar-backup"), original);
  // Comparing with Build shows that the dialog wrote what the block code gives for these inputs.
  // That the result works in a shell is checked separately below.
  EXPECT_EQ(Get(".bashrc"), Block::Build(original, want));
  EXPECT_EQ(Get(".pylonar_banner"), Block::BannerText(want));
  struct stat st {};
  ASSERT_EQ(::stat((home_ / ".bashrc").c_str(), &st), 0);
  // The mask drops the file type bits that stat returns together with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";

  // A login shell of the account has the aliases and shows the banner.
  std::string shell = view_->Run("bash -lic 'alias' 2>/dev/null", 20).value_or("");
  EXPECT_NE(shell.find("alias gs='git status'"), std::string::npos) << shell;
  // Bash lists an alias in single quotes and writes a quote inside as '\'', so echo 'hi there'
  // comes out as 'echo '\''hi there'\'''.
  EXPECT_NE(shell.find("alias say='echo '\\''hi there'\\'''"), std::string::npos) << shell;
  EXPECT_NE(shell.find("alias ll='ls -l'"), std::string::npos) << shell;
  EXPECT_NE(shell.find("Welcome to the lab"), std::string::npos) << shell;
  EXPECT_NE(shell.find(Block::FrameText), std::string::npos) << shell;
  // Without -l an interactive bash reads .bashrc by itself, and -i also turns on alias expansion,
  // which a non-interactive shell leaves off.
  std::string help = view_->Run("bash -ic 'p' 2>/dev/null", 20).value_or("");
  EXPECT_NE(help.find("  gs    state"), std::string::npos) << "the help alias shows the banner: " << help;

  // The reload types its command into the shell.
  d->findChild<QPushButton*>("setup-reload")->click();
  view_->SendText("echo reload-$((1+1))\r");
  // The echo of the typed line holds "$((1+1))", so "reload-2" can only come from the shell having
  // run it after the reload command.
  EXPECT_TRUE(PumpUntil([&] { return rec_->Text().find("reload-2") != std::string::npos; })) << rec_->Text();

  // A second dialog reads the block back; a second apply keeps the first backup.
  auto again = Open();
  EXPECT_EQ(StatusText(again.get()), UI::Tr("이 서버의 설정을 읽었습니다. 바꾼 뒤 적용을 누르세요."));
  ASSERT_EQ(Boxes(again.get(), "alias-name").size(), 2u);
  EXPECT_EQ(Boxes(again.get(), "alias-command")[1]->text(), "echo 'hi there'");
  EXPECT_EQ(again->findChild<QPlainTextEdit*>("setup-message")->toPlainText(), "[Lab]\nWelcome to the lab");
  EXPECT_EQ(again->findChild<QLineEdit*>("setup-help")->text(), Block::DefaultCommandAlias);
  again->findChild<QCheckBox*>("setup-colour")->setChecked(false);
  again->findChild<QPushButton*>("setup-apply")->click();
  ASSERT_TRUE(Applied(again.get()));
  // By now .bashrc holds the block, so a backup taken again at the second apply would differ from
  // the original.
  EXPECT_EQ(Get(".bashrc.pylonar-backup"), original) << "the person's own file is kept";
  // Colours need escape sequences, so with the colour box off the banner must not hold a single
  // ESC byte.
  EXPECT_EQ(Get(".pylonar_banner").find('\x1b'), std::string::npos);
  want.UseColor = false;
  // Building from the original gives the expected text although the file already held a block: the
  // second apply replaces the block and does not add another.
  EXPECT_EQ(Get(".bashrc"), Block::Build(original, want));
}

TEST_F(ServerSetupLive, AnUnreadableStartUpFileIsNeverReplacedAndAFailedLoadKeepsApplyOff) {
  const std::string secret = "export TOKEN_FILE=~/.t\n";
  // Mode 0000 keeps the test user's session from reading the file while it still exists, which is
  // different from a missing start-up file.
  Put(".bashrc", secret, 0000);
  Connect();
  auto d = Open();
  ASSERT_TRUE(d->findChild<QPushButton*>("setup-apply")->isEnabled()) << "it reads as empty while loading";
  Boxes(d.get(), "alias-name")[0]->setText("gs");
  Boxes(d.get(), "alias-command")[0]->setText("git status");
  d->findChild<QPushButton*>("setup-apply")->click();
  ASSERT_TRUE(Applied(d.get()));
  // With an empty argument the format gives just the fixed text before the reason, so the check
  // does not hang on the wording of the reason.
  EXPECT_TRUE(StatusText(d.get()).toStdString().starts_with(Lang::TrFormat("적용하지 못했습니다: {0}", "")))
      << StatusText(d.get()).toStdString();
  // Get reads on the test's own side, where mode 0000 does not keep root out, so the content can
  // still be compared.
  EXPECT_EQ(Get(".bashrc"), secret);
  EXPECT_FALSE(fs::exists(home_ / ".pylonar_banner"));
  EXPECT_TRUE(d->findChild<QPushButton*>("setup-reload")->isHidden());

  // Not connected: the load fails and apply stays off.
  view_->Close();
  // Open comes back here through the changed status text, since apply does not come on.
  auto closed = Open();
  EXPECT_FALSE(closed->findChild<QPushButton*>("setup-apply")->isEnabled());
  EXPECT_TRUE(StatusText(closed.get()).toStdString().starts_with(Lang::TrFormat("서버 설정을 읽지 못했습니다: {0}", "")))
      << StatusText(closed.get()).toStdString();
  Shot(closed.get(), "server-setup-failed");
}

}  // namespace
}  // namespace Pylonar::Ssh
