#include "main/app/program/host_wiring.h"

#include <QFileDialog>

#include "main/base/lang.h"
#include "main/serve/displays/monitor_component.h"
#include "main/serve/game_features/game_features.h"
#include "main/serve/games/game_library.h"
#include "main/ui/settings/pages/host_page.h"

namespace Pylonar {

std::shared_ptr<UI::HostPageServices> ProgramHostServices() {
  using Games::GameLibrary;
  auto s = std::make_shared<UI::HostPageServices>();
  s->games = [] {
    std::vector<UI::HostGame> out;
    for (const auto& [g, hidden] : GameLibrary::All()) out.push_back({g.Id, g.Name, g.Source, g.Launch, g.Folder, hidden});
    return out;
  };
  s->setHidden = [](const std::string& id, bool hidden) { GameLibrary::SetHidden(id, hidden); };
  s->addGame = [](const std::string& name, const std::string& path) { GameLibrary::AddGame(name, path); };
  s->scan = [] { return GameLibrary::Suggest(); };
  s->pickProgram = [](QWidget* owner) -> std::optional<std::string> {
    const QString path = QFileDialog::getOpenFileName(owner, QString::fromStdString(Base::Lang::Tr("게임 프로그램 고르기")));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  };
  s->setGameFeatures = [](bool on) { Companion::GameFeatures::Set(on); };
  auto monitor = std::make_shared<Companion::Displays::MonitorComponent>();
  s->virtualDisplayAvailable = [monitor] { return monitor->IsAvailable(); };
  s->installVirtualDisplay = [monitor] { return monitor->InstallDriver(true); };
  // The program holds no GPU driver interface on this system: the GPU row stays out.
  return s;
}

}  // namespace Pylonar
