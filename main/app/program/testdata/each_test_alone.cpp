// The program's tests also run whole in one process, in any order. A Qt application that a
// test leaves behind (the kit's offscreen one) goes after the test: the next test may need the
// program's own application object, or one on another display. Each application makes its own
// play objects (the play time, the games) from its test's data folder.
#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

namespace {

class EndTheApplication : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    // Widgets a test closed with deleteLater go first: the application takes its posted
    // events with it unsent.
    if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    delete QCoreApplication::instance();
  }
};

const bool Registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new EndTheApplication);
  return true;
}();

}  // namespace
