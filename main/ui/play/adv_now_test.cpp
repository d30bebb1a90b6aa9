// The next-step chips: none without a hint, one chip per hint in kind order, the hover tint,
// and only a left-button release picking the chip's kind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <filesystem>
#include <set>

#include "main/kit/kit_test_app.h"
#include "main/ui/play/adv_now.h"
#include "main/ui/play/adv_pick.h"

namespace Pylonar::UI {
namespace {

// The fixed clock keeps hints that depend on time the same on each run. Release sends its event
// straight to the widget, so the panel need not be shown; (5, 5) lies inside the chip, which the
// chip's own position test requires.
struct AdvNowTest : ::testing::Test, Tests::WithKitApp {
  static constexpr int64_t Now = 1'700'000'000'000;
  static void Release(QWidget* w, Qt::MouseButton b) {
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), b, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
};

TEST_F(AdvNowTest, OneChipPerHintAndOnlyALeftReleasePicks) {
  Play::AdvState s;
  s.HeroClass = 1;
  s.Steps = 40;
  s.Chests.assign(3, {0, 0, 1, 0});
  s.Pets = 1;
  s.BossReady = true;
  // The retry time equals the clock, so the state sits on the very edge of the boss's wait.
  s.BossRetryAt = Now;
  std::vector<int> picked;
  std::unique_ptr<QWidget> panel(AdvNowPanel::Make(s, [&](int k) { picked.push_back(k); }, Now));
  ASSERT_NE(panel, nullptr);
  const auto chips = panel->findChildren<QWidget*>("advNowChip");
  ASSERT_EQ(chips.size(), 3);
  std::vector<int> kinds;
  // findChildren lists the chips in the order they were added, so this also checks the order of
  // the hints.
  for (auto* c : chips) kinds.push_back(c->property("kind").toInt());
  EXPECT_EQ(kinds, (std::vector<int>{0, 2, 5}));

  // The chip at index 1 has kind 2, so the pick expected below proves that the kind is passed on
  // and not the position.
  QWidget* chip = chips[1];
  EXPECT_EQ(chip->property("tint").toInt(), AdvNowPanel::RestAlpha);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(chip, &enter);
  EXPECT_EQ(chip->property("tint").toInt(), AdvNowPanel::HoverAlpha);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(chip, &leave);
  EXPECT_EQ(chip->property("tint").toInt(), AdvNowPanel::RestAlpha);

  Release(chip, Qt::RightButton);
  EXPECT_TRUE(picked.empty());
  Release(chip, Qt::LeftButton);
  EXPECT_EQ(picked, (std::vector<int>{2}));

  // heightForWidth gives -1 when the layout has no such height; the size hint then takes its
  // place.
  panel->resize(420, panel->heightForWidth(420) > 0 ? panel->heightForWidth(420) : panel->sizeHint().height());
  QImage shot = panel->grab().toImage();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/adv-now.png");
  // A blank or evenly tinted image would have only a few colours; icons and smoothed text bring
  // many more.
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 10u) << "chips with icons and text";
}

TEST_F(AdvNowTest, NoPanelWithoutHintsAndDefaultNames) {
  Play::AdvState s;
  s.Chests.assign(3, {0, 0, 1, 0});
  s.Steps = 40;
  EXPECT_EQ(AdvNowPanel::Make(s, [](int) {}, Now), nullptr) << "no hero";
  s.HeroClass = 0;
  // The hero is now chosen, so the missing panel comes from the hints and not from the class.
  s.Steps = 29;
  EXPECT_EQ(AdvNowPanel::Make(s, [](int) {}, Now), nullptr) << "nothing to do yet";

  EXPECT_EQ(AdvNowPanel::DisplayName("Aria", 1), "Aria");
  EXPECT_EQ(AdvNowPanel::DisplayName("", 1), AdvPick::ClassName(1));
  // 7 and -3 lie beyond the two ends of the class range, so they must give the names of classes 2
  // and 0.
  EXPECT_EQ(AdvNowPanel::DisplayName("", 7), AdvPick::ClassName(2));
  EXPECT_EQ(AdvNowPanel::DisplayName("", -3), AdvPick::ClassName(0));
}

}  // namespace
}  // namespace Pylonar::UI
