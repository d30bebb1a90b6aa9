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

#include "main/app/program/two_pc_program_test_support.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/hub/hub_peer_test_support.h"
#include "platform/files.h"
#include "platform/wayland/mutter.h"
#include "platform/wayland/paint_picture.h"
#include "testsupport/test_env.h"
#include "testsupport/wayland_session.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Tests::Backdrop;
using Tests::BackdropText;
using Tests::Differing;
using Tests::OnViewer;
using Tests::PictureMatch;
using Tests::PictureRect;
using Tests::Presses;
using Tests::ProgramPc;
using Tests::Psnr;

// The watched screen's two programs that read back what the viewer does: a terminal whose
// shell writes every typed line to a file, and a window that reports each button press.
constexpr int TermX = 40, TermY = 430;
constexpr int ClickX = 740, ClickY = 520;
constexpr const char* ClickTitle = "click-target";
// The least PSNR of the picture against the watched screen: in a tab, and where the smaller
// stream is scaled up to the full screen or the main window's notice covers a corner of the
// picture (a black picture stays below 12 dB, the watched screen itself gives 33).
constexpr double MinPsnr = 28, CoveredPsnr = 18;
// The least PSNR of a Wayland session's picture against what grim grabs or the client painted.
constexpr double WaylandPsnr = 30;
// The least PSNR of a full-screen picture of the viewer's size against what grim grabs (a
// smaller picture scaled up to it gives about 35).
constexpr double FullScreenPsnr = 40;

// The bounding box of the pixels of `rect` that differ between two screenshots.
QRect Changed(const QImage& a, const QImage& b, const QRect& rect) {
  QRect box;
  const QRect r = rect.intersected(a.rect()).intersected(b.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) box |= QRect(x, y, 1, 1);
  return box;
}

// What puts a program into a Wayland test session: the session type, its bus, sway's IPC
// socket and the compositor's and PipeWire's sockets by path (the program keeps a runtime
// folder of its own).
ProgramPc::Env WaylandEnvironment(const Tests::WaylandSession& session) {
  ProgramPc::Env env;
  std::string runtime, display;
  for (const std::string& e : session.Env()) {
    const std::string name = e.substr(0, e.find('=')), value = e.substr(e.find('=') + 1);
    if (name == "XDG_RUNTIME_DIR") runtime = value;
    else if (name == "WAYLAND_DISPLAY") display = value;
    else if (name != "XDG_CURRENT_DESKTOP") env.emplace_back(name, value);
  }
  env.emplace_back("WAYLAND_DISPLAY", runtime + "/" + display);
  env.emplace_back("PIPEWIRE_REMOTE", runtime + "/pipewire-0");
  return env;
}

// The text the painting client's window was typed, from its key lines.
std::string TypedText(Tests::SessionProgram& paint) {
  std::string typed;
  for (const std::string& l : paint.Lines()) {
    unsigned code = 0, state = 0;
    char text[64] = "";
    if (sscanf(l.c_str(), "key %u %u %63s", &code, &state, text) >= 2 && state == 1) typed += text;
  }
  return typed;
}

// The account's link board on the double: the device-link secret the first PC makes and every
// PC's announcement of its listener.
struct LinkBoard {
  std::mutex mu;
  Json secret;
  std::map<std::string, Json> links;

  void Attach(Tests::CloudDouble& cloud) {
    using Answer = Tests::CloudDouble::Answer;
    cloud.On("GET", "/devices/link", [this](const Tests::CloudDouble::Request&) {
      std::lock_guard lock(mu);
      return secret.is_object() ? Answer{200, secret.dump()} : Answer{404, "{}"};
    });
    cloud.On("PUT", "/devices/link", [this](const Tests::CloudDouble::Request& r) {
      std::lock_guard lock(mu);
      Json body = Json::parse(r.body, nullptr, false);
      if (!secret.is_object() && body.is_object()) secret = body;
      return Answer{200, secret.dump()};
    });
    cloud.OnPrefix("PUT", "/links/", [this](const Tests::CloudDouble::Request& r) {
      Json body = Json::parse(r.body, nullptr, false);
      if (!body.is_object() || !body["link"].is_object()) return Answer{400, "{}"};
      // Both PCs run on this machine: its loopback address is the network between them.
      body["link"]["addresses"] = Json::array({"127.0.0.1"});
      body["online"] = true;
      body["lastSeen"] = Sys::UnixMs();
      std::lock_guard lock(mu);
      links[body.value("deviceId", "")] = body;
      return Answer{200, "{}"};
    });
    cloud.On("GET", "/links", [this](const Tests::CloudDouble::Request&) {
      std::lock_guard lock(mu);
      Json list = Json::array();
      for (const auto& [id, entry] : links) list.push_back(entry);
      return Answer{200, list.dump()};
    });
  }
  bool Announced(const std::string& id) {
    std::lock_guard lock(mu);
    auto it = links.find(id);
    return it != links.end() && it->second.contains("link") && it->second["link"].value("port", 0) > 0;
  }
};

