/*
 * Checks the notices code in layers: the pure rules first, then the bell, list and detail widgets,
 * then the online watch, and last a real mouse click on an X display. The widget and watch tests
 * run against the real notices store, which is shared by the whole process, so their fixtures
 * clear it before and after each test. Time there comes from a fake clock that moves when a test
 * advances it. Devices, hosts and decisions are supplied through callbacks that return fixed
 * answers or record what they were given.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <map>

#include "main/activity/transfers.h"
#include "main/base/notices.h"
#include "main/base/prefs.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"
#include "main/ui/notices/notice_panel.h"
#include "main/ui/notices/online_watch.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace {
using Pylonar::Base::Notice;
using Pylonar::Base::NoticeFile;
using Pylonar::Base::Notices;
using Pylonar::Base::Prefs;
namespace R = Pylonar::UI::NoticeRules;
namespace T = Pylonar::Tests;
using Pylonar::UI::NoticeBell;
using Pylonar::UI::NoticeNeighbours;
using Pylonar::UI::NoticeList;
using Pylonar::UI::OnlineWatch;
using Pylonar::UI::TextBlock;

// The one reference time for deadlines: Now - 1 has just expired, while Now + 1000 is still open.
// The fixtures hand the same value to the fake clock.
constexpr int64_t Now = 1'767'225'600'000;

// Builds an approval request for device dev-1. The deadline is the part the tests vary; the
// device's state comes from the lookup each test supplies.
Notice Approval(int64_t deadline) {
  Notice n;
  n.Id = "n1";
  n.Kind = Notices::PendingAction;
  n.Action = Notices::PendingAction;
  n.Target = "dev-1";
  n.Deadline = deadline;
  return n;
}

TEST(NoticeRules, BadgePagingAndHeight) {
  EXPECT_EQ(R::BadgeText(0), "");
  EXPECT_EQ(R::BadgeText(99), "99");
  EXPECT_EQ(R::BadgeText(100), R::BadgeOverflow);
  // The expected heights fit the owner's height less OwnerChrome, held between the list's limits:
  // 600 - 230 = 370, while 300 - 230 = 70 is raised to 200 and 2000 - 230 = 1770 is cut to 560. An
  // unknown owner counts as 800, and 570 is cut to 560 as well.
  for (auto [owner, height] : std::vector<std::pair<int, int>>{{0, 560}, {-5, 560}, {300, 200}, {600, 370}, {2000, 560}})
    EXPECT_EQ(R::ListHeight(owner), height) << owner;
  // The more button offers one page at most: 250 - 100 leaves 150 but offers 100, and 250 - 200
  // offers the remaining 50.
  EXPECT_EQ(R::PageOf(250, 100).more, 100u);
  EXPECT_EQ(R::PageOf(250, 200).more, 50u);
  EXPECT_EQ(R::PageOf(250, 300).rows, 250u);
  EXPECT_EQ(R::PageOf(250, 300).more, 0u);
}

TEST(NoticeRules, LooksFiltersAndFiles) {
  Notice n;
  // Neither the kind nor the icon key is known, so the look has to fall back to the neutral tone
  // rather than fail.
  n.Kind = "unheard-of";
  n.Icon = "unknown-key";
  EXPECT_EQ(R::LookOf(n).tone, R::LookTone::Secondary);
  n.Icon = R::HostOnlineIcon;
  EXPECT_EQ(R::LookOf(n).tone, R::LookTone::AccentText);
  // With the icon key gone the kind decides the look; a known key would win over it.
  n.Icon.clear();
  n.Kind = "protect";
  EXPECT_EQ(R::LookOf(n).tone, R::LookTone::Danger);
  // Sync and access share a chip; the words compare case-sensitively.
  n.Kind = "cloud";
  EXPECT_TRUE(R::Matches(3, n));
  n.Kind = "grant";
  EXPECT_TRUE(R::Matches(3, n));
  n.Kind = "Cloud";
  EXPECT_FALSE(R::Matches(3, n));
  // Filter 1 is unread, which keeps its chip with nothing to show; filter 4 is hosts, which needs
  // at least one match.
  EXPECT_TRUE(R::ChipShown(1, 0));
  EXPECT_FALSE(R::ChipShown(4, 0));

  // A size of -1 means unknown and is left out: 1000 + 2000 = 3000. If no size is known the result
  // is empty rather than 0, so that unknown is not shown as zero bytes.
  EXPECT_EQ(R::KnownSize({{"a", 1000}, {"b", -1}, {"c", 2000}}), 3000);
  EXPECT_EQ(R::KnownSize({{"a", -1}}), std::nullopt);
  EXPECT_EQ(R::FileRows(10, 6).rows, 6u);
  EXPECT_EQ(R::FileRows(10, 6).more, 4u);
  EXPECT_EQ(R::FileRows(10, -1).rows, 10u);
}

TEST(NoticeRules, ActionButtons) {
  using A = R::Action;
  // Makes a lookup that gives the same state for any device id. The state is captured by value
  // because the lookup is stored in the case table and called later.
  auto device = [](R::DeviceState d) { return [d](const std::string&) { return d; }; };
  struct Case {
    const char* name;
    Notice notice;
    R::DeviceLookup lookup;
    std::vector<A> want;
  };
  auto with = [](std::string action, std::string target) {
    Notice n;
    n.Action = std::move(action);
    n.Target = std::move(target);
    return n;
  };
  // The braces after device are listed, approved, openAsk and fixedKind, in that order. An open
  // request takes precedence over the fixed kind: with both set there is no ApproveKind button,
  // and with the fixed kind alone there is. The last row has a deadline of 0, which does not count
  // as expired, and a device that is not listed, so declining is all that remains. The wanted
  // vectors are compared in order, so they also fix the order of the buttons.
  const std::vector<Case> cases = {
      {"saved host", with("host", "h1"), {}, {A::Connect}},
      {"gone host", with("host", "gone"), {}, {}},
      {"sync failed", with("sync", "syncFailed"), {}, {A::SyncDanger}},
      {"sync other", with("sync", "devices"), {}, {A::Sync}},
      {"missing folder", with("folder", "/no/such/folder"), {}, {}},
      {"folder", with("folder", "/tmp"), {}, {A::OpenFolder}},
      {"link", with("link", ""), {}, {A::OpenLink}},
      {"other", with("whatever", ""), {}, {}},
      {"expired approval", Approval(Now - 1), device({true, false, true, true}), {}},
      {"approved device", Approval(Now + 60'000), device({true, true, false, false}), {}},
      {"open ask", Approval(Now + 60'000), device({true, false, true, true}), {A::Decline, A::Approve}},
      {"fixed kind", Approval(Now + 60'000), device({true, false, false, true}), {A::Decline, A::ApproveKind, A::Approve}},
      {"listed device", Approval(Now + 60'000), device({true, false, false, false}), {A::Decline, A::Approve}},
      {"unknown device", Approval(0), device({}), {A::Decline}},
  };
  for (const auto& c : cases) {
    R::ActionContext ctx;
    ctx.nowUnixMs = Now;
    // Saved hosts and existing folders are decided by these stubs, so the table depends on neither
    // a host store nor the machine's file system.
    ctx.hostSaved = [](const std::string& id) { return id == "h1"; };
    ctx.folderExists = [](const std::string& p) { return p == "/tmp"; };
    ctx.device = c.lookup;
    EXPECT_EQ(R::ActionsFor(c.notice, ctx), c.want) << c.name;
  }
}

// The list and the dialog over the real notices store, on the fake clock.
class NoticeWidgets : public T::WithKitApp, public ::testing::Test {
 protected:
  void SetUp() override { Notices::Clear(); }
  void TearDown() override { Notices::Clear(); }
  // As a member, the clock is built before SetUp and destroyed after TearDown, so both Clear calls
  // already run on fake time.
  T::ScopedFakeClock clock_{1'000'000, Now};
};

TEST_F(NoticeWidgets, BadgeFollowsTheStore) {
  NoticeBell bell(nullptr, {});
  // The bell is never shown here. isVisibleTo asks whether the badge would appear if the bell did,
  // which isVisible could not tell.
  EXPECT_FALSE(bell.Badge()->isVisibleTo(&bell));
  // 99 unread notices are the last count shown as a number; the next post reaches BadgeLimit and
  // switches to the overflow text. No event loop runs in between, so the badge has to change
  // during the store call itself.
  for (int i = 0; i < 99; ++i) Notices::Post("hosts", "t" + std::to_string(i), "", "", "", "");
  EXPECT_EQ(bell.Badge()->text(), "99");
  EXPECT_TRUE(bell.Badge()->isVisibleTo(&bell));
  Notices::Post("hosts", "last", "", "", "", "");
  EXPECT_EQ(bell.Badge()->text(), R::BadgeOverflow);
  Notices::MarkAllRead();
  EXPECT_FALSE(bell.Badge()->isVisibleTo(&bell));
}

TEST_F(NoticeWidgets, ListPagesAndFilters) {
  QWidget owner;
  // A window 300 high leaves 300 - 230 = 70 for the list, so the minimum of 200 applies below.
  owner.resize(800, 300);
  // The list reads its notices through this function, and the test calls Refresh after changing
  // the store.
  NoticeList list(&owner, [] { return Notices::All(); }, {}, {});
  list.Refresh();
  EXPECT_EQ(list.CountText(), "");
  EXPECT_FALSE(list.MarkAllButton()->isVisibleTo(&list));
  EXPECT_FALSE(list.ClearButton()->isVisibleTo(&list));
  // With an empty store just the all and unread chips remain, as they do not depend on a count.
  EXPECT_EQ(list.Chips().size(), 2u);
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_EQ(list.ListHeight(), 200);

  for (int i = 0; i < 250; ++i) {
    // Each notice is posted one millisecond after the one before, so no two share a time.
    clock_->Advance(1);
    Notices::Post(Notices::KindTransfer, "t" + std::to_string(i), "a\nb", "", "", "");
  }
  Notices::Post("cloud", "sync", "", "", "", "");
  list.Refresh();
  EXPECT_TRUE(list.MarkAllButton()->isVisibleTo(&list));
  // all, unread, sync and access, transfers
  EXPECT_EQ(list.Chips().size(), 4u);
  // Filter 5 is transfers and matches 250 notices. The rows go 100, 200, 250 while the more button
  // offers 100, 50 and then nothing.
  list.ChooseFilter(5);
  EXPECT_EQ(list.RowCount(), 100);
  EXPECT_EQ(list.MoreCount(), 100);
  list.ShowMore();
  EXPECT_EQ(list.RowCount(), 200);
  EXPECT_EQ(list.MoreCount(), 50);
  list.ShowMore();
  EXPECT_EQ(list.RowCount(), 250);
  EXPECT_EQ(list.MoreCount(), 0);
  list.ChooseFilter(3);
  EXPECT_EQ(list.RowCount(), 1);
  // All 251 notices match again but 100 rows show: choosing a filter goes back to the first page
  // and forgets earlier ShowMore calls.
  list.ChooseFilter(0);
  EXPECT_EQ(list.RowCount(), 100);
}

// Finds descendants by object name and keeps those that would be visible if root were shown.
// findChildren also returns hidden widgets, which would spoil the row counts.
template <class W>
std::vector<W*> Named(QWidget* root, const char* name) {
  std::vector<W*> out;
  for (W* w : root->findChildren<W*>(name))
    if (w->isVisibleTo(root)) out.push_back(w);
  return out;
}

TEST_F(NoticeWidgets, DetailShowsFilesAndApprovalState) {
  Notice files;
  files.Id = "f";
  files.Title = "받은 파일";
  files.Text = "body text";
  std::vector<NoticeFile> list{{"a", 1000}, {"b", -1}, {"c", 2000}};
  // Seven more files of unknown size make ten in all. Six rows show at first, which leaves 4 for
  // the more text, and the header's total stays at 3000.
  for (int i = 0; i < 7; ++i) list.push_back({"x" + std::to_string(i), -1});
  files.Files = list;
  // The detail has no parent widget, so the unique_ptr is its sole owner.
  std::unique_ptr<QWidget> detail(Pylonar::UI::NoticeDetail(nullptr, {}, files, Now, {}));
  auto* header = detail->findChild<TextBlock*>("NoticeFilesHeader");
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(header->FullText().endsWith(QString::fromStdString(Pylonar::Activity::Transfers::FormatBytes(3000))));
  EXPECT_EQ(detail->findChild<QWidget*>("NoticeBody"), nullptr);  // facts card only
  EXPECT_EQ(Named<QWidget>(detail.get(), "NoticeFileRow").size(), 6u);
  auto* more = detail->findChild<TextBlock*>("NoticeFilesMore");
  ASSERT_NE(more, nullptr);
  EXPECT_TRUE(more->FullText().contains("4"));
  // The release event goes straight to the more text, without a press or a shown window; the text
  // must react to the release alone.
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(more, &release);
  // Delivers pending deleteLater calls, which no event loop would do here, so that widgets already
  // given up are gone before the tree is counted again.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(Named<QWidget>(detail.get(), "NoticeFileRow").size(), 10u);
  EXPECT_TRUE(Named<QWidget>(detail.get(), "NoticeFilesMore").empty());

  NoticeNeighbours neighbours;
  neighbours.device = [](const std::string&) { return R::DeviceState{true, false, true, false}; };
  // One millisecond past the deadline the request is closed, although the device still has an open
  // ask: the deadline overrides the device's state.
  std::unique_ptr<QWidget> expired(Pylonar::UI::NoticeDetail(nullptr, {}, Approval(Now - 1), Now, neighbours));
  EXPECT_NE(expired->findChild<QWidget*>("NoticeClosedApproval"), nullptr);
  EXPECT_EQ(expired->findChild<QWidget*>("NoticeActions")->findChildren<QPushButton*>().size(), 1u);  // close
  std::unique_ptr<QWidget> open(Pylonar::UI::NoticeDetail(nullptr, {}, Approval(Now + 1000), Now, neighbours));
  EXPECT_EQ(open->findChild<QWidget*>("NoticeClosedApproval"), nullptr);
  // Decline, Approve and close make three; the device is not of the fixed kind, so there is no
  // ApproveKind.
  EXPECT_EQ(open->findChild<QWidget*>("NoticeActions")->findChildren<QPushButton*>().size(), 3u);
}

TEST_F(NoticeWidgets, DeleteRemovesAndCloses) {
  Notices::Post("hosts", "t", "x", "", "", "");
  // A copy is taken first, because the click below removes the notice from the store.
  const Notice n = Notices::All().front();
  bool closed = false;
  std::unique_ptr<QWidget> detail(Pylonar::UI::NoticeDetail(nullptr, [&] { closed = true; }, n, Now, {}));
  detail->findChild<QPushButton*>("NoticeDeleteButton")->click();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(Notices::All().empty());
}

// A click on a notice in the bell's list: an approval request still open opens the decision on
// that device (the approval dialog), as the device list's Allow does; any other notice opens
// in a dialog of its own.
TEST_F(NoticeWidgets, AnOpenApprovalClickedInTheBellsListOpensItsDecision) {
  // Dialogs open and close at once, not over the held clock's animations.
  Pylonar::UI::Motion::SetEnabled(false);
  // Turns motion back on however the test ends, including an early return from a failed ASSERT. It
  // is declared before the widgets, so they are destroyed while motion is still off.
  struct Motions {
    ~Motions() { Pylonar::UI::Motion::SetEnabled(true); }
  } motions;
  QWidget owner;
  owner.resize(800, 600);
  owner.show();
  NoticeNeighbours neighbours;
  // Just dev-1 is listed, and it is not yet approved, which keeps its request open to a decision.
  neighbours.device = [](const std::string& id) { return R::DeviceState{id == "dev-1", false, false, false}; };
  std::vector<std::pair<std::string, std::string>> decided;
  neighbours.decide = [&](const Notice& n, const std::string& mode) { decided.emplace_back(n.Target, mode); };
  NoticeBell bell(&owner, neighbours);
  // Opens the bell's list and clicks the row that has a text equal to title. An ASSERT in here
  // leaves the lambda alone and the test goes on, so the checks after each call still run. It
  // returns right after the click, since the click may close the list and make the other row
  // pointers invalid.
  auto clickRow = [&](const std::string& title) {
    bell.click();
    ASSERT_NE(bell.OpenList(), nullptr);
    for (auto* row : bell.OpenList()->findChildren<QWidget*>("NoticeRow")) {
      bool mine = false;
      for (auto* t : row->findChildren<TextBlock*>()) mine = mine || t->FullText() == QString::fromStdString(title);
      if (!mine) continue;
      // A plain click through the window system, press and release at once, on the row's
      // text as a person clicks it: the popup's own handling of the press comes first.
      QWidget* flyout = row->window();
      ASSERT_TRUE(flyout->isVisible());
      QWidget* text = row->findChildren<TextBlock*>().front();
      QTest::mouseClick(text, Qt::LeftButton, Qt::NoModifier, QPoint(3, text->height() / 2));
      // A few passes let work queued by the click run before the caller looks at the result.
      for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
      return;
    }
    ADD_FAILURE() << "no row " << title;
  };

  // Whatever dialog opens is seen and closed at once.
  bool dialog = false;
  // The timer fires from whichever event loop is running, a dialog's own included, so a dialog
  // that blocks the click is still noticed and closed instead of hanging the test.
  QTimer closer;
  closer.setInterval(10);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    for (auto* w : QApplication::topLevelWidgets())
      if (auto* m = dynamic_cast<Pylonar::UI::Modal*>(w); m && m->isVisible()) {
        dialog = true;
        m->Close(std::nullopt);
      }
  });
  closer.start();
  Notices::Upsert("dev-1", "pc", Now + 60'000, "Device approval request", "vm (2)");
  clickRow("Device approval request");
  EXPECT_FALSE(dialog) << "the notice's own dialog opened in place of the decision";
  // Exactly one decision is expected, for the notice's own device and in OpenMode.
  EXPECT_EQ(decided, (std::vector<std::pair<std::string, std::string>>{{"dev-1", NoticeNeighbours::OpenMode}}));

  // Another notice still opens its own dialog.
  decided.clear();
  // This notice has a host action and is no approval request, so the decision callback must stay
  // untouched.
  Notices::Post("hosts", "Office PC is online", "Office PC", "host", "h1", "");
  clickRow("Office PC is online");
  EXPECT_TRUE(dialog);
  EXPECT_TRUE(decided.empty());
}

// The online watch over the real notices store, a host table and a reachability map.
class OnlineWatchTest : public T::WithKitApp, public ::testing::Test {
 protected:
  void SetUp() override {
    Notices::Clear();
    // The preference outlives a single test, and one test below turns it off, so it is set anew
    // each time.
    Prefs::SetBool(OnlineWatch::ToastKey, true);
    host_.Id = "h1";
    host_.Name = "office";
    host_.Protocol = Pylonar::Hosts::Protocol::SSH;
    OnlineWatch::Neighbours h;
    h.find = [this](const std::string& id) -> std::optional<Pylonar::Hosts::Host> {
      if (id == host_.Id && !deleted_) return host_;
      return std::nullopt;
    };
    // Stands in for the session test; throws_ makes it fail so that the watch's handling of
    // exceptions can be checked.
    h.isOpen = [this](const Pylonar::Hosts::Host&) {
      if (throws_) throw std::runtime_error("tabs changed");
      return open_;
    };
    h.reachable = [this](const Pylonar::Hosts::Host&) { return online_; };
    h.nudge = [this] { ++nudges_; };
    h.toast = [this](const std::string& title, const std::string&, std::function<void()> click) {
      toasts_.push_back({title, std::move(click)});
    };
    h.connect = [this](const Pylonar::Hosts::Host& x) { connected_.push_back(x.Id); };
    watch_ = std::make_unique<OnlineWatch>(std::move(h));
  }
  void TearDown() override { Notices::Clear(); }

  T::ScopedFakeClock clock_{1'000'000, Now};
  Pylonar::Hosts::Host host_;
  // Empty means the reachability is unknown, which the watch treats as not online.
  std::optional<bool> online_;
  bool open_ = false, deleted_ = false, throws_ = false;
  int nudges_ = 0;
  std::vector<std::pair<std::string, std::function<void()>>> toasts_;
  std::vector<std::string> connected_;
  // Declared last and so destroyed first, while the members its callbacks refer to still exist.
  std::unique_ptr<OnlineWatch> watch_;
};

TEST_F(OnlineWatchTest, OnlineHostIsReportedOnceWithAConnectingToast) {
  watch_->Watch(host_);
  EXPECT_EQ(nudges_, 1);
  EXPECT_TRUE(watch_->IsWatched("h1"));
  online_ = true;
  // Check posts its reports through UiTimer; the assertions below count on the posted work having
  // run by the time it returns.
  watch_->Check();
  EXPECT_FALSE(watch_->AnyWatched());
  ASSERT_EQ(toasts_.size(), 1u);
  ASSERT_TRUE(toasts_[0].second);
  // Runs the toast's click by hand, which must reach the connect callback with the reported host.
  toasts_[0].second();
  EXPECT_EQ(connected_, std::vector<std::string>{"h1"});
  const auto all = Notices::All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Kind, R::HostsKind);
  EXPECT_EQ(all[0].Icon, R::HostOnlineIcon);
  EXPECT_EQ(all[0].Action, R::HostAction);
  EXPECT_EQ(all[0].Target, "h1");
  ASSERT_TRUE(all[0].Facts.has_value());
  EXPECT_EQ(all[0].Facts->at(1).Value, "SSH");
  // The reported host has left the table, so a second check adds no second notice.
  watch_->Check();
  EXPECT_EQ(Notices::All().size(), 1u);
}

TEST_F(OnlineWatchTest, OfflineHostIsKeptForAnHourAndTheTimerStops) {
  watch_->Watch(host_);
  clock_->Advance(1000);
  watch_->Watch(host_);  // a second watch keeps the first start
  // The host has now been watched for exactly LimitMs since the first call, and the limit is
  // inclusive, so it is kept. The next millisecond ends it; had the second watch restarted the
  // count, it would still be watched then.
  clock_->Advance(OnlineWatch::LimitMs - 1000);
  watch_->Check();
  EXPECT_TRUE(watch_->IsWatched("h1"));
  EXPECT_TRUE(Notices::All().empty());
  clock_->Advance(1);
  Prefs::SetBool(OnlineWatch::ToastKey, false);
  watch_->Check();
  EXPECT_FALSE(watch_->IsWatched("h1"));
  EXPECT_TRUE(toasts_.empty());  // toasts off: the notice alone
  ASSERT_EQ(Notices::All().size(), 1u);
  EXPECT_EQ(Notices::All()[0].Icon, R::HostWatchEndedIcon);
  // Check empties the table but leaves the timer alone; the next tick finds nothing to watch and
  // stops it.
  EXPECT_TRUE(watch_->TimerRunning());
  clock_->Advance(OnlineWatch::TickMs);
  EXPECT_FALSE(watch_->TimerRunning());
}

TEST_F(OnlineWatchTest, OpenDeletedOrFailingChecksDropOrKeepSilently) {
  watch_->Watch(host_);
  throws_ = true;  // a failing session test counts as not open
  watch_->Check();
  EXPECT_TRUE(watch_->IsWatched("h1"));
  throws_ = false;
  // The host is both open and reachable. Being open is tested first, so it is dropped without a
  // toast or a notice.
  open_ = true;
  online_ = true;
  watch_->Check();
  EXPECT_FALSE(watch_->AnyWatched());
  open_ = false;
  watch_->Watch(host_);
  deleted_ = true;
  clock_->Advance(OnlineWatch::TickMs);  // the timer's own check
  EXPECT_FALSE(watch_->AnyWatched());
  EXPECT_FALSE(watch_->TimerRunning());
  EXPECT_TRUE(toasts_.empty());
  EXPECT_TRUE(Notices::All().empty());
}

}  // namespace

namespace Pylonar::UI {
namespace {
// On an X display with a window manager, as a person clicks: xdotool's press and release at
// once on an open approval's row in the bell's list opens its decision.
TEST(NoticeBellOnX, AnOrdinaryClickOnAnApprovalOpensItsDecision) {
  if (!Tests::FindTool("openbox") || !Tests::FindTool("xdotool")) GTEST_SKIP() << "needs openbox and xdotool";
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1024x768x24", &why)) GTEST_SKIP() << why;
  setenv("DISPLAY", x.Name().c_str(), 1);
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, {{"DISPLAY", x.Name()}});
  ASSERT_TRUE(Tests::WaitForWindowManager(x.Name(), &why)) << why;
  // Both variables must be set before QApplication is constructed, as that is when Qt picks its
  // platform plugin and connects to the display.
  qputenv("QT_QPA_PLATFORM", "xcb");
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
  // static.
  static int argc = 1;
  static char name[] = "ui_notices_tests";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  Tests::PinTestLook();
  Notices::Clear();
  QWidget owner;
  owner.resize(800, 600);
  auto* bell = new NoticeBell(&owner, {});
  NoticeNeighbours neighbours;
  neighbours.device = [](const std::string& id) { return R::DeviceState{id == "dev-1", false, false, false}; };
  std::vector<std::string> decided;
  neighbours.decide = [&](const Notice& n, const std::string&) { decided.push_back(n.Target); };
  delete bell;
  bell = new NoticeBell(&owner, neighbours);
  bell->move(700, 10);
  owner.show();
  // Processes Qt events until done returns true, or gives up and returns false once the wait runs
  // out.
  auto pump = [](const std::function<bool()>& done) {
    return Tests::WaitUntil(
        [&] {
          QApplication::processEvents();
          return done();
        },
        10000);
  };
  ASSERT_TRUE(pump([&] { return owner.isActiveWindow(); }));
  // This test has no fake clock, so the deadline is taken from the real one, ten minutes ahead.
  Notices::Upsert("dev-1", "pc", Pylonar::Sys::UnixMs() + 600'000, "Device approval request", "vm (2)");
  // Runs the same click twice: press and release at once, then with the button held for 0.6
  // seconds.
  for (const char* way : {"click", "held"}) {
    SCOPED_TRACE(way);
    decided.clear();
    bell->click();
    ASSERT_TRUE(pump([&] { return bell->OpenList() && bell->OpenList()->isVisible(); }));
    QWidget* row = nullptr;
    ASSERT_TRUE(pump([&] {
      auto rows = bell->OpenList()->findChildren<QWidget*>("NoticeRow");
      row = rows.empty() ? nullptr : rows.front();
      return row && row->isVisible();
    }));
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    // xdotool moves the pointer in screen coordinates, so the point inside the row has to be
    // mapped from the widget's own.
    const QPoint on = row->mapToGlobal(QPoint(40, row->height() / 2));
    if (std::string(way) == "click")
      Sys::RunProcess({"xdotool", "mousemove", std::to_string(on.x()), std::to_string(on.y()), "click", "1"},
                      {.timeoutMs = Tests::Scaled(10000)});
    else
      Sys::RunProcess({"xdotool", "mousemove", std::to_string(on.x()), std::to_string(on.y()), "mousedown", "1",
                       "sleep", "0.6", "mouseup", "1"},
                      {.timeoutMs = Tests::Scaled(10000)});
    EXPECT_TRUE(pump([&] { return !decided.empty(); })) << "the decision did not open";
    // Opening the decision also marks the notice as read; the next line undoes that so the second
    // round starts from the same state.
    EXPECT_EQ(Notices::UnreadCount(), 0);
    for (auto& n : Notices::All()) Notices::SetRead(n.Id, false);
    // Waits for the list to go away, so that the next round's bell click opens it afresh.
    pump([&] { return !bell->OpenList(); });
  }
  delete bell;
  Notices::Clear();
}
}  // namespace
}  // namespace Pylonar::UI
