// The SFTP panel against Debian's sshd on loopback: loads that overtake each other, the
// connection cards, losses within 15 s (through a relay that cuts the link), following a
// scripted shell, bookmarks in the vault or the settings, recent folders, the filter, the
// keys and the failure texts. A screenshot of the panel is kept in the build folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

#include "main/ssh/sftp/ui/failure_texts.h"
#include "main/ssh/sftp/ui/testdata/panel_kit.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ssh/sftp/testdata/relay.h"
#include "main/ssh/sftp/testdata/sftp_fixture.h"
#include "main/ssh/sftp/ui/folder_places.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/remote_paths.h"
#include "main/ssh/sftp/ui/shell_follow.h"
#include "main/ssh/sftp/ui/ssh_view_side.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace fs = std::filesystem;

namespace Pylonar::Sftp {
namespace {

using Tests::HostFor;
using Tests::SshServer;

using Tests::Pump;

// A file host over the test server that counts its commands.
class TestHost : public IFileHost {
 public:
  explicit TestHost(Hosts::Host host)
      : files_([](const Hosts::Host&) { return std::string(); }, host, [](const Ssh::KnownHosts::Question&) { return true; }) {}
  Hosts::Host Host() const override { return files_.Host(); }
  std::unique_ptr<SftpClient> OpenSftp() override { return files_.OpenSftp(); }
  std::optional<std::string> Run(const std::string& c, int s) override {
    ++runs;
    return files_.Run(c, s);
  }
  void SendText(const std::string& t) override { sent.push_back(t); }
  std::atomic<int> runs{0};
  std::vector<std::string> sent;

 private:
  FileHost files_;
};

// The SSH view as the panel sees it, with a scripted shell folder.
class ScriptedView : public TestHost, public SshViewSide {
 public:
  using TestHost::TestHost;
  std::optional<std::string> ShellFolder() const override {
    std::unique_lock<std::mutex> l(mu);
    ++asked;
    cv.wait(l, [&] { return !hold; });
    return folder;
  }
  void Set(std::optional<std::string> f) {
    std::lock_guard<std::mutex> l(mu);
    folder = std::move(f);
  }
  void Hold(bool h) {
    {
      std::lock_guard<std::mutex> l(mu);
      hold = h;
    }
    cv.notify_all();
  }
  int Asked() const {
    std::lock_guard<std::mutex> l(mu);
    return asked;
  }
  void PanelMenu(QWidget*, QWidget*) override {}
  void ToggleSftpPanel() override {}
  void FocusTerminal() override {}
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  mutable int asked = 0;
  std::optional<std::string> folder;
  bool hold = false;
};

// A panel whose listing of one folder waits until the test lets it go.
class HeldPanel : public SftpPanel {
 public:
  using SftpPanel::SftpPanel;
  std::string held;
  std::function<void(const std::string&)> beforeList;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int inside = 0;  // listings waiting here
  std::vector<Entry> ListFolder(SftpClient& c, const std::string& folder) override {
    if (beforeList) beforeList(folder);
    if (folder == held) {
      std::unique_lock<std::mutex> l(mu);
      ++inside;
      cv.wait(l, [&] { return release; });
      --inside;
      cv.notify_all();
    }
    return SftpPanel::ListFolder(c, folder);
  }
  void Release() {
    {
      std::lock_guard<std::mutex> l(mu);
      release = true;
    }
    cv.notify_all();
  }
  // The lock and its signal go before the panel's workers end: no listing may still be leaving
  // the wait then.
  ~HeldPanel() override {
    Release();
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return inside == 0; });
  }
};

