#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QGraphicsOpacityEffect>

#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

class MotionTest : public Tests::WithKitApp, public ::testing::Test {
 protected:
  void SetUp() override {
    Tests::KitApp();
    win.resize(300, 200);
    el = new QWidget(&win);
    el->setGeometry(20, 30, 100, 50);
    win.show();
  }
  Tests::ScopedFakeClock clock;
  QWidget win;
  QWidget* el = nullptr;
};

TEST_F(MotionTest, EnterRunsOnTheProgramClock) {
  int done = 0;
  Motion::Enter(el, 10, [&] { ++done; });
  EXPECT_DOUBLE_EQ(Motion::StateOf(el).opacity, 0.0);
  EXPECT_EQ(el->pos(), QPoint(20, 40));  // starts 10 lower
  clock->Advance(Motion::FrameMs);        // the first frame starts the animation's clock
  clock->Advance(100);
  auto mid = Motion::StateOf(el);
  double e = Motion::Ease(96.0 / 200, true);
  EXPECT_NEAR(mid.opacity, e, 1e-9);
  EXPECT_NEAR(mid.y, 10 * (1 - e), 1e-9);
  EXPECT_EQ(done, 0);
  clock->Advance(120);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(Motion::StateOf(el).running);
  EXPECT_EQ(el->pos(), QPoint(20, 30));
  EXPECT_EQ(el->graphicsEffect(), nullptr);  // its look from before
}

TEST_F(MotionTest, EndsOnTheSafetyTimerWhenFramesStop) {
  int done = 0;
  Motion::Enter(el, 10, [&] { ++done; });
  clock->Advance(50);
  win.hide();  // no frames from a hidden window
  clock->Advance(200 + Motion::SafetyMs - 50 - 1);
  EXPECT_EQ(done, 0);
  clock->Advance(1);
  EXPECT_EQ(done, 1);
}

TEST_F(MotionTest, TheSettingTurnsMotionOff) {
  EXPECT_TRUE(Motion::Enabled()) << "on while unset";
  Motion::SetEnabled(false);
  int done = 0;
  Motion::Enter(el, 10, [&] { ++done; });
  Motion::Exit(el, [&] { ++done; });
  Motion::SlideIn(el, 14);
  Motion::PopIn(el, {0, 0});
  EXPECT_EQ(done, 2);
  EXPECT_EQ(el->pos(), QPoint(20, 30));
  EXPECT_EQ(el->graphicsEffect(), nullptr);
  EXPECT_FALSE(Base::Prefs::GetBool(Motion::SettingKey, true)) << "kept as the setting";
  Motion::SetEnabled(true);
}

TEST_F(MotionTest, ANewerAnimationTakesOverAndRestoresTheFirstLook) {
  int first = 0, second = 0;
  Motion::Enter(el, 10, [&] { ++first; });
  clock->Advance(Motion::FrameMs * 6);
  double halfway = Motion::StateOf(el).opacity;
  Motion::Exit(el, [&] { ++second; });
  EXPECT_NEAR(Motion::StateOf(el).opacity, halfway, 1e-9);  // the exit starts where the entry was
  clock->Advance(Motion::FrameMs);
  EXPECT_EQ(first, 1);  // ended at its next frame, still called back
  clock->Advance(200);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(el->pos(), QPoint(20, 34));  // an exit stays in its end state: dropped 4
}

TEST_F(MotionTest, OverlappingAnimationsGiveBackTheLookFromBeforeTheFirst) {
  Motion::Enter(el, 10);
  clock->Advance(Motion::FrameMs * 4);
  int exited = 0;
  Motion::Exit(el, [&] { ++exited; });
  clock->Advance(Motion::FrameMs * 2);
  Motion::Enter(el, 0);  // takes over from the exit
  clock->Advance(400);
  EXPECT_EQ(exited, 1);
  EXPECT_EQ(el->pos(), QPoint(20, 30));
  EXPECT_EQ(el->graphicsEffect(), nullptr);
}

TEST_F(MotionTest, AnElementOutsideAWindowFinishesAtOnce) {
  QWidget loose;
  int done = 0;
  Motion::Enter(&loose, 10, [&] { ++done; });
  EXPECT_EQ(done, 1);
  EXPECT_DOUBLE_EQ(Motion::StateOf(&loose).opacity, 1.0);
}

// A window that holds its close back for the exit animation, as dialogs do.
class MovingWindow : public QWidget {
 public:
  MovingWindow() : motion(this, [this] { return content; }, 6) { content = new QWidget(this); }
  QWidget* content;
  WindowMotion motion;
  int closings = 0;

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (motion.GetState() != WindowMotion::Open) return e->accept();
    ++closings;
    motion.AnimateClose(e);
  }
};

TEST_F(MotionTest, WindowCloseWaitsForTheExit) {
  MovingWindow w;
  int shown = 0;
  w.motion.Shown.connect([&] { ++shown; });
  w.resize(200, 100);
  w.show();
  clock->Advance(300);
  EXPECT_EQ(shown, 1);
  w.close();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.motion.GetState(), WindowMotion::ClosePending);
  clock->Advance(140 + Motion::FrameMs * 2);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(w.motion.GetState(), WindowMotion::Closed);
  EXPECT_EQ(w.closings, 1);
}

TEST_F(MotionTest, ASecondCloseDuringTheExitClosesAtOnce) {
  MovingWindow w;
  w.resize(200, 100);
  w.show();
  clock->Advance(300);
  w.close();
  w.close();
  EXPECT_FALSE(w.isVisible());
  clock->Advance(400);  // the exit's callback finds the window closed
  EXPECT_EQ(w.closings, 1);
}

}  // namespace
}  // namespace Pylonar::UI
