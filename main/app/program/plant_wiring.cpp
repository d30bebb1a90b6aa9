#include "main/app/program/plant_wiring.h"

#include <QHBoxLayout>

#include "main/base/storage.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/play/plant/art/plant_art.h"
#include "main/designs/art/style_art.h"
#include "main/designs/registry/design_table.h"
#include "main/play/plant/plant.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/shell/toast_host.h"
#include "platform/clock.h"

namespace Pylonar {

namespace {
constexpr int GrowthCardMs = 4500;

class PlantRecordOfGame final : public Play::PlantRecord {
 public:
  explicit PlantRecordOfGame(std::shared_ptr<Play::Plant> plant) : plant_(std::move(plant)) {}
  int Growth() override { return plant_->Growth(); }
  std::string StageName(int stage) override { return Play::Plant::StageName(stage); }
  void DrawPlant(Designs::Canvas& c, double x, double y, double size, double stage, double sway,
                 double opacity) override {
    Play::PlantArt::DrawPlant(c, QPointF(x, y), size, stage, sway, opacity);
  }

 private:
  std::shared_ptr<Play::Plant> plant_;
};
}  // namespace

std::shared_ptr<Play::PlantRecord> PlantRecordOf(std::shared_ptr<Play::Plant> plant) {
  return plant ? std::make_shared<PlantRecordOfGame>(std::move(plant)) : nullptr;
}

std::shared_ptr<Play::Plant> MakeProgramPlant() {
  return std::make_shared<Play::Plant>(
      Base::Storage::DataFolder() / Play::Plant::FileName,
      Play::Plant::Neighbours{.tickMs = [] { return Sys::TickMs(); },
                         .designCurrent = [] { return UI::Look::Current()->Design() == Designs::DesignTable::Plant; }});
}

void AddPlantDesign(std::weak_ptr<Play::Plant> plant) {
  Designs::StyleArt::Register(Designs::DesignTable::Plant, Designs::StyleArt::Route::Style,
                              Play::PlantArt::Neighbours([plant] {
                                auto p = plant.lock();
                                return p ? p->Growth() : 0;
                              }));
}

void ShowPlantGrowth(UI::MainWindow* window, int stage) {
  if (!window || !window->Toasts()) return;
  auto* content = new QWidget;
  content->setObjectName("PlantGrowthCard");
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addWidget(new Designs::Drawn({36, 47}, [stage](Designs::Canvas& c, QRectF) {
                   Play::PlantArt::DrawPlant(c, {0, 0}, 36, stage, 0, 1);
                 }),
                 0, Qt::AlignVCenter);
  auto* title = UI::Ui::Text(QString::fromStdString(Play::Plant::StageTitle(stage)), 13.5, std::nullopt, 600);
  title->setObjectName("PlantGrowthTitle");
  row->addWidget(title, 1, Qt::AlignVCenter);
  window->Toasts()->Show(UI::Ui::ClothCard(content, 12), GrowthCardMs);
}

}  // namespace Pylonar
