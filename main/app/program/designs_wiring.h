// The designs in the program: the look learns the design table (which designs exist, when the
// seasonal ones may be used and each design's colours), the connecting card gets the design
// painters, the looks page the registry, and the design packs their folder and address.
#pragma once

#include <functional>
#include <memory>

#include <boost/signals2/signal.hpp>

namespace Pylonar::Designs {
class DesignRegistry;
class ThemePacks;
}  // namespace Pylonar::Designs
namespace Pylonar::Cloud {
class CloudSync;
}
namespace Pylonar::UI {
class HomePane;
class MainWindow;
class ThemeDesign;
}  // namespace Pylonar::UI

namespace Pylonar {

struct PlayTime;

// The designs the program knows: the registry the looks page lists, and the seasons of the
// design table's designs, which the look, the looks page and the season notice go by. The
// application makes them once and hands them on.
struct ProgramDesigns {
  ProgramDesigns();
  std::shared_ptr<Designs::DesignRegistry> registry;
  std::shared_ptr<const UI::ThemeDesign> seasons;
};
// Before the first look is built: the look learns the design table over `designs`' seasons.
void InstallDesigns(const ProgramDesigns& designs);
// The design packs of a run, in its data folder (ProgramPlay holds the run's).
std::shared_ptr<Designs::ThemePacks> MakeDesignPacks();
// The home page shows the band of a pending deletion of the account while there is one; its
// button withdraws the deletion and the window tells how that went.
void AttachDeletionBand(UI::MainWindow* window, UI::HomePane* home, Cloud::CloudSync* cloud);
// The home page shows the card that names the running version while the release checker knows
// of a newer release this version must install (`required`); `changed` is raised on any thread
// when that may have changed.
void AttachVersionCard(UI::HomePane* home, std::function<bool()> required, boost::signals2::signal<void()>& changed);
// The seasonal designs dress the window while one of them is chosen: the Christmas garland or
// another season's backdrop across the top of the home page, and their marks after the name in
// the title bar, made again on every change of the look.
void AttachSeasonDress(UI::MainWindow* window, UI::HomePane* home);
// In the world-trip design, once the trip of `play` has drawn its first means of travel, the
// home page opens with the trip's band: the travel scene of the current leg over its pill; a
// press on the scene opens the trip's record.
void AttachTripScene(PlayTime& play, UI::HomePane* home, std::function<void()> openRecords = {});
// Behind the window's content: the look's wash, its design's backdrop and the animal designs'
// stars and figures, shown while the look paints any of them.
void AttachBackdrop(UI::MainWindow* window);
// In the sky design the home page opens with the sky of the hour and its weather.
void AttachSkyBand(UI::HomePane* home);

}  // namespace Pylonar
