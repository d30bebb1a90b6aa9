// The PC manager on a real X display for a person to look at, against this machine's own PC
// panels behind the device link's request server on a socket pair: connected (header power
// buttons, status line), not permitted (the notice, and the offer to save the PC's MAC address
// in its saved host), and a PC that cannot be reached (the problem panel with its wake button).
// Each stage is grabbed from the screen into <folder>/<stage>.png.
#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>
#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <filesystem>
#include <fstream>

#include "main/base/prefs.h"
#include "main/remote/manager/manager_test_link.h"
#include "main/serve/games/game_covers.h"
#include "main/serve/games/game_library.h"
#include "main/serve/games/library_service.h"
#include "main/remote/manager/pc_games.h"
#include "main/remote/manager/ui/pc_games_window.h"
#include "main/remote/manager/ui/pc_manage_dialog.h"
#include "main/link/server.h"
#include "main/kit/segment.h"
#include "main/serve/panels/pc_test_neighbours.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"

using namespace Pylonar;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  QApplication app(argc, argv);
  Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::DarkMode);
  UI::Look::Reset();
  UI::LookTheme::Bind();
  UI::Motion::SetEnabled(false);
  auto wait = [&](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  auto grab = [&](const char* name) {
    for (int i = 0; i < 20; ++i) app.processEvents();
    QApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(folder + "/" + name + ".png"));
  };
  Tests::LinkedPc pc;
  pc.Neighbours->deviceName = [] { return std::string("Studio PC"); };
  Link::Peer peer;
  peer.Id = "pc-1";
  peer.Name = "Studio PC";
  Hosts::Host saved;
  saved.Id = "h1";
  saved.Name = "Studio PC";
  saved.SetOption(Hosts::Host::LinkedRouteKey, nlohmann::json(peer.Id));
  std::vector<Hosts::Host> hosts{saved};
  UI::PcManageDialog::Services services;
  services.SavedHosts = [&] { return hosts; };
  services.Notify = [](const QString&, const QString&, int) {};
  int failures = 0;
  auto stage = [&](const char* name, Companion::PcManageClient::Opener opener, int page) {
    UI::PcManageDialog::LastPage = page;
    UI::PcManageDialog dialog(services, nullptr, peer, "Studio PC", std::move(opener));
    dialog.Open();
    wait(2500);
    grab(name);
    if (!dialog.Frame()->isVisible()) ++failures;
    dialog.Frame()->Close(false);
    wait(300);
  };

  Base::Prefs::SetBool(Companion::PcManage::ExtraKey, true);
  stage("connected", [&](const Link::Peer&) { return pc.Open(); }, 0);

  // Every page of a connected PC; the power page with a delayed restart chosen, the apps page
  // in its process view.
  {
    UI::PcManageDialog::LastPage = 0;
    UI::PcManageDialog dialog(services, nullptr, peer, "Studio PC", [&](const Link::Peer&) { return pc.Open(); });
    dialog.Open();
    wait(4500);  // a few statistics samples
    dialog.RenderOverview();
    grab("page-overview");
    const char* pages[] = {"page-apps", "page-sound", "page-monitors", "page-power"};
    for (int i = 1; i <= 4; ++i) {
      dialog.PageSelector()->Select(i);
      dialog.PageSelector()->Changed(i);
      if (i == 4) {
        dialog.PowerChoice().Choose(Companion::PcManageRules::Restart);
        dialog.PowerChoice().Preset(30);
        dialog.RenderPower();
      }
      wait(300);
      grab(pages[i - 1]);
    }
    dialog.PageSelector()->Select(1);
    dialog.PageSelector()->Changed(1);
    dialog.Manager().ProcessesShown = true;
    dialog.Manager().NextProcessesAt = 0;
    dialog.RenderApps();
    wait(2000);
    grab("page-processes");
    dialog.Frame()->Close(false);
    wait(300);
  }

  // The games picker with the games of this PC's library (three added games, one cover).
  {
    Tests::SharedGames games(pc, std::filesystem::path(folder) / "games", {"Nebula Run", "Quiet Farm", "Stone Age", "Harbor Lights"});
    auto opener = [&](const Link::Peer&) { return pc.Open(); };
    std::string farm;
    for (const auto& [g, hidden] : Games::GameLibrary::All())
      if (g.Name == "Quiet Farm") farm = g.Id;
    QImage cover(240, 360, QImage::Format_RGB32);
    QPainter p(&cover);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(0x5B, 0x8D, 0xEF));
    sky.setColorAt(1, QColor(0x3F, 0xB6, 0x8B));
    p.fillRect(cover.rect(), sky);
    p.setPen(Qt::white);
    p.setFont(QFont("DejaVu Sans", 22, 700));
    p.drawText(cover.rect(), Qt::AlignCenter, "Quiet\nFarm");
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    cover.save(&buffer, "PNG");
    if (!farm.empty()) Companion::PcGames::SetCover(opener, peer, farm, std::vector<uint8_t>(png.begin(), png.end()));
    UI::PcGamesWindow picker(nullptr, peer, "Studio PC", opener);
    picker.Open();
    picker.Frame()->show();
    wait(2500);
    grab("games-picker");
    picker.Close();
  }

  // Not permitted, and the PC names its MAC address while its saved host has none.
  Base::Prefs::SetBool(Companion::PcManage::ExtraKey, false);
  pc.Before = [&pc](const Link::PylonarLink::ChannelPtr& ch, const nlohmann::json& r) {
    if (r.value("op", "") != "describe") return false;
    nlohmann::json info = Companion::PcManage::Describe(*pc.Neighbours, false);
    info["macs"] = nlohmann::json::array({"52:54:00:12:34:56"});
    Link::PylonarLink::SendJson(*ch, info);
    return true;
  };
  stage("not-permitted", [&](const Link::Peer&) { return pc.Open(); }, 4);

  // Unreachable; the saved host now has a MAC address, so the panel offers to wake the PC.
  hosts[0].WakeMac = "52:54:00:12:34:56";
  stage("unreachable", [](const Link::Peer&) -> Link::PylonarLink::ChannelPtr { throw std::runtime_error("no route"); }, 0);
  return failures;
}