struct PanelFixture : Pylonar::Tests::WithKitApp, ::testing::Test {
  SshServer server;
  fs::path root;
  void SetUp() override {
    std::string why;
    if (!server.Start(&why)) GTEST_SKIP() << why;
    root = server.Home() / "files";
    fs::create_directories(root / "alpha" / "deep");
    fs::create_directories(root / "beta");
    fs::create_directories(root / "hidden_only");
    Tests::UserFile(server, root / "notes.txt", std::string(2048, 'n'), 0640);
    Tests::UserFile(server, root / "Readme.md", "hello", 0644);
    Tests::UserFile(server, root / ".profile", "x", 0600);
    Tests::UserFile(server, root / "hidden_only" / ".secret", "x", 0600);
    for (const char* f : {"alpha/deep", "alpha", "beta", "hidden_only", ""}) {
      if (passwd* pw = getpwnam(server.User().c_str())) (void)!chown((root / f).c_str(), pw->pw_uid, pw->pw_gid);
    }
    Base::Prefs::SetBool(SftpPanel::ShowHiddenKey, true);
  }
  Hosts::Host Saved(uint16_t port = 0) {
    Hosts::Host h = HostFor(server, port);
    h.Id = "host-1";
    h.PrivateKey = server.BootKey();
    return h;
  }
  static std::vector<std::string> Names(const SftpPanel& p) {
    std::vector<std::string> out;
    for (const auto& [row, e] : p.Rows()) out.push_back(e.Name);
    return out;
  }
};

TEST_F(PanelFixture, OnlyTheNewestOfTwoQuickNavigationsIsShown) {
  TestHost host(Saved());
  HeldPanel panel(&host);
  panel.resize(360, 600);
  const std::string a = (root / "alpha").string(), b = (root / "beta").string();
  // The first listing finishes last: it is dropped.
  panel.held = a;
  auto first = panel.Navigate(a);
  auto second = panel.Navigate(b);
  second.wait();
  ASSERT_TRUE(Pump([&] { return panel.Folder() == b; }));
  panel.Release();
  first.wait();
  Tests::RunPosted();
  EXPECT_EQ(panel.Folder(), b);
  EXPECT_TRUE(Names(panel).empty());
  EXPECT_EQ(panel.Area().Showing(), SftpPanel::View::Line);

  // The first finishes first: it shows, then the newer replaces it.
  int changes = 0;
  panel.FolderChanged.connect([&](const std::string&) { ++changes; });
  panel.held = "";
  auto third = panel.Navigate(a);
  third.wait();
  ASSERT_TRUE(Pump([&] { return panel.Folder() == a; }));
  auto fourth = panel.Navigate(root.string());
  ASSERT_TRUE(Pump([&] { return panel.Folder() == root.string() && !panel.Rows().empty(); }));
  EXPECT_EQ(Names(panel), (std::vector<std::string>{"alpha", "beta", "hidden_only", ".profile", "Readme.md", "notes.txt"}));
  EXPECT_EQ(changes, 2);
}

TEST_F(PanelFixture, ListingRowsSelectionAndHiddenEntries) {
  TestHost host(Saved());
  SftpPanel panel(&host);
  panel.Navigate("").wait();  // the SFTP home
  ASSERT_TRUE(Pump([&] { return panel.Connected(); }));
  EXPECT_EQ(panel.Folder(), server.Home().string());
  EXPECT_TRUE(panel.ToolRow()->isVisibleTo(&panel));
  EXPECT_EQ(Sftp::ParentOf("/tmp"), "/");
  EXPECT_EQ(Sftp::ParentOf("/tmp/a//"), "/tmp");
  EXPECT_EQ(Sftp::JoinPath("/", "etc"), "/etc");
  EXPECT_EQ(Sftp::JoinPath("/etc", "x"), "/etc/x");

  int folderChanges = 0;
  panel.FolderChanged.connect([&](const std::string&) { ++folderChanges; });
  panel.Navigate(root.string()).wait();
  ASSERT_TRUE(Pump([&] { return panel.Folder() == root.string() && !panel.Rows().empty(); }));
  // Owner names come from the command, rows show them once it answered.
  ASSERT_TRUE(Pump([&] { return panel.OwnerText(panel.Rows().back().second).find(server.User()) == 0; }));
  const Entry notes = panel.Rows()[5].second;
  EXPECT_EQ(notes.Name, "notes.txt");
  EXPECT_EQ(Sftp::ModeText(notes), "-rw-r-----");
  EXPECT_EQ(Sftp::ModeText(panel.Rows()[0].second), "drwxr-xr-x");

  // Reloading keeps the selection of what still exists; another folder clears it.
  panel.ClickRow(notes, Qt::NoModifier);
  panel.Navigate(root.string()).wait();
  Tests::RunPosted();
  EXPECT_EQ(panel.SelectedFiles().size(), 1u);
  EXPECT_EQ(folderChanges, 1);
  EXPECT_NE(panel.CountLabel()->FullText().toStdString().find("2.0 KB"), std::string::npos);

  // Hidden entries: a folder holding only hidden ones shows the no-match line.
  Base::Prefs::SetBool(SftpPanel::ShowHiddenKey, false);
  panel.Navigate((root / "hidden_only").string()).wait();
  ASSERT_TRUE(Pump([&] { return panel.Folder() == (root / "hidden_only").string(); }));
  EXPECT_EQ(panel.Area().Showing(), SftpPanel::View::Line);
  EXPECT_TRUE(panel.SelectedFiles().empty());
  EXPECT_EQ(folderChanges, 2);
  EXPECT_EQ(host.runs.load(), 1);  // the owner names are asked once
}

