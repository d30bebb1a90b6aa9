// One PC watches and controls another, both real programs of one account on the cloud double,
// each with its own HOME and display: the watched PC's phone link listens and announces itself,
// the viewer opens its screen from the devices menu. The picture is compared with the watched
// screen, a click and typing reach the programs there, full screen goes on and off with the
// picture alive and the floating bar taking its own clicks, and a reopened tab shows the
// picture again. The screenshots stay in the build folder under the PCs' names.
#include <QImage>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/hub/hub_peer_test_support.h"
#include "platform/files.h"
#include "platform/wayland/paint_picture.h"
#include "tests/together/programs/two_pc_stream_test_support.h"
#include "testsupport/test_env.h"
#include "testsupport/wayland_session.h"
#include "testsupport/wait_limit.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;
using Tests::BackdropText;
using Tests::ClickTitle;
using Tests::ClickX;
using Tests::ClickY;
using Tests::CoveredPsnr;
using Tests::FullScreenPsnr;
using Tests::MinPsnr;
using Tests::OnViewer;
using Tests::PictureMatch;
using Tests::PictureRect;
using Tests::Presses;
using Tests::Psnr;
using Tests::TermX;
using Tests::TermY;
using Tests::TypedText;
using Tests::WatchedPc;
using Tests::WaylandEnvironment;
using Tests::WaylandPsnr;

