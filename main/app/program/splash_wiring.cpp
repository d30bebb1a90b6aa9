#include "main/app/program/splash_wiring.h"

#include <exception>
#include <optional>
#include <string>

#include <QTimer>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "main/designs/art/sky_model.h"
#include "main/designs/registry/design_table.h"
#include "main/designs/splash/design_news.h"
#include "main/designs/splash/native_splash.h"
#include "main/designs/splash/splash_card.h"
#include "main/play/splash/adventure_shot.h"
#include "main/play/splash/collection_shots.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/fish/art/fish_sprites.h"
#include "main/play/plant/plant.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/ui/play/aquarium_wallpaper.h"
#include "platform/files.h"

namespace Pylonar {

namespace {
class Facts final : public Designs::DesignNews {
 public:
  explicit Facts(std::weak_ptr<UI::DeskWallpaper> wallpaper) : wallpaper_(std::move(wallpaper)) {}
  std::vector<std::string> Designs() override {
    std::vector<std::string> all{Designs::DesignTable::Default};
    const auto& ids = UI::DesignNews::Ids();
    all.insert(all.end(), ids.begin(), ids.end());
    return all;
  }
  bool IsDesign(const std::string& id) override { return UI::DesignNews::HasLongSplash(id); }
  void StartWallpaperIfEnabled() override {
    if (auto wallpaper = wallpaper_.lock()) wallpaper->Init();
  }

 private:
  // The application's: it ends with the application, whatever still holds these facts.
  std::weak_ptr<UI::DeskWallpaper> wallpaper_;
};

// What the state scenes show, read here on the UI thread so that the splash thread only draws
// finished images: the shot the scene of `only` draws, or all of them. A shot that fails stays
// empty and its scene plays its plain form.
void TakeStateSnapshot(const std::optional<std::string>& only) {
  const auto wanted = [&](const char* design) { return !only || *only == design; };
  UI::Splash::StateSnapshot snapshot;
  if (wanted("adventure")) {
    try {
      const auto save = Play::Splash::ReadAdventureSave(Base::Storage::DataFolder() / Play::AdvSaveFile::FileName);
      snapshot.adventure = Play::Splash::AdventureShotOf(save ? &*save : nullptr, UI::SplashCard::CardRect.width(),
                                                       Play::AdvSprites::DayPhase(true));
    } catch (const std::exception& e) {
      Base::App::Log(std::string("the splash shows no adventure: ") + e.what());
    }
  }
  if (wanted("sky")) snapshot.sky = {Designs::SkyModel::HourNow(), Weather::Wx::Current()};
  if (wanted("bughunt")) snapshot.bug = Play::Splash::BugShotNow();
  if (wanted("fishing")) snapshot.fish = Play::Splash::FishShotNow();
  // The shots are one cell each; the whole sheets load again when a window of the games draws.
  Play::Bugs::BugSprites::Forget();
  Play::Fish::FishSprites::Forget();
  // The plant is made after the splash shows: its stage comes from its file.
  if (wanted("plant")) {
    const auto plant = Sys::ReadWholeFile(Base::Storage::DataFolder() / Play::Plant::FileName);
    snapshot.plant.stage = Play::Plant::StageOf(plant ? Play::Plant::ParseFile(*plant) : 0);
  }
  UI::Splash::SetStateSnapshot(std::move(snapshot));
}
}  // namespace

std::shared_ptr<Designs::SplashHandle> ShowStartSplash() {
  // The start's splash draws the chosen design's scene only: its shot is taken before it shows
  // (the sprite sheets of the others cost ~10 ms), the rest once the start has handed the UI
  // thread back, ready for a try-out of another design.
  TakeStateSnapshot(UI::Look::Current()->Design());
  auto splash = UI::NativeSplash::Show();
  QTimer::singleShot(0, [] { TakeStateSnapshot(std::nullopt); });
  return splash;
}

std::shared_ptr<Designs::DesignNews> ProgramDesignNews(std::weak_ptr<UI::DeskWallpaper> wallpaper) {
  return std::make_shared<Facts>(std::move(wallpaper));
}

void EndSplashes() { UI::NativeSplash::CloseAll(); }

}  // namespace Pylonar