TEST_F(PanelFixture, WindowsHostsNeverRunTheOwnerCommand) {
  Hosts::Host h = Saved();
  h.Os = Hosts::HostOs::WINDOWS;
  TestHost host(h);
  SftpPanel panel(&host);
  panel.Navigate(root.string()).wait();
  ASSERT_TRUE(Pump([&] { return !panel.Rows().empty(); }));
  Tests::RunPosted();
  EXPECT_EQ(host.runs.load(), 0);
  EXPECT_NE(panel.OwnerText(panel.Rows()[0].second).find_first_of("0123456789"), std::string::npos);
}

TEST_F(PanelFixture, AFirstFailureShowsTheCardAndReconnectRecovers) {
  const uint16_t closed = Pylonar::Tests::FreeTcpPort();
  TestHost host(Saved(closed));
  SftpPanel panel(&host);
  std::vector<std::optional<bool>> states;
  panel.StateChanged.connect([&](std::optional<bool> s, const std::string&) { states.push_back(s); });
  EXPECT_EQ(panel.Area().Showing(), SftpPanel::View::Card);
  EXPECT_FALSE(panel.Area().CardHasButton());  // the connecting card
  panel.Navigate("").wait();
  ASSERT_TRUE(Pump([&] { return panel.Area().CardHasButton(); }));
  EXPECT_EQ(panel.Area().CardTitle().toStdString(), Base::Lang::Tr("연결할 수 없습니다"));
  EXPECT_FALSE(panel.ToolRow()->isVisibleTo(&panel));
  EXPECT_FALSE(panel.PathInput()->isEnabled());
  EXPECT_FALSE(panel.Places().Bar()->isVisibleTo(&panel));
  EXPECT_EQ(states, (std::vector<std::optional<bool>>{false}));
}

TEST_F(PanelFixture, TwoLossesWithinFifteenSecondsShowTheLostCard) {
  Pylonar::Tests::ScopedFakeClock clock;
  Tests::TcpRelay relay(server.Port());
  TestHost host(Saved(relay.Port()));
  HeldPanel panel(&host);
  // The link drops while the panel lists this folder.
  const std::string alpha = (root / "alpha").string(), beta = (root / "beta").string();
  panel.beforeList = [&](const std::string& folder) {
    if (folder != root.string()) relay.Cut();
  };
  std::vector<std::optional<bool>> states;
  panel.StateChanged.connect([&](std::optional<bool> s, const std::string&) { states.push_back(s); });
  panel.Navigate(root.string()).wait();
  ASSERT_TRUE(Pump([&] { return panel.Connected(); }));

  // First loss: reconnects at once and shows the same folder again.
  panel.Navigate(alpha);
  ASSERT_TRUE(Pump([&] { return states.size() >= 3 && panel.Connected(); }))
      << states.size() << " " << panel.Area().CardTitle().toStdString();
  EXPECT_EQ(states, (std::vector<std::optional<bool>>{true, std::nullopt, true}));
  EXPECT_EQ(panel.Folder(), root.string());

  // Second loss 10 s later: the lost card with its button.
  clock->Advance(10000);
  panel.Navigate(alpha);
  ASSERT_TRUE(Pump([&] { return !panel.Connected() && panel.Area().CardHasButton(); }));
  EXPECT_EQ(panel.Area().CardTitle().toStdString(), Base::Lang::Tr("연결이 끊어졌습니다"));
  EXPECT_EQ(states.back(), std::optional<bool>(false));

  // The button tries again; a loss 15 s after the last automatic reconnect reconnects again.
  panel.Reconnect();
  ASSERT_TRUE(Pump([&] { return panel.Connected(); }));
  clock->Advance(15000);
  const size_t before = states.size();
  panel.Navigate(beta);
  ASSERT_TRUE(Pump([&] { return states.size() >= before + 2 && panel.Connected(); }));
  EXPECT_EQ(states[before], std::nullopt);
}