TEST_F(WatchedPc, TheViewerSeesTypesClicksAndGoesFullScreenOnAnotherRealProgram) {
  // The watched screen's background is not black, so that the picture's edges show.
  ASSERT_EQ(Sys::RunProcess({"xsetroot", "-solid", BackdropText},
                            {.timeoutMs = Tests::Scaled(5000), .env = watched.Environment()})
                .exitCode,
            0);
  ASSERT_TRUE(WatchedSignsIn());

  // The watched screen's readers, over its program's window.
  const fs::path typed = fs::path(Tests::TestRoot()) / "typed.txt";
  fs::remove(typed);
  Tests::ChildProcess term({"xterm", "-geometry", "60x6+" + std::to_string(TermX) + "+" + std::to_string(TermY), "-bg",
                            "#1f3a6e", "-fg", "#ffffff", "-T", "typed-here", "-e", "sh", "-c",
                            "cat > '" + typed.string() + "'"},
                           watched.Environment());
  Tests::ChildProcess clicks({"xev", "-geometry", "220x150+" + std::to_string(ClickX - 110) + "+" + std::to_string(ClickY - 75),
                              "-name", ClickTitle, "-event", "button"},
                             watched.Environment());
  ASSERT_TRUE(watched.WindowShown("typed-here")) << term.Log();
  ASSERT_TRUE(watched.WindowShown(ClickTitle)) << clicks.Log();

  ASSERT_TRUE(ViewerOpensTheWatchedScreen());
  EXPECT_NE(watched.Log().find("Link stream"), std::string::npos) << "the watched program served the stream";
  // The watched PC's floating bar names its viewer while the stream runs.
  EXPECT_TRUE(watched.WindowShown("(is viewing this PC|이 PC를 보고 있습니다)$")) << watched.Log();
  watched.Shot("link-viewer-bar");
  const QRect panelArea(WindowLeft, WindowTop + 90, 942, 691 - 90);
  EXPECT_GT(MatchUntil("tab", panelArea), MinPsnr) << "the tab shows the watched screen" << StreamLines(viewer);

  // Full screen from the picture's key: the picture fills the viewer's screen.
  size_t viewerSeen = viewer.Log().size();
  viewer.Keys({"F11"});
  ASSERT_TRUE(viewer.WaitForLog("Full screen on", 10000, viewerSeen)) << StreamLines(viewer);
  const QRect screen(0, 0, 1024, 768);
  EXPECT_GT(MatchUntil("full-screen", screen, CoveredPsnr, 60), CoveredPsnr) << StreamLines(viewer) << StreamLines(watched);
  EXPECT_EQ(viewer.Log().find("decode error", viewerSeen), std::string::npos) << StreamLines(viewer);
  // The picture first shows the tab's stream scaled up and takes the whole screen once the
  // stream has the screen's size: the click below is placed on the picture as it stays.
  EXPECT_TRUE(Tests::WaitUntil([&] {
    const QRect shown = PictureRect(QImage(QString::fromStdString(viewer.Shot("full-screen-size"))), screen);
    return shown.width() >= screen.width() - 8 && shown.height() >= screen.height() - 8;
  })) << StreamLines(viewer);
  const QImage fullScreen(QString::fromStdString(viewer.Shot("full-screen")));
  const QRect picture = PictureRect(fullScreen, screen);
  // No part of the viewer, the main window's notice in the corner among them, lies over the
  // picture as a black box (the black bars beside a picture that still has the tab's size are
  // outside it).
  EXPECT_LT(Tests::BlackPixels(fullScreen, picture) -
                Tests::BlackPixels(QImage(QString::fromStdString(watched.Shot("source-full-screen-black"))), screen),
            Tests::BlackBoxLeast);

  // A click at a known point of the picture presses the button there.
  const QPoint click = OnViewer(picture, ClickX, ClickY);
  viewer.Click(click.x(), click.y());
  EXPECT_TRUE(Tests::WaitUntil([&] {
    std::smatch m;
    const std::string log = clicks.Log();
    static const std::regex press(R"(ButtonPress[^]*?root:\((\d+),(\d+)\))");
    if (!std::regex_search(log, m, press)) return false;
    return std::abs(std::stoi(m[1]) - ClickX) <= 4 && std::abs(std::stoi(m[2]) - ClickY) <= 4;
  }, 10000)) << clicks.Log();
  ASSERT_TRUE(watched.Running()) << "the watched program ended: " << watched.Output();

  // Typing into the terminal, focused by a click on it.
  const QPoint onTerm = OnViewer(picture, TermX + 60, TermY + 30);
  viewer.Click(onTerm.x(), onTerm.y());
  viewer.Type("typed on the viewer");
  viewer.Keys({"Return"});
  EXPECT_TRUE(Tests::WaitUntil([&] { return Sys::ReadWholeFile(typed).value_or("") == "typed on the viewer\n"; }, 10000))
      << Sys::ReadWholeFile(typed).value_or("(nothing)");

  // The floating bar's own button leaves full screen; its click does not reach the watched PC.
  std::optional<QPoint> close;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (close = BarClose()).has_value(); }, 10000)) << "no floating bar";
  const size_t pressesBefore = Presses(clicks.Log());
  viewerSeen = viewer.Log().size();
  viewer.Click(close->x() - LeaveLeftOfClose, close->y());
  ASSERT_TRUE(viewer.WaitForLog("Full screen off", 10000, viewerSeen)) << StreamLines(viewer);

  // The picture stays alive: what is typed there now shows here.
  viewer.Type("and after");
  viewer.Keys({"Return"});
  EXPECT_TRUE(Tests::WaitUntil([&] {
    return Sys::ReadWholeFile(typed).value_or("") == "typed on the viewer\nand after\n";
  }, 10000)) << Sys::ReadWholeFile(typed).value_or("(nothing)");
  EXPECT_GT(MatchUntil("after-full-screen", panelArea, CoveredPsnr), CoveredPsnr)
      << "the picture is alive after full screen" << StreamLines(viewer);
  EXPECT_EQ(Presses(clicks.Log()), pressesBefore) << clicks.Log();
  EXPECT_EQ(viewer.Log().find("decode error"), std::string::npos) << StreamLines(viewer);

  // Full screen again, where the bar's other button ends the session and closes its tab; the
  // tab opened again from the devices menu shows the picture from the start.
  viewerSeen = viewer.Log().size();
  viewer.Keys({"F11"});
  ASSERT_TRUE(viewer.WaitForLog("Full screen on", 10000, viewerSeen)) << StreamLines(viewer);
  ASSERT_TRUE(Tests::WaitUntil([&] { return (close = BarClose()).has_value(); }, 10000)) << "no floating bar";
  const size_t watchedSeen = watched.Log().size();
  viewer.Click(close->x(), close->y());
  ASSERT_TRUE(viewer.WaitForLog("Full screen off", 10000, viewerSeen)) << StreamLines(viewer);
  // The watched PC ends the session: on the viewer's goodbye, or on its closing the path
  // first when the goodbye is still on its way.
  ASSERT_TRUE(watched.WaitForLog("Link stream: ended for", 20000, watchedSeen)) << StreamLines(watched);
  ASSERT_TRUE(OpenFromDevicesMenu());
  ASSERT_TRUE(viewer.WaitForLog("Stream presenter: picture", 30000, viewerSeen)) << StreamLines(viewer);
  EXPECT_GT(MatchUntil("reopened", panelArea, CoveredPsnr), CoveredPsnr) << "the reopened tab shows the picture"
                                                                        << StreamLines(viewer);
  EXPECT_EQ(viewer.Log().find("decode error"), std::string::npos) << StreamLines(viewer);
}

