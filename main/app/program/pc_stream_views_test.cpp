// The stream tab of another PC in the real program's main window: the program's application
// object and window composition in this process, on a private Xvfb screen with a window
// manager, against the host side of this system streaming a second Xvfb screen over a loopback
// device link (a separate process: each side talks to its own X server). The screenshot is
// kept in the build folder.
#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "main/app/program/application.h"
#include "main/app/program/serve_wiring.h"
#include "main/app/program/session_views.h"
#include "main/app/program/pc_stream_views.h"
#include "main/app/program/phone_wiring.h"
#include "main/app/program/program_window_test_support.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/network/wake_on_lan.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/serve/displays/pc_displays.h"
#include "main/serve/panels/pc_apps.h"
#include "main/serve/panels/pc_neighbours.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/remote/viewer/ui/pc_stream_presenter.h"
#include "main/remote/viewer/ui/pc_stream_surface.h"
#include "main/remote/viewer/ui/pc_stream_menu.h"
#include "main/remote/viewer/ui/pc_stream_view.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/qt_wait.h"

#include <QPushButton>
#include <future>

// Last: the X headers' macros clash with the toolkit's names.
#include "main/serve/windows/test_desktop.h"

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

// A screenshot of a display, read once the grab is done.
QImage Grab(const Tests::XvfbDisplay& display, const std::string& file) {
  const auto r = Sys::RunProcess({PYLONAR_SCREEN_GRAB, file},
                                 {.timeoutMs = Tests::Scaled(20000), .env = {{"DISPLAY", display.Name()}}});
  return r.exitCode == 0 ? QImage(QString::fromStdString(file)) : QImage();
}

bool Near(QRgb a, QRgb b, int within = 16) {
  return std::abs(qRed(a) - qRed(b)) <= within && std::abs(qGreen(a) - qGreen(b)) <= within &&
         std::abs(qBlue(a) - qBlue(b)) <= within;
}

