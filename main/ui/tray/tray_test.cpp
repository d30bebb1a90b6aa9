// The tray's windows on the offscreen platform and the fake clock: the menu's entries by
// state (gate, sessions, saved computers, account, window), its placement and keys; the
// toast's corner, its two lifetimes and its clicks; the tooltip; Send-to's arguments, its
// desktop entry in the test's own HOME, its targets and its picker.
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include "main/link/peer.h"
#include "main/phone/phone_notes.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/tray/send_to.h"
#include "main/ui/tray/tray_icon.h"
#include "main/ui/tray/tray_menu.h"
#include "main/ui/tray/tray_toast.h"
#include "platform/paths.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;
using Rows = TrayMenuRows;

// The id doubles as the name, so the tests can compare row labels and session titles with ids. The
// number in last serves only as a sort key, a larger one being more recent.
Hosts::Host Saved(const std::string& id, bool favourite, int64_t last) {
  Hosts::Host h;
  h.Id = id;
  h.Name = id;
  h.Address = id + ".lan";
  h.Favourite = favourite;
  h.LastConnected = last;
  return h;
}

// Keeps what ran in one list, so the tests check order as well as occurrence. The closures from
// Note hold this recorder's address, so it must stay in place and outlive them.
struct Recorder {
  std::vector<std::string> calls;
  std::function<void()> Note(std::string what) {
    return [this, what] { calls.push_back(what); };
  }
};

// The state behind a fake Source. The lambdas read these fields when called, not when Source()
// runs, so a test may change a field after building its entries, as the quit test does with
// quitAnswer. The object has to outlive each Source taken from it.
struct MenuState {
  bool signedIn = false, gated = false, hidden = false, wallpaper = false, approval = false, playFriend = false;
  int sessions = 0;
  std::vector<Hosts::Host> hosts;
  std::set<std::string> tabs;
  std::optional<std::string> viewer;
  bool quitAnswer = true;
  Recorder rec;

  // Leaves pokeWeb, readScreen, reachable, displaysRestorable and restoreDisplays unset, so no
  // expected list below has a "read" or "displays" entry.
  Rows::Source Source() {
    Rows::Source s;
    s.signedIn = [this] { return signedIn; };
    s.accountName = [] { return std::string("me@example.org"); };
    s.waitingApproval = [this] { return approval; };
    s.gated = [this] { return gated; };
    s.sessions = [this] {
      std::vector<Rows::Session> out;
      // Session 0 is a connected SSH one, session 1 is still connecting, and the later ones are
      // connected without SSH.
      for (int i = 0; i < sessions; ++i) out.push_back({"tab " + std::to_string(i), i == 0, i != 1, rec.Note("activate " + std::to_string(i))});
      return out;
    };
    s.webViewer = [this] { return viewer; };
    s.hosts = [this] { return hosts; };
    s.hasTab = [this](const std::string& id) { return tabs.count(id) > 0; };
    s.bringToFront = rec.Note("front");
    s.connect = [this](const Hosts::Host& h) { rec.calls.push_back("connect " + h.Id); };
    s.quickOpen = rec.Note("quick");
    s.addHost = rec.Note("add");
    s.openCodes = rec.Note("codes");
    s.openSettings = [this](const std::string& page) { rec.calls.push_back("settings " + page); };
    s.startSupportMode = rec.Note("support");
    s.helpSomeone = rec.Note("help");
    s.playFriendOn = [this] { return playFriend; };
    s.playFriend = rec.Note("play");
    s.wallpaperOn = [this] { return wallpaper; };
    s.wallpaperOff = rec.Note("wallpaper");
    s.windowHidden = [this] { return hidden; };
    s.confirmQuit = [this] {
      rec.calls.push_back("ask");
      return quitAnswer;
    };
    s.quit = rec.Note("quit");
    return s;
  }
  // Keeps the order Build gives but drops the header, separators and section titles, so the tables
  // below list only what a person can pick.
  std::vector<std::string> Ids() {
    std::vector<std::string> out;
    for (const auto& e : Rows::Build(Source()))
      if (e.kind == Rows::Kind::Row || e.kind == Rows::Kind::Tile) out.push_back(e.id);
    return out;
  }
};