// The watched PC in a Wayland session (a headless sway with a painting client): its program
// takes the session's screen and input as in any Wayland session (the session type and the
// compositor's socket in its environment), so the viewer sees what grim sees, a moved window at
// its new place, and its click and typing reach the Wayland client. The program's own window
// stays on the PC's X display, where the test signs it in.
TEST_F(WatchedPc, TheViewerSeesAndControlsAWaylandSession) {
  Tests::WaylandSession session(1024, 768);
  if (!session.Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session.Error();
  auto paint = session.Run({PYLONAR_WL_PAINT});
  const auto shownAt = [&](const std::string& size) {
    return !paint->WaitLine([&](const std::string& l) { return l == "shown " + size; }).empty();
  };
  ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l.rfind("shown ", 0) == 0; }).empty());
  // Floating over the watched screen's background, which frames the picture on the viewer's.
  ASSERT_TRUE(session.Sway(std::string("output * bg ") + BackdropText + " solid_color"));
  ASSERT_TRUE(session.Sway("[app_id=pylonar-paint] floating enable, resize set 640 480, move position 100 100"));
  ASSERT_TRUE(shownAt("640 480"));
  const auto grim = [&] {
    std::vector<uint8_t> bgra;
    int32_t w = 0, h = 0;
    if (!session.Grab(bgra, w, h)) return QImage();
    return QImage(bgra.data(), w, h, w * 4, QImage::Format_RGB32).copy();
  };

  ASSERT_TRUE(WatchedSignsIn(WaylandEnvironment(session)));
  ASSERT_TRUE(ViewerOpensTheWatchedScreen());

  // The picture is the Wayland session's, as grim grabs it.
  const QRect panelArea(WindowLeft, WindowTop + 90, 942, 691 - 90);
  const auto matchUntil = [&](const std::string& name) {
    double match = 0;
    Tests::WaitUntil([&] {
      const QImage source = grim();
      const QString shot = QString::fromStdString(viewer.Shot(name));
      source.save(QString(shot).replace(".png", "-source.png"));
      match = PictureMatch(source, QImage(shot), panelArea);
      return match > WaylandPsnr;
    }, 20000);
    RecordProperty("psnr-" + name, std::to_string(match));
    return match;
  };
  EXPECT_GT(matchUntil("wayland"), WaylandPsnr) << StreamLines(viewer) << StreamLines(watched);

  // A click at the window's middle on the viewer presses the button there, in the window's own
  // coordinates; typing then reaches the focused window.
  const QRect picture = PictureRect(QImage(QString::fromStdString(viewer.Shot("wayland-click"))), panelArea);
  const QPoint click = OnViewer(picture, 100 + 320, 100 + 240);
  viewer.Click(click.x(), click.y());
  EXPECT_FALSE(paint->WaitLine([](const std::string& l) { return l == "button 272 1"; }).empty()) << StreamLines(watched);
  std::vector<int> at;
  for (const std::string& l : paint->Lines()) {
    int x = 0, y = 0;
    if (sscanf(l.c_str(), "motion %d %d", &x, &y) == 2) at = {x, y};
  }
  ASSERT_EQ(at.size(), 2u);
  EXPECT_NEAR(at[0], 320, 4);
  EXPECT_NEAR(at[1], 240, 4);
  viewer.Type("wayland");
  EXPECT_TRUE(Tests::WaitUntil([&] { return TypedText(*paint) == "wayland"; }, 10000)) << TypedText(*paint);

  // The window moved on the Wayland side is seen at its new place.
  ASSERT_TRUE(session.Sway("[app_id=pylonar-paint] move position 340 220"));
  EXPECT_GT(matchUntil("wayland-moved"), WaylandPsnr) << StreamLines(viewer);

  // Full screen: with no virtual display to resize, the picture takes the viewer's screen size
  // (that of the session's screen here): the viewer decodes pictures of that size from the next
  // change on the screen on, and its screen shows grim's grab pixel for pixel (below the
  // full-screen bar, above the notice in the corner).
  const size_t viewerSeen = viewer.Log().size();
  viewer.Keys({"F11"});
  ASSERT_TRUE(viewer.WaitForLog("Full screen on", 10000, viewerSeen)) << StreamLines(viewer);
  ASSERT_TRUE(watched.WaitForLog("picture follows the viewer's size", 10000)) << StreamLines(watched);
  ASSERT_TRUE(session.Sway("[app_id=pylonar-paint] move position 300 200"));
  EXPECT_TRUE(viewer.WaitForLog("Stream presenter: picture 1024x768", 10000, viewerSeen))
      << StreamLines(viewer) << StreamLines(watched);
  double full = 0;
  Tests::WaitUntil([&] {
    const QImage source = grim();
    const QString shot = QString::fromStdString(viewer.Shot("wayland-full-screen"));
    source.save(QString(shot).replace(".png", "-source.png"));
    full = Psnr(source, QImage(shot), QRect(0, 60, 1024, 600));
    return full > FullScreenPsnr;
  }, 20000);
  RecordProperty("psnr-wayland-full-screen", std::to_string(full));
  EXPECT_GT(full, FullScreenPsnr) << StreamLines(viewer) << StreamLines(watched);
  // Nothing of the viewer lies over the picture as a black box, the corner's notice neither.
  const QRect whole(0, 60, 1024, 768 - 60);
  EXPECT_LT(Tests::BlackPixels(QImage(QString::fromStdString(viewer.Shot("wayland-full-screen-black"))), whole) -
                Tests::BlackPixels(grim(), whole),
            Tests::BlackBoxLeast);
  EXPECT_EQ(viewer.Log().find("decode error"), std::string::npos) << StreamLines(viewer);
}

