// What an SSH view sends its terminal, read back from a recording output: the shell's bytes
// joined into one write until a status line or a clear comes between them, the order kept
// from another thread, and nothing once the view or the output has gone.
#include "main/ssh/session/term_feed.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QCoreApplication>

#include "main/ssh/ui/term_page_test_app.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Ssh {
namespace {

struct Recorder : TermOutput {
  std::vector<std::string> seen;
  void Write(const std::string& bytes) override { seen.push_back("write " + bytes); }
  void Status(const std::string& line) override { seen.push_back("status " + line); }
  void Clear() override { seen.push_back("clear"); }
};

void Drain() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST(TermFeed, ShellBytesJoinUntilALineOrAClearComesBetweenThemAndTheOrderHolds) {
  Pylonar::Tests::TermPageApp();
  auto out = std::make_shared<Recorder>();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  TermFeed feed(out, alive);
  // From a reader thread, as the connection writes.
  std::thread reader([&] {
    feed.Shell("a");
    feed.Shell("b");
    feed.Status("reconnecting");
    feed.Shell("c");
    feed.Status("failed", true);
    feed.Clear();
    feed.Shell("d");
  });
  reader.join();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return out->seen.size() >= 6; }, 5000));
  Drain();
  EXPECT_EQ(out->seen, (std::vector<std::string>{
                           "write ab",
                           std::string("status ") + TermFeed::StatusPrefix + "reconnecting" + TermFeed::StatusSuffix,
                           "write c",
                           std::string("status ") + TermFeed::ErrorPrefix + "failed" + TermFeed::StatusSuffix,
                           "clear",
                           "write d",
                       }));
}

TEST(TermFeed, NothingReachesTheTerminalOnceTheViewOrTheOutputHasGone) {
  Pylonar::Tests::TermPageApp();
  auto out = std::make_shared<Recorder>();
  auto alive = std::make_shared<std::atomic<bool>>(true);
  {
    TermFeed feed(out, alive);
    std::thread([&] { feed.Shell("late"); }).join();  // posted from the reader's thread
    alive.reset();                                     // the view went before the UI thread's turn
  }
  Drain();
  EXPECT_TRUE(out->seen.empty());

  // The feed goes with its output before the UI thread's turn: the line posted is dropped,
  // and posting kept nothing alive. (On the UI thread itself a call runs at once.)
  auto kept = std::make_shared<std::atomic<bool>>(true);
  auto only = std::make_shared<Recorder>();
  std::weak_ptr<Recorder> watch = only;
  {
    TermFeed feed(std::move(only), kept);
    std::thread([&] { feed.Status("line"); }).join();
  }
  EXPECT_TRUE(watch.expired());
  Drain();
}

}  // namespace
}  // namespace Pylonar::Ssh