class WatchedPc : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    for (const char* tool : {"xterm", "xev", "xsetroot"})
      if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool << ", which is not installed";
    if (!watched.StartDisplay(&why) || !viewer.StartDisplay(&why)) GTEST_SKIP() << why;
    cloud.Configure("test-api-key", "pylonar-test");
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    if (!hub.Start(cloud.Ca(), &why)) GTEST_SKIP() << "no hub peer: " << why;
    service.Attach(cloud);
    board.Attach(cloud);
    // Both PCs speak English and ask no address service outside this machine.
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    Base::Prefs::SetString("udpStunServer1", "");
    Base::Prefs::SetString("udpStunServer2", "");
    Base::Prefs::Save();
    viewer.CopyFromTest(Base::Prefs::FileName);
  }

  // The watched PC's program starts (with `extra` in its environment), signs in and announces
  // its listener on the account's link board.
  ::testing::AssertionResult WatchedSignsIn(const ProgramPc::Env& extra = {}) {
    auto started = Tests::StartAndSignIn(watched, Tests::PointFile(watched, cloud, service, hub.Url()),
                                         "cloud: state Running", extra);
    if (!started) return started;
    if (!hub.heard.WaitUntil([&] { return hub.Open(); }, 20000)) return ::testing::AssertionFailure() << watched.Log();
    const std::string watchedId = service.Id(0);
    if (!cloud.answered.WaitUntil([&] { return board.Announced(watchedId); }, 30000))
      return ::testing::AssertionFailure() << watched.Log();
    return ::testing::AssertionSuccess();
  }
  // The viewer signs in; the hub tells the watched PC of the account's new device, which it
  // reads from the service; the devices menu lists the watched PC and opens its screen in a tab,
  // which shows a picture.
  ::testing::AssertionResult ViewerOpensTheWatchedScreen() {
    auto signedIn = Tests::StartAndSignIn(viewer, Tests::PointFile(viewer, cloud, service, ""), "cloud: state Running");
    if (!signedIn) return signedIn;
    const size_t listed = cloud.Count("GET", "/devices");
    hub.Send(Json{{"type", "device-status"}, {"from", service.Id(1)}, {"approved", true}}.dump());
    if (!cloud.answered.WaitUntil([&] { return cloud.Count("GET", "/devices") > listed; }, 20000))
      return ::testing::AssertionFailure() << watched.Log();
    auto opened = OpenFromDevicesMenu();
    if (!opened) return opened;
    if (!viewer.WaitForLog("Stream presenter: picture", 30000))
      return ::testing::AssertionFailure() << StreamLines(viewer) << StreamLines(watched);
    return ::testing::AssertionSuccess();
  }
  // Opens the watched PC's screen from the viewer's devices menu; false when the menu or its
  // row did not show.
  ::testing::AssertionResult OpenFromDevicesMenu() {
    // The devices button joins the title bar once the account lists the other PC, with the
    // green count of linked devices at its lower right.
    const QRect titleBar(WindowLeft, WindowTop, 942, 44);
    QRect badge;
    QImage before;
    // Once the button shows and the screen has settled (two screenshots in a row agree).
    QImage listed = viewer.ShotUntil("devices-button", [&](const QImage& s) {
      const bool settled = !before.isNull() && s == before;
      before = s;
      badge = QRect();
      for (int y = titleBar.top(); y <= titleBar.bottom(); ++y)
        for (int x = titleBar.left(); x <= titleBar.right(); ++x) {
          const QRgb c = s.pixel(x, y);
          if (qGreen(c) > qRed(c) + 60 && qGreen(c) > qBlue(c) + 30) badge |= QRect(x, y, 1, 1);
        }
      return settled && badge.width() >= 6 && badge.width() < 30;
    });
    if (listed.isNull()) return ::testing::AssertionFailure() << "no devices button" << viewer.Log();
    const QPoint at(badge.left() - 6, titleBar.center().y());
    QRect menu;
    const size_t seen = viewer.Log().size();
    if (!Tests::WaitUntil([&] {
          viewer.Click(at.x(), at.y());
          return !viewer.ShotUntil("devices-menu", [&](const QImage& s) {
                    menu = Changed(listed, s, QRect(at.x() - 400, at.y() + 12, 800, 200));
                    return menu.height() > 20;
                  }, 3000).isNull();
        }, 15000))
      return ::testing::AssertionFailure() << "the devices menu did not open";
    viewer.Click(menu.left() + 40, menu.top() + 18);
    if (!viewer.WaitForLog("Opening the stream of", 10000, seen))
      return ::testing::AssertionFailure() << "the menu's row opened no stream" << viewer.Log();
    return ::testing::AssertionSuccess();
  }
  // The PSNR of the picture in `area` of the viewer's screen against the watched screen, both
  // grabbed (kept under `name`) until it is above `least` or 20 s pass.
  double MatchUntil(const std::string& name, const QRect& area, double least = MinPsnr, int skipTop = 0) {
    double match = 0;
    Tests::WaitUntil([&] {
      match = PictureMatch(QImage(QString::fromStdString(watched.Shot("source-" + name))),
                           QImage(QString::fromStdString(viewer.Shot(name))), area, skipTop);
      return match > least;
    }, 20000);
    RecordProperty("psnr-" + name, std::to_string(match));
    return match;
  }
  // The floating bar of full screen on the viewer's screen: its one window 36 pixels high at
  // the top.
  std::optional<QRect> BarRect() {
    std::istringstream ids(viewer.X({"search", "--onlyvisible", "--name", "."}).out);
    for (std::string id; std::getline(ids, id);) {
      std::map<std::string, int> v;
      std::istringstream lines(viewer.X({"getwindowgeometry", "--shell", id}).out);
      for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
      if (v["HEIGHT"] == 36 && v["Y"] <= 12 && v["WIDTH"] >= 200) return QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]);
    }
    return std::nullopt;
  }
  // The floating bar's close button (its red cross) on the viewer's screen, and the button
  // that leaves full screen left of it.
  std::optional<QPoint> BarClose() {
    auto bar = BarRect();
    if (!bar) return std::nullopt;
    const QImage shot(QString::fromStdString(viewer.Shot("full-screen-bar")));
    QRect red;
    for (int y = bar->top(); y <= bar->bottom(); ++y)
      for (int x = bar->left(); x <= bar->right(); ++x) {
        const QRgb c = shot.pixel(x, y);
        if (qRed(c) > 180 && qGreen(c) < 120 && qBlue(c) < 120) red |= QRect(x, y, 1, 1);
      }
    if (red.isEmpty()) return std::nullopt;
    return red.center();
  }
  static constexpr int LeaveLeftOfClose = 32;
  // The log's lines of the stream, full screen and the phone link, for failures.
  std::string StreamLines(ProgramPc& pc) {
    std::string out, line;
    std::istringstream in(pc.Log());
    while (std::getline(in, line))
      for (const char* word : {"tream", "Full screen", "Phone link"})
        if (line.find(word) != std::string::npos) {
          out += line + "\n";
          break;
        }
    return out;
  }

  // Members end in reverse: the programs first, then the hub and the cloud double, whose
  // server threads call the service last.
  Tests::TwoPcService service;
  Tests::CloudDouble cloud;
  Tests::HubPeer hub;
  ProgramPc watched{"watched-pc", false}, viewer{"viewer-pc", true};
  LinkBoard board;
};

