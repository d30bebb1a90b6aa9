// Reading a region of the screen in the real program under Xvfb: the global hotkey freezes the
// screen under a veil, a drag with the mouse picks a region and the result dialog reads it;
// Escape ends it and the next hotkey starts again.
#include <signal.h>

#include <QImage>
#include <set>

#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"
#include "main/ui/screenread/local_screen_read.h"
#include "testsupport/wait_limit.h"

namespace Pylonar {
namespace {

const std::string ReadTitle = "^(Read screen|화면 읽기)$";

double Brightness(const QImage& shot) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < shot.height(); y += 8)
    for (int x = 0; x < shot.width(); x += 8, ++n) sum += qGray(shot.pixel(x, y));
  return n ? sum / n : 0;
}

size_t ColoursIn(const QImage& shot, const QRect& r) {
  std::set<QRgb> seen;
  for (int y = std::max(0, r.top()); y < std::min(shot.height(), r.bottom()); y += 3)
    for (int x = std::max(0, r.left()); x < std::min(shot.width(), r.right()); x += 3) seen.insert(shot.pixel(x, y));
  return seen.size();
}

TEST_F(RealProgram, TheHotkeyFreezesTheScreenAndADragReadsTheRegion) {
  std::filesystem::remove(Hosts::Vault::DataFolder() / Base::App::LogName);
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << AppLog();
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Hotkey read the screen: registered") != std::string::npos; }))
      << AppLog();
  const QImage before = ShotNotBlank("screen-read-before");

  Keys({"ctrl+alt+q"});
  ASSERT_TRUE(WindowShown(ReadTitle)) << AppLog();
  EXPECT_EQ(WindowRect(ReadTitle).size(), QSize(1024, 768)) << "the overlay covers the monitor";
  // The frozen screen under the veil: the same picture, darker.
  QImage veiled = ShotUntil("screen-read-overlay", [&](const QImage& s) { return Brightness(s) < Brightness(before) * 0.75; });
  EXPECT_LT(Brightness(veiled), Brightness(before) * 0.75);

  // A drag picks a region; the result dialog reads it.
  Sys::RunProcess({"xdotool", "mousemove", "200", "150", "mousedown", "1", "mousemove", "300", "250", "mousemove",
                   "520", "400", "mouseup", "1"},
                  {.timeoutMs = Tests::Scaled(10000), .env = env_});
  ASSERT_TRUE(Tests::WaitUntil([&] {
    const QRect r = WindowRect(ReadTitle);
    return r.width() > 0 && r.width() < 1024;
  })) << AppLog();
  QImage dialog = ShotNotBlank("screen-read-result");
  const QRect r = WindowRect(ReadTitle);
  EXPECT_GT(ColoursIn(dialog, r), 12u) << "the dialog's card";
  // The reading ends: the dialog's "reading" line gives way to the lines found or to a message.
  auto differs = [&](const QImage& s) {
    int n = 0;
    for (int y = r.top(); y < r.bottom(); y += 2)
      for (int x = r.left(); x < r.right(); x += 2) n += s.pixel(x, y) != dialog.pixel(x, y);
    return n > 50;
  };
  EXPECT_TRUE(differs(ShotUntil("screen-read-read", differs))) << AppLog();
  Keys({"Escape"});
  ASSERT_TRUE(Tests::WaitUntil([&] { return WindowRect(ReadTitle).width() <= 0; }));

  // Done: the hotkey starts a new reading; Escape leaves the overlay.
  Keys({"ctrl+alt+q"});
  ASSERT_TRUE(WindowShown(ReadTitle)) << AppLog();
  Keys({"Escape"});
  EXPECT_TRUE(Tests::WaitUntil([&] { return WindowRect(ReadTitle).width() <= 0; }));
  EXPECT_EQ(AppLog().find(UI::LocalScreenRead::BusyLog), std::string::npos);
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }));
}

}  // namespace
}  // namespace Pylonar
