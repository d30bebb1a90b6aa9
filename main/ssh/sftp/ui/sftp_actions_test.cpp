// The SFTP panel's file actions against Debian's sshd: the watched copy of a file opened with
// the desktop's program (a stand-in program that edits the copy, the real inotify watcher and
// the fake clock for the quiet time), the risky-file question, deleting with links to
// folders, renames that never replace, new folders and closing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "main/activity/transfers.h"
#include "main/base/lang.h"
#include "main/ssh/sftp/testdata/sftp_fixture.h"
#include "main/ssh/sftp/ui/sftp_actions.h"
#include "main/ssh/sftp/ui/system_open.h"
#include "main/ssh/sftp/ui/testdata/panel_kit.h"
#include "main/kit/ui.h"
#include "testsupport/fake_clock.h"

namespace fs = std::filesystem;

namespace Pylonar::Sftp {
namespace {

using Tests::HostFor;
using Tests::KitHost;
using Tests::Pump;
using Tests::SshServer;

struct ActionsFixture : Pylonar::Tests::WithKitApp, ::testing::Test {
  SshServer server;
  fs::path root;
  std::shared_ptr<KitHost> host;
  PanelActions::Made made;
  std::vector<std::string> opened;

  void SetUp() override {
    std::string why;
    if (!server.Start(&why)) GTEST_SKIP() << why;
    root = server.Home() / "files";
    fs::create_directories(root);
    Own(root);
    Hosts::Host h = HostFor(server);
    h.Id = "host-1";
    h.Name = "web";
    h.PrivateKey = server.BootKey();
    host = std::make_shared<KitHost>(h);
    made = PanelActions::NewPanel(host, {});
    made.Panel->resize(380, 600);
    made.Actions->OpenFile = [this](const std::string& path) {
      opened.push_back(path);
      return true;
    };
    made.Actions->AskDelete = [](QWidget*, const QString&, const QString&, const QString&) { return true; };
  }
  void TearDown() override {
    delete made.Panel;
  }
  void Own(const fs::path& p) {
    if (passwd* pw = getpwnam(server.User().c_str())) (void)!lchown(p.c_str(), pw->pw_uid, pw->pw_gid);
  }
  Entry RemoteEntry(const fs::path& p) { return Tests::OpenClient(server)->Get(p.string()); }
  void Load(const fs::path& folder) {
    made.Panel->Navigate(folder.string()).wait();
    Tests::RunPosted();
  }
  bool Shows(const std::string& name) {
    for (const auto& row : made.Panel->Rows())
      if (row.second.Name == name) return true;
    return false;
  }
  QString Message() { return made.Panel->MessageText()->FullText(); }
};

TEST_F(ActionsFixture, WatchedCopyUploadsOnceAfterQuickSavesAndNeverOverANewerServerFile) {
  Pylonar::Tests::ScopedFakeClock clock;
  Tests::UserFile(server, root / "doc.txt", "v1", 0640);
  made.Actions->OpenWithSystem(RemoteEntry(root / "doc.txt"));
  ASSERT_TRUE(Pump([&] { return opened.size() == 1; })) << Message().toStdString();
  const fs::path copy = opened[0];
  EXPECT_EQ(Pylonar::Tests::ReadFile(copy), "v1");
  struct stat st {};
  ASSERT_EQ(::stat(copy.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // a private folder of its own
  // The copy came down as a finished download of the transfer list, into its private folder.
  const auto views = Activity::Transfers::Views();
  ASSERT_FALSE(views.empty());
  EXPECT_FALSE(views.back().Outgoing);
  EXPECT_EQ(views.back().Folder, copy.parent_path().string());
  EXPECT_TRUE(views.back().Finished && !views.back().Error);
  ASSERT_EQ(views.back().Items.size(), 1u);
  EXPECT_EQ(views.back().Items[0].Name, "doc.txt");
  EXPECT_TRUE(views.back().Items[0].IsDone());

  auto settle = [&] {
    // The quiet time after the last change, then two equal lengths 500 ms apart. The watch
    // has seen the change once its quiet time runs from now; each step runs inside Advance.
    ASSERT_TRUE(Pump([&] { return clock->TimerDueIn(PanelActions::QuietMs); })) << "the change was not seen";
    clock->Advance(PanelActions::QuietMs);
    for (int i = 0; i < 4; ++i) {
      Tests::RunPosted();
      clock->Advance(PanelActions::SettleStepMs);
    }
  };
  // The stand-in program saves twice in quick succession.
  Pylonar::Tests::WriteFile(copy, "v2");
  Pylonar::Tests::WriteFile(copy, "v2 and more");
  settle();
  ASSERT_TRUE(Pump([&] { return made.Actions->Uploads() == 1; })) << Message().toStdString();
  EXPECT_EQ(Pylonar::Tests::ReadFile(root / "doc.txt"), "v2 and more");
  EXPECT_EQ(Tests::ModeOf(root / "doc.txt"), 0640u);

  // A change of the rights alone leaves size and time as they were: nothing is uploaded.
  ::chmod(copy.c_str(), 0644);
  settle();
  Tests::RunPosted();
  EXPECT_EQ(made.Actions->Uploads(), 1);

  // The server's file changed since: the older copy does not overwrite it.
  Tests::UserFile(server, root / "doc.txt", "edited elsewhere", 0640);
  Pylonar::Tests::WriteFile(copy, "stale edit");
  settle();
  ASSERT_TRUE(Pump([&] { return Message().contains(copy.c_str()); })) << Message().toStdString();
  EXPECT_EQ(made.Actions->Uploads(), 1);
  EXPECT_EQ(Pylonar::Tests::ReadFile(root / "doc.txt"), "edited elsewhere");

  // Closing the panel ends the watch and removes the private folder.
  made.Panel->Close();
  EXPECT_EQ(made.Actions->WatchedCount(), 0u);
  EXPECT_FALSE(fs::exists(copy.parent_path()));
}

TEST_F(ActionsFixture, RiskyFileOpensOnlyAfterAYes) {
  // Risky by its name, by its content (a script line, a program header) or by an execute bit on
  // the server; a plain text opens without a question.
  struct Row {
    const char* name;
    std::string content;
    mode_t mode;
    bool risky;
  };
  const std::vector<Row> rows = {
      {"run.sh", "echo\n", 0644, true},
      {"tool", "#!/bin/sh\necho\n", 0644, true},
      {"prog", std::string("\x7f" "ELF\x02\x01", 6), 0644, true},
      {"script", "plain words\n", 0755, true},
      {"notes.txt", "plain words\n", 0644, false},
  };
  for (const auto& r : rows) Tests::UserFile(server, root / r.name, r.content, r.mode);
  auto copies = [] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      n += e.path().filename().string().rfind(PanelActions::CopyFolderPrefix, 0) == 0;
    return n;
  };
  for (const auto& r : rows) {
    std::vector<std::string> asked;
    made.Actions->AskRisky = [&](QWidget*, const std::string& name) {
      asked.push_back(name);
      return false;
    };
    opened.clear();
    const size_t watched = made.Actions->WatchedCount();
    const int before = copies();  // the copies of the rows before, still watched
    made.Actions->OpenWithSystem(RemoteEntry(root / r.name));
    if (r.risky) {
      ASSERT_TRUE(Pump([&] { return !asked.empty(); })) << r.name;
      EXPECT_EQ(asked, (std::vector<std::string>{r.name}));
      EXPECT_TRUE(opened.empty()) << r.name;
      EXPECT_EQ(made.Actions->WatchedCount(), watched) << r.name;
      EXPECT_EQ(copies(), before) << r.name;  // a refused copy is removed
      made.Actions->AskRisky = [&](QWidget*, const std::string&) { return true; };
      made.Actions->OpenWithSystem(RemoteEntry(root / r.name));
    }
    ASSERT_TRUE(Pump([&] { return opened.size() == 1; })) << r.name;
    EXPECT_EQ(asked.size(), r.risky ? 1u : 0u) << r.name;
    EXPECT_EQ(Pylonar::Tests::ReadFile(opened[0]), r.content) << r.name;
  }
  made.Panel->Close();
}

TEST_F(ActionsFixture, DeleteRemovesLinksAsLinksAndCountsSeveral) {
  fs::create_directories(root / "keep" / "inner");
  Tests::UserFile(server, root / "keep" / "inner" / "precious.txt", "p", 0644);
  fs::create_directories(root / "tree" / "sub");
  Tests::UserFile(server, root / "tree" / "sub" / "x.txt", "x", 0644);
  fs::create_directory_symlink(root / "keep", root / "tree" / "link-inside");
  fs::create_directory_symlink(root / "keep", root / "link");
  for (auto p : {root / "keep", root / "keep" / "inner", root / "tree", root / "tree" / "sub",
                 root / "tree" / "link-inside", root / "link"})
    Own(p);
  for (auto n : {"a.txt", "b.txt", "c.txt"}) Tests::UserFile(server, root / n, n, 0644);
  Load(root);

  // One entry: no count text.
  made.Actions->Delete({RemoteEntry(root / "a.txt")});
  // Gone from the server and from the panel's reload; what followed the reload is run too.
  ASSERT_TRUE(Pump([&] { return !fs::exists(root / "a.txt") && !Shows("a.txt"); }));
  Tests::RunPosted();
  EXPECT_FALSE(Message().contains("1"));
  // Four entries: a folder with a link inside, a link to a folder and two files.
  std::vector<Entry> four;
  for (auto n : {"tree", "link", "b.txt", "c.txt"}) four.push_back(RemoteEntry(root / n));
  auto lst = Tests::OpenClient(server)->ListDirectory(root.string());
  for (auto& e : lst)
    if (e.Name == "link") four[1] = e;  // as the listing shows it: a link
  made.Actions->Delete(four);
  ASSERT_TRUE(Pump([&] { return Message().contains("4"); })) << Message().toStdString();
  EXPECT_FALSE(fs::exists(root / "tree"));
  EXPECT_FALSE(fs::is_symlink(root / "link"));
  EXPECT_EQ(Pylonar::Tests::ReadFile(root / "keep" / "inner" / "precious.txt"), "p");
}

TEST_F(ActionsFixture, RenameNeverReplacesAndNewFolderTrims) {
  Tests::UserFile(server, root / "one.txt", "1", 0644);
  Tests::UserFile(server, root / "two.txt", "2", 0644);
  Load(root);
  std::vector<QString> answers;
  int prompts = 0;
  made.Actions->Prompt = [&](QWidget*, const QString&, const QString&, const QString&, const QString&) -> std::optional<QString> {
    ++prompts;
    if (answers.empty()) return std::nullopt;
    QString a = answers.front();
    answers.erase(answers.begin());
    return a;
  };
  // Onto a taken name: refused, both files kept.
  answers = {"two.txt"};
  made.Actions->Rename(RemoteEntry(root / "one.txt"));
  ASSERT_TRUE(Pump([&] { return Message().contains(QString::fromStdString(Base::Lang::Tr("이름을 바꾸지 못했습니다: "))); }))
      << Message().toStdString();
  EXPECT_EQ(Pylonar::Tests::ReadFile(root / "two.txt"), "2");
  EXPECT_EQ(Pylonar::Tests::ReadFile(root / "one.txt"), "1");
  // Names that would leave the folder are refused before anything is sent.
  answers = {"../one.txt"};
  made.Actions->Rename(RemoteEntry(root / "one.txt"));
  EXPECT_TRUE(fs::exists(root / "one.txt"));
  // A free name.
  answers = {"three.txt"};
  made.Actions->Rename(RemoteEntry(root / "one.txt"));
  ASSERT_TRUE(Pump([&] { return fs::exists(root / "three.txt"); }));
  answers = {"  new folder  "};
  made.Actions->NewFolder();
  ASSERT_TRUE(Pump([&] { return fs::is_directory(root / "new folder"); }));
  EXPECT_EQ(prompts, 4);
}

}  // namespace
}  // namespace Pylonar::Sftp
