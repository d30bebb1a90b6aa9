// The saved-computers peek with a scripted pointer, the floating transfer window's corners,
// and the small transfer cards over the real transfer queue, all on the fake clock.
#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QToolButton>

#include <gtest/gtest.h>

#include "main/activity/transfers.h"
#include "main/base/prefs.h"
#include "main/security/pin_lock.h"
#include "main/ui/devices/devices_test_app.h"
#include "main/ui/devices/peek.h"
#include "main/ui/devices/transfer_windows.h"

namespace Pylonar::UI {
namespace {

using Activity::Transfers;
using Base::Prefs;

class PeekTest : public ::testing::Test, public Tests::WithMainWindow {
 protected:
  PeekTest() {
    window->resize(1000, 700);
    window->show();
    Tests::PumpPosted();
    SavedPeek::Probe probe;
    probe.cursor = [this]() -> std::optional<QPoint> { return pointer; };
    probe.leftDown = [this] { return leftDown; };
    probe.active = [this] { return active; };
    probe.locked = [this] { return locked; };
    peek = std::make_unique<SavedPeek>(window.get(), [this] {
      ++panelsMade;
      return new QWidget;
    }, probe);
    zone = *peek->PeekZone();
  }
  ~PeekTest() override { peek.reset(); }
  void Tick(int ms = SavedPeek::WatchMs) { clock->Advance(ms); }

