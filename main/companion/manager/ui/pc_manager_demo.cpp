// The PC manager on a real X display for a person to look at, against this machine's own PC
// panels behind the device link's request server on a socket pair: connected (header power
// buttons, status line), not permitted (the notice, and the offer to save the PC's MAC address
// in its saved host), and a PC that cannot be reached (the problem panel with its wake button).
// Each stage is grabbed from the screen into <folder>/<stage>.png.
#include <QApplication>
#include <QEventLoop>
#include <QScreen>
#include <QTimer>
#include <filesystem>

#include "main/base/prefs.h"
#include "main/companion/manager/manager_test_link.h"
#include "main/companion/manager/ui/pc_manage_dialog.h"
#include "main/companion/pc/pc_parts.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/motion.h"

using namespace Pylonar;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  QApplication app(argc, argv);
  Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::DarkMode);
  UI::Look::Reset();
  UI::LookTheme::Bind();
  UI::Motion::SetSwitch([] { return false; });
  auto wait = [&](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  auto grab = [&](const char* name) {
    for (int i = 0; i < 20; ++i) app.processEvents();
    QApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(folder + "/" + name + ".png"));
  };
  Companion::PcHooks::DeviceName = [] { return std::string("Studio PC"); };
  Tests::LinkedPc pc;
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

  // Not permitted, and the PC names its MAC address while its saved host has none.
  Base::Prefs::SetBool(Companion::PcManage::ExtraKey, false);
  pc.Before = [](const Link::PylonarLink::ChannelPtr& ch, const nlohmann::json& r) {
    if (r.value("op", "") != "describe") return false;
    nlohmann::json info = Companion::PcManage::Describe(false);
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
