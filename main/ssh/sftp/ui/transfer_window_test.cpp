// The transfer window: what a change of layout redraws and the narrow side's Tab, the pairs menu
// over a recording stand-in of the folder pairs, one window per host, the close guard while
// transfers run, and, against Debian's sshd, the transfer tiles and keys, the log-in retries
// with the badge, the folder asked for before connecting, and the tail view of a remote file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "main/base/lang.h"
#include "main/ssh/sftp/testdata/sftp_fixture.h"
#include "main/ssh/sftp/ui/local_panel.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/tail_view.h"
#include "main/ssh/sftp/ui/testdata/panel_kit.h"
#include "main/ssh/sftp/ui/transfer_window.h"
#include "main/ssh/known_hosts.h"
#include "main/kit/ui.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace fs = std::filesystem;

namespace Pylonar::Sftp {
namespace {

using Base::Lang;
using Tests::HostFor;
using Tests::Pump;
using Tests::SshServer;

// Stands in for the folder slots and pairs: records what the window asks of them.
struct RecordingFolders : TransferWindowFolders {
  // The counters only grow, and building a window already draws pairs and slots once. Tests
  // therefore compare against a value taken just before the step they check.
  int pairsDrawn = 0, slotsDrawn = 0;
  std::vector<PairItem> pairs;
  std::vector<size_t> used;
  void RenderPairs() override { ++pairsDrawn; }
  void RenderSlots() override { ++slotsDrawn; }
  std::vector<PairItem> Pairs() override { return pairs; }
  // Keeps the index it was given, so a test can tell the number shown in the menu from the
  // position passed on.
  void UsePair(size_t i) override { used.push_back(i); }
};

// The identifier is the registry key, so tests choose it to get the same window or separate ones.
// The loopback address keeps the connection attempt on this machine.
Hosts::Host Offline(const std::string& id, int port) {
  Hosts::Host h;
  h.Id = id;
  h.Name = "box " + id;
  h.Protocol = Hosts::Protocol::SSH;
  h.Os = Hosts::HostOs::LINUX;
  h.Address = "127.0.0.1";
  h.Port = port;
  h.User = "ops";
  h.Password = "stored";
  return h;
}

struct WindowFixture : Pylonar::Tests::WithKitApp, ::testing::Test {
  // Points into the window made last, which owns the recorder. It dangles once that window is
  // deleted, and making a second window redirects it.
  RecordingFolders* folders = nullptr;
  TransferWindow::Neighbours neighbours{[this](TransferWindow&) {
                                          auto f = std::make_unique<RecordingFolders>();
                                          folders = f.get();
                                          return f;
                                        },
                                        {},
                                        {}};
  void TearDown() override {
    // Copies the pointers first, because each deleted window erases its own entry from the
    // registry and would break a loop over the map itself. Windows already gone read as null, and
    // deleting null does nothing.
    std::vector<QPointer<TransferWindow>> open;
    for (auto& [id, w] : TransferWindow::Windows()) open.push_back(w);
    for (auto& w : open) delete w.data();
  }
  // A window whose server port has nothing listening.
  TransferWindow* Make(const std::string& id = "h1", int port = -1) {
    // Port -1 means pick a free one. A port such as 2222 is passed only where the test checks the
    // address text.
    auto* w = new TransferWindow(Offline(id, port >= 0 ? port : Pylonar::Tests::FreeTcpPort()), {}, neighbours);
    // Answers each password question with a cancel, so no dialog can open and block the test.
    w->Login().Prompt = [](const QString&, const QString&) { return std::nullopt; };
    return w;
  }
};

TEST_F(WindowFixture, TheLayoutRedrawsTheFolderToolsAndTabSwitchesTheNarrowSide) {
  std::unique_ptr<TransferWindow> w(Make());
  w->show();
  TransferLayout& layout = w->Layout();
  // Sets a known layout first, as showing the window has already applied a width of its own.
  // ApplyWidth takes the width as an argument, so the real window size need not match it.
  layout.ApplyWidth(1100);
  // A change of layout redraws the pairs and slots; within one layout nothing is redrawn.
  int pairsBefore = folders->pairsDrawn, slotsBefore = folders->slotsDrawn;
  // Going from 1100 to 700 crosses into another layout and redraws once, while 700 to 600 stays in
  // the same one and must leave both counters alone.
  layout.ApplyWidth(700);
  EXPECT_EQ(folders->pairsDrawn, pairsBefore + 1);
  EXPECT_EQ(folders->slotsDrawn, slotsBefore + 1);
  pairsBefore = folders->pairsDrawn, slotsBefore = folders->slotsDrawn;
  layout.ApplyWidth(600);
  EXPECT_EQ(folders->pairsDrawn, pairsBefore);
  EXPECT_EQ(folders->slotsDrawn, slotsBefore);
  // The folder tools' controls are there, the slot buttons in the panes' headers.
  EXPECT_FALSE(layout.LocalSlotButton()->isHidden());
  EXPECT_TRUE(w->Local()->isAncestorOf(layout.LocalSlotButton()));
  EXPECT_TRUE(w->Remote()->isAncestorOf(layout.RemoteSlotButton()));
  EXPECT_FALSE(w->Header().CompareButton()->isHidden());
  // Narrow: the status line goes, and Tab shows the other side.
  layout.ApplyWidth(400);
  EXPECT_TRUE(w->StatusLine()->parentWidget()->isHidden());
  layout.ShowSide(true);
  // The key is sent to the window itself and goes through the application's event filter to
  // OnKeyDown, which swaps the sides because the layout is narrow.
  QTest::keyClick(w.get(), Qt::Key_Tab);
  EXPECT_FALSE(layout.RemoteShown());
  EXPECT_FALSE(layout.LocalCard()->isHidden());
  EXPECT_TRUE(layout.RemoteCard()->isHidden());
  layout.ApplyWidth(1100);
  EXPECT_FALSE(w->StatusLine()->parentWidget()->isHidden());
}

TEST_F(WindowFixture, PairsMenuNumbersTenPairsThenMarksTheRest) {
  std::unique_ptr<TransferWindow> w(Make());
  // Twelve pairs cover both sides of the limit: indexes 0 to 9 get a digit, 10 and 11 the marker.
  // Only index 4 is active, so exactly one entry is bold.
  for (int i = 0; i < 12; ++i) folders->pairs.push_back({"pair" + std::to_string(i), "/l", "/r", i == 4});
  // The menu is also a child of the window. It is declared after the window, so it is destroyed
  // first and is not deleted twice.
  std::unique_ptr<QMenu> menu(w->PairsMenu());
  QList<QAction*> acts = menu->actions();
  ASSERT_EQ(acts.size(), 12 + 3);  // pairs, separator, add, linked browsing
  EXPECT_EQ(acts[0]->text(), "1  pair0");
  EXPECT_EQ(acts[8]->text(), "9  pair8");
  EXPECT_EQ(acts[9]->text(), "0  pair9");
  EXPECT_EQ(acts[10]->text(), QString::fromUtf8(TransferWindow::PairMarker) + "  pair10");
  EXPECT_EQ(acts[11]->text(), QString::fromUtf8(TransferWindow::PairMarker) + "  pair11");
  // The window asks for weight 600 on the active pair and 400 on the others, which Qt names
  // DemiBold and Normal.
  EXPECT_EQ(acts[4]->font().weight(), QFont::DemiBold);
  EXPECT_EQ(acts[3]->font().weight(), QFont::Normal);
  EXPECT_TRUE(acts[12]->isSeparator());
  EXPECT_FALSE(acts[13]->isEnabled());  // adding needs a connected remote folder
  // The entry that shows 0 must pass on index 9, not the digit.
  acts[9]->trigger();
  EXPECT_EQ(folders->used, std::vector<size_t>{9});
  // The linked-browsing entry flips the setting.
  EXPECT_FALSE(acts[14]->isChecked());
  // The setting starts as false, as the unchecked entry shows, so one trigger must store true.
  acts[14]->trigger();
  EXPECT_TRUE(Base::Prefs::GetBool(TransferWindow::LinkedBrowsingKey, false));
}

TEST_F(WindowFixture, OneWindowPerHostAndItsHeaderShowsTheAddress) {
  const int port = Pylonar::Tests::FreeTcpPort();
  TransferWindow::Open(nullptr, Offline("same", port), {}, neighbours);
  ASSERT_EQ(TransferWindow::Windows().size(), 1u);
  QPointer<TransferWindow> first = TransferWindow::Windows().at("same");
  first->Login().Prompt = [](const QString&, const QString&) { return std::nullopt; };
  first->showMinimized();
  Pump([&] { return first->isMinimized(); }, 2000);
  // Same identifier, so the minimized window must be restored and reused. The folder is only
  // remembered, since nothing listens on the port.
  TransferWindow::Open(nullptr, Offline("same", port), {}, neighbours, "/srv/www");
  EXPECT_EQ(TransferWindow::Windows().size(), 1u);
  EXPECT_EQ(TransferWindow::Windows().at("same"), first);
  EXPECT_FALSE(first->isMinimized());
  TransferWindow::Open(nullptr, Offline("other", port), {}, neighbours);
  EXPECT_EQ(TransferWindow::Windows().size(), 2u);
  // A closed window leaves the registry.
  delete first.data();
  // The destructor erases the entry, so the key itself is gone, not just its pointer.
  EXPECT_EQ(TransferWindow::Windows().count("same"), 0u);

  // The header shows the log-in's address.
  std::unique_ptr<TransferWindow> w(Make("p", 2222));
  // This window is built through the constructor and never enters the registry; only its header
  // matters here.
  EXPECT_EQ(w->Header().AddressText().toStdString(), "ops@127.0.0.1:2222");
}

TEST_F(WindowFixture, ClosingWhileTransfersRunAsksAndNoKeepsThem) {
  // A QPointer instead of a unique_ptr, because the accepted close deletes the window and the test
  // has to see that happen.
  QPointer<TransferWindow> w = Make();
  w->show();
  Activity::Transfers::FileSpec file{"big.iso", 1 << 20};
  // Starting the batch is enough to count as running; no file is moved and no server is needed.
  auto batch = w->Group().Start(true, "box", "SFTP", {file});
  ASSERT_EQ(w->Group().CountRunning(), 1);
  int asked = 0;
  bool answer = false;
  w->AskCancel = [&] {
    ++asked;
    return answer;
  };
  w->close();
  // The question is posted by closeEvent, so it comes only after close() has returned and events
  // are pumped.
  ASSERT_TRUE(Pump([&] { return asked == 1; }));
  Tests::RunPosted();  // a refused close deletes nothing later
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->isVisible());
  // Answering no must leave both the window and its batch as they were.
  EXPECT_EQ(w->Group().CountRunning(), 1);
  answer = true;
  w->close();
  ASSERT_TRUE(Pump([&] {
    // Deletion on close is a deferred delete event, which a plain pass over the events may leave
    // waiting, so it is sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !w;
  }, 5000)) << "the window stayed after yes; asked " << asked << " visible " << (w && w->isVisible()) << " running " << (w ? w->Group().CountRunning() : -1);
  // One question for each close() the test made. The window closes itself a second time after the
  // yes, and that close must not ask again.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(Activity::Transfers::CountRunning(Activity::Transfers::Kind::Sftp), 0);
}

// ---- Against sshd ----

struct ServerFixture : WindowFixture {
  SshServer server;
  fs::path local;
  void SetUp() override {
    WindowFixture::SetUp();
    std::string why;
    // Without a working sshd these tests are skipped with the reason, not failed.
    if (!server.Start(&why)) GTEST_SKIP() << why;
    // Records the server's host key before any window connects.
    Tests::RecordHostKey(server);
    local = Pylonar::Tests::MakeTempDir("local");
  }
  // With the key, log-in needs no password. Without it, the given password is the stored one, and
  // an empty one makes the window ask.
  Hosts::Host Saved(bool withKey, const std::string& password) {
    Hosts::Host h = HostFor(server);
    h.Id = "srv";
    h.Name = "lab";
    if (withKey) h.PrivateKey = server.BootKey();
    h.Password = password;
    return h;
  }
  bool Connected(TransferWindow& w) {
    // Waits for the folder as well as the connection, since tests go on to use the pane's folder.
    return Pump([&] { return w.Remote()->Connected() && !w.Remote()->Folder().empty(); }, 30000);
  }
};

TEST_F(ServerFixture, TilesAndKeysMoveTheSelectedFilesEitherWay) {
  std::unique_ptr<TransferWindow> w(new TransferWindow(Saved(true, ""), {}, neighbours));
  w->resize(1120, 720);
  w->show();
  ASSERT_TRUE(Connected(*w)) << w->Remote()->MessageText()->FullText().toStdString();
  EXPECT_EQ(w->Header().BadgeText().toStdString(), Lang::Tr("연결됨"));
  const fs::path inbox = server.Home() / "inbox";
  fs::create_directories(inbox);
  // When the test runs as root the new folder belongs to root, and the user logged in over SSH
  // could not write to it. The result is dropped on purpose: without root the call may fail.
  if (passwd* pw = getpwnam(server.User().c_str())) (void)!chown(inbox.c_str(), pw->pw_uid, pw->pw_gid);
  // Waiting for the navigation is not enough, as the pane shows the new folder only after its UI
  // events have run; hence the pump that follows.
  w->Remote()->Navigate(inbox.string()).wait();
  ASSERT_TRUE(Pump([&] { return w->Remote()->Folder() == inbox.string(); }));
  Pylonar::Tests::WriteFile(local / "a.txt", "alpha");
  Pylonar::Tests::WriteFile(local / "b.txt", "beta");
  ASSERT_TRUE(w->Local()->Navigate(local.string()));

  // Nothing chosen: the tiles stay off and the key says so in nothing but staying off.
  EXPECT_FALSE(w->Layout().UploadTile()->isEnabled());
  w->Local()->Selection().SelectAll(w->Local()->ShownKeys());
  w->Local()->RefreshMarks();
  // Changing the selection object directly does not go through the pane's own input handling, so
  // the signal is raised by hand to make the window update its tiles.
  w->Local()->Changed();
  EXPECT_TRUE(w->Layout().UploadTile()->isEnabled());
  // The tile's last label carries the number of chosen items, here the two files a.txt and b.txt.
  EXPECT_TRUE(w->Layout().UploadTile()->findChildren<QLabel*>().last()->text().contains("2"));
  w->Local()->setFocus();
  QTest::keyClick(w->Local(), Qt::Key_Right, Qt::ControlModifier);
  ASSERT_TRUE(Pump([&] { return fs::exists(inbox / "a.txt") && fs::exists(inbox / "b.txt"); }));
  // The remote pane must list both files by itself after the upload; the test does not reload it.
  ASSERT_TRUE(Pump([&] { return w->Remote()->Listing().size() == 2; }));

  // Removing the local copy makes its return proof of the download, and leaves one file so that
  // the final count of two shows the reload.
  fs::remove(local / "a.txt");
  w->Local()->Reload();
  w->Remote()->Selection().Click(w->Remote()->ShownPaths(), (inbox / "a.txt").string(), Qt::NoModifier);
  w->Remote()->SelectionChanged();
  EXPECT_TRUE(w->Layout().DownloadTile()->isEnabled());
  w->Layout().DownloadTile()->click();
  ASSERT_TRUE(Pump([&] { return fs::exists(local / "a.txt"); }));
  EXPECT_EQ(Sys::ReadWholeFile(local / "a.txt").value_or(""), "alpha");
  // The local pane is reloaded once the download landed.
  EXPECT_TRUE(Pump([&] { return w->Local()->Listing().size() == 2; }));

  Tests::Shoot(w.get(), "transfer-window-wide.png");
  // The three sizes give one picture each of the wide, medium and narrow layouts; the narrow one
  // is switched to the remote side first.
  w->resize(760, 620);
  Tests::Shoot(w.get(), "transfer-window-medium.png");
  w->resize(420, 620);
  w->Layout().ShowSide(true);
  Tests::Shoot(w.get(), "transfer-window-narrow.png");
}

TEST_F(ServerFixture, RefusedLoginsAskFiveTimesThenTheBadgeStaysFailed) {
  // The questions come up only if the server really checks passwords, which needs a user whose
  // password the test knows.
  if (!server.OwnUser()) GTEST_SKIP() << "password log-ins need a test user of its own (run as root)";
  std::unique_ptr<TransferWindow> w(new TransferWindow(Saved(false, "wrong-stored"), {}, neighbours));
  std::vector<std::string> labels;
  w->Login().Prompt = [&](const QString&, const QString& label) -> std::optional<QString> {
    labels.push_back(label.toStdString());
    return QString("still-wrong");
  };
  w->show();
  const std::string failedLine = Lang::Tr("로그인에 실패했습니다");
  // Six refusals are the stored password plus five typed ones. The badge is part of the condition
  // because it is updated separately from the count.
  ASSERT_TRUE(Pump([&] { return w->Login().Failed() == 6 && w->Header().BadgeText().toStdString() == Lang::Tr("실패"); }))
      << labels.size();
  // Runs what is still posted, so a sixth question waiting in the queue would show up in the count
  // below.
  Tests::RunPosted();
  EXPECT_EQ(labels.size(), 5u) << "the stored password first, then five questions";
  // A search with rfind from position 0 matches only at the start, so each question must begin
  // with the failed line.
  for (const auto& l : labels) EXPECT_EQ(l.rfind(failedLine, 0), 0u) << l;
  EXPECT_EQ(w->Header().BadgeText().toStdString(), Lang::Tr("실패"));
  EXPECT_FALSE(w->Remote()->Connected());
}

TEST_F(ServerFixture, CancellingEndsTheQuestionsAndTheRightPasswordConnects) {
  if (!server.OwnUser()) GTEST_SKIP() << "password log-ins need a test user of its own (run as root)";
  std::unique_ptr<TransferWindow> w(new TransferWindow(Saved(false, ""), {}, neighbours));
  std::vector<std::string> labels;
  // One answer for each question in turn: cancel, a wrong password, the right one. Any further
  // question is cancelled, so a regression ends in a failed check and not in an endless loop.
  std::vector<std::optional<QString>> answers = {std::nullopt, QString("nope"), QString::fromStdString(server.Password())};
  w->Login().Prompt = [&](const QString&, const QString& label) -> std::optional<QString> {
    labels.push_back(label.toStdString());
    if (labels.size() > answers.size()) return std::nullopt;
    return answers[labels.size() - 1];
  };
  // The folder asked for before connecting opens once the pane has connected.
  const std::string wanted = server.Home().string();
  // Asked for before the window is shown, so the wish has to survive a cancelled log-in and a
  // refused one before the pane connects.
  w->NavigateRemote("/");
  w->show();
  const std::string failedLine = Lang::Tr("로그인에 실패했습니다");
  // No password and no key: asked at once, without the failed line; cancelling ends it.
  ASSERT_TRUE(Pump([&] { return labels.size() == 1 && w->Header().BadgeText().toStdString() == Lang::Tr("실패"); }, 30000));
  EXPECT_EQ(labels[0].find(failedLine), std::string::npos) << labels[0];
  Tests::RunPosted();
  EXPECT_EQ(labels.size(), 1u);
  // A cancelled question is not a refused log-in, so nothing has been counted.
  EXPECT_EQ(w->Login().Failed(), 0);
  // Trying again: a wrong answer counts from 1, the right one connects and resets the count.
  w->Remote()->Current();
  ASSERT_TRUE(Connected(*w)) << labels.size();
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[1].find(failedLine), std::string::npos);
  EXPECT_EQ(labels[2].rfind(failedLine, 0), 0u);
  EXPECT_EQ(w->Login().Failed(), 0);
  // The navigation is posted after connecting, so the pane may show another folder for a moment;
  // the pump waits for the wanted one.
  EXPECT_TRUE(Pump([&] { return w->Remote()->Folder() == "/"; }));
  EXPECT_EQ(w->Header().BadgeText().toStdString(), Lang::Tr("연결됨"));
  // The same user name changes nothing.
  w->ConnectAs(server.User());
  EXPECT_TRUE(w->Remote()->Connected());
  EXPECT_EQ(w->Remote()->Folder(), "/");
  (void)wanted;
}

