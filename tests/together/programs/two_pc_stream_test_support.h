// The fixture of the tests where one real program watches and controls another: both programs
// of one account on the cloud double, each with its own HOME and display, the watched PC's
// listener on the account's link board, the viewer opening its screen from the devices menu,
// and the pictures of both screens compared.
#pragma once

#include <QImage>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/hub/hub_peer_test_support.h"
#include "platform/files.h"
#include "platform/wayland/mutter.h"
#include "tests/together/programs/two_pc_program_test_support.h"
#include "testsupport/test_env.h"
#include "testsupport/wayland_session.h"

namespace Pylonar::Tests {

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
inline QRect Changed(const QImage& a, const QImage& b, const QRect& rect) {
  QRect box;
  const QRect r = rect.intersected(a.rect()).intersected(b.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) box |= QRect(x, y, 1, 1);
  return box;
}

// The pure black pixels of `area`: a full-screen picture shows no more of them than its source
// (a part of the viewer that draws nothing over the picture shows as a black box on a display
// without a compositor), `BlackBoxLeast` more being such a box.
constexpr int BlackBoxLeast = 2000;
inline int BlackPixels(const QImage& shot, const QRect& area) {
  int n = 0;
  const QRect r = area.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += (shot.pixel(x, y) & 0xFFFFFF) == 0;
  return n;
}

// What puts a program into a Wayland test session: the session type, its bus, sway's IPC
// socket and the compositor's and PipeWire's sockets by path (the program keeps a runtime
// folder of its own).
inline ProgramPc::Env WaylandEnvironment(const WaylandSession& session) {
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
inline std::string TypedText(SessionProgram& paint) {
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
  nlohmann::json secret;
  std::map<std::string, nlohmann::json> links;

  void Attach(Tests::CloudDouble& cloud) {
    using Answer = Tests::CloudDouble::Answer;
    cloud.On("GET", "/devices/link", [this](const Tests::CloudDouble::Request&) {
      std::lock_guard lock(mu);
      return secret.is_object() ? Answer{200, secret.dump()} : Answer{404, "{}"};
    });
    cloud.On("PUT", "/devices/link", [this](const Tests::CloudDouble::Request& r) {
      std::lock_guard lock(mu);
      nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
      if (!secret.is_object() && body.is_object()) secret = body;
      return Answer{200, secret.dump()};
    });
    cloud.OnPrefix("PUT", "/links/", [this](const Tests::CloudDouble::Request& r) {
      nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_object() || !body["link"].is_object()) return Answer{400, "{}"};
      // Both PCs run on this machine: its loopback address is the network between them.
      body["link"]["addresses"] = nlohmann::json::array({"127.0.0.1"});
      body["online"] = true;
      body["lastSeen"] = Sys::UnixMs();
      std::lock_guard lock(mu);
      links[body.value("deviceId", "")] = body;
      return Answer{200, "{}"};
    });
    cloud.On("GET", "/links", [this](const Tests::CloudDouble::Request&) {
      std::lock_guard lock(mu);
      nlohmann::json list = nlohmann::json::array();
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
  void TearDown() override {
    if (unattended) Platform::Wayland::SaveUnattendedAccess(false);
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
  // The watched PC in GNOME's Wayland session without X, a headless mutter of the screen's
  // size where the person let the compositor's services serve without asking (forgotten when
  // the test ends): the painting client, started with `paintArgs`, shows its window there, and
  // the watched PC's program starts in the session and signs in. Skips the test where mutter
  // does not run; the caller returns when IsSkipped().
  void WatchedSignsInToGnome(const std::vector<std::string>& paintArgs = {}) {
    gnome = std::make_unique<WaylandSession>(1024, 768, WaylandSession::Compositor::Mutter);
    if (!gnome->Error().empty()) GTEST_SKIP() << "no mutter test session: " << gnome->Error();
    ASSERT_TRUE(Platform::Wayland::SaveUnattendedAccess(true));
    unattended = true;
    std::vector<std::string> argv{PYLONAR_WL_PAINT};
    argv.insert(argv.end(), paintArgs.begin(), paintArgs.end());
    paint = gnome->Run(argv);
    ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l.rfind("shown ", 0) == 0; }).empty());
    ASSERT_TRUE(WatchedSignsIn(WaylandEnvironment(*gnome)));
  }
  // The viewer signs in (with `extra` in its environment); the hub tells the watched PC of the
  // account's new device, which it reads from the service; the devices menu lists the watched PC
  // and opens its screen in a tab, which shows a picture.
  ::testing::AssertionResult ViewerOpensTheWatchedScreen(const ProgramPc::Env& extra = {}) {
    auto signedIn =
        Tests::StartAndSignIn(viewer, Tests::PointFile(viewer, cloud, service, ""), "cloud: state Running", extra);
    if (!signedIn) return signedIn;
    const size_t listed = cloud.Count("GET", "/devices");
    hub.Send(nlohmann::json{{"type", "device-status"}, {"from", service.Id(1)}, {"approved", true}}.dump());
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
  // server threads call the link board and the service last.
  Tests::TwoPcService service;
  LinkBoard board;
  Tests::CloudDouble cloud;
  Tests::HubPeer hub;
  ProgramPc watched{"watched-pc", false}, viewer{"viewer-pc", true};
  // GNOME's session and its painting client where a test started them (they end before the
  // programs), and whether the compositor's services were let serve without asking.
  std::unique_ptr<WaylandSession> gnome;
  std::unique_ptr<SessionProgram> paint;
  bool unattended = false;
};

}  // namespace Pylonar::Tests