  std::unique_ptr<SavedPeek> peek;
  QRect zone;
  std::optional<QPoint> pointer;
  bool leftDown = false, active = true, locked = false;
  int panelsMade = 0;
};

TEST_F(PeekTest, OpensOnTheEdgeBandOnly) {
  peek->Watch(true);
  struct Case {
    int dx;
    bool opens;
  };
  for (Case c : {Case{-3, false}, Case{-2, true}, Case{0, true}, Case{3, true}, Case{4, false}}) {
    pointer = QPoint(zone.x() + c.dx, zone.y() + zone.height() / 2);
    Tick();
    EXPECT_EQ(peek->PeekWindow() != nullptr, c.opens) << "dx " << c.dx;
    peek->ClosePeek();
  }
  // The bottom edge of the zone is outside.
  pointer = QPoint(zone.x(), zone.y() + zone.height());
  Tick();
  EXPECT_EQ(peek->PeekWindow(), nullptr);
}

TEST_F(PeekTest, ClosesOnlyAfterThePointerStayedAwayLongEnough) {
  peek->Watch(true);
  pointer = QPoint(zone.x(), zone.y() + 10);
  Tick();
  QWidget* w = peek->PeekWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->height(), zone.height());
  EXPECT_EQ(w->pos(), zone.topLeft());
  QPoint away(zone.x() + 700, zone.y() + 10);
  // Away for two ticks (the first marks the time), back before 350 ms: still open.
  pointer = away;
  Tick();
  Tick();
  pointer = QPoint(zone.x() + 100, zone.y() + 10);
  Tick();
  EXPECT_EQ(peek->PeekWindow(), w);
  // Away for good: closed on the tick after 350 ms have passed.
  pointer = away;
  Tick();
  Tick();
  Tick();
  EXPECT_EQ(peek->PeekWindow(), w);  // 240 ms
  Tick();
  Tick();
  EXPECT_EQ(peek->PeekWindow(), nullptr);  // 480 ms
  // The panel is made once and serves the next peek.
  pointer = QPoint(zone.x(), zone.y() + 10);
  Tick();
  ASSERT_NE(peek->PeekWindow(), nullptr);
  EXPECT_EQ(panelsMade, 1);
}

TEST_F(PeekTest, InactiveAppLockAndStoppedWatchCloseIt) {
  Prefs::SetNumber(MainWindow::SideWidthKey, 900);
  peek->Watch(true);
  pointer = QPoint(zone.x(), zone.y() + 10);
  Tick();
  ASSERT_NE(peek->PeekWindow(), nullptr);
  EXPECT_GE(peek->PeekWindow()->width(), 560);
  EXPECT_LT(peek->PeekWindow()->width(), 600);  // clamped to 560 (plus its shadow)
  active = false;
  Tick();
  EXPECT_EQ(peek->PeekWindow(), nullptr);
  active = true;
  locked = true;
  Tick();
  Tick();
  EXPECT_EQ(peek->PeekWindow(), nullptr);  // never over the lock screen
  locked = false;
  Tick();
  ASSERT_NE(peek->PeekWindow(), nullptr);
  peek->Watch(false);
  EXPECT_EQ(peek->PeekWindow(), nullptr);
  EXPECT_FALSE(peek->Watching());
}

TEST(TransferFloatPlace, CornersOfTheWindow) {
  auto s = TransferFloat::PlaceFor({1000, 700}, {300, 200}, true, 44);
  EXPECT_EQ(s.x, 682);
  EXPECT_EQ(s.y, 482);
  EXPECT_EQ(s.x - 12, 670);
  EXPECT_EQ(s.y - s.top, 470);
  auto t = TransferFloat::PlaceFor({1000, 700}, {300, 200}, false, 44);
  EXPECT_EQ(t.x, 688);
  EXPECT_EQ(t.y, 50);
  EXPECT_EQ(t.top, 0);
}

class TransferWindows : public ::testing::Test, public Tests::WithMainWindow {
 protected:
  ~TransferWindows() override {
    for (auto* w : std::vector<MiniTransfer*>(MiniTransfer::OpenWindows())) delete w;
  }
  static Transfers::BatchPtr Start(std::vector<Transfers::FileSpec> files, int64_t total, bool outgoing = true) {
    return Transfers::Start(Transfers::Kind::Phone, outgoing, "Pixel", "", files, static_cast<int32_t>(files.size()),
                            total, false);
  }
};

TEST_F(TransferWindows, FloatingPanelFollowsTheWindowState) {
  window->resize(1000, 700);
  window->show();
  Tests::PumpPosted();
  auto* panel = new QWidget;
  panel->setFixedSize(300, 200);
  panel->hide();
  TransferFloat f(window.get(), panel);
  f.RefreshTransferWindow();
  EXPECT_EQ(f.Window(), nullptr);
  f.ShowTransfers();
  ASSERT_NE(f.Window(), nullptr);
  EXPECT_TRUE(f.Window()->isVisible());
  Prefs::SetString(TransferFloat::PositionKey, TransferFloat::Bottom);
  f.PlaceTransferWindow();
  EXPECT_EQ(f.Window()->pos(), window->mapToGlobal(QPoint(670, 470)));
  window->showMinimized();
  Tests::PumpPosted();
  EXPECT_EQ(f.Window(), nullptr);
  window->showNormal();
  Tests::PumpPosted();
  ASSERT_NE(f.Window(), nullptr);
  EXPECT_EQ(f.Window()->pos(), window->mapToGlobal(QPoint(670, 470)));
  panel->hide();
  Tests::PumpPosted();
  EXPECT_EQ(f.Window(), nullptr);
  delete panel;
}

// While the app is locked neither the floating panel nor a transfer card shows file names: they
// hide on locking, stay hidden when the window moves, and come back on unlocking.
TEST_F(TransferWindows, LockingHidesTheTransferWindowsUntilUnlocked) {
  Security::AppLock::UnlockBy("a new test");
  Security::AppLock::SetPin("2468");
  window->resize(1000, 700);
  window->show();
  Tests::PumpPosted();
  auto* panel = new QWidget;
  panel->setFixedSize(300, 200);
  TransferFloat f(window.get(), panel);
  f.ShowTransfers();
  ASSERT_NE(f.Window(), nullptr);
  QPointer<QWidget> floating = f.Window();

  Security::AppLock::Lock();
  Tests::PumpPosted();
  EXPECT_FALSE(floating->isVisible());
  window->resize(900, 650);
  Tests::PumpPosted();
  EXPECT_EQ(f.Window(), nullptr) << "a refresh while locked shows nothing";

  // A batch that starts while locked behind a hidden window opens its card hidden.
  window->hide();
  auto sub = MiniTransfer::Open(window.get(), {});
  auto batch = Start({{"/home/secret.txt", 10}}, 10);
  Tests::PumpPosted();
  ASSERT_EQ(MiniTransfer::OpenWindows().size(), 1u);
  QPointer<MiniTransfer> card = MiniTransfer::OpenWindows()[0];
  EXPECT_FALSE(card->isVisible());

  Security::AppLock::UnlockBy("test");
  Tests::PumpPosted();
  EXPECT_TRUE(card->isVisible());
  window->show();
  Tests::PumpPosted();
  EXPECT_TRUE(floating->isVisible());
  Transfers::Finish(batch, std::nullopt, "");
  Security::AppLock::SetPin("");
  delete panel;
}

TEST_F(TransferWindows, CardsOpenOnlyWhileTheWindowIsAwayAndStack) {
  int shown = 0;
  auto sub = MiniTransfer::Open(window.get(), {[&] { ++shown; }});
  window->show();
  Tests::PumpPosted();
  auto inFront = Start({{"/home/a.txt", 10}}, 10);
  Tests::PumpPosted();
  EXPECT_TRUE(MiniTransfer::OpenWindows().empty());

  window->hide();
  auto first = Start({{"/home/a.txt", 10}}, 10);
  auto second = Start({{"/home/b.txt", 10}, {"/home/c.txt", 10}}, 20, false);
  Tests::PumpPosted();
  ASSERT_EQ(MiniTransfer::OpenWindows().size(), 2u);
  MiniTransfer* a = MiniTransfer::OpenWindows()[0];
  MiniTransfer* b = MiniTransfer::OpenWindows()[1];
  EXPECT_EQ(a->BatchId(), first->Id());
  // The second stands directly above the first, both 6 from the work area's corner.
  QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(a->x() + a->width() + 6, area.right() + 1);
  EXPECT_EQ(a->y() + a->height() + 6, area.bottom() + 1);
  EXPECT_EQ(b->y() + b->height(), a->y());
  // A second notice for an open batch opens nothing more.
  Transfers::Started()(first->Id());
  Tests::PumpPosted();
  EXPECT_EQ(MiniTransfer::OpenWindows().size(), 2u);

  // One file shows its path; several their count; nothing done yet: waiting, fill at its minimum.
  EXPECT_TRUE(a->DetailText().contains("a.txt")) << a->DetailText().toStdString();
  EXPECT_FALSE(b->DetailText().contains("b.txt"));
  EXPECT_TRUE(b->DetailText().contains("2"));
  EXPECT_EQ(a->FillWidth(), 4);
  Transfers::Advance(first, "/home/a.txt", 5, 10);
  clock->Advance(MiniTransfer::RefreshMs);
  EXPECT_TRUE(a->DetailText().endsWith("50%")) << a->DetailText().toStdString();

  // Closing the first moves the second down into its place.
  int bottom = a->y() + a->height();
  delete a;
  EXPECT_EQ(b->y() + b->height(), bottom);
  EXPECT_EQ(shown, 0);
  Transfers::Finish(inFront, std::nullopt, "");
}

TEST_F(TransferWindows, EndedCardsStayAWhileAndTheStopButtonOnlyStops) {
  window->hide();
  auto sub = MiniTransfer::Open(window.get(), {});
  auto ok = Start({{"/home/a.txt", 0}}, 0);
  bool cancelled = false;
  auto bad = Start({{"/home/b.txt", 10}}, 10);
  Transfers::SetCancel(bad, [&] { cancelled = true; });
  Tests::PumpPosted();
  ASSERT_EQ(MiniTransfer::OpenWindows().size(), 2u);
  QPointer<MiniTransfer> okCard = MiniTransfer::OpenWindows()[0];
  QPointer<MiniTransfer> badCard = MiniTransfer::OpenWindows()[1];
  clock->Advance(MiniTransfer::RefreshMs);
  EXPECT_TRUE(badCard->StopButton()->isVisibleTo(badCard));
  EXPECT_EQ(okCard->FillWidth(), 4);  // no total: 0 % and the minimum width
  // Stopping ends the batch as failed and leaves the main window where it is.
  static_cast<QToolButton*>(badCard->StopButton())->click();
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(window->isVisible());
  Transfers::Finish(ok, std::nullopt, "");
  clock->Advance(MiniTransfer::RefreshMs);
  EXPECT_FALSE(badCard->StopButton()->isVisibleTo(badCard));
  // The done card goes a little after 5 s, the failed one a little after 10 s.
  clock->Advance(5100);
  Tests::PumpPosted();
  EXPECT_TRUE(okCard.isNull());
  ASSERT_FALSE(badCard.isNull());
  clock->Advance(5100);
  Tests::PumpPosted();
  EXPECT_TRUE(badCard.isNull());
}

TEST_F(TransferWindows, ClickingTheCardBringsTheWindowBackWithItsPanel) {
  window->hide();
  int shown = 0;
  auto sub = MiniTransfer::Open(window.get(), {[&] { ++shown; }});
  auto batch = Start({{"/home/a.txt", 10}}, 10);
  Tests::PumpPosted();
  ASSERT_EQ(MiniTransfer::OpenWindows().size(), 1u);
  QPointer<MiniTransfer> card = MiniTransfer::OpenWindows()[0];
  QPoint at(40, 40);
  QMouseEvent press(QEvent::MouseButtonPress, at, card->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, card->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(card, &press);
  QApplication::sendEvent(card, &release);
  Tests::PumpPosted();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(card.isNull());
  // A batch that left the queue closes its card.
  window->hide();
  auto gone = Start({{"/home/b.txt", 10}}, 10);
  Tests::PumpPosted();
  ASSERT_EQ(MiniTransfer::OpenWindows().size(), 1u);
  QPointer<MiniTransfer> orphan = MiniTransfer::OpenWindows()[0];
  Transfers::Finish(gone, std::nullopt, "");
  Transfers::Remove(gone->Id());
  clock->Advance(MiniTransfer::RefreshMs);
  Tests::PumpPosted();
  EXPECT_TRUE(orphan.isNull());
  Transfers::Finish(batch, std::nullopt, "");
}

}  // namespace
}  // namespace Pylonar::UI