using Ids = std::vector<std::string>;

// Each list is compared whole, so an extra entry or a changed order fails just like a missing one.
TEST(TrayMenuRows, EntriesFollowTheState) {
  struct Case {
    const char* name;
    std::function<void(MenuState&)> set;
    Ids ids;
  };
  const std::vector<Case> cases = {
      {"signed out", [](MenuState&) {}, {"quick", "add", "codes", "settings", "support", "quit"}},
      {"signed in", [](MenuState& m) { m.signedIn = true; },
       {"quick", "add", "codes", "settings", "support", "help", "quit"}},
      {"play with a friend", [](MenuState& m) { m.signedIn = m.playFriend = true; },
       {"quick", "add", "codes", "settings", "support", "help", "play", "quit"}},
      {"window hidden, wallpaper on", [](MenuState& m) { m.hidden = m.wallpaper = true; },
       {"quick", "add", "codes", "settings", "support", "wallpaper", "show", "quit"}},
      {"gated", [](MenuState& m) {
         // An account, the friend option, three sessions and a saved computer are all set on
         // purpose: none of them may show through the gate.
         m.gated = m.signedIn = m.playFriend = true;
         m.sessions = 3;
         m.hosts = {Saved("a", false, 1)};
       },
       {"return", "support", "quit"}},
      {"gated, web viewer, hidden", [](MenuState& m) {
         // The gate does not hide everything: the web viewer's warning, the wallpaper row and the
         // row that shows the window stay.
         m.gated = m.hidden = m.wallpaper = true;
         m.viewer = "Kim";
       },
       {"return", "web", "support", "wallpaper", "show", "quit"}},
  };
  // A fresh state for each case keeps one case's settings out of the next.
  for (const auto& c : cases) {
    MenuState m;
    c.set(m);
    EXPECT_EQ(m.Ids(), c.ids) << c.name;
  }
}

TEST(TrayMenuRows, SessionsAndSavedComputers) {
  MenuState m;
  // Three more than MaxSessions: the section title must still say 9 while only six rows follow.
  m.sessions = 9;
  // Nine computers with the copy added below. "open" drops out for its tab and "copy" for its
  // source host, which leaves seven, and the limit of six then cuts "more", the least recent.
  // "mid" and "same" share the key 30, so they must keep their saved order.
  m.hosts = {Saved("old", false, 10), Saved("fav-old", true, 5), Saved("open", true, 99), Saved("new", false, 50),
             Saved("fav-new", true, 40), Saved("mid", false, 30), Saved("same", false, 30), Saved("more", false, 1)};
  // A favourite with the latest connection, so it would lead the list if copies were let in.
  m.hosts.push_back(Saved("copy", true, 100));
  m.hosts.back().SourceHostId = "old";
  m.tabs = {"open"};
  auto entries = Rows::Build(m.Source());
  std::vector<std::string> sections, sessions, hosts;
  for (const auto& e : entries) {
    if (e.kind == Rows::Kind::Section) sections.push_back(e.label);
    if (e.id == "session") sessions.push_back(e.label);
    if (e.id == "host") hosts.push_back(e.label);
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"열린 세션 9개", "최근 컴퓨터"}));
  EXPECT_EQ(sessions.size(), 6u);
  std::vector<Rows::Dots> dots;
  for (const auto& e : entries)
    if (e.id == "session") dots.push_back(e.dots);
  EXPECT_EQ(dots[0], Rows::Dots::Connected);
  EXPECT_EQ(dots[1], Rows::Dots::Unknown);  // still connecting
  // Favourites by recency (40, 5) come before the rest (50, 30, 30, 10), so "fav-old" stands above
  // "new" although it was used much earlier.
  EXPECT_EQ(hosts, (std::vector<std::string>{"fav-new", "fav-old", "new", "mid", "same", "old"}));
  // A session row brings the window and then its tab; a host row connects it.
  auto it = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.id == "session"; });
  it->action();
  auto host = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.id == "host"; });
  host->action();
  EXPECT_EQ(m.rec.calls, (std::vector<std::string>{"front", "activate 0", "front", "connect fav-new"}));
  EXPECT_EQ(host->tone, 11);
}