// The clipboard text of a display, read while this thread keeps the program's events going
// (the program may be the clipboard's owner).
std::string ReadClipboard(const Tests::XvfbDisplay& display) {
  auto read = std::async(std::launch::async, [name = display.Name()] {
    return Sys::RunProcess({"xclip", "-selection", "clipboard", "-o"},
                           {.timeoutMs = Tests::Scaled(5000), .env = {{"DISPLAY", name}}})
        .out;
  });
  Tests::PumpUntil([&] { return read.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 10000);
  return read.get();
}

// Text put on a display's clipboard by xclip, which serves it until another program takes it.
Tests::ChildProcess CopyOn(const Tests::XvfbDisplay& display, const std::string& text, const std::string& name) {
  const fs::path file = fs::path(Tests::TestRoot()) / name;
  Sys::WriteWholeFileSynced(file, text);
  return Tests::ChildProcess({"xclip", "-selection", "clipboard", "-quiet", file.string()}, {{"DISPLAY", display.Name()}});
}

void WatchOneWindow(PcStreamView& view, const Tests::XvfbDisplay& own, const Tests::XvfbDisplay& source,
                    const QRect& panel) {
  const QRgb red = qRgb(0xcc, 0x33, 0x33), blue = qRgb(0x33, 0x55, 0xdd);
  Tests::ChildProcess app({"sleep", "600"});
  Companion::TestClient other(source.Name());
  ASSERT_TRUE(other.Ok());
  other.Show({.x = 200, .y = 150, .width = 480, .height = 320, .title = "Notes", .pid = static_cast<uint32_t>(app.Pid()),
              .colour = 0xcc3333});
  // The window list from the menu; the window's button streams it.
  view.Choices().ShowMenu(view.Toolbar().MenuButton());
  ASSERT_TRUE(Tests::PumpUntil([&] { return view.Choices().Menu()->isVisible() && view.Choices().Menu()->ListButton(); }));
  QPushButton* notes = nullptr;
  for (int attempt = 0; attempt < 5 && !notes; ++attempt) {
    view.Choices().Menu()->ListButton()->click();
    Tests::PumpUntil([&] {
      for (auto* b : view.Choices().Menu()->WindowList()->findChildren<QPushButton*>())
        if (b->isVisible() && b->text() == "Notes") notes = b;
      return notes != nullptr;
    }, 3000);
  }
  ASSERT_NE(notes, nullptr) << "the other PC's window is listed";
  notes->click();
  const std::string shotFile = std::string(PYLONAR_SHOTS) + "/pc-stream-window.png";
  const std::string sourceFile = std::string(PYLONAR_SHOTS) + "/pc-stream-window-source.png";
  QImage shot;
  EXPECT_TRUE(Tests::PumpUntil([&] {
    shot = Grab(own, shotFile);
    return !shot.isNull() && Near(shot.pixel(panel.center()), red);
  }, 20000)) << "the tab shows the picked window" << StreamLog();

  // A menu of the window's program: its pop-up window here shows the same pixels as there.
  other.Show({.x = 260, .y = 220, .width = 120, .height = 90, .title = "", .pid = static_cast<uint32_t>(app.Pid()),
              .popup = true, .colour = 0x3355dd});
  ASSERT_TRUE(Tests::PumpUntil([&] { return !view.Popups().Windows().empty(); }, 10000)) << "the pop-up reaches the viewer";
  QWidget* pop = view.Popups().Windows().begin()->second;
  EXPECT_TRUE(Tests::PumpUntil([&] {
    shot = Grab(own, shotFile);
    return pop->isVisible() && !shot.isNull() && Near(shot.pixel(pop->geometry().center()), blue);
  }, 20000)) << "the pop-up is drawn over the picture";
  const QImage there = Grab(source, sourceFile);
  ASSERT_FALSE(there.isNull());
  EXPECT_TRUE(Near(there.pixel(320, 265), blue)) << "the source shows the menu where it was captured";
  EXPECT_TRUE(Near(shot.pixel(pop->geometry().center()), there.pixel(320, 265)));
  EXPECT_GT(pop->width(), 40);

  // Copied there, it can be pasted here; copied here, it reaches the other PC when the
  // picture gets the keyboard.
  auto copiedThere = CopyOn(source, "copied on the other PC", "there.txt");
  EXPECT_TRUE(Tests::PumpUntil([&] { return ReadClipboard(own) == "copied on the other PC"; }, 15000));
  auto copiedHere = CopyOn(own, "copied here", "here.txt");
  EXPECT_TRUE(Tests::PumpUntil([&] {
    view.Toolbar().Widget()->setFocus();
    view.Surface()->setFocus();
    QApplication::processEvents();
    return ReadClipboard(source) == "copied here";
  }, 15000));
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
  // A shell loop of its own, not a thread here: the program's start below changes this process's
  // environment, which a thread starting processes would read at the same time.
  Tests::ChildProcess painter({"sh", "-c", "while :; do xsetroot -solid '#2a8f5c' || exit 1; done"},
                              {{"DISPLAY", source.Name()}});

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
  // The other PC's windows are managed too (its stream lists them).
  Tests::ChildProcess sourceWm({"openbox", "--sm-disable"}, {{"DISPLAY", source.Name()}});
  ASSERT_TRUE(Tests::WaitForWindowManager(source.Name(), &why)) << why;
  Base::Prefs::SetString("udpStunServer1", "");
  Base::Prefs::SetString("udpStunServer2", "");
  Companion::ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
  // As the program's start does: on this display without direct rendering nothing loads GL.
  PrepareSshViews();
  // The program's own main window with everything the application builds into it.
  auto program = Tests::ProgramWindow::Start();
  UI::MainWindow* window = program.window;
  ASSERT_NE(window, nullptr);
  // The PC panels' display reset puts the arrangement back instead of always failing.
  auto displays = Companion::Displays::PcDisplays::Make();
  EXPECT_EQ(MakeProgramPcNeighbours([&]() -> QWidget* { return window; }, displays)->RestoreDisplay("test"), std::nullopt);

  Link::Peer peer;
  peer.Id = "desk-pc";
  peer.Name = "Desk PC";
  peer.Kind = "pc";
  peer.Addresses = {"127.0.0.1"};
  peer.Port = port;
  peer.LinkKey = secret;
  // No phone link: the view dials the PC's address alone.
  auto phone = std::make_shared<ProgramPhone>();
  OpenPcStream(program.app->Tabs(), phone, peer, "Desk PC");
  ASSERT_EQ(window->Tabs().size(), 1u);
  auto* view = dynamic_cast<PcStreamView*>(window->Tabs()[0]->View.get());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(window->CurrentTab(), window->Tabs()[0]);
  EXPECT_EQ(view->Host().Id, "pcstream:desk-pc");
  ASSERT_TRUE(Tests::PumpUntil([&] { return view->Kind() != 0; })) << host.Log();
  ASSERT_EQ(view->Kind(), 1) << (view->Client() ? view->Client()->Attempt().EndReason().value_or("") : "") << host.Log();
  ASSERT_TRUE(Tests::PumpUntil([&] {
    return view->SurfaceMode() ? view->Surface()->FrameSize().isValid() : view->Presenter()->Presented() > 2;
  })) << view->Presenter()->DecoderInfo();
  EXPECT_FALSE(window->Panels().SessionBar()->isVisible()) << "the stream's own toolbar stands in for the session bar";
  // A second open of the same PC selects its tab.
  OpenPcStream(program.app->Tabs(), phone, peer, "Desk PC");
  EXPECT_EQ(window->Tabs().size(), 1u);

  fs::create_directories(PYLONAR_SHOTS);
  const std::string file = std::string(PYLONAR_SHOTS) + "/pc-stream-tab.png";
  const QRect panel(view->VideoPanel()->mapTo(window, QPoint(0, 0)) + window->geometry().topLeft(),
                    view->VideoPanel()->size());
  // Grabbed until the middle of the video panel shows the other screen's colour.
  QImage shot;
  Sys::ProcessResult grab;
  Tests::PumpUntil([&] {
    grab = Sys::RunProcess({PYLONAR_SCREEN_GRAB, file},
                           {.timeoutMs = Tests::Scaled(20000), .env = {{"DISPLAY", own.Name()}}});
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
                      {.timeoutMs = Tests::Scaled(5000), .env = {{"DISPLAY", own.Name()}}});
    EXPECT_TRUE(Tests::PumpUntil([&] { return moves.seen > 0; }, 5000)) << "no pointer move reached the surface";
    view->Surface()->removeEventFilter(&moves);
  }

  // One window of the other PC from the menu, its pop-up, and the clipboard both ways.
  if (Tests::FindTool("xclip")) WatchOneWindow(*view, own, source, panel);

  window->CloseTab(window->Tabs()[0]);
  EXPECT_TRUE(window->Tabs().empty());
  Tests::PumpPosted();
}

// A program pinned from the PC's program list (its application entry) starts when a device's
// PC panels ask for it, as the program itself starts it: the entry's Exec line, no shell.
TEST(PcPanelsLaunch, APinnedProgramStartsFromItsApplicationEntry) {
  namespace fs = std::filesystem;
  const fs::path root = Tests::TestRoot();
  const fs::path tool = root / "tool", marker = root / "started";
  std::ofstream(tool) << "#!/bin/sh\necho \"$@\" > " << marker.string() << "\n";
  fs::permissions(tool, fs::perms::owner_all);
  const fs::path apps = Sys::DataHome() / "applications";
  fs::create_directories(apps);
  std::ofstream(apps / "tool.desktop") << "[Desktop Entry]\nType=Application\nName=Pinned Tool\nExec=" << tool.string()
                                       << " --from-pin %F\n";
  auto pc = MakeProgramPcNeighbours([]() -> QWidget* { return nullptr; }, Companion::Displays::PcDisplays::Make());
  const nlohmann::json pinned = Companion::PcApps::AddPin(*pc, {{"program", "Pinned Tool"}});
  ASSERT_TRUE(pinned.contains("id")) << pinned.dump();
  EXPECT_EQ(Companion::PcApps::Launch(*pc, {{"id", pinned["id"]}}).value("ok", 0), 1);
  ASSERT_TRUE(Tests::WaitUntil([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }, 10000));
  EXPECT_EQ(Sys::ReadWholeFile(marker).value_or(""), "--from-pin\n");
}

// The manager's wake button sends the magic packet to the host's wake target and says so; a
// bad address is said, nothing sent.
TEST(PcManagerWake, TheWakeButtonSendsTheMagicPacketAndSaysSo) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::vector<QString> said;
  auto wake = WakeHostWith([&](const QString& text, const QString&, int) { said.push_back(text); });
  Hosts::Host host;
  host.Name = "Desk PC";
  host.WakeMac = "00:1a:2b:3c:4d:5e";
  host.WakeTarget = "127.0.0.1";
  host.WakePort = ntohs(sa.sin_port);
  wake(host);
  uint8_t packet[200];
  const ssize_t n = ::recv(fd, packet, sizeof packet, 0);
  ASSERT_EQ(n, 102);
  EXPECT_EQ(packet[0], 0xFF);
  EXPECT_EQ(packet[6], 0x00);
  EXPECT_EQ(packet[11], 0x5E);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].contains("Desk PC")) << said[0].toStdString();
  host.WakeMac = "not a mac";
  wake(host);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_TRUE(said[1].contains(QString::fromStdString(Base::Lang::Tr(Network::WakeOnLan::BadMacText))))
      << said[1].toStdString();
  ::close(fd);
}

}  // namespace
}  // namespace Pylonar
