#include "main/app/program/designs_wiring.h"

#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/design_connect_art.h"
#include "main/designs/packs/theme_packs.h"
#include "main/designs/registry/design_table.h"
#include "main/designs/splash/design_news.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/theme_design.h"
#include "platform/clock.h"

namespace Pylonar {

namespace {
// The settings value with the address of the content server the packs come from.
constexpr const char* PacksUrlKey = "designPacksUrl";

class TableSource final : public UI::DesignSource {
 public:
  bool Known(const std::string& design) override { return Designs::DesignTable::Find(design) != nullptr; }
  bool InSeason(const std::string& design) override { return UI::ThemeDesign::InSeason(design, Sys::UnixMs()); }
  std::map<std::string, std::string> Palette(const std::string&, const std::string&) override { return {}; }
  double Roundness(const std::string& design) override { return UI::DesignNews::CornerScaleOf(design); }
};
}  // namespace

void InstallDesigns() {
  UI::ThemeDesign::SetCatalogue(
      [](const std::string& id) -> std::optional<UI::ThemeDesign::Window> {
        if (auto w = Designs::DesignTable::SeasonOf(id)) return UI::ThemeDesign::Window{w->first, w->second};
        return std::nullopt;
      },
      [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  UI::Look::SetDesignSource(std::make_shared<TableSource>());
  UI::Look::Reset();
  UI::ConnectArt::Install(std::make_shared<Designs::DesignConnectArt>());
  Designs::CampBlocks::InstallPanelSkin();
}

std::shared_ptr<Designs::DesignRegistry> DesignsRegistry() {
  static auto registry = std::make_shared<Designs::TableRegistry>();
  return registry;
}

Designs::ThemePacks& DesignPacks() {
  static Designs::ThemePacks packs([] {
    Designs::ThemePacks::Options o;
    const auto& data = Base::Storage::DataFolder();
    o.root = data / "packs";
    o.allowedBase = data;
    o.legacyFolder = data / "themepacks";
    o.baseUrl = Base::Prefs::GetString(PacksUrlKey, "");
    o.version = Base::Prefs::Version();
    o.paused = [] { return Base::Prefs::IsAltChannel(); };
    return o;
  }());
  return packs;
}

}  // namespace Pylonar
