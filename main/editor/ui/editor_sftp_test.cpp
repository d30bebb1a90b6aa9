// The editor window over a real SFTP server (Debian's sshd on loopback): a remote document
// opens and saves back, a change made on the server since the save is asked about, a write the
// server refuses goes through the terminal (recorded), and the remote picker lists folders in
// its order and starts from the document's folder.
#include <gtest/gtest.h>

#include "testsupport/test_env.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QListWidget>
#include <QMenu>

#include <filesystem>
#include <fstream>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/editor/testdata/editor_test_app.h"
#include "main/editor/ui/editor_compare.h"
#include "main/editor/ui/editor_window.h"
#include "main/ssh/sftp/file_host.h"
#include "main/ssh/sftp/testdata/sftp_fixture.h"
#include "main/kit/modal.h"

namespace Pylonar::Editor {
namespace {

namespace fs = std::filesystem;
using Sftp::Tests::SshServer;
using Tests::PumpUntil;

// The terminal's file host: the real server for files, a recorder for what would be typed.
class TerminalHost : public Sftp::IFileHost {
 public:
  explicit TerminalHost(Hosts::Host host)
      : files_([](const Hosts::Host&) { return std::string(); }, host, [](const Ssh::KnownHosts::Question&) { return true; }) {}
  Hosts::Host Host() const override { return files_.Host(); }
  std::unique_ptr<Sftp::SftpClient> OpenSftp() override { return files_.OpenSftp(); }
  std::optional<std::string> Run(const std::string& c, int s) override { return files_.Run(c, s); }
  void SendText(const std::string& t) override { sent.push_back(t); }
  std::vector<std::string> sent;

