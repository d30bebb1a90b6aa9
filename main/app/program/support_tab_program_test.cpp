// The helper's support tab of the real program under Xvfb with openbox: opened from the main
// window's menu, it shows the lobby (joining by code and making a room) in the session area;
// the screenshot is kept in the build folder.
#include <set>
#include <string>

#include <QImage>

#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

TEST_F(EnglishProgram, TheMenuEntryOpensTheSupportTab) {
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("| Start: ") != std::string::npos; }, 20000)) << AppLog();
  ASSERT_TRUE(OpenWindowMenu()) << "no menu";
  // Settings, then this entry.
  Keys({"Down", "Down", "Return"});
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Support tab: opened") != std::string::npos; }, 10000)) << AppLog();

  // The lobby's cards sit on the tab's dark ground in the session area.
  const QRgb ground = 0x16191d, card = 0x1f2329;
  QImage shot = ShotUntil("support-tab-lobby", [&](const QImage& s) {
    int grounds = 0, cards = 0;
    for (int y = WindowTop + 80; y < WindowTop + 600; y += 4)
      for (int x = WindowLeft + 20; x < WindowLeft + 920; x += 4) {
        const QRgb c = s.pixel(x, y) & 0xFFFFFF;
        grounds += c == ground;
        cards += c == card;
      }
    return grounds > 2000 && cards > 500;
  });
  ASSERT_EQ(shot.size(), QSize(1024, 768));
  std::set<QRgb> colours;
  for (int y = WindowTop + 80; y < WindowTop + 600; y += 3)
    for (int x = WindowLeft + 20; x < WindowLeft + 920; x += 3) colours.insert(shot.pixel(x, y) & 0xFFFFFF);
  EXPECT_GT(colours.size(), 20u) << "the tab shows no text";
  int grounds = 0;
  for (int y = WindowTop + 80; y < WindowTop + 600; y += 4)
    for (int x = WindowLeft + 20; x < WindowLeft + 920; x += 4) grounds += (shot.pixel(x, y) & 0xFFFFFF) == ground;
  EXPECT_GT(grounds, 2000);
  EXPECT_NE(AppLog().find("Tab added"), std::string::npos) << AppLog();

  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }, 20000));
}

}  // namespace
}  // namespace Pylonar