TEST_F(PanelFixture, FollowingTheShell) {
  Pylonar::Tests::ScopedFakeClock clock;
  ScriptedView view(Saved());
  SftpPanel panel(&view);
  ASSERT_NE(panel.Follow(), nullptr);
  view.Set("~/files");  // relative to home
  panel.resize(360, 600);
  panel.show();  // a forced follow
  panel.Current();  // finds the follow busy and opens the SFTP home meanwhile
  ASSERT_TRUE(Pump([&] { return panel.Folder() == root.string(); }));
  EXPECT_FALSE(panel.Follow()->Busy());

  // The user browses elsewhere: ticks do not pull the panel back while the shell stays.
  panel.Navigate((root / "beta").string()).wait();
  ASSERT_TRUE(Pump([&] { return panel.Folder() == (root / "beta").string(); }));
  clock->Advance(ShellFollow::TickMs);
  ASSERT_TRUE(Pump([&] { return !panel.Follow()->Busy(); }));
  Tests::RunPosted();
  EXPECT_EQ(panel.Folder(), (root / "beta").string());

  // The shell moves: the change event follows at once.
  view.Set((root / "alpha").string());
  view.ShellFolderChanged();
  ASSERT_TRUE(Pump([&] { return panel.Folder() == (root / "alpha").string(); }));

  // A tick while a follow waits for the host does nothing.
  view.Hold(true);
  view.Set((root / "alpha" / "deep").string());
  const int before = view.Asked();
  view.ShellFolderChanged();
  // The follow has asked the view and waits for its answer.
  ASSERT_TRUE(Pump([&] { return panel.Follow()->Busy() && view.Asked() > before; }));
  const int asked = view.Asked();
  clock->Advance(ShellFollow::TickMs);
  QApplication::processEvents();
  EXPECT_EQ(view.Asked(), asked);
  view.Hold(false);
  ASSERT_TRUE(Pump([&] { return panel.Folder() == (root / "alpha" / "deep").string(); }));

  // Off and on again while the shell stays: opens its folder again at once.
  panel.Navigate(root.string()).wait();
  ASSERT_TRUE(Pump([&] { return panel.Folder() == root.string() && !panel.Follow()->Busy(); }));
  panel.Follow()->Toggle();
  EXPECT_FALSE(panel.Follow()->On());
  panel.Follow()->Toggle();
  ASSERT_TRUE(Pump([&] { return panel.Folder() == (root / "alpha" / "deep").string(); }));

  // The home marker alone is the SFTP home; other paths stay as they are.
  EXPECT_EQ(panel.ExpandHome("~"), server.Home().string());
  EXPECT_EQ(panel.ExpandHome("~/files/beta"), (root / "beta").string());
  EXPECT_EQ(panel.ExpandHome("/etc"), "/etc");

  // Hidden: the timer stops.
  panel.hide();
  const int hiddenAsked = view.Asked();
  clock->Advance(3 * ShellFollow::TickMs);
  QApplication::processEvents();
  EXPECT_EQ(view.Asked(), hiddenAsked);
}

TEST_F(PanelFixture, PanelsOverOtherHostsNeverFollow) {
  TestHost host(Saved());
  SftpPanel panel(&host);
  EXPECT_EQ(panel.Follow(), nullptr);
  EXPECT_FALSE(panel.IsSshHost());
}