// ---- Tail view ----

TEST(TailViewNames, FileNameAndCommands) {
  EXPECT_EQ(TailView::FileName("/var/log/syslog"), "syslog");
  EXPECT_EQ(TailView::FileName("/var/log/nginx/"), "nginx");
  EXPECT_EQ(TailView::FileName("/"), "/");
  // A quote inside a single-quoted shell word is written by closing the word, adding an escaped
  // quote and opening it again, so it's becomes it'\''s.
  EXPECT_EQ(TailView::CommandFor("/tmp/it's.log", false), "tail -n 500 -- '/tmp/it'\\''s.log' 2>&1");
  // Windows: the script travels as Base64 of UTF-16LE; quotes of every form are doubled.
  std::string cmd = TailView::CommandFor("C:\\it's\xE2\x80\x99.log", true);
  ASSERT_EQ(cmd.rfind(TailView::WindowsPrefix, 0), 0u);
  QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(cmd.substr(strlen(TailView::WindowsPrefix))));
  // Each UTF-16 unit takes two bytes, so the length is half the byte count.
  QString script = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
  // PowerShell also accepts the curly quote U+2019 as a string delimiter, so it is doubled just
  // like the straight one.
  EXPECT_EQ(script.toStdString(), "Get-Content -Tail 500 -LiteralPath 'C:\\it''s\xE2\x80\x99\xE2\x80\x99.log'");
  // A POSIX shell reads the file of each hostile name, and nothing the names hold runs.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("pylonar-tail-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  // Each name holds something a shell would treat specially when unquoted: quotes, command
  // substitution, a separator, a leading dash, a backslash or a line break.
  for (const std::string name : {"it's", "$(touch pwned)", "`touch pwned`", "'; touch pwned; '", "-rf", "back\\slash'", "new\nline"}) {
    const std::filesystem::path file = root / name;
    Sys::WriteWholeFileSynced(file, "one\ntwo\n");
    // The shell starts in the test folder, so if part of a name were run as a command, its file
    // would appear there and the check after the loop would find it.
    auto r = Sys::RunProcess({"/bin/sh", "-c", TailView::CommandFor(file.string(), false)},
                             {.timeoutMs = Pylonar::Tests::Scaled(5000), .workDir = root.string()});
    EXPECT_EQ(r.out, "one\ntwo\n") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(root / "pwned"));
  std::filesystem::remove_all(root);
}