TEST(TrayMenuRows, HeaderQuitAndTheSettingsPage) {
  MenuState m;
  m.signedIn = m.approval = true;
  auto entries = Rows::Build(m.Source());
  EXPECT_EQ(entries.front().sub, "me@example.org (승인 대기 중)");
  // Returns a copy of the entry, whose action can be run on its own.
  auto find = [&](const std::string& id) {
    return *std::find_if(entries.begin(), entries.end(), [&](auto& e) { return e.id == id; });
  };
  // A refused question must stop there: "ask" is recorded and "quit" is not.
  m.quitAnswer = false;
  find("quit").action();
  EXPECT_EQ(m.rec.calls, Ids{"ask"});
  m.quitAnswer = true;
  find("quit").action();
  find("settings").action();
  // The list still holds the "ask" of the refused try. The accepted try adds "ask" and "quit", and
  // the settings tile brings the window before it asks for SettingsPage.
  EXPECT_EQ(m.rec.calls, (Ids{"ask", "ask", "quit", "front", "settings general"}));
  // Without a settings window joined the tile only brings the window.
  Rows::Source bare;
  // Runs every action built from a Source with nothing set. Calling an empty std::function throws
  // std::bad_function_call, so an action that skips its check fails here.
  for (auto& e : Rows::Build(bare))
    if (e.action) e.action();
}

class TrayWindows : public ::testing::Test, public Tests::WithKitApp {
 protected:
  // The tests read isVisible() right after a close, so no closing animation may still be running
  // then.
  TrayWindows() { Motion::SetEnabled(false); }
  ~TrayWindows() override {
    // A failed assertion can leave a window open. Closing all of them here keeps it out of the
    // next test's search through topLevelWidgets().
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QCoreApplication::processEvents();
    // Deferred deletes are sent by name because processEvents() outside a running event loop
    // leaves them queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The switch is static, shared by the whole process, so it has to be put back for other tests.
    Motion::SetEnabled(true);
  }
  // Members go after the destructor's body, so the fake clock is still in place while the windows
  // close.
  Tests::ScopedFakeClock clock;
};

// The menu's lower right corner lands 14 past the pointer and is then held inside the area. For
// (1000, 800) that is x 686 and y 314. For (5, 5) x would be -309 and becomes 0. For (1919, 1079)
// it would be (1605, 593) and is pulled back to (1592, 540).
TEST_F(TrayWindows, TheMenuSitsAtThePointerInsideTheWorkArea) {
  const QRect area(0, 0, 1920, 1040);
  struct Case {
    QPoint pointer;
    QPoint at;
  };
  for (Case c : {Case{{1000, 800}, {1000 + 14 - 328, 800 + 14 - 500}}, Case{{5, 5}, {0, 0}},
                 Case{{1919, 1079}, {1920 - 328, 1040 - 500}}})
    EXPECT_EQ(TrayMenu::Place(area, QSize(328, 500), c.pointer, 14), c.at) << c.pointer.x() << "," << c.pointer.y();
  // A menu larger than the area keeps its top-left corner in it.
  EXPECT_EQ(TrayMenu::Place(QRect(100, 50, 200, 200), QSize(328, 500), QPoint(150, 150), 14), QPoint(100, 50));
}

