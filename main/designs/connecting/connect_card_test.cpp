#include "main/designs/connecting/connect_card.h"


#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include "main/base/prefs.h"
#include "main/designs/connecting/connect_anims.h"
#include "main/designs/connecting/connect_art_animals.h"
#include "main/designs/connecting/connect_steps_look.h"
#include "main/designs/connecting/designs.h"
#include "main/designs/connecting/metro_art.h"
#include "main/designs/connecting/recording_art_test.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "testsupport/fake_clock.h"

namespace {

using namespace Pylonar;
using namespace Pylonar::UI;
using State = StepChips::State;

struct ConnectCardTest : Tests::WithKitApp, ::testing::Test {
  Tests::ScopedFakeClock clock;
  const QColor accent = QColor::fromRgba(0xFF4F8CFFu);
  std::unique_ptr<ConnectCard> Card(std::optional<std::string> design = std::nullopt, QWidget* anim = nullptr,
                                    std::optional<std::vector<QString>> steps = std::nullopt) {
    return std::make_unique<ConnectCard>("office-pc", QString("10.0.0.5"), "RDP", QString(QChar(0x25A3)), steps, anim,
                                         design, accent);
  }
};

TEST_F(ConnectCardTest, ChipsFollowTheStepAndTheSameStepDoesNotRebuild) {
  auto card = Card();
  ASSERT_NE(card->Chips(), nullptr);
  EXPECT_EQ(card->StepsLook(), nullptr);
  struct Case {
    int step;
    State a, b, c;
  };
  for (Case k : {Case{0, State::Current, State::ToCome, State::ToCome}, Case{2, State::Done, State::Done, State::Current},
                 Case{3, State::Done, State::Done, State::Done}, Case{-1, State::ToCome, State::ToCome, State::ToCome}}) {
    card->SetStep(k.step);
    EXPECT_EQ(StepChips::StateOf(0, card->Chips()->Step()), k.a) << k.step;
    EXPECT_EQ(StepChips::StateOf(1, card->Chips()->Step()), k.b) << k.step;
    EXPECT_EQ(StepChips::StateOf(2, card->Chips()->Step()), k.c) << k.step;
  }
  card->SetStep(2);
  int built = card->Chips()->Rebuilds();
  card->SetStep(2);
  EXPECT_EQ(card->Chips()->Rebuilds(), built);
  // Writing Step and rendering shows the same as SetStep.
  card->Step = 1;
  card->RenderSteps();
  EXPECT_EQ(card->Chips()->Step(), 1);

  // Pixels: the current chip's outline is the accent, a done chip is filled with it.
  card->resize(card->sizeHint());
  card->show();
  QImage img = Tests::Clear(card->Chips());
  QRectF cur = card->Chips()->ChipRect(1), done = card->Chips()->ChipRect(0);
  QColor edge = img.pixelColor(int(cur.center().x()), int(cur.top() + 0.6));
  EXPECT_GT(edge.blue(), 200) << edge.name(QColor::HexArgb).toStdString();
  QColor fill = img.pixelColor(int(done.left() + 5), int(done.center().y()));
  EXPECT_NEAR(fill.alpha(), 51, 3);
}

TEST_F(ConnectCardTest, ElapsedPillFirstShowsAtTwoSecondsAndKeepsCountingAfterReattach) {
  auto card = Card();
  card->show();
  EXPECT_FALSE(card->Pill()->Shown());
  clock->Advance(1000);
  EXPECT_FALSE(card->Pill()->Shown());
  clock->Advance(999);
  EXPECT_FALSE(card->Pill()->Shown());
  clock->Advance(1);
  EXPECT_TRUE(card->Pill()->Shown());
  EXPECT_TRUE(card->Pill()->Text().contains("2"));
  card->hide();
  clock->Advance(5000);
  EXPECT_TRUE(card->Pill()->Text().contains("2"));  // no ticks while detached
  card->show();
  clock->Advance(1000);
  EXPECT_TRUE(card->Pill()->Text().contains("8"));
  // A start moved forward (the preview's loop) hides the pill again.
  card->StartedAt = Sys::TickMs();
  card->UpdateElapsed();
  EXPECT_FALSE(card->Pill()->Shown());
}

// The count's new text is whole at once: a paint that comes before the posted layout pass (the
// card's animation repaints it often) finds the pill already as wide as the text needs.
TEST_F(ConnectCardTest, ElapsedPillIsWideEnoughForItsNewTextBeforeTheLayoutPassComes) {
  auto card = Card();
  card->show();
  clock->Advance(9000);
  QCoreApplication::processEvents();
  ASSERT_TRUE(card->Pill()->Text().contains("9"));
  const int nine = card->Pill()->width();
  EXPECT_GE(nine, card->Pill()->sizeHint().width());
  clock->Advance(1000);  // "10": no events are handled in between
  ASSERT_TRUE(card->Pill()->Text().contains("10"));
  EXPECT_GT(card->Pill()->width(), nine);
  EXPECT_GE(card->Pill()->width(), card->Pill()->sizeHint().width());
}

TEST_F(ConnectCardTest, DesignedStepsFollowTheDesignTheSettingAndTheOverride) {
  struct Case {
    std::string current;
    std::optional<std::string> override_;
    bool setting, designed;
  };
  for (const Case& k : {Case{Look::DefaultDesign, std::nullopt, true, false},
                        Case{Designs::Blossom, std::nullopt, true, true},
                        Case{Designs::Blossom, std::nullopt, false, false},
                        Case{Look::DefaultDesign, std::string(Designs::Comet), false, true},
                        Case{Look::DefaultDesign, std::string(Look::DefaultDesign), false, false}}) {
    Base::Prefs::SetBool(ConnectCard::StepsArtKey, k.setting);
    auto card = k.override_ ? std::make_unique<ConnectCard>("t", std::nullopt, "RDP", "x", std::nullopt, nullptr,
                                                            k.override_, accent)
                            : nullptr;
    if (!card) {
      // The current design comes from the look when no override is given.
      struct Src : DesignSource {
        bool Known(const std::string&) override { return true; }
        bool InSeason(const std::string&) override { return true; }
        std::map<std::string, std::string> Palette(const std::string&, const std::string&) override { return {}; }
        double Roundness(const std::string&) override { return 1; }
      };
      Look::SetDesignSource(std::make_shared<Src>());
      Look::Set(k.current, Look::Dark);
      card = std::make_unique<ConnectCard>("t", std::nullopt, "RDP", "x");
      EXPECT_EQ(card->Design(), k.current);
    }
    EXPECT_EQ(card->StepsLook() != nullptr, k.designed) << k.current << " " << k.setting;
    EXPECT_EQ(card->Chips() != nullptr, !k.designed);
  }
}

TEST_F(ConnectCardTest, StepPauseIsLongOnlyForFishing) {
  EXPECT_EQ(Card(std::string(Designs::Fishing))->StepMs(), 1000);
  EXPECT_EQ(Card(std::string(Designs::Yarn))->StepMs(), 350);
  EXPECT_EQ(Card()->StepMs(), 350);
}

TEST_F(ConnectCardTest, ShellCardInAnAnimalDesignPutsTheTerminalIntoTheScenePanel) {
  auto* term = new TerminalAnim(accent, TerminalAnim::Command("", "h", 22));
  auto card = Card(std::string(Designs::Bounce), term, ConnectCard::ShellSteps());
  ASSERT_NE(card->Animals(), nullptr);
  EXPECT_TRUE(card->Animals()->Terminal());
  EXPECT_EQ(card->Animals()->Animation(), term);
  EXPECT_EQ(card->Animals()->height(), 215);
  EXPECT_EQ(term->parentWidget(), card->Animals());
  EXPECT_EQ(term->y(), 37);
  // The monitor in the same design is not a terminal; the default design has no panel.
  EXPECT_FALSE(Card(std::string(Designs::Bounce))->Animals()->Terminal());
  EXPECT_EQ(Card()->Animals(), nullptr);
  EXPECT_EQ(Card()->AnimationPlace()->height(), 178);
}

TEST_F(ConnectCardTest, LongTitleIsCutWhileTileAndBadgeKeepTheirSize) {
  auto card = std::make_unique<ConnectCard>(QString(60, QChar('W')), std::nullopt, "RDP", "x");
  card->resize(card->sizeHint());
  card->show();
  QApplication::processEvents();
  EXPECT_LE(card->TitleText()->width(), 260);
  EXPECT_TRUE(card->TitleText()->Trimmed());
  EXPECT_EQ(card->width(), 420);
  EXPECT_EQ(MetroArt::Destination(), QString(60, QChar('W')));
  EXPECT_EQ(ConnectCard::LastTitle(), QString(60, QChar('W')));
}

// The card's own painting beside the one rounded rectangle it stands for, in every pixel: once
// painted whole and once for repainted bands only (the plain bands and the outline's parts must
// meet without seams or double coats).
TEST_F(ConnectCardTest, BackgroundMatchesItsRoundedRectangleWholeAndInAPart) {
  auto card = Card();
  card->resize(card->sizeHint());
  const double r = 20 * Look::CornerScale();
  QImage reference(card->size(), QImage::Format_ARGB32_Premultiplied);
  reference.fill(Qt::transparent);
  {
    QPainter p(&reference);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(0x22FFFFFFu), 1));
    p.setBrush(QColor::fromRgba(0xF5171C27u));
    p.drawRoundedRect(QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  }
  for (QRegion part : {QRegion(card->rect()), QRegion(0, 120, card->width(), 150) + QRegion(0, 0, card->width(), 30)}) {
    QImage img(card->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    card->render(&img, QPoint(), part, QWidget::RenderFlags());  // the card alone, no children
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QRgb want = part.contains(QPoint(x, y)) ? reference.pixel(x, y) : 0u;
        ASSERT_EQ(img.pixel(x, y), want) << "x " << x << " y " << y;
      }
  }
}

// A frame of the animation, with the card under it, is painted on the painting thread alone:
// with Qt's pool held busy, a fill handed to it would wait for the pool (and time out here).
TEST_F(ConnectCardTest, AnAnimationFrameNeedsNoThreadOfQtsPool) {
  auto card = Card();
  card->resize(card->sizeHint());
  QWidget* anim = card->AnimationPlace();
  const QRegion frame(anim->geometry());
  QImage img(card->size(), QImage::Format_ARGB32_Premultiplied);
  card->render(&img, QPoint(), frame);  // the first frame draws the still layers
  QThreadPool* global = QThreadPool::globalInstance();
  const int threads = global->maxThreadCount();
  global->setMaxThreadCount(1);
  QSemaphore started, release;
  bool timedOut = false;
  global->start([&] {
    started.release();
    timedOut = !release.tryAcquire(1, 5000);
  });
  started.acquire();
  for (int i = 0; i < 3; ++i) {
    clock->Advance(33);
    card->render(&img, QPoint(), frame);
  }
  release.release();
  global->waitForDone();
  global->setMaxThreadCount(threads);
  EXPECT_FALSE(timedOut) << "a fill of the frame waited for Qt's thread pool";
}

}  // namespace
