#include "main/app/program/host_wiring.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

#include "main/base/lang.h"
#include "main/serve/game_features/game_features.h"
#include "main/serve/game_features/gpu_hold.h"
#include "main/serve/games/game_covers.h"
#include "main/serve/games/game_library.h"
#include "main/serve/media/pictures.h"
#include "main/ui/settings/pages/host_page.h"

namespace Pylonar {

Games::GameLibrary::Neighbours ProgramGamePictures() {
  Games::GameLibrary::Neighbours n;
  n.shrink = [](const std::string& b) { return Media::Pictures::Cover(b); };
  n.shrinkSmall = [](const std::string& b) { return Media::Pictures::Preview(b); };
  return n;
}

std::shared_ptr<UI::HostPageServices> ProgramHostServices(std::shared_ptr<Companion::VirtualMonitor> monitor,
                                                          std::function<void()> announce) {
  using Games::GameCovers;
  using Games::GameLibrary;
  const GameLibrary::Neighbours pictures = ProgramGamePictures();
  auto s = std::make_shared<UI::HostPageServices>();
  s->games = [] {
    std::vector<UI::HostGame> out;
    for (const auto& [g, hidden] : GameLibrary::All()) {
      out.push_back({g.Id, g.Name, g.Source, g.Launch, g.Folder, hidden, g.Art.value_or(""), g.Exe.value_or(""),
                     g.Args.value_or("")});
    }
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
  s->setGameFeatures = [announce = std::move(announce)](bool on) { Companion::GameFeatures::Set(on, announce); };
  s->virtualDisplayAvailable = [monitor] { return monitor->IsAvailable(); };
  s->installVirtualDisplay = [monitor] { return monitor->InstallDriver(true); };
  // The GPU row is shown where there is an NVIDIA adapter for the holder to keep awake.
  s->gpuDriver = [] { return Companion::RovOdad::AdapterPresent(); };

  s->removeAdded = [](const std::string& id) { GameLibrary::RemoveAdded(id); };
  // The folder goes to the desktop as a file address, never through a shell.
  s->openFolder = [](const std::string& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
  };
  s->pickPicture = [](QWidget* owner, const QString& title) -> std::optional<std::string> {
    const QString filter = QString::fromStdString(Base::Lang::Tr("그림 파일")) + " (*.jpg *.jpeg *.jpe *.jfif *.pjpeg *.png)";
    const QString path = QFileDialog::getOpenFileName(owner, title, {}, filter);
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  };
  s->findCover = [](const std::string& id) {
    const GameCovers::Cover c = GameCovers::Find(id);
    return UI::HostCover{c.found, c.picked};
  };
  s->readCover = [](const std::string& id) { return GameCovers::Read(id); };
  s->storeCover = [pictures](const std::string& id, const std::string& picture) {
    return GameCovers::Store(id, picture, pictures);
  };
  s->forgetCover = [](const std::string& id) { GameCovers::Forget(id); };
  s->coversEnabled = [] { return GameCovers::Enabled(); };
  s->refetchCovers = [pictures] {
    GameCovers::ResetTried();
    std::vector<GameLibrary::Game> shown;
    for (const auto& [g, hidden] : GameLibrary::All()) {
      if (!hidden) shown.push_back(g);
    }
    GameCovers::FindSoon(shown, pictures);
  };
  s->searchTerm = [](const std::string& name) { return GameCovers::CleanName(name); };
  s->searchCovers = [pictures](const std::string& term, const std::function<void(const UI::HostCoverHit&)>& found) {
    return GameCovers::Search(term, [&found](const GameCovers::Found& f) { found({f.Name, f.Url, f.Preview}); }, pictures);
  };
  s->pickCover = [pictures](const std::string& id, const std::string& url) { return GameCovers::Pick(id, url, pictures); };
  return s;
}

}  // namespace Pylonar