// The watched PC in GNOME's Wayland session (a headless mutter) where the person let the screen
// be shared without asking: GNOME's own screen cast and remote desktop serve. The viewer sees
// the painting client's picture, drags the window (the client starts a compositor move at a
// left press) and sees it at its new place, and its typing reaches the client.
TEST_F(WatchedPc, TheViewerSeesAndControlsGnomesWaylandSession) {
  ASSERT_NO_FATAL_FAILURE(WatchedSignsInToGnome({"--move"}));
  if (IsSkipped()) return;
  // The client's window on the viewer's screen: the box of its strongest colours right of the
  // viewer's own list (mutter's background is a dim blue).
  const QRect area(WindowLeft + 310, WindowTop + 140, 942 - 310, 691 - 140);
  const auto windowBox = [&](const QImage& shot) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) {
        const QRgb c = shot.pixel(x, y);
        if (std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 140) box |= QRect(x, y, 1, 1);
      }
    return box;
  };
  // The PSNR of the window's picture against the client's own, scaled to the box.
  const auto windowMatch = [&](const QImage& shot, const QRect& box) {
    if (box.width() < 100 || box.height() < 80) return 0.0;
    QImage painted(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) painted.setPixel(x, y, Tests::PaintPixel(x, y, 640, 480));
    const QImage scaled = painted.scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage placed = shot.copy();
    for (int y = 0; y < scaled.height(); ++y)
      for (int x = 0; x < scaled.width(); ++x) placed.setPixel(box.x() + x, box.y() + y, scaled.pixel(x, y));
    return Psnr(placed, shot, box.adjusted(2, 2, -2, -2));
  };

  ASSERT_TRUE(ViewerOpensTheWatchedScreen());
  QRect box;
  double match = 0;
  EXPECT_TRUE(Tests::WaitUntil([&] {
    const QImage shot(QString::fromStdString(viewer.Shot("gnome")));
    box = windowBox(shot);
    match = windowMatch(shot, box);
    return match > WaylandPsnr;
  }, 20000)) << match << StreamLines(viewer) << StreamLines(watched);

  // Dragged by its inside from the viewer, the window is seen where it went.
  const QPoint from = box.center(), to = from + QPoint(box.left() > area.center().x() - box.width() / 2 ? -60 : 60, -30);
  viewer.X({"mousemove", std::to_string(from.x()), std::to_string(from.y())});
  ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l.rfind("motion ", 0) == 0; }).empty()) << StreamLines(watched);
  viewer.X({"mousedown", "1"});
  ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l == "moving"; }).empty()) << StreamLines(watched);
  for (int i = 1; i <= 4; ++i)
    viewer.X({"mousemove", std::to_string(from.x() + (to.x() - from.x()) * i / 4), std::to_string(from.y() + (to.y() - from.y()) * i / 4)});
  // Under load mutter may take up its move grab only after the first motions went by: the button
  // stays down and the pointer keeps stepping about the target (a pixel either way) until the
  // window is seen there, then it is let go.
  QRect moved;
  const auto arrived = [&](const QRect& at) {
    return std::abs(at.left() - box.left() - (to.x() - from.x())) <= 3 && std::abs(at.top() - box.top() - (to.y() - from.y())) <= 3;
  };
  int step = 0;
  Tests::WaitUntil([&] {
    viewer.X({"mousemove", std::to_string(to.x() + step % 2), std::to_string(to.y())});
    ++step;
    moved = windowBox(QImage(QString::fromStdString(viewer.Shot("gnome-moving"))));
    return arrived(moved);
  }, 20000);
  viewer.X({"mousemove", std::to_string(to.x()), std::to_string(to.y())});
  viewer.X({"mouseup", "1"});
  EXPECT_TRUE(Tests::WaitUntil([&] {
    const QImage shot(QString::fromStdString(viewer.Shot("gnome-moved")));
    moved = windowBox(shot);
    match = windowMatch(shot, moved);
    return arrived(moved) && match > WaylandPsnr;
  }, 20000)) << "from " << box.x() << "," << box.y() << " to " << moved.x() << "," << moved.y() << ", PSNR " << match;

  // Typing reaches the focused window. A headless mutter's seat gains its keyboard with the
  // remote desktop's first key, which the client may miss: a Shift comes first.
  viewer.Keys({"Shift_L"});
  ASSERT_FALSE(paint->WaitLine([](const std::string& l) {
                      unsigned caps = 0;
                      return sscanf(l.c_str(), "seat %u", &caps) == 1 && (caps & 2) != 0;
                    }).empty());
  viewer.Type("gnome");
  EXPECT_TRUE(Tests::WaitUntil([&] { return TypedText(*paint) == "gnome"; }, 10000))
      << TypedText(*paint) << "\n" << StreamLines(watched);
}

}  // namespace
}  // namespace Pylonar
