// The stall watchdog on an injected clock: the UI thread blocked for a while, the watchdog
// thread's passes every second, the reports, the window list on the first one, the recovery
// line, and the busy list of a window resized in a loop.
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "main/kit/kit_test_app.h"
#include "main/ui/tray/stall_watch.h"

namespace Pylonar::UI {
namespace {

struct Timeline {
  int64_t now = 10'000;
  std::vector<std::string> lines;
  StallWatch::Core core{[this] { return now; }, [this](const std::string& l) { lines.push_back(l); },
                        [] { return std::string("'Pylonar' at 0,0,800,600"); }};
  size_t Count(const std::string& prefix) const {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // The watchdog's loop for `seconds` passes while the UI thread is blocked from `from` for
  // `blockMs`: a heartbeat posted while it is blocked runs when it answers again.
  void Run(int seconds, int64_t from, int64_t blockMs) {
    bool pending = false;
    for (int i = 0; i < seconds; ++i) {
      int64_t next = now + StallWatch::BeatMs;
      if (pending && next >= from + blockMs) {
        now = from + blockMs;
        core.Beat();
        pending = false;
      }
      now = next;
      bool blocked = now >= from && now < from + blockMs;
      if (blocked) pending = true;
      else core.Beat();
      core.Pass();
    }
  }
};

TEST(StallWatch, ReportsOfAStallAndOneRecoveryLine) {
  struct Case {
    int64_t blockMs;
    size_t reports;
  };
  for (Case c : {Case{1'500, 0}, Case{5'000, 1}, Case{11'000, 2}, Case{120'000, 12}, Case{200'000, 12}}) {
    Timeline t;
    t.Run(3, 0, 0);
    t.Run(static_cast<int>(c.blockMs / 1000) + 10, t.now + 500, c.blockMs);
    EXPECT_EQ(t.Count(StallWatch::ReportPrefix), c.reports) << c.blockMs;
    EXPECT_EQ(t.Count(StallWatch::WindowsPrefix), c.reports ? 1u : 0u) << c.blockMs;
    EXPECT_EQ(t.Count(StallWatch::RecoveryPrefix), c.reports ? 1u : 0u) << c.blockMs;
    // The window list follows the first report only.
    if (c.reports >= 2) {
      EXPECT_EQ(t.lines[0].rfind(StallWatch::ReportPrefix, 0), 0u);
      EXPECT_EQ(t.lines[1].rfind(StallWatch::WindowsPrefix, 0), 0u);
      EXPECT_EQ(t.lines[2].rfind(StallWatch::ReportPrefix, 0), 0u);
    }
  }
  // Two reports of an 11 s stall come 5 s apart; the recovery tells the whole gap.
  Timeline t;
  t.Run(3, 0, 0);
  t.Run(25, t.now + 500, 11'000);
  EXPECT_EQ(t.lines[0], std::string(StallWatch::ReportPrefix) + "3.0 s, busy: (nothing counted)");
  EXPECT_EQ(t.lines[2].rfind(std::string(StallWatch::ReportPrefix) + "8.0 s", 0), 0u);
  EXPECT_EQ(t.lines[3], std::string(StallWatch::RecoveryPrefix) + "11.5 s");
  // A second stall after it reports again from the first.
  t.lines.clear();
  t.Run(12, t.now + 500, 5'000);
  EXPECT_EQ(t.Count(StallWatch::WindowsPrefix), 1u);
}

TEST(StallWatch, TheBusyListPutsTheLoudestWindowFirst) {
  Timeline t;
  t.Run(2, 0, 0);
  for (int i = 0; i < 40; ++i) t.core.Count("Editor #1a2b resized");
  for (int i = 0; i < 30; ++i) t.core.Count("Editor #1a2b.Width");
  for (int i = 0; i < 3; ++i) t.core.Count("Pylonar #0001 layout");
  for (int k = 0; k < 14; ++k) t.core.Count("w" + std::to_string(k));
  t.Run(5, t.now + 100, 4'000);
  ASSERT_GE(t.lines.size(), 1u);
  const std::string& r = t.lines[0];
  EXPECT_EQ(r.find("busy: Editor #1a2b resized = 40; Editor #1a2b.Width = 30; Pylonar #0001 layout = 3"),
            r.find("busy: "));
  // Twelve keys at most.
  EXPECT_EQ(std::count(r.begin(), r.end(), ';'), 11);
  // Counted before the last heartbeat: not busy in the next stall.
  t.Run(3, 0, 0);
  t.lines.clear();
  t.Run(5, t.now + 100, 4'000);
  EXPECT_NE(t.lines.at(0).find("(nothing counted)"), std::string::npos);
}

TEST(StallWatch, WatchesAWindowOnceAndListsTheVisibleOnes) {
  Tests::KitApp();
  StallWatch::Start();
  StallWatch::Start();
  EXPECT_TRUE(StallWatch::Started());
  QWidget shown, hidden;
  shown.setWindowTitle("Shown window");
  hidden.setWindowTitle("Hidden window");
  shown.setGeometry(10, 20, 300, 200);
  shown.show();
  hidden.show();
  hidden.hide();
  shown.hide();
  shown.show();
  EXPECT_TRUE(shown.property(StallWatch::WatchedProperty).toBool());
  EXPECT_EQ(shown.findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly).size(), 1u);
  std::string list = StallWatch::TopWindows();
  EXPECT_NE(list.find("'Shown window' at "), std::string::npos) << list;
  EXPECT_EQ(list.find("Hidden window"), std::string::npos) << list;
  shown.setEnabled(false);
  EXPECT_NE(StallWatch::TopWindows().find("(disabled)"), std::string::npos);
  QWidget untitled;
  EXPECT_EQ(StallWatch::Describe(&untitled).rfind("(untitled) #", 0), 0u);
}

}  // namespace
}  // namespace Pylonar::UI