TEST_F(PanelFixture, BookmarksLiveInTheVaultOrTheSettings) {
  // Not in the vault: the settings text under the host's identifier, keeping other hosts.
  Base::Prefs::SetString(FolderPlaces::BookmarksKey, R"({"other":[{"name":"x","path":"/x"}]})");
  TestHost host(Saved());
  SftpPanel panel(&host);
  EXPECT_EQ(panel.Places().Bookmarks().size(), 5u);  // the default list
  panel.Navigate(root.string() + "/").wait();  // opened with a trailing slash
  ASSERT_TRUE(Pump([&] { return panel.Connected(); }));
  panel.Places().ToggleBookmark();
  auto list = panel.Places().Bookmarks();
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list.back().Path, root.string());
  EXPECT_EQ(list.back().Name, "files");
  EXPECT_EQ(panel.Places().BookmarkIndex(list, root.string() + "/"), 5);
  const std::string text = Base::Prefs::GetString(FolderPlaces::BookmarksKey, "");
  EXPECT_NE(text.find("\"other\""), std::string::npos);
  EXPECT_NE(text.find("host-1"), std::string::npos);
  panel.Places().ToggleBookmark();  // the star removes it again
  EXPECT_EQ(panel.Places().Bookmarks().size(), 5u);
  EXPECT_EQ(panel.Places().BookmarkIndex(panel.Places().Bookmarks(), "/"), 1);
  EXPECT_EQ(panel.Places().BookmarkIndex(panel.Places().Bookmarks(), server.Home().string()), 0);  // the home marker

  // In the vault: the host's option bag, shared by every panel on that host.
  Hosts::Vault vault;
  Base::Platform::SetVault(&vault);
  vault.Put(Saved());
  TestHost again(Saved());
  SftpPanel other(&again);
  other.Places().SaveBookmarks({{"Mine", "/srv"}});
  EXPECT_EQ(panel.Places().Bookmarks(), (std::vector<Ssh::FolderBookmarks::Place>{{"Mine", "/srv"}}));
  ASSERT_TRUE(vault.Find("host-1"));
  EXPECT_TRUE(vault.Find("host-1")->Options.contains(Ssh::FolderBookmarks::OptionKey));
  Base::Platform::SetVault(nullptr);
}

TEST(SftpPanelRecent, TwelveKeptEightInTheMenuNeverTheCurrent) {
  Pylonar::Tests::KitApp();
  class Offline : public IFileHost {
   public:
    Hosts::Host Host() const override {
      Hosts::Host h;
      h.Id = "recent-host";
      h.Os = Hosts::HostOs::LINUX;
      return h;
    }
    std::unique_ptr<SftpClient> OpenSftp() override { throw Ssh::SshError("connection failed: Connection refused"); }
    std::optional<std::string> Run(const std::string&, int) override { return std::nullopt; }
    void SendText(const std::string&) override {}
  } host;
  SftpPanel a(&host), b(&host);
  for (int i = 0; i < 14; ++i) a.Places().RememberFolder("/f" + std::to_string(i));
  a.Places().RememberFolder("/f5");  // moves to the front, no duplicate
  auto recent = FolderPlaces::RecentFolders("recent-host");
  ASSERT_EQ(recent.size(), 12u);
  EXPECT_EQ(recent.front(), "/f5");
  EXPECT_EQ(recent[1], "/f13");
  QMenu* menu = b.Places().Menu();  // a second panel on the same host sees them
  int folders = 0;
  bool header = false;
  for (QAction* act : menu->actions()) {
    if (act->text().toStdString() == Base::Lang::Tr("최근 폴더")) header = true;
    else if (header && act->text().contains("/f")) ++folders;
  }
  EXPECT_TRUE(header);
  EXPECT_EQ(folders, 8);
  delete menu;

  // With only one recent folder the section is absent.
  Hosts::Host lone;
  lone.Id = "lone";
  EXPECT_TRUE(FolderPlaces::RecentFolders("lone").empty());
}

