// The stream tab of another PC in the real program's main window: the program's application
// object and window composition in this process, on a private Xvfb screen with a window
// manager, against the host side of this system streaming a second Xvfb screen over a loopback
// device link (a separate process: each side talks to its own X server). The screenshot is
// kept in the build folder.
#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "main/app/program/application.h"
#include "main/app/program/session_views.h"
#include "main/app/program/pc_stream_views.h"
#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/remote/viewer/ui/pc_stream_presenter.h"
#include "main/remote/viewer/ui/pc_stream_surface.h"
#include "main/remote/viewer/ui/pc_stream_view.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/qt_wait.h"

namespace Pylonar {
namespace {
namespace fs = std::filesystem;
using Companion::PcStreamView;

// The stream lines of the program's log, for failures.
std::string StreamLog() {
  std::string out, line;
  std::istringstream in(Sys::ReadWholeFile(Hosts::Vault::DataFolder() / Base::App::LogName).value_or(""));
  while (std::getline(in, line))
    if (line.find("Stream") != std::string::npos) out += line + "\n";
  return out;
}

TEST(RealProgramStream, AnotherPcsScreenShowsInATabOfTheMainWindow) {
  PYLONAR_REQUIRE_TOOL("openbox");
  PYLONAR_REQUIRE_TOOL("xsetroot");
  Tests::XvfbDisplay own, source;
  std::string why;
  if (!own.Start("1024x768x24", &why) || !source.Start("1280x720x24", &why)) GTEST_SKIP() << "Xvfb: " << why;
  // The environment is set before any thread of the test runs (they read it).
  ::setenv("DISPLAY", own.Name().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);

  // The other PC's screen: one colour, painted again and again so that pictures keep coming.
  std::jthread painter([&](std::stop_token stop) {
    while (!stop.stop_requested()) Sys::RunProcess({"xsetroot", "-display", source.Name(), "-solid", "#2a8f5c"});
  });

  const fs::path portFile = fs::path(Tests::TestRoot()) / "stream-host.port";
  const std::string secret = "link-secret-of-the-account";
  Tests::ChildProcess host({PYLONAR_STREAM_HOST, portFile.string(), secret, PYLONAR_STREAM_LIBRARY},
                           {{"DISPLAY", source.Name()}});
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(Tests::WaitUntil([&] { return fs::exists(portFile); }, 20000)) << host.Log();
  const int port = std::stoi(Sys::ReadWholeFile(portFile).value_or("0"));
  ASSERT_GT(port, 0);

  Tests::ChildProcess wm({"openbox", "--sm-disable"}, {{"DISPLAY", own.Name()}});
  ASSERT_TRUE(Tests::WaitForWindowManager(own.Name(), &why)) << why;
  Base::Prefs::SetString("udpStunServer1", "");
  Base::Prefs::SetString("udpStunServer2", "");
  Companion::ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
  static int argc = 1;
  static char name[] = "program_tests";
  static char* argv[] = {name, nullptr};
  // The application of this test alone (others of the process may need their own); its shell
  // goes first.
  // As the program's start does: on this display without direct rendering nothing loads GL.
  PrepareSshViews();
  auto app = std::make_unique<Application>(argc, argv);
  app->Initialize();
  // The program's own main window with everything the application builds into it.
  auto shell = app->ProgramNeighbours().makeShell();
  UI::MainWindow* window = app->Main();
  ASSERT_NE(window, nullptr);
  window->show();

  Link::Peer peer;
  peer.Id = "desk-pc";
  peer.Name = "Desk PC";
  peer.Kind = "pc";
  peer.Addresses = {"127.0.0.1"};
  peer.Port = port;
  peer.LinkKey = secret;
  OpenPcStream(peer, "Desk PC");
  ASSERT_EQ(window->Tabs().size(), 1u);
  auto* view = dynamic_cast<PcStreamView*>(window->Tabs()[0]->View.get());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(window->CurrentTab(), window->Tabs()[0]);
  EXPECT_EQ(view->Host().Id, "pcstream:desk-pc");
  ASSERT_TRUE(Tests::PumpUntil([&] { return view->Kind() != 0; })) << host.Log();
  ASSERT_EQ(view->Kind(), 1) << (view->Client() ? view->Client()->EndReason().value_or("") : "") << host.Log();
  ASSERT_TRUE(Tests::PumpUntil([&] {
    return view->SurfaceMode() ? view->Surface()->FrameSize().isValid() : view->Presenter()->Presented() > 2;
  })) << view->Presenter()->DecoderInfo();
  // A second open of the same PC selects its tab.
  OpenPcStream(peer, "Desk PC");
  EXPECT_EQ(window->Tabs().size(), 1u);

  fs::create_directories(PYLONAR_SHOTS);
  const std::string file = std::string(PYLONAR_SHOTS) + "/pc-stream-tab.png";
  const QRect panel(view->VideoPanel()->mapTo(window, QPoint(0, 0)) + window->geometry().topLeft(),
                    view->VideoPanel()->size());
  // Grabbed until the middle of the video panel shows the other screen's colour.
  QImage shot;
  Sys::ProcessResult grab;
  Tests::PumpUntil([&] {
    grab = Sys::RunProcess({PYLONAR_SCREEN_GRAB, file}, {.timeoutMs = 20000, .env = {{"DISPLAY", own.Name()}}});
    shot = QImage(QString::fromStdString(file));
    if (grab.exitCode != 0 || shot.size() != QSize(1024, 768)) return false;
    const QRgb c = shot.pixel(panel.center());
    return std::abs(qRed(c) - 0x2a) <= 12 && std::abs(qGreen(c) - 0x8f) <= 12 && std::abs(qBlue(c) - 0x5c) <= 12;
  });
  ASSERT_EQ(grab.exitCode, 0) << grab.err;
  ASSERT_EQ(shot.size(), QSize(1024, 768));
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 3)
    for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y) & 0xFFFFFF);
  EXPECT_GT(colours.size(), 8u) << "blank";
  // The middle of the video panel shows the other screen's colour (within the codec's error).
  const QRgb c = shot.pixel(panel.center());
  EXPECT_NEAR(qRed(c), 0x2a, 12) << std::hex << c << StreamLog();
  EXPECT_NEAR(qGreen(c), 0x8f, 12) << std::hex << c;
  EXPECT_NEAR(qBlue(c), 0x5c, 12) << std::hex << c;

  // The pointer over the player's picture reaches the surface (the one input target of the
  // view), through the player's own window.
  if (Tests::FindTool("xdotool")) {
    struct Moves : QObject {
      int seen = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseMove) ++seen;
        return false;
      }
    } moves;
    view->Surface()->installEventFilter(&moves);
    const QPoint at = panel.center();
    for (int dx : {0, 9})
      Sys::RunProcess({"xdotool", "mousemove", std::to_string(at.x() + dx), std::to_string(at.y())},
                      {.timeoutMs = 5000, .env = {{"DISPLAY", own.Name()}}});
    EXPECT_TRUE(Tests::PumpUntil([&] { return moves.seen > 0; }, 5000)) << "no pointer move reached the surface";
    view->Surface()->removeEventFilter(&moves);
  }

  window->CloseTab(window->Tabs()[0]);
  EXPECT_TRUE(window->Tabs().empty());
  Tests::PumpPosted();
}

}  // namespace
}  // namespace Pylonar
