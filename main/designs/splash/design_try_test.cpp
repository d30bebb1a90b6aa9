/*
 * Drives try-outs with a fake clock and recording neighbours, so no real splash or demonstration
 * appears. The fixture resets the gate and shows a fresh host before each test; advancing the
 * clock then both opens the gate and fires the pending preview timer. Covered are the gate, the
 * timing and host checks of the preview, and the button's place and handling of the mouse.
 */
#include "main/designs/splash/design_try.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include "main/kit/kit_test_app.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

struct Recorded {
  std::vector<std::tuple<std::string, DesignTry::Swatch, std::string>> splashes;
  std::vector<std::pair<QWidget*, int>> previews;
};

class DesignTryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tests::KitApp();
    // The gate is static and outlives a test, so a tap from an earlier one could otherwise block
    // the first tap here.
    DesignTry::ResetGate();
    neighbours = {[this](const std::string& d, const DesignTry::Swatch& s, const std::string& m) {
                    rec.splashes.emplace_back(d, s, m);
                  },
                  [this](QWidget* host, int form, const std::string&, QColor accent, std::function<void()> done) {
                    EXPECT_EQ(accent.rgba(), swatch[3]);
                    rec.previews.emplace_back(host, form);
                    // Finishing at once makes form 1 follow form 0 within the same clock step.
                    // Form 1 comes with an empty callback, hence the check.
                    if (done) done();
                  }};
    host = std::make_unique<QWidget>();
    host->show();
  }

  Tests::ScopedFakeClock clock;
  Recorded rec;
  DesignTry::Neighbours neighbours;
  // Four different colours, so that an accent taken from the wrong index would be noticed.
  DesignTry::Swatch swatch{0xFF101010, 0xFF202020, 0xFF303030, 0xFF4060A0};
  std::unique_ptr<QWidget> host;
};

TEST_F(DesignTryTest, TapsWithinTheGateStartOneSplash) {
  DesignTry::Run(neighbours, host.get(), "sea", "light", swatch);
  clock->Advance(1000);
  DesignTry::Run(neighbours, host.get(), "cat", "dark", swatch);
  ASSERT_EQ(rec.splashes.size(), 1u);
  EXPECT_EQ(rec.splashes[0], std::make_tuple(std::string("sea"), swatch, std::string("light")));
  // Now 3000 ms after the first tap, past the 2800 ms gate. Had the ignored tap at 1000 restarted
  // the gate, this one would still be blocked until 3800.
  clock->Advance(2000);
  DesignTry::Run(neighbours, host.get(), "cat", "dark", swatch);
  EXPECT_EQ(rec.splashes.size(), 2u);
}

TEST_F(DesignTryTest, ThePreviewFollowsOnlyOverAVisibleHost) {
  DesignTry::Run(neighbours, host.get(), "sea", "light", swatch);
  clock->Advance(DesignTry::PreviewAfterMs - 1);
  EXPECT_TRUE(rec.previews.empty());
  clock->Advance(1);
  ASSERT_EQ(rec.previews.size(), 2u);
  EXPECT_EQ(rec.previews[0], std::make_pair(host.get(), 0));
  EXPECT_EQ(rec.previews[1], std::make_pair(host.get(), 1));

  clock->Advance(DesignTry::GateMs);
  DesignTry::Run(neighbours, host.get(), "sea", "light", swatch);
  // Hidden after the tap but before the timer fires: the splash has already been counted, and
  // neither form may follow.
  host->hide();
  clock->Advance(DesignTry::PreviewAfterMs);
  EXPECT_EQ(rec.splashes.size(), 2u);
  EXPECT_EQ(rec.previews.size(), 2u);

  // A host that is gone by then is left alone.
  clock->Advance(DesignTry::GateMs);
  // Shown again first, so that only the deletion below can be what stops the preview.
  host->show();
  DesignTry::Run(neighbours, host.get(), "sea", "light", swatch);
  host.reset();
  clock->Advance(DesignTry::PreviewAfterMs);
  EXPECT_EQ(rec.previews.size(), 2u);
}

struct PressCard : QWidget {
  int presses = 0;
  void mousePressEvent(QMouseEvent* e) override {
    ++presses;
    e->accept();
  }
};

TEST_F(DesignTryTest, TheButtonTakesItsPressesAndTapsTryTheDesign) {
  auto* card = new PressCard;
  card->setFixedSize(150, 134);
  QPointer<QWidget> over(host.get());
  // The grid takes the card as its child and deletes it, so the card has no owner of its own here.
  std::unique_ptr<QWidget> grid(DesignTry::Overlay(card, [over] { return over.data(); }, "night", "dark", swatch, neighbours));
  grid->show();
  auto* button = grid->findChild<QWidget*>("designTry");
  ASSERT_TRUE(button);
  // Over the card's lower left corner.
  const QPoint at = button->mapTo(grid.get(), QPoint(0, 0));
  // With no card margins the button stands at x = 6 and y = 134 − 24 − 6 = 104, well within both
  // bounds.
  EXPECT_LT(at.x(), 20);
  EXPECT_GT(at.y(), 134 - 40);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(card->presses, 0);
  ASSERT_EQ(rec.splashes.size(), 1u);
  EXPECT_EQ(std::get<0>(rec.splashes[0]), "night");
  // This point lies clear of the button, so the press must reach the card: the overlay covers no
  // more than its corner.
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(100, 20));
  EXPECT_EQ(card->presses, 1);
}

}  // namespace
}  // namespace Pylonar::UI