TEST_F(TrayWindows, TheMenuRunsARowOnALeftReleaseAfterClosing) {
  MenuState m;
  Rows::Source source = m.Source();
  // Becomes null if the menu is deleted before the action runs, so the action can still ask about
  // it.
  QPointer<TrayMenu> held;
  // Empty means the action has not run. Once it has, the value tells whether the menu was still
  // visible at that moment.
  std::optional<bool> openDuringAction;
  // Replaced before the menu is built, since the menu takes its entries from the source handed to
  // its constructor.
  source.startSupportMode = [&] { openDuringAction = held && held->isVisible(); };
  auto* menu = new TrayMenu(source);
  held = menu;
  menu->ShowAt(QPoint(800, 600));
  ASSERT_TRUE(menu->isVisible());
  QWidget* support = menu->ItemOf("support");
  ASSERT_TRUE(support);
  // Sends press and release straight to the row, at its centre. As in real input, the release
  // names its button but no longer counts it among those held.
  auto click = [&](Qt::MouseButton b) {
    QPointF at(support->width() / 2.0, support->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, support->mapToGlobal(at), b, b, Qt::NoModifier);
    QApplication::sendEvent(support, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, support->mapToGlobal(at), b, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(support, &release);
  };
  click(Qt::RightButton);
  // Tests that the optional is empty, that is, that the right button ran nothing. It does not look
  // at a stored false.
  EXPECT_FALSE(openDuringAction);
  EXPECT_TRUE(menu->isVisible());
  click(Qt::LeftButton);
  // The action must have run before its value may be read in the next check.
  ASSERT_TRUE(openDuringAction);
  EXPECT_FALSE(*openDuringAction) << "the menu closes before the action runs";
}

TEST_F(TrayWindows, TheMenuAnswersItsKeys) {
  MenuState m;
  auto* menu = new TrayMenu(m.Source());
  menu->ShowAt(QPoint(800, 600));
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(menu, &down);
  // The first Down lands on "quick" and the second on "add", so Return must run the second tile.
  QApplication::sendEvent(menu, &down);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(menu, &enter);
  EXPECT_EQ(m.rec.calls, (Ids{"front", "add"}));
  // A new menu, because running an entry has closed the first one.
  auto* second = new TrayMenu(m.Source());
  QPointer<TrayMenu> held(second);
  second->ShowAt(QPoint(800, 600));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(second, &escape);
  // Passes whether the menu is already deleted or only hidden.
  EXPECT_FALSE(held && held->isVisible());
  // Still the two calls from Return: Escape closes without running an entry.
  EXPECT_EQ(m.rec.calls.size(), 2u);
}

TEST_F(TrayWindows, AToastSitsInTheCornerAndClosesOnItsTimer) {
  EXPECT_EQ(TrayToast::Place(QRect(0, 0, 1920, 1040), QSize(380, 120)), QPoint(1540, 920));
  // A second screen that does not start at the origin: 1920 + 1280 - 380 = 2820 and 30 + 1000 -
  // 120 = 910, so the area's own offset has to be counted in.
  EXPECT_EQ(TrayToast::Place(QRect(1920, 30, 1280, 1000), QSize(380, 120)), QPoint(2820, 910));
  struct Case {
    std::vector<TrayToast::Button> buttons;
    int64_t lifeMs;
  };
  // Without buttons a toast lives 5 s. A single button, which asks for an answer, stretches that
  // to 30 s.
  for (Case c : {Case{{}, 5000}, Case{{{"OK", [] {}, true}}, 30000}}) {
    QPointer<TrayToast> toast;
    TrayToast::Show("Title", "Body", {}, c.buttons);
    // Show returns a function that closes the toast, not the toast itself, so the window has to be
    // looked up among the visible ones.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* t = dynamic_cast<TrayToast*>(w); t && t->isVisible()) toast = t;
    ASSERT_TRUE(toast);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Both corners come from QRect::bottomRight(), which lies one pixel inside the true edge, so
    // the two sides still compare equal.
    EXPECT_EQ(toast->frameGeometry().bottomRight(), area.bottomRight());
    EXPECT_EQ(toast->width(), TrayToast::Width);
    EXPECT_EQ(toast->ButtonWidgets().size(), c.buttons.size());
    // One millisecond short of its life the toast must still be up, and the next one closes it.
    // This pins the exact length, not just an upper limit.
    clock->Advance(c.lifeMs - 1);
    EXPECT_TRUE(toast && toast->isVisible());
    clock->Advance(1);
    EXPECT_FALSE(toast && toast->isVisible());
  }
}

TEST_F(TrayWindows, TwoToastsShareTheCornerAndEachKeepsItsOwnTimer) {
  // The order of topLevelWidgets() is not fixed, so the checks below either treat both toasts
  // alike or wait until one is left.
  auto visibleToasts = [] {
    std::vector<TrayToast*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* t = dynamic_cast<TrayToast*>(w); t && t->isVisible()) out.push_back(t);
    return out;
  };
  // The first toast runs from 0 to 5000 ms and the second from 2500 to 7500 ms. At 5000 only the
  // second may remain, and at 7500 none, so showing the second neither closes the first nor
  // restarts its timer.
  TrayToast::Show("First", "One", {}, {});
  clock->Advance(2500);
  TrayToast::Show("Second", "Two", {}, {});
  auto both = visibleToasts();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]->frameGeometry().bottomRight(), both[1]->frameGeometry().bottomRight());
  clock->Advance(2500);
  auto left = visibleToasts();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]->windowTitle(), "Second");
  clock->Advance(2500);
  EXPECT_TRUE(visibleToasts().empty());
}