TEST_F(WatchedPc, TheViewerSeesTypesClicksAndGoesFullScreenOnAnotherRealProgram) {
  // The watched screen's background is not black, so that the picture's edges show.
  ASSERT_EQ(Sys::RunProcess({"xsetroot", "-solid", BackdropText}, {.timeoutMs = 5000, .env = watched.Environment()}).exitCode, 0);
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
  const QRect picture = PictureRect(QImage(QString::fromStdString(viewer.Shot("full-screen"))), screen);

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
  EXPECT_EQ(viewer.Log().find("decode error"), std::string::npos) << StreamLines(viewer);
}

// The watched PC in GNOME's Wayland session (a headless mutter) where the person let the screen
// be shared without asking: GNOME's own screen cast and remote desktop serve. The viewer sees
// the painting client's picture, drags the window (the client starts a compositor move at a
// left press) and sees it at its new place, and its typing reaches the client.
TEST_F(WatchedPc, TheViewerSeesAndControlsGnomesWaylandSession) {
  Tests::WaylandSession session(1024, 768, Tests::WaylandSession::Compositor::Mutter);
  if (!session.Error().empty()) GTEST_SKIP() << "no mutter test session: " << session.Error();
  ASSERT_TRUE(Platform::Wayland::SaveUnattendedAccess(true));
  struct Forget {
    ~Forget() { Platform::Wayland::SaveUnattendedAccess(false); }
  } forget;
  auto paint = session.Run({PYLONAR_WL_PAINT, "--move"});
  ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l.rfind("shown ", 0) == 0; }).empty());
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

  ASSERT_TRUE(WatchedSignsIn(WaylandEnvironment(session)));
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
