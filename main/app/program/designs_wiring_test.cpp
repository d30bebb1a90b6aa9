#include "main/app/program/designs_wiring.h"

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/designs/design_registry.h"
#include "main/designs/packs/theme_packs.h"
#include "main/ui/connecting/connect_art.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/theme_design.h"
#include "main/ui/kit/ui.h"

namespace Pylonar {
namespace {

TEST(DesignsWiring, TheLookTheLooksPageAndTheConnectingCardKnowTheDesigns) {
  Base::Prefs::SetString(UI::Look::DesignKey, "camp");
  InstallDesigns();
  EXPECT_EQ(UI::Look::CurrentDesign(), "camp") << "a chosen design is kept, not taken for an unknown one";
  EXPECT_TRUE(UI::ConnectArt::Current().HasStyleArt("camp"));
  EXPECT_EQ(DesignsRegistry()->All().size(), 41u);
  // December dates: the winter design is in season, the summer one is not.
  EXPECT_TRUE(UI::ThemeDesign::InSeasonOn("snow", 2026, 12, 28));
  EXPECT_TRUE(UI::ThemeDesign::InSeasonOn("snow", 2027, 2, 28));
  EXPECT_FALSE(UI::ThemeDesign::InSeasonOn("summer", 2026, 12, 28));
  EXPECT_FALSE(UI::Look::Designs().Known("Camp"));
  // The chosen design recolours the kit's tones; the default design keeps them.
  UI::Look camp("camp", UI::Look::Dark), plain(UI::Look::DefaultDesign, UI::Look::Dark);
  EXPECT_NE(camp.Resolve(UI::Ui::CardTone.argb), plain.Resolve(UI::Ui::CardTone.argb));
  EXPECT_EQ(plain.Resolve(UI::Ui::CardTone.argb), UI::Ui::CardTone.argb);
  auto state = DesignPacks().StateOf(Designs::PackTable::Adventure());
  EXPECT_EQ(state.total, 7);
  EXPECT_EQ(state.bytes, 4'540'340);
  EXPECT_FALSE(state.IsComplete());
  UI::ConnectArt::Install(nullptr);
}

}  // namespace
}  // namespace Pylonar