TEST_F(TrayWindows, AToastRunsItsButtonOrItsClickOnce) {
  int clicked = 0, button = 0;
  auto dismiss = TrayToast::Show("T", "B", [&] { ++clicked; }, {{"Go", [&] { ++button; }, true}});
  TrayToast* toast = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = dynamic_cast<TrayToast*>(w); t && t->isVisible()) toast = t;
  ASSERT_TRUE(toast);
  static_cast<QPushButton*>(toast->ButtonWidgets()[0])->click();
  EXPECT_EQ(button, 1);
  EXPECT_EQ(clicked, 0);
  // The plain pointer is still good here: a closed toast is deleted through the event queue, and
  // no events have been processed since.
  EXPECT_FALSE(toast->isVisible());
  dismiss();  // closed already: nothing happens
  // A click on the card closes it and runs its action; without one it only closes.
  for (bool withAction : {true, false}) {
    auto close = TrayToast::Show("T", "B", withAction ? std::function<void()>([&] { ++clicked; }) : nullptr, {});
    TrayToast* t2 = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* t = dynamic_cast<TrayToast*>(w); t && t->isVisible()) t2 = t;
    ASSERT_TRUE(t2);
    QPointF at(50, 30);
    // A release alone is enough, as the card acts on the release and does not look for a press.
    QMouseEvent release(QEvent::MouseButtonRelease, at, t2->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(t2, &release);
    EXPECT_FALSE(t2->isVisible());
  }
  // One click in all, from the round with an action. Neither the button earlier nor the round
  // without an action may add to it.
  EXPECT_EQ(clicked, 1);
}

TEST(TrayIcon, TheTooltipCarriesTheStatus) {
  EXPECT_EQ(TrayIcon::TipFor(""), "Pylonar");
  EXPECT_EQ(TrayIcon::TipFor("Kim"), "Pylonar — Kim");
}

// ---- Send-to ----

class RecordingPhone : public Link::PhoneDevices {
 public:
  std::vector<Link::Peer> peers;
  // One inner list for each SendFiles call, so sending twice would show up as two lists.
  std::vector<std::vector<std::string>> sent;
  std::vector<Link::Peer> Peers() override { return peers; }
  // Each peer counts as linked and nearby, so in these tests a device is a target as soon as it is
  // in peers.
  bool IsLinked(const Link::Peer&) override { return true; }
  bool IsNearby(const Link::Peer&) override { return true; }
  std::string DisplayName(const Link::Peer& p) override { return p.Name; }
  void SendFiles(const Link::Peer&, const std::vector<std::string>& paths) override { sent.push_back(paths); }
  void SendClipboard(const Link::Peer&) override {}
};

