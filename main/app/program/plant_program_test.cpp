// The plant game in the program: under the plant look a session to a saved host waters it and
// the window shows the card of the new stage; minutes from the account grow the same plant;
// the plant and world-trip designs paint through the connecting card and the title row.
#include "main/app/program/plant_wiring.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QImage>
#include <QPainter>

#include "main/app/program/play_run_wiring.h"
#include "main/app/program/program_window_test_support.h"
#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/play/plant/art/plant_art.h"
#include "main/designs/art/style_art.h"
#include "main/designs/registry/design_table.h"
#include "main/play/plant/plant.h"
#include "main/play/time/play_kinds.h"
#include "main/designs/connecting/connect_art.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "main/ui/play/play_test_games.h"
#include "main/ui/shell/toast_host.h"
#include "platform/files.h"
#include "testsupport/picture_check.h"
#include "testsupport/qt_wait.h"

namespace Pylonar {
namespace {

using Designs::DesignTable;

// The plant's file, written for the test and removed with it.
struct PlantFile {
  std::filesystem::path path = Base::Storage::DataFolder() / Play::Plant::FileName;
  explicit PlantFile(const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  ~PlantFile() { std::filesystem::remove(path); }
};

QString CardTitle(UI::MainWindow* window) {
  auto* card = window->Toasts()->findChild<QWidget*>("PlantGrowthCard");
  auto* title = card ? card->findChild<UI::TextBlock*>("PlantGrowthTitle") : nullptr;
  return title ? title->FullText() : QString();
}

TEST(ProgramPlant, ASessionWatersThePlantAndTheWindowShowsTheNewStage) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Base::Prefs::SetString(UI::Look::DesignKey, DesignTable::Plant);
  PlantFile file("9");
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  program.window->resize(1200, 800);
  PlayTime& play = program.app->RunPlay()->Time();
  auto plant = play.Plant();
  ASSERT_TRUE(plant);
  ASSERT_EQ(plant->Growth(), 9);

  auto view = std::make_unique<Tests::PlayFakes::View>("plant-host", "office");
  auto* raw = view.get();
  program.window->AddTab(std::move(view), "plant-host");
  raw->SetState(UI::ISessionView::Connected);
  ASSERT_TRUE(Tests::PumpUntil([&] { return !CardTitle(program.window).isEmpty(); }, 10000)) << "the card came up";
  EXPECT_EQ(CardTitle(program.window), QString::fromStdString(Play::Plant::StageTitle(1)));
  EXPECT_EQ(plant->Growth(), 10);
  EXPECT_EQ(Sys::ReadWholeFile(file.path), std::optional<std::string>("10"));
  auto* card = program.window->Toasts()->findChild<QWidget*>("PlantGrowthCard");
  Tests::PumpUntil([&] { return card->isVisible() && card->width() > 60; }, 3000);
  std::filesystem::create_directories("shots");
  const QImage shot = card->grab().toImage();
  shot.save("shots/plant-growth-card.png");
  EXPECT_TRUE(Tests::NotBlank(shot));
  // The sprout at the card's left: its leaves in the plant's leaf colour.
  bool leaf = false;
  for (int y = 0; y < shot.height() && !leaf; ++y)
    for (int x = 0; x < std::min(shot.width(), 40) && !leaf; ++x)
      leaf = (shot.pixel(x, y) | 0xFF000000u) == Play::PlantArt::LeafColor && qAlpha(shot.pixel(x, y)) > 250;
  EXPECT_TRUE(leaf);

  // Minutes from the account credit the same plant, and its card is posted to the window.
  play.Exchange().CreditByKind(Play::Time::Kind::Plant, 300);
  EXPECT_EQ(plant->Growth(), 310);
  EXPECT_TRUE(Tests::PumpUntil(
      [&] { return CardTitle(program.window) == QString::fromStdString(Play::Plant::StageTitle(4)); }, 10000));
  EXPECT_EQ(play.Exchange().ExportKind(Play::Time::Kind::Plant),
            (nlohmann::ordered_json{{Play::Plant::SaveKey, 310}}));

  // The title row shows the plant and its points.
  auto marks = Designs::StyleArt::MarksFor(DesignTable::Plant);
  EXPECT_EQ(marks.size(), 2u);
  for (QWidget* w : marks) delete w;
  Base::Prefs::SetString(UI::Look::DesignKey, UI::Look::DefaultDesign);
}

// Both designs draw their scene and markers on the connecting card; the world trip also its
// backdrop and tile.
TEST(ProgramPlant, PlantAndWorldTripPaintTheConnectingCard) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  PlantFile file("0");
  auto program = Tests::ProgramWindow::Start();
  ASSERT_NE(program.window, nullptr);
  auto& art = UI::ConnectArt::Current();
  for (const char* design : {DesignTable::Plant, DesignTable::WorldTrip}) {
    ASSERT_TRUE(art.HasStyleArt(design)) << design;
    QImage card(220, 200, QImage::Format_ARGB32_Premultiplied);
    card.fill(0);
    {
      QPainter p(&card);
      UI::SceneArgs scene;
      scene.design = design;
      scene.t = 1.3;
      EXPECT_TRUE(art.DrawConnectScene(p, scene));
      UI::StepMarkArgs mark;
      mark.design = design;
      mark.centre = {110, 15};
      EXPECT_TRUE(art.DrawStepMark(p, mark));
    }
    card.save(QString("shots/%1-connecting-scene.png").arg(design));
    EXPECT_TRUE(Tests::NotBlank(card.copy(0, 30, 220, 160))) << design;
  }
  EXPECT_TRUE(Designs::StyleArt::HasBackdrop(DesignTable::WorldTrip));
  EXPECT_TRUE(Designs::StyleArt::HasMini(DesignTable::WorldTrip));
  EXPECT_FALSE(Designs::StyleArt::HasBackdrop(DesignTable::Plant));
  EXPECT_TRUE(Designs::StyleArt::HasMini(DesignTable::Plant));
  auto globe = Designs::StyleArt::MarksFor(DesignTable::WorldTrip);
  EXPECT_EQ(globe.size(), 1u);
  for (QWidget* w : globe) delete w;
}

}  // namespace
}  // namespace Pylonar
