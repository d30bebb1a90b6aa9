// The fish design's connecting scene and step marker, and the lake's small rules it uses.
#include "main/play/fish/art/fish_connect_scene.h"

#include <gtest/gtest.h>

#include <cmath>

#include "main/designs/art/recording_canvas_test.h"
#include "main/play/fish/art/fish_draw.h"
#include "main/play/fish/art/fish_lake.h"

namespace Pylonar::Play::Fish {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

// A lake that counts its renders and paints one colour per phase.
class CountingLake final : public FishLake {
 public:
  int renders = 0;
  std::vector<int> asked;
  size_t companions = 0;
  Bite lastBite;
  Designs::Px sprite{3, 2};
  const Designs::Px* SpriteFor(int id) const override {
    const_cast<CountingLake*>(this)->asked.push_back(id);
    return id == 1 || id % 2 == 0 ? &sprite : nullptr;
  }
  void Render(Designs::Px& canvas, int phase, double, Bite bite, const Designs::Px* hero,
              const std::vector<const Designs::Px*>& c) override {
    ++renders;
    lastBite = bite;
    companions = c.size();
    EXPECT_EQ(hero, &sprite);
    canvas.Fill(0, 0, canvas.Width, canvas.Height, 0xFF102030u + static_cast<uint32_t>(phase));
  }
};

struct LakeFixture : ::testing::Test {
  std::shared_ptr<CountingLake> lake = std::make_shared<CountingLake>();
  LakeFixture() { FishLake::Install(lake); }
  ~LakeFixture() override { FishLake::Install(nullptr); }
  qint64 Draw(double t, bool alt, double since, int hour) {
    RecordingCanvas c;
    FishConnectScene::Draw(c, t, alt, since, hour);
    EXPECT_EQ(c.depth, 0);
    for (const Drawn& d : c.drawn)
      if (d.kind == Drawn::Kind::Image) return d.image;
    ADD_FAILURE() << "no picture";
    return 0;
  }
};

TEST_F(LakeFixture, RendersOncePerKey) {
  const qint64 first = Draw(100.01, false, -1, 12);
  EXPECT_EQ(Draw(100.01, false, -1, 12), first);
  EXPECT_EQ(lake->renders, 1);
  EXPECT_EQ(FishConnectScene::CacheKey(), "74|54|1|0|1000|0");
  // Without an event the frame moves ten times a second, never thirty.
  Draw(100.09, false, -1, 12);
  EXPECT_EQ(lake->renders, 1);
  Draw(100.11, false, -1, 12);
  EXPECT_EQ(lake->renders, 2);
  EXPECT_FALSE(lake->lastBite.on);
  // The phase and the pose are part of the key.
  Draw(100.11, false, -1, 22);
  Draw(100.11, true, -1, 22);
  EXPECT_EQ(lake->renders, 4);
  EXPECT_EQ(FishConnectScene::CacheKey(), "74|54|3|1|1001|0");
  // An event 1 s ago bites, and the frame counts thirty a second.
  Draw(100.11, true, 1, 22);
  EXPECT_EQ(FishConnectScene::CacheKey(), "74|54|3|1|3003|1");
  EXPECT_NEAR(lake->lastBite.progress, 0.6 / 2.6, 1e-9);
  // Kind 1 leads; its four fresh-water companions whose sprites exist come along.
  EXPECT_EQ(lake->asked.back(), 1);
  EXPECT_EQ(lake->companions, 3u) << "kinds 9, 40, 32 and 6; 9 has no sprite";
}

TEST_F(LakeFixture, AnglerStandsOnTheShore) {
  Draw(5, false, -1, 12);
  const QImage& img = FishConnectScene::Picture();
  ASSERT_EQ(img.size(), QSize(74, 54));
  // Figure A's row 2 is ".kBBk.k..": skin at (x0 + 2, y0 + 2) = (7, 21).
  EXPECT_EQ(img.pixel(7, 21), 0xFFF4E9D4u);
  EXPECT_EQ(img.pixel(6, 21), 0xFF7A5A3Au);
  EXPECT_EQ(img.pixel(40, 40), 0xFF102031u) << "the lake of the day phase";
  // Figure B holds the rod low: nothing at A's rod tip (x0 + 8, y0).
  EXPECT_EQ(img.pixel(13, 19), 0xFF7A5A3Au);
  Draw(5, true, -1, 12);
  EXPECT_EQ(FishConnectScene::Picture().pixel(13, 19), 0xFF102031u);
}

TEST(FishConnectScene, FrameAndBackdrop) {
  RecordingCanvas c;
  FishConnectScene::Draw(c, 3, false, -1, 23);
  ASSERT_EQ(c.drawn.size(), 2u);
  EXPECT_EQ(c.drawn[0].bounds, QRectF(0, 30, 222, 162));
  ASSERT_EQ(c.clipPaths.size(), 1u);
  EXPECT_EQ(c.clipPaths[0].boundingRect(), QRectF(0, 30, 220, 161));
  EXPECT_EQ(c.drawn[1].stroke.value(), 0x1E000000u);
  // Without a lake painter: night sky over night water, and the angler.
  const QImage& img = FishConnectScene::Picture();
  EXPECT_EQ(img.pixel(40, 2), 0xFF1E2A48u);
  EXPECT_EQ(img.pixel(40, 50), 0xFF14203Au);
}

TEST(FishConnectScene, FloatDipsOnTheCurrentStep) {
  auto squares = [](int index, int current, double t) {
    RecordingCanvas c;
    FishConnectScene::DrawStep(c, {50, 40}, index, current, t);
    return c.drawn;
  };
  const double dip = std::asin(0.8) / 5, rest = 0;  // sin(5t) 0.8 and 0
  auto still = squares(2, 2, rest), dipped = squares(2, 2, dip);
  // Float: 23 pixels, 4 ripple squares; the dip drops the last row (1 pixel).
  ASSERT_EQ(still.size(), 23u + 4u);
  ASSERT_EQ(dipped.size(), 22u + 4u);
  const double left = std::floor(50 - 8.4), top = std::floor(40 - 8.4);
  EXPECT_EQ(still[0].bounds, QRectF(left + 3 * 2.4, top, 2.4, 2.4));
  EXPECT_EQ(dipped[0].bounds, QRectF(left + 3 * 2.4, top + 2.4, 2.4, 2.4));
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(dipped[dipped.size() - 1 - i].bounds, still[still.size() - 1 - i].bounds) << "ripples stay";
    EXPECT_DOUBLE_EQ(still[still.size() - 1 - i].bounds.top(), top + 14.4);
  }
  EXPECT_EQ(still.back().fill.value(), (FishConnectScene::RippleDone & 0xFFFFFFu) | (178u << 24));
  // Only the current step bobs; done steps are opaque, pending ones at 0.7 in their palette.
  EXPECT_EQ(squares(1, 2, dip).size(), 27u);
  EXPECT_EQ(squares(1, 2, dip)[0].fill.value(), FishConnectScene::FloatDone[0]);
  auto pending = squares(3, 2, dip);
  EXPECT_EQ(pending.size(), 27u);
  EXPECT_EQ(pending[0].fill.value(), (FishConnectScene::FloatPending[0] & 0xFFFFFFu) | (178u << 24));
}