class View : public ISessionView {
 public:
  // The state is fixed for the view's life. The host's name is the id and Title() stays empty, so
  // the target's title is expected to be that id.
  View(std::string id, Hosts::Protocol p, int state) : state_(state), widget_(new QWidget) {
    host_.Id = std::move(id);
    host_.Name = host_.Id;
    host_.Protocol = p;
  }
  const Hosts::Host& Host() const override { return host_; }
  std::optional<std::string> Title() const override { return std::nullopt; }
  void SetTitle(std::optional<std::string>) override {}
  int State() const override { return state_; }
  QWidget* Widget() override { return widget_; }
  void Close() override {}

 private:
  Hosts::Host host_;
  int state_;
  QWidget* widget_;
};

TEST(SendTo, ArgumentsAndLabels) {
  // HOME must be set, since a path cannot be built from a null pointer.
  fs::path dir = fs::path(std::getenv("HOME")) / "send";
  fs::create_directories(dir / "folder");
  for (const char* n : {"a", "b", "c"}) std::ofstream(dir / n) << n;
  auto p = [&](const char* n) { return (dir / n).string(); };
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    Args paths;
  };
  // Paths run from the first "--send-to" to the next option, so "c" after "--other" and "b" after
  // a second "--send-to" are left out. Arguments before the flag are skipped, a path that does not
  // exist is dropped and a folder is kept. No flag, or a flag with nothing behind it, gives an
  // empty list.
  for (const Case& c : {Case{{"--send-to", p("a"), p("b"), "--other", p("c")}, {p("a"), p("b")}},
                        Case{{"x", "--send-to", p("a"), p("missing"), p("folder")}, {p("a"), p("folder")}},
                        Case{{"--send-to", p("a"), "--send-to", p("b")}, {p("a")}}, Case{{p("a"), p("b")}, {}},
                        Case{{"--send-to"}, {}}})
    EXPECT_EQ(SendTo::Handle(c.args), c.paths);
  // The file name of a path ending in a slash is empty in std::filesystem, so the label has to
  // look past the slash.
  EXPECT_EQ(SendTo::PathsLabel({p("folder") + "/"}), "folder");
  EXPECT_EQ(SendTo::PathsLabel({p("a")}), "a");
  EXPECT_EQ(SendTo::PathsLabel({p("a"), p("b")}), "파일 2개");
}

