// The UI timer's callbacks run on the UI thread, also when the process ends around them.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "main/kit/ui_timer.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

// What the process below counts: 0 when nothing of the UI ran off its thread after the
// application had gone, no question got an answer then and the UI's own post still ran.
int TimerAfterTheApplication() {
  Tests::ScopedFakeClock clock;
  const std::thread::id ui = std::this_thread::get_id();
  std::atomic<int> onUi{0};
  std::atomic<int> offUi{0};
  UiTimer timer;
  {
    int argc = 1;
    char name[] = "ui_timer_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    timer.Start(100, 100, [&] { ++(std::this_thread::get_id() == ui ? onUi : offUi); });
  }
  std::thread([&] { clock->Advance(250); }).join();
  std::optional<int> asked;
  std::thread([&] { asked = UiTimer::AskAndWait<int>([] { return std::optional<int>(1); }); }).join();
  UiTimer::Post([&] { ++onUi; });
  return offUi == 0 && !asked && onUi == 1 ? 0 : 10 + offUi;
}

// A window that outlives the application (a top-level card the process never deleted) keeps its
// timer; when it fires after the application has gone, the timer's thread must not run the
// window's code, and a question asked of the UI then gets no answer instead of an answer from
// the wrong thread. The UI's own thread still runs what it posts. Its own process, so that it
// can end its application.
TEST(UiTimerDeathTest, AfterTheApplicationHasGoneOtherThreadsRunNothingOfTheUi) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(TimerAfterTheApplication()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Pylonar::UI