TEST_F(ServerFixture, TailViewShowsTheLastLinesOfAQuotedPath) {
  const fs::path file = server.Home() / "it's a log.txt";
  std::string text;
  for (int i = 1; i <= 600; ++i) text += "line " + std::to_string(i) + "\n";
  Tests::UserFile(server, file, text, 0644);
  auto host = std::make_shared<Tests::KitHost>(Saved(true, ""));
  QPointer<TailView> view = TailView::Open(nullptr, host, file.string());
  // The count of finished runs, not the text, tells that the first load is over.
  ASSERT_TRUE(Pump([&] { return view->Finished() == 1; }, 30000));
  QStringList lines = view->Text().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 500);
  EXPECT_EQ(lines.first(), "line 101");
  EXPECT_EQ(lines.last(), "line 600");
  EXPECT_TRUE(view->Status().startsWith(QString::fromStdString(file.string())));
  EXPECT_TRUE(view->windowTitle().contains("it's a log.txt"));
  // Two quick refreshes: both run, the later one's text is what stays.
  Pylonar::Tests::WriteFile(file, "only line\n");
  QTest::keyClick(view.data(), Qt::Key_F5);
  QTest::keyClick(view.data(), Qt::Key_F5);
  // The first load and two refreshes make three. A refresh pressed while another is running is
  // therefore started too, not merged with it.
  EXPECT_EQ(view->Started(), 3);
  ASSERT_TRUE(Pump([&] { return view->Finished() == 3; }, 30000));
  EXPECT_EQ(view->Text(), "only line\n");
  Tests::Shoot(view.data(), "tail-view.png");
  QTest::keyClick(view.data(), Qt::Key_Escape);
  // Escape closes the view, and its deletion is deferred, so the pump sends those events itself
  // until the pointer turns null.
  EXPECT_TRUE(Pump([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !view;
  }, 5000));
}

}  // namespace
}  // namespace Pylonar::Sftp