TEST(SendTo, TheDesktopEntryFollowsTheSetting) {
  // System data folders of the test's own, without the package's entries (this machine may have
  // the package installed).
  const char* was = std::getenv("XDG_DATA_DIRS");
  // Copied because setenv may overwrite or move the text that getenv pointed to.
  const std::string kept = was ? was : "";
  const fs::path system = fs::path(std::getenv("HOME")) / "system-data";
  fs::create_directories(system / "applications");
  ::setenv("XDG_DATA_DIRS", system.c_str(), 1);
  fs::path program = fs::path(std::getenv("HOME")) / "bin" / "pylonar";
  fs::create_directories(program.parent_path());
  // The file has to exist, because Sync writes no entry for a program that is not there, as
  // checked further down.
  std::ofstream(program) << "#!/bin/sh\n";
  const fs::path entry = SendTo::ShortcutPath();
  EXPECT_EQ(entry, fs::path(std::getenv("XDG_DATA_HOME")) / "applications" / SendTo::EntryFile);
  SendTo::Sync(true, program.string());
  ASSERT_TRUE(fs::exists(entry));
  std::ifstream in(entry);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // %F is the desktop entry code for a list of files, so several chosen files reach one start of
  // the program, behind the flag that Handle looks for.
  EXPECT_NE(text.find("Exec=" + program.string() + " --send-to %F\n"), std::string::npos) << text;
  // The first type is the general one for files and the second stands for folders.
  EXPECT_NE(text.find("MimeType=application/octet-stream;inode/directory;\n"), std::string::npos) << text;
  // Keeps the entry out of application menus while it stays available for opening files.
  EXPECT_NE(text.find("NoDisplay=true\n"), std::string::npos);
  SendTo::Sync(false, program.string());
  EXPECT_FALSE(fs::exists(entry));
  SendTo::Sync(true, (program.parent_path() / "gone").string());  // no program there: no entry
  EXPECT_FALSE(fs::exists(entry));

  // With the package's Send-to entry in a system data folder: none of its own (the one from
  // before goes), and the setting off hides the package's for this user.
  SendTo::Sync(true, program.string());
  // The entry must be there again, or its removal in the next step would prove nothing.
  ASSERT_TRUE(fs::exists(entry));
  std::ofstream(system / "applications" / SendTo::SystemEntryName) << "[Desktop Entry]\n";
  // An entry of the same file name in the user's data folder takes precedence over the system one,
  // which is how a user can hide it without touching the package's file.
  const fs::path hiding = entry.parent_path() / SendTo::SystemEntryName;
  SendTo::Sync(true, program.string());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(hiding));
  SendTo::Sync(false, program.string());
  ASSERT_TRUE(fs::exists(hiding));
  std::ifstream hidden(hiding);
  // Hidden=true makes the desktop treat the entry as deleted. The line breaks around it make sure
  // that it is a line of its own.
  EXPECT_NE(std::string((std::istreambuf_iterator<char>(hidden)), {}).find("\nHidden=true\n"), std::string::npos);
  SendTo::Sync(true, program.string());
  EXPECT_FALSE(fs::exists(hiding));
  EXPECT_FALSE(fs::exists(entry));
  // A variable that was unset before is unset again, not left behind as an empty one.
  if (was) ::setenv("XDG_DATA_DIRS", kept.c_str(), 1);
  else ::unsetenv("XDG_DATA_DIRS");
}

class SendToPick : public ::testing::Test, public Tests::WithKitApp {
 protected:
  SendToPick() {
    Motion::SetEnabled(false);
    window = std::make_unique<MainWindow>(MainWindow::Neighbours{});
    phone = std::make_shared<RecordingPhone>();
    fs::path dir = fs::path(std::getenv("HOME")) / "pick";
    fs::create_directories(dir);
    std::ofstream(dir / "photo.jpg") << "x";
    file = (dir / "photo.jpg").string();
    s.phone = phone;
    // Only RDP views take files here, so the VNC and SSH tabs below have no route although they
    // are connected.
    s.takesFiles = [](ISessionView& v) { return v.Host().Protocol == Hosts::Protocol::RDP; };
    s.sendToView = [this](ISessionView& v, const std::vector<std::string>& paths) {
      viewSent.emplace_back(v.Host().Id, paths);
      return true;
    };
    s.locked = [this] { return locked; };
    // The program counts as just started on the fake clock, which puts each test inside the
    // warm-up window until it advances the clock.
    s.startTick = Sys::TickMs();
  }
  ~SendToPick() override {
    // The window goes first, while the fake clock and the switched-off motion still hold.
    window.reset();
    QCoreApplication::processEvents();
    Motion::SetEnabled(true);
  }
  // Chooses the picker's card `index` once the picker is up (from inside its loop).
  void ChooseWhenShown(int index) {
    // Pick blocks in the picker's own loop, so this must be called before it. The zero timer fires
    // inside that loop and sets itself again until the picker is visible.
    QTimer::singleShot(0, [this, index] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "SendToPicker" && w->isVisible()) {
          auto cards = w->findChildren<QWidget*>("SendToTarget");
          // Stored before the click, so a test can still check the number of cards after the
          // picker has gone.
          offered = static_cast<int>(cards.size());
          QWidget* card = cards.at(index);
          QPointF at(10, 10);
          QMouseEvent release(QEvent::MouseButtonRelease, at, card->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                              Qt::NoModifier);
          QApplication::sendEvent(card, &release);
          return;
        }
      ChooseWhenShown(index);
    });
  }
  // Declared first, so it is in place before the constructor's body reads the tick, and it
  // outlives the other members.
  Tests::ScopedFakeClock clock;
  std::unique_ptr<MainWindow> window;
  std::shared_ptr<RecordingPhone> phone;
  SendTo::Sources s;
  std::string file;
  bool locked = false;
  int offered = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> viewSent;
};

