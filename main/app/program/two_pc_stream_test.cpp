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
#include "testsupport/test_env.h"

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

// The bounding box of the pixels of `rect` that differ between two screenshots.
QRect Changed(const QImage& a, const QImage& b, const QRect& rect) {
  QRect box;
  const QRect r = rect.intersected(a.rect()).intersected(b.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) box |= QRect(x, y, 1, 1);
  return box;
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
  ASSERT_TRUE(Tests::StartAndSignIn(watched, Tests::PointFile(watched, cloud, service, hub.Url()), "cloud: state Running"));
  ASSERT_TRUE(Tests::WaitUntil([&] { return hub.Open(); }, 20000)) << watched.Log();
  const std::string watchedId = service.Id(0);
  ASSERT_TRUE(Tests::WaitUntil([&] { return board.Announced(watchedId); }, 30000)) << watched.Log();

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

  // The viewer signs in; the devices menu lists the watched PC and opens its screen in a tab.
  ASSERT_TRUE(Tests::StartAndSignIn(viewer, Tests::PointFile(viewer, cloud, service, ""), "cloud: state Running"));
  // The hub tells the watched PC of the account's new device, which it reads from the service.
  const size_t listed = cloud.Count("GET", "/devices");
  hub.Send(Json{{"type", "device-status"}, {"from", service.Id(1)}, {"approved", true}}.dump());
  ASSERT_TRUE(Tests::WaitUntil([&] { return cloud.Count("GET", "/devices") > listed; }, 20000)) << watched.Log();
  ASSERT_TRUE(OpenFromDevicesMenu());
  ASSERT_TRUE(viewer.WaitForLog("Stream presenter: picture", 30000)) << StreamLines(viewer) << StreamLines(watched);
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

}  // namespace
}  // namespace Pylonar
