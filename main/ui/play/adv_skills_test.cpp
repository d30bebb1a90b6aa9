// The skills card and window over a real adventure in a folder of its own: tiers by level,
// the class-0 names without a hero, the card's click opening one window at a time.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <filesystem>
#include <set>

#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_names.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_skills.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

struct AdvSkillsTest : ::testing::Test, Tests::WithKitApp {
  std::shared_ptr<Play::AdvGame> game =
      std::make_shared<Play::AdvGame>(Tests::MakeTempDir("adv-skills"), Play::AdvGame::Neighbours{});
  static std::vector<QString> Texts(QWidget* w, const char* name) {
    std::vector<QString> out;
    for (auto* t : w->findChildren<TextBlock*>(name)) out.push_back(t->FullText());
    return out;
  }
  static Modal* OpenModal() {
    for (auto* w : QApplication::topLevelWidgets())
      if (auto* m = dynamic_cast<Modal*>(w); m && m->isVisible()) return m;
    return nullptr;
  }
  static void Release(QWidget* w, Qt::MouseButton b) {
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), b, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  static size_t Colours(const QImage& shot) {
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
      for (int x = 0; x < shot.width(); x += 2) colours.insert(shot.pixel(x, y));
    return colours.size();
  }
};

TEST_F(AdvSkillsTest, TheCardShowsEachSkillsTierAtTheHerosLevel) {
  Play::AdvState s;
  s.HeroClass = 1;
  s.HeroLevel = 60;
  std::unique_ptr<QWidget> card(AdvSkillWin::Summary(s, nullptr, game));
  EXPECT_EQ(Texts(card.get(), "advSkillTier"), (std::vector<QString>{"●●●", "●●○", "●○○"}));
  EXPECT_EQ(Texts(card.get(), "advSkillName")[1], QString::fromStdString(Play::AdvNames::Skill(1, 1, 2)));

  // No hero yet: class 0's names, skills not open show the level their first tier opens at.
  Play::AdvState none;
  none.HeroLevel = 1;
  card.reset(AdvSkillWin::Summary(none, nullptr, game));
  const auto tiers = Texts(card.get(), "advSkillTier");
  EXPECT_EQ(tiers[0], "●○○");
  EXPECT_EQ(tiers[1], "레벨 20에 열림");
  EXPECT_EQ(tiers[2], "레벨 50에 열림");
  EXPECT_EQ(Texts(card.get(), "advSkillName")[2], QString::fromStdString(Play::AdvNames::Skill(0, 2, 0)));
  card->resize(card->sizeHint().expandedTo(QSize(300, 0)));
  QImage shot = card->grab().toImage();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/adv-skills-card.png");
  EXPECT_GT(Colours(shot), 8u);
}

TEST_F(AdvSkillsTest, TheWindowMarksTheCurrentTierAndTellsWhatEachDoes) {
  Play::AdvState s;
  s.HeroClass = 2;
  s.HeroLevel = 60;
  std::unique_ptr<Modal> m(AdvSkillWin::Make(nullptr, s));
  std::vector<int> tiers;
  for (auto* card : m->findChildren<QWidget*>("advSkillTiers")) tiers.push_back(card->property("tier").toInt());
  EXPECT_EQ(tiers, (std::vector<int>{3, 2, 1}));
  // The figures come from the class's table: the freeze of tier 2 lasts 5 s, the meteor's
  // boost of tier 3 is 25 %.
  EXPECT_EQ(AdvSkillWin::TierText(2, 1, 2), "공격력의 1.5배 피해를 주고 5초 동안 얼립니다.");
  EXPECT_EQ(AdvSkillWin::TierText(2, 2, 3), "공격력의 4배 유성을 떨어뜨리고 다른 기술의 피해가 25% 늘어납니다.");
  EXPECT_EQ(AdvSkillWin::TierText(2, 2, 1), "공격력의 4배 유성을 떨어뜨립니다.");
  EXPECT_EQ(AdvSkillWin::TierText(0, 0, 3), "6초마다 방패를 들어 받는 피해를 50%로 줄입니다.");
  EXPECT_EQ(m->findChildren<QWidget*>("advSkillTierText").size(), 9u);
  m->resize(m->sizeHint());
  QImage shot = m->grab().toImage();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/adv-skills.png");
  EXPECT_GT(Colours(shot), 20u);
}

TEST_F(AdvSkillsTest, ALeftReleaseOnTheCardOpensOneWindow) {
  game->ChooseClass(0);
  std::unique_ptr<QWidget> card(AdvSkillWin::Summary(game->Current(), nullptr, game));
  Release(card.get(), Qt::RightButton);
  EXPECT_EQ(OpenModal(), nullptr);
  bool seen = false, secondReturned = false;
  QTimer::singleShot(0, [&] {
    Modal* m = OpenModal();
    seen = m != nullptr;
    AdvSkillWin::Open(nullptr, game);  // a second window is refused at once
    secondReturned = true;
    if (m) m->Close(false);
  });
  Release(card.get(), Qt::LeftButton);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(secondReturned);
  // Closed: it opens again.
  seen = false;
  QTimer::singleShot(0, [&] {
    Modal* m = OpenModal();
    seen = m != nullptr;
    if (m) m->Close(false);
  });
  AdvSkillWin::Open(nullptr, game);
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace Pylonar::UI