TEST_F(SendToPick, TargetsAreDevicesThenConnectedTabsWithAFileRoute) {
  Link::Peer peer;
  peer.Id = "p1";
  peer.Name = "Pixel";
  phone->peers = {peer};
  // Of the four tabs only this one passes: "rdp-off" has ended, and the other two do not take
  // files.
  window->AddTab(std::make_unique<View>("rdp-on", Hosts::Protocol::RDP, ISessionView::Connected));
  window->AddTab(std::make_unique<View>("rdp-off", Hosts::Protocol::RDP, ISessionView::Ended));
  window->AddTab(std::make_unique<View>("vnc-on", Hosts::Protocol::VNC, ISessionView::Connected));
  window->AddTab(std::make_unique<View>("ssh-on", Hosts::Protocol::SSH, ISessionView::Connected));
  auto targets = SendTo::Targets(window.get(), {file}, s);
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].title, "Pixel");
  EXPECT_EQ(targets[1].title, "rdp-on");
  // One target still asks: the files go only when the person picks it.
  phone->peers.clear();
  ChooseWhenShown(0);
  SendTo::Pick(window.get(), {file}, s);
  EXPECT_EQ(offered, 1);
  EXPECT_EQ(viewSent, (std::vector<std::pair<std::string, std::vector<std::string>>>{{"rdp-on", {file}}}));
}

TEST_F(SendToPick, AYoungProgramWaitsForItsDevicesALockedOneSendsNothing) {
  locked = true;
  SendTo::Pick(window.get(), {file}, s);
  // A locked program does not even put the files aside, so nothing can go out later when it is
  // unlocked.
  EXPECT_EQ(SendTo::Waiting(), 0u);
  locked = false;
  SendTo::Pick(window.get(), {file}, s);
  ASSERT_EQ(SendTo::Waiting(), 1u);
  // Three rounds without a device leave the files waiting; they are neither dropped nor reported
  // as undeliverable.
  clock->Advance(SendTo::WarmUpMs * 3);
  EXPECT_EQ(SendTo::Waiting(), 1u);
  Link::Peer peer;
  peer.Id = "p1";
  peer.Name = "Pixel";
  phone->peers = {peer};
  // Set before the clock moves, because the picker opens from within Advance and holds it until a
  // card is chosen.
  ChooseWhenShown(0);
  clock->Advance(SendTo::WarmUpMs);
  EXPECT_EQ(SendTo::Waiting(), 0u);
  EXPECT_EQ(phone->sent, (std::vector<std::vector<std::string>>{{file}}));
}

TEST_F(SendToPick, NoTargetAfterTheWarmUpSaysSo) {
  // Past the young program's 30 s the answer comes at once.
  clock->Advance(SendTo::WarmUpWindowMs);
  bool told = false;
  // Runs inside the message's own loop. Closing the message is what lets Pick return, so without
  // it the test would hang.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = dynamic_cast<Modal*>(w); m && m->isVisible()) {
        told = true;
        m->Close(false);
      }
  });
  SendTo::Pick(window.get(), {file}, s);
  EXPECT_TRUE(told);
  EXPECT_EQ(SendTo::Waiting(), 0u);
}

}  // namespace
}  // namespace Pylonar::UI