TEST(FishLake, BiteCompanionsAndPhases) {
  struct Row {
    double t, event;
    Bite bite;
  } rows[] = {{10, 10, {true, -1}},  {10.25, 10, {true, -1}}, {11.7, 10, {true, 0.5}}, {13, 10, {true, 1}},
              {30, 10, {false, 0}},  {48.75, 10, {true, 0.5}}, {9, 10, {false, 0}},  {24.3, 100, {true, 0.2}}};
  for (const Row& r : rows) {
    const Bite b = FishLake::BiteState(r.t, r.event);
    EXPECT_EQ(b.on, r.bite.on) << r.t;
    EXPECT_NEAR(b.progress, r.bite.progress, 1e-9) << r.t;
  }
  // Kind 1 is fresh water: candidates are fresh kinds of rarity 0 and 1 but kind 1 itself.
  const FishKind& hero = *FishKinds::Find(1);
  std::vector<int> candidates;
  for (const FishKind& k : FishKinds::All())
    if (!k.Sea && k.Rarity < 2 && k.Id != 1) candidates.push_back(k.Id);
  ASSERT_EQ(candidates.size(), 21u);
  auto picks = FishLake::Companions(hero);
  ASSERT_EQ(picks.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(picks[i].Id, candidates[(7 + i * 13) % 21]);

  const int phases[24] = {3, 3, 3, 3, 3, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 3, 3, 3, 3};
  for (int h = 0; h < 24; ++h) EXPECT_EQ(FishLake::PhaseOfHour(h), phases[h]) << h;
}

}  // namespace
}  // namespace Pylonar::Play::Fish
