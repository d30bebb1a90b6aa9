// The hero pick over a real adventure in a folder of its own: the first pick names the save and
// chooses the class, a change of class is refused for the current one, a new adventure that no
// slot allows changes nothing, and the bars show the class table.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <filesystem>
#include <set>

#include "main/play/adventure/adv_game.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/ui/play/adv_pick.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

struct AdvPickTest : ::testing::Test, Tests::WithKitApp {
  std::shared_ptr<Play::AdvGame> game =
      std::make_shared<Play::AdvGame>(Tests::MakeTempDir("adv-pick"), Play::AdvGame::Neighbours{});
  std::unique_ptr<Modal> dialog;
  void Open(AdvPick::Mode mode) { dialog.reset(AdvPick::Make(nullptr, game, mode)); }
  QPushButton* Ok() { return dialog->findChild<QPushButton*>("advPickOk"); }
  std::vector<QWidget*> Cards() {
    std::vector<QWidget*> out;
    for (auto* w : dialog->findChildren<QWidget*>("advPickCard")) out.push_back(w);
    return out;
  }
  static void Press(QWidget* w, Qt::MouseButton b = Qt::LeftButton) {
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), b, b, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
};

TEST_F(AdvPickTest, TheFirstPickNamesTheSaveThenChoosesTheClass) {
  game->SetSaveName("Aria");
  ASSERT_LT(game->Current().HeroClass, 0);
  Open(AdvPick::Mode::FirstPick);
  auto* name = dialog->findChild<QLineEdit*>("advPickName");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "Aria");
  EXPECT_EQ(name->maxLength(), AdvPick::NameLength);
  EXPECT_TRUE(Ok()->text().contains(AdvPick::ClassName(0))) << "class 0 is chosen at first";
  Press(Cards()[2]);
  EXPECT_TRUE(Ok()->text().contains(AdvPick::ClassName(2)));
  name->setText("  Bran  ");
  Ok()->click();
  EXPECT_EQ(game->Current().HeroClass, 2);
  EXPECT_EQ(game->SaveName(), "Bran");
}

TEST_F(AdvPickTest, AChangeOfClassIsRefusedForTheCurrentOneAndAnUnallowedNewAdventureChangesNothing) {
  game->ChooseClass(2);
  Open(AdvPick::Mode::ChangeClass);
  EXPECT_EQ(dialog->findChild<QLineEdit*>("advPickName"), nullptr);
  EXPECT_FALSE(Ok()->isEnabled());
  Press(Cards()[0], Qt::RightButton);
  EXPECT_FALSE(Ok()->isEnabled()) << "only the left button chooses";
  Press(Cards()[0]);
  EXPECT_TRUE(Ok()->isEnabled());
  Press(Cards()[2]);
  EXPECT_FALSE(Ok()->isEnabled());
  Press(Cards()[1]);
  Ok()->click();
  EXPECT_EQ(game->Current().HeroClass, 1);

  // No save has ascended: a new adventure is not possible and OK leaves everything as it was.
  ASSERT_FALSE(game->CanAddSlot());
  Open(AdvPick::Mode::NewAdventure);
  EXPECT_TRUE(Ok()->isEnabled()) << "no current class in a new adventure";
  EXPECT_EQ(dialog->findChild<QLineEdit*>("advPickName")->text(), "");
  Ok()->click();
  EXPECT_EQ(game->Slots().size(), 1u);
  EXPECT_EQ(game->Current().HeroClass, 1);
}

TEST_F(AdvPickTest, ANameThatCannotBeWrittenIsSaidAndTheClassIsStillChosen) {
  // A folder where the name's file belongs: the name cannot be written.
  std::filesystem::create_directories(game->SavePath().parent_path() / Play::AdvSaveFile::NameFileName / "x");
  Open(AdvPick::Mode::FirstPick);
  dialog->findChild<QLineEdit*>("advPickName")->setText("Cora");
  bool told = false;
  Tests::OnNextDialog([&](Modal*) { told = true; }, 50);
  Ok()->click();
  EXPECT_TRUE(told);
  EXPECT_EQ(game->Current().HeroClass, 0);
}

TEST_F(AdvPickTest, TheBarsFollowTheClassTable) {
  const std::array<std::array<double, 3>, 3> want{{{0.667, 0.909, 0.556}, {0.733, 0.545, 0.889}, {0.933, 0.455, 0.444}}};
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(AdvPick::Fractions(c)[size_t(i)], want[size_t(c)][size_t(i)], 0.001);
  std::unique_ptr<QWidget> none(AdvPick::StatBar("x", 0));
  EXPECT_DOUBLE_EQ(none->findChild<QWidget*>("advPickBar")->property("fraction").toDouble(), 0.05);
  std::unique_ptr<QWidget> over(AdvPick::StatBar("x", 3));
  EXPECT_DOUBLE_EQ(over->findChild<QWidget*>("advPickBar")->property("fraction").toDouble(), 1.0);
  // The cards draw the heroes: the dialog's picture is not blank.
  Open(AdvPick::Mode::FirstPick);
  dialog->resize(dialog->sizeHint());
  QImage shot = dialog->grab().toImage();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/adv-pick.png");
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 40u);
}

}  // namespace
}  // namespace Pylonar::UI