 private:
  Sftp::FileHost files_;
};

struct EditorSftpTest : ::testing::Test {
  SshServer server;
  fs::path root;
  std::shared_ptr<TerminalHost> host;
  std::unique_ptr<EditorWindow> win;
  void SetUp() override {
    Tests::EditorTestApp();
    std::string why;
    if (!server.Start(&why)) GTEST_SKIP() << why;
    root = server.Home() / "edit";
    fs::create_directories(root / "conf.d");
    if (passwd* pw = getpwnam(server.User().c_str())) {
      (void)!chown(root.c_str(), pw->pw_uid, pw->pw_gid);
      (void)!chown((root / "conf.d").c_str(), pw->pw_uid, pw->pw_gid);
    }
    Hosts::Host h = Sftp::Tests::HostFor(server);
    h.Id = "host-1";
    h.Name = "box";
    h.PrivateKey = server.BootKey();
    host = std::make_shared<TerminalHost>(h);
    Base::Prefs::SetBool(EditorWindow::ReviewKey, false);
  }
  void TearDown() override {
    if (win) win->AskClose = [] { return 1; };
    win.reset();
  }
  void Open(const fs::path& p) {
    win = std::make_unique<EditorWindow>(std::make_unique<Sftp::SftpSource>(host), p.string(),
                                         EditorOrigin{host, true, [] {}});
    win->show();
    ASSERT_TRUE(PumpUntil([&] { return win->PageReady() && win->File().Loaded; })) << win->StatusText().toStdString();
  }
  void Type(const std::string& js) {
    bool got = false;
    win->RunScript("window.__pylonarPending.t = '" + QString::fromStdString(js) + "'; PylonarEditor.replace('t', false)",
                   [&](const QVariant&) { got = true; });
    ASSERT_TRUE(PumpUntil([&] { return got && win->Dirty(); }));
  }
};

TEST_F(EditorSftpTest, SavesBackAsksOnConflictAndRoutesARefusalToTheTerminal) {
  const fs::path p = Sftp::Tests::UserFile(server, root / "app.conf", "a=1\r\n", 0640);
  Open(p);
  EXPECT_TRUE(win->File().Crlf);
  Type("a=2\\n");
  win->RequestSave(false);
  ASSERT_TRUE(PumpUntil([&] { return !win->Dirty() || win->StatusIsError(); })) << win->StatusText().toStdString();
  EXPECT_FALSE(win->StatusIsError()) << win->StatusText().toStdString();
  EXPECT_EQ(Pylonar::Tests::ReadFile(p), "a=2\r\n");
  EXPECT_EQ(Sftp::Tests::ModeOf(p), 0640u);

  // Changed on the server after the save: the next save asks first.
  struct stat st {};
  ::stat(p.c_str(), &st);
  timespec t[2] = {st.st_mtim, st.st_mtim};
  // SFTP carries whole seconds: two of them are surely more than the 1.0 s allowed.
  for (auto& x : t) x.tv_sec += 2;
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
  int conflicts = 0;
  win->AskConflict = [&] { return ++conflicts, ConflictAnswer::Overwrite; };
  Type("a=3\\n");
  win->RequestSave(false);
  ASSERT_TRUE(PumpUntil([&] { return !win->Dirty(); })) << win->StatusText().toStdString();
  EXPECT_EQ(conflicts, 1);
  EXPECT_EQ(Pylonar::Tests::ReadFile(p), "a=3\r\n");

  // The server refuses the write: asked, the content goes through a private folder and a
  // line typed into the terminal.
  // A file of another owner in a folder of another owner: the server refuses every write.
  if (!server.OwnUser()) GTEST_SKIP() << "the server runs as this user; no file can be refused to it";
  fs::create_directories(root / "sealed");
  ::chmod((root / "sealed").c_str(), 0755);
  const fs::path locked = root / "sealed" / "locked.conf";
  std::ofstream(locked) << "x\n";
  ::chmod(locked.c_str(), 0644);
  Open(locked);
  std::vector<QString> questions;
  win->Ask = [&](const QString& title, const QString&, const QString&, bool) { return questions.push_back(title), true; };
  Type("y\\n");
  win->RequestSave(false);
  ASSERT_TRUE(PumpUntil([&] { return host->sent.size() == 1; })) << win->StatusText().toStdString();
  EXPECT_EQ(questions.size(), 1u);
  const std::string line = host->sent[0];
  EXPECT_NE(line.find("sudo sh -c"), std::string::npos) << line;
  EXPECT_NE(line.find(locked.string()), std::string::npos) << line;
  const size_t at = line.find("/tmp/.pylonar-");
  ASSERT_NE(at, std::string::npos) << line;
  const std::string folder = line.substr(at, line.find_first_of("/' ", at + 5) - at);
  EXPECT_EQ(Sftp::Tests::ModeOf(folder), 0700u) << folder;
  EXPECT_EQ(Pylonar::Tests::ReadFile(fs::path(folder) / "content"), "y\n");
  EXPECT_EQ(Sftp::Tests::ModeOf(fs::path(folder) / "content"), 0600u);
  EXPECT_EQ(Pylonar::Tests::ReadFile(locked), "x\n") << "the file itself waits for the terminal";
  fs::remove_all(folder);
}

TEST_F(EditorSftpTest, ThePickerListsInOrderAndTheCompareReadsTheOtherFile) {
  const fs::path p = Sftp::Tests::UserFile(server, root / "conf.d" / "main.yml", "k: 1\n", 0644);
  for (const char* name : {"b.txt", "a.txt"}) Sftp::Tests::UserFile(server, root / name, "\xEF\xBB\xBFk: 2\n", 0644);
  for (const char* name : {"B", "A"}) {
    fs::create_directories(root / name);
    if (passwd* pw = getpwnam(server.User().c_str())) (void)!chown((root / name).c_str(), pw->pw_uid, pw->pw_gid);
  }
  Open(p);
  std::vector<std::string> rows;
  win->OnDialog = [&](UI::Modal* m) {
    auto* list = m->findChild<QListWidget*>("remoteList");
    // The start folder is the document's; going up lists the parent in its order.
    QMetaObject::invokeMethod(m, [m, list, &rows] {
      auto names = [list] {
        std::vector<std::string> out;
        for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->data(Qt::UserRole).toString().toStdString());
        return out;
      };
      if (!PumpUntil([&] { return names() == std::vector<std::string>{"..", "main.yml"}; }, 15000)) {
        ADD_FAILURE() << "start folder lists " << names().size();
        return m->Close(std::nullopt);
      }
      emit list->itemDoubleClicked(list->item(0));
      if (!PumpUntil([&] { return names().size() == 6; }, 15000)) {
        ADD_FAILURE() << "parent lists " << names().size();
        return m->Close(std::nullopt);
      }
      rows = names();
      emit list->itemDoubleClicked(list->item(4));  // a.txt
    }, Qt::QueuedConnection);
  };
  win->Compare().WithFile(std::nullopt);
  EXPECT_EQ(rows, (std::vector<std::string>{"..", "A", "B", "conf.d", "a.txt", "b.txt"}));
  ASSERT_TRUE(PumpUntil([&] { return win->Compare().Open(); })) << win->StatusText().toStdString();
  // The mark of the other file is not read as a character of its text.
  EXPECT_EQ(win->Compare().Count().toStdString(), Base::Lang::TrFormat("차이 {0}곳", 1));
  EXPECT_TRUE(win->StatusText().contains("a.txt"));
  EXPECT_EQ(win->Compare().Menu()->actions().size(), 5);
}

}  // namespace
}  // namespace Pylonar::Editor
