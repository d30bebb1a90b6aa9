// The question between two adventure saves, driven as a person would: pressing cards, the
// button and Escape inside the dialog's own loop.
#include "main/play/time/choose/save_choice.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Play::Time {
namespace {

// Motion is a global setting: it is off while a test runs and on again afterwards, so later tests
// are not affected.
struct SaveChoiceTest : ::testing::Test {
  SaveChoiceTest() {
    Tests::KitApp();
    UI::Motion::SetEnabled(false);
  }
  ~SaveChoiceTest() override { UI::Motion::SetEnabled(true); }
  Tests::ScopedFakeClock clock;
  AdventureSummary local{"  Mira ", 0, 12, 4, true, 2, 7260};
  // No name and a class beyond the last one, so this card has to use both fallbacks.
  AdventureSummary incoming{"", 5, 3, 0, false, 0, 59};

  // The cards come in the order they were added: index 0 is this PC's save, 1 the account's. The
  // cast is needed because SaveChoiceCard declares no Q_OBJECT for findChildren to match on.
  static std::vector<SaveChoiceCard*> Cards(UI::Modal* m) {
    std::vector<SaveChoiceCard*> cards;
    for (QWidget* w : m->findChildren<QWidget*>())
      if (auto* c = dynamic_cast<SaveChoiceCard*>(w)) cards.push_back(c);
    return cards;
  }
  static QPushButton* Go(UI::Modal* m) { return Tests::ButtonNamed(m, "이 기록으로 계속"); }

  // Runs `step` inside the dialog once it is shown and its key guard has passed.
  std::optional<std::optional<bool>> Ask(std::function<void(UI::Modal*)> step) {
    // The outer optional tells whether the callback ran at all, the inner one is its answer; an
    // empty inner value means the dialog was closed without a choice.
    std::optional<std::optional<bool>> answer;
    // Has to be registered before Ask, which does not return until the dialog has closed.
    Tests::OnNextDialog([this, step](UI::Modal* m) {
      clock->Advance(UI::Modal::EnterGuardMs + 1);
      step(m);
    });
    SaveChoice::Ask(nullptr, local, incoming, [&](std::optional<bool> a) { answer = a; });
    return answer;
  }
};

TEST_F(SaveChoiceTest, TheButtonWaitsForACardAndTheSecondCardTakesTheAccountsSave) {
  const auto answer = Ask([](UI::Modal* m) {
    ASSERT_EQ(Cards(m).size(), 2u);
    ASSERT_TRUE(Go(m));
    EXPECT_FALSE(Go(m)->isEnabled());
    EXPECT_FALSE(Cards(m)[0]->Selected());
    QTest::mouseClick(Cards(m)[1], Qt::LeftButton);
    EXPECT_TRUE(Go(m)->isEnabled());
    EXPECT_TRUE(Cards(m)[1]->Selected());
    // Moves the choice away and back, to show that a later press replaces the earlier one and
    // clears the other card.
    QTest::mouseClick(Cards(m)[0], Qt::LeftButton);
    QTest::mouseClick(Cards(m)[1], Qt::LeftButton);
    EXPECT_FALSE(Cards(m)[0]->Selected());
    // The chosen card wears the highlight on its border, the other the plain line.
    const QImage shot = m->grab().toImage();
    shot.save(QString(PYLONAR_SHOTS) + "/save_choice.png");
    for (int i = 0; i < 2; ++i) {
      SaveChoiceCard* card = Cards(m)[static_cast<size_t>(i)];
      // The middle of the top edge lies clear of the rounded corners, and row 0 is border at
      // either width, 1 or 2 pixels.
      const QPoint edge = card->mapTo(m, QPoint(card->width() / 2, 0));
      const QColor want = (i == 1 ? UI::Ui::HighlightTone : UI::Ui::LineTone).Color();
      EXPECT_EQ(QColor(shot.pixel(edge)).name(), want.name()) << "card " << i;
    }
    Go(m)->click();
  });
  EXPECT_EQ(answer, std::optional<std::optional<bool>>(false));
}

TEST_F(SaveChoiceTest, TheFirstCardKeepsThisPCsSave) {
  const auto answer = Ask([](UI::Modal* m) {
    QTest::mouseClick(Cards(m)[0], Qt::LeftButton);
    Go(m)->click();
  });
  EXPECT_EQ(answer, std::optional<std::optional<bool>>(true));
}

TEST_F(SaveChoiceTest, EscapeAnswersNone) {
  const auto answer = Ask([](UI::Modal* m) {
    // A card is chosen first, so this proves that the choice alone does not count without the
    // button.
    QTest::mouseClick(Cards(m)[0], Qt::LeftButton);
    QTest::keyClick(m, Qt::Key_Escape);
  });
  ASSERT_TRUE(answer);
  // Tests that the inner optional is empty; an answer of false would hold a value and fail here.
  EXPECT_FALSE(*answer);
  EXPECT_FALSE(SaveChoice::IsOpen());
}

TEST_F(SaveChoiceTest, ASecondQuestionWhileOneIsOpenIsAnsweredNoneAtOnce) {
  std::optional<std::optional<bool>> second;
  Ask([&](UI::Modal*) {
    EXPECT_TRUE(SaveChoice::IsOpen());
    // Runs inside the first dialog's loop; it must return at once, without a second dialog.
    SaveChoice::Ask(nullptr, local, incoming, [&](std::optional<bool> a) { second = a; });
  });
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
}

TEST(SaveChoiceCardText, NamesLevelsAndSummaries) {
  Tests::KitApp();
  // The blanks around the name go, and floor 4 shows as 5.
  EXPECT_EQ(SaveChoiceCard::HeroLine({"  Mira ", 0, 12, 4, true, 2, 7260}), "Mira · Lv.12 · 5층 ★");
  // No name: the class's default name; a class beyond the last is the last.
  EXPECT_EQ(SaveChoiceCard::HeroLine({"", 5, 3, 0, false, 0, 59}), "궁수 · Lv.3 · 1층");
  // A blank name counts as none, and class -1 is raised to 0.
  EXPECT_EQ(SaveChoiceCard::HeroLine({" ", -1, 1, 0, false, 0, 0}), "전사 · Lv.1 · 1층");
  EXPECT_EQ(SaveChoiceCard::SummaryLine({"", 0, 1, 0, false, 2, 7260}), "영웅 3명 · 121분 플레이");
}

}  // namespace
}  // namespace Pylonar::Play::Time