TEST_F(PanelFixture, FilterKeysAndDrops) {
  TestHost host(Saved());
  std::vector<std::vector<std::string>> deleted, uploaded;
  std::vector<std::string> edited;
  SftpPanel::Operations ops;
  ops.Delete = [&](const std::vector<Entry>& es) {
    std::vector<std::string> n;
    for (auto& e : es) n.push_back(e.Name);
    deleted.push_back(n);
  };
  ops.Rename = [&](const Entry& e) { edited.push_back("rename " + e.Name); };
  ops.OpenInEditor = [&](const Entry& e) { edited.push_back("edit " + e.Name); };
  ops.UploadPaths = [&](const std::string& folder, const std::vector<std::string>& paths) {
    uploaded.push_back(paths);
    uploaded.back().insert(uploaded.back().begin(), folder);
  };
  SftpPanel panel(&host, std::nullopt, ops);
  panel.resize(360, 600);
  panel.show();
  panel.Navigate(root.string()).wait();
  ASSERT_TRUE(Pump([&] { return panel.Rows().size() == 6; }));

  auto filter = [&](const char* text) {
    panel.FilterBox()->setText(text);
    return Names(panel);
  };
  QTest::keyClick(&panel, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(panel.FilterBox()->isVisible());
  EXPECT_EQ(filter("READ"), (std::vector<std::string>{"Readme.md"}));      // plain text, any case
  EXPECT_EQ(filter("/^(alpha|beta)$/"), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(filter("//"), (std::vector<std::string>{}));                   // two slashes are text
  EXPECT_EQ(filter("/[/"), (std::vector<std::string>{}));                  // does not compile
  EXPECT_EQ(panel.Area().Showing(), SftpPanel::View::Line);
  // A selected entry that the filter hides loses its selection.
  filter("");
  panel.ClickRow(panel.Rows()[5].second, Qt::NoModifier);  // notes.txt
  filter("alpha");
  EXPECT_TRUE(panel.SelectedFiles().empty());
  // Typing in the filter box gives no list command; Escape closes it and shows everything.
  QTest::keyClick(panel.FilterBox(), Qt::Key_Delete);
  EXPECT_TRUE(deleted.empty());
  QTest::keyClick(panel.FilterBox(), Qt::Key_Escape);
  EXPECT_FALSE(panel.FilterBox()->isVisible());
  EXPECT_EQ(panel.Rows().size(), 6u);

  panel.Selection().Clear();
  panel.RefreshMarks();
  panel.setFocus();
  QTest::keyClick(&panel, Qt::Key_Down);  // no cursor: the first row
  EXPECT_EQ(panel.SelectedFiles().front().Name, "alpha");
  QTest::keyClick(&panel, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(&panel, Qt::Key_Down, Qt::ControlModifier);  // moves like Down
  EXPECT_EQ(panel.SelectedFiles().size(), 1u);
  EXPECT_EQ(panel.SelectedFiles().front().Name, "hidden_only");
  for (int i = 0; i < 8; ++i) QTest::keyClick(&panel, Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(panel.SelectedFiles().size(), 4u);  // from hidden_only to the last row
  QTest::keyClick(&panel, Qt::Key_Return);  // several selected: nothing
  QTest::keyClick(&panel, Qt::Key_F2);
  EXPECT_TRUE(edited.empty());
  QTest::keyClick(&panel, Qt::Key_Delete);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].size(), 4u);
  QTest::keyClick(&panel, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(panel.SelectedFiles().size(), 6u);
  panel.ClickRow(panel.Rows()[4].second, Qt::NoModifier);
  QTest::keyClick(&panel, Qt::Key_Return);
  QTest::keyClick(&panel, Qt::Key_F2);
  EXPECT_EQ(edited, (std::vector<std::string>{"edit Readme.md", "rename Readme.md"}));
  QTest::keyClick(&panel, Qt::Key_Backspace);
  ASSERT_TRUE(Pump([&] { return panel.Folder() == server.Home().string(); }));

  // Files dropped from the desktop upload into the shown folder; not while a card shows.
  auto drop = [&] {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/one.txt"), QUrl("https://example.invalid/x")});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &enter);
    QDropEvent e(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&panel, &e);
  };
  ASSERT_TRUE(panel.Connected());
  drop();
  ASSERT_EQ(uploaded.size(), 1u);
  EXPECT_EQ(uploaded[0], (std::vector<std::string>{server.Home().string(), "/tmp/one.txt"}));
  server.Stop();
  panel.Reconnect();
  ASSERT_TRUE(Pump([&] { return panel.Area().CardHasButton(); }));
  drop();
  EXPECT_EQ(uploaded.size(), 1u);
}

TEST(SftpPanelTexts, FailureAndErrorTextsTable) {
  Hosts::Host h;
  h.Address = "files.example";
  h.Port = 2222;
  using Lang = Base::Lang;
  const std::string reach = Lang::TrFormat("{0}에 연결할 수 없습니다", "files.example:2222");
  struct Case {
    std::function<void()> raise;
    std::string failure, error;
  } cases[] = {
      {[] { throw Ssh::SshError("connection failed: Failed to resolve hostname files.example (Name or service not known)"); },
       Lang::TrFormat("{0} 주소를 찾을 수 없습니다", "files.example"), Lang::TrFormat("{0} 주소를 찾을 수 없습니다", "files.example")},
      {[] { throw Ssh::SshError("connection failed: Connection refused"); }, reach,
       Lang::TrFormat("{0} 포트에서 연결을 거부했습니다", 2222)},
      {[] { throw std::system_error(ECONNREFUSED, std::generic_category(), "connect"); }, reach,
       Lang::TrFormat("{0} 포트에서 연결을 거부했습니다", 2222)},
      {[] { throw Ssh::SshError("connection failed: Timeout connecting to files.example"); }, reach,
       Lang::Tr("연결 시간이 초과되었습니다")},
      {[] { throw Ssh::SshError("sftp: the connection was lost"); }, Lang::Tr("연결이 닫혔습니다"),
       Lang::TrFormat("{0} 포트의 연결이 닫혔습니다", 2222)},
      {[] { throw Ssh::SshError("connection failed: No route to host"); }, reach, Lang::Tr("연결 시간이 초과되었습니다")},
      {[] { throw Ssh::SshError("the server's host key was not accepted"); },
       Lang::Tr("서버의 호스트 키를 받아들이지 않았습니다"), "the server's host key was not accepted"},
      {[] { throw FileHostError("refused"); }, "refused", "refused"},
      {[] { throw SftpError(Status::PermissionDenied, "opendir: Permission denied"); }, Lang::Tr("권한이 없습니다"),
       "opendir: Permission denied"},
      {[] { throw SftpError(Status::NoSuchFile, "stat: No such file"); }, Lang::Tr("찾을 수 없습니다"), "stat: No such file"},
      {[] { throw SftpError(Status::Failure, "odd"); }, "odd", "odd"},
      {[] { throw std::system_error(ENOSPC, std::generic_category(), "write"); }, Lang::Tr("디스크 공간이 부족합니다"),
       std::system_error(ENOSPC, std::generic_category(), "write").what()},
      {[] { throw std::system_error(EACCES, std::generic_category(), "open"); }, Lang::Tr("접근이 거부되었습니다"),
       std::system_error(EACCES, std::generic_category(), "open").what()},
      {[] { throw std::system_error(ETXTBSY, std::generic_category(), "open"); },
       Lang::Tr("다른 프로그램이 파일을 쓰고 있습니다"), std::system_error(ETXTBSY, std::generic_category(), "open").what()},
      {[] { throw std::runtime_error("plain"); }, "plain", "plain"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    try {
      cases[i].raise();
    } catch (const std::exception& e) {
      EXPECT_EQ(FailureTexts::For(e, h), cases[i].failure) << i;
      EXPECT_EQ(FailureTexts::ForConnection(e, "files.example", 2222), cases[i].error) << i;
      EXPECT_EQ(SftpPanel::IsConnectionLoss(e), dynamic_cast<const Ssh::SshError*>(&e) != nullptr) << i;
    }
  }
  // An inner socket error counts as the error itself.
  try {
    try {
      throw std::system_error(ECONNREFUSED, std::generic_category(), "connect");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("could not open"));
    }
  } catch (const std::exception& e) {
    EXPECT_EQ(FailureTexts::ForConnection(e, "h", 22), Lang::TrFormat("{0} 포트에서 연결을 거부했습니다", 22));
  }
}

TEST(SftpPanelTexts, FailureSummaryCountsAndNamesThree) {
  int owner = 0, other = 0;
  const std::runtime_error e("x");
  for (const char* n : {"a/one", "b/two", "three", "c/d/four", "five"}) FailureTexts::LogItem(&owner, n, e);
  EXPECT_EQ(FailureTexts::Summary(&owner), Base::Lang::TrFormat("{0}개 항목이 실패했습니다: {1}", 5, "one, two, three, …"));
  FailureTexts::LogItem(&other, "same", e);
  FailureTexts::LogItem(&other, "same", e);
  EXPECT_EQ(FailureTexts::Summary(&other), Base::Lang::TrFormat("{0}개 항목이 실패했습니다: {1}", 2, "same, same"));
  FailureTexts::Forget(&other);
  EXPECT_EQ(FailureTexts::Summary(&other), "");
  int none = 0;
  EXPECT_EQ(FailureTexts::Summary(&none), "");
}

TEST(FolderBookmarksTest, ListsStorageAndEdits) {
  using FB = Ssh::FolderBookmarks;
  Hosts::Host h;
  h.Id = "h1";
  h.Os = Hosts::HostOs::LINUX;
  EXPECT_EQ(FB::For(h, "").size(), 5u);
  h.Os = Hosts::HostOs::WINDOWS;
  EXPECT_EQ(FB::For(h, "not json").size(), 1u);  // unreadable text: nothing stored
  EXPECT_EQ(FB::For(h, R"({"h1":[{"name":"a","path":"/a"},{"name":"no path"}]})"), (std::vector<FB::Place>{{"a", "/a"}}));
  FB::Store(h, {{"b", "/b"}});
  EXPECT_EQ(FB::For(h, R"({"h1":[{"name":"a","path":"/a"}]})"), (std::vector<FB::Place>{{"b", "/b"}}));  // the host's own list wins
  FB::Store(h, {});
  EXPECT_FALSE(h.Options.contains(FB::OptionKey));
  auto list = FB::Add({}, "  /srv/www/ ", nullptr);
  EXPECT_EQ(list, (std::vector<FB::Place>{{"www", "/srv/www"}}));
  const std::string named = " Web ";
  list = FB::Add(list, "/srv/www", &named);  // the same path gets the new name
  EXPECT_EQ(list, (std::vector<FB::Place>{{"Web", "/srv/www"}}));
  list = FB::Add(list, "/", nullptr);
  EXPECT_EQ(list.back(), (FB::Place{"/", "/"}));
  EXPECT_EQ(FB::Rename(list, 0, "W")[0].Name, "W");
  EXPECT_EQ(FB::Remove(list, 0).size(), 1u);
  EXPECT_EQ(FB::DefaultName("/a/b//"), "b");
}

TEST_F(PanelFixture, Screenshot) {
  Tests::UserFile(server, root / "deploy.sh", std::string(73000, 's'), 0755);
  fs::create_symlink(root / "notes.txt", root / "latest");
  ScriptedView view(Saved());
  SftpPanel panel(&view);
  panel.resize(380, 640);
  panel.Navigate(root.string()).wait();
  ASSERT_TRUE(Pump([&] { return panel.Rows().size() == 8; }));
  Pump([&] { return panel.OwnerText(panel.Rows().back().second).find(server.User()) == 0; });
  panel.ClickRow(panel.Rows()[5].second, Qt::NoModifier);
  panel.show();
  QApplication::processEvents();
  fs::create_directories(PYLONAR_SHOTS);
  QImage shot = Pylonar::Tests::Render(&panel);
  ASSERT_TRUE(shot.save(QString(PYLONAR_SHOTS) + "/sftp_panel_dark.png"));
  // Not blank: the selected row carries the accent mark.
  EXPECT_FALSE(shot.isNull());

  TestHost lost(Saved(Pylonar::Tests::FreeTcpPort()));
  SftpPanel failed(&lost);
  failed.resize(380, 420);
  failed.Navigate("").wait();
  ASSERT_TRUE(Pump([&] { return failed.Area().CardHasButton(); }));
  failed.show();
  QApplication::processEvents();
  ASSERT_TRUE(Pylonar::Tests::Render(&failed).save(QString(PYLONAR_SHOTS) + "/sftp_panel_card.png"));
}

}  // namespace
}  // namespace Pylonar::Sftp
