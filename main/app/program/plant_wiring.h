// The plant game in the program: made from the data folder with the plant design as its look,
// watered by the main window's sessions to saved hosts, credited by the play-time rules and the
// account, painted by its design on the looks page, the connecting card and in the title, and
// told as a card with the plant when it reaches a new stage.
#pragma once

#include <memory>

namespace Pylonar::Play {
class Plant;
class PlantRecord;
}
namespace Pylonar::UI {
class MainWindow;
}

namespace Pylonar {

std::shared_ptr<Play::Plant> MakeProgramPlant();
// The plant design's painters, reading the growth of `plant` while it lives.
void AddPlantDesign(std::weak_ptr<Play::Plant> plant);
// What the play records window reads of the plant (none without a plant).
std::shared_ptr<Play::PlantRecord> PlantRecordOf(std::shared_ptr<Play::Plant> plant);
// The card of a new stage in the window's toast place.
void ShowPlantGrowth(UI::MainWindow* window, int stage);

}  // namespace Pylonar
