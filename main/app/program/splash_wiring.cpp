#include "main/app/program/splash_wiring.h"

#include "main/designs/registry/design_table.h"
#include "main/designs/splash/design_news.h"
#include "main/designs/splash/native_splash.h"
#include "main/ui/kit/controls.h"
#include "main/ui/kit/look.h"
#include "main/ui/play/aquarium_wallpaper.h"

namespace Pylonar {

namespace {
class Facts final : public Designs::DesignNews {
 public:
  std::vector<std::string> Designs() override {
    std::vector<std::string> all{Designs::DesignTable::Default};
    const auto& ids = UI::DesignNews::Ids();
    all.insert(all.end(), ids.begin(), ids.end());
    return all;
  }
  bool IsDesign(const std::string& id) override { return UI::DesignNews::HasLongSplash(id); }
  void StartWallpaperIfEnabled() override { UI::DeskWallpaper::Init(); }
};
}  // namespace

std::shared_ptr<Designs::SplashHandle> ShowStartSplash() { return UI::NativeSplash::Show(); }

std::shared_ptr<Designs::DesignNews> ProgramDesignNews() {
  static auto facts = std::make_shared<Facts>();
  return facts;
}

void InstallDesignMarks() {
  UI::StateMark::SetCurrentProvider([]() -> std::optional<UI::StateMark::Mark> {
    auto mark = UI::DesignNews::MarkFor(UI::Look::Current()->Design());
    if (mark.iconPath == UI::DesignNews::NoMark) return std::nullopt;
    return mark;
  });
}

void EndSplashes() { UI::NativeSplash::CloseAll(); }

}  // namespace Pylonar
