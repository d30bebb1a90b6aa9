/*
 * Checks the path from a save file to the drawn adventure scene. Saves are written into a
 * temporary folder and read back, shots are compared with sprites fetched directly, and the scene
 * is then drawn at chosen times. Scene paints real pixels for colour checks, while a recording
 * canvas counts the drawing calls. The last test goes through the shared state snapshot and the
 * whole splash card.
 */
#include "main/play/splash/adventure_shot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QPainter>

#include <gtest/gtest.h>

#include "main/designs/splash/splash_test_frames.h"
#include "main/play/adventure/art/adv_hero.h"
#include "main/play/adventure/art/adv_sprites.h"

namespace Pylonar::Play::Splash {

using namespace UI::Splash;
namespace {

constexpr double Cx = 210, Cy = 108;

// A data folder of the test's own, removed at the end.
struct TempDir {
  std::filesystem::path dir;
  TempDir() {
    // mkdtemp overwrites the six X in place, so it needs a writable string and not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "splash-state-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  // Removes the folder with all the files the test wrote, also when an ASSERT leaves the test
  // early.
  ~TempDir() { std::filesystem::remove_all(dir); }
  const std::filesystem::path& path() const { return dir; }
};

// Paints one moment of the scene on a transparent image, so pixels the scene does not touch keep
// alpha 0.
QImage Scene(const AdventureShot& shot, double t, bool light = false) {
  Tests::KitApp();
  QImage img(420, 340, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  Designs::PainterCanvas c(p);
  DrawAdventureScene(c, UI::SplashCard::CardRect, t, Cx, Cy, light, shot);
  return img;
}

// The monster's rectangle on the card at full height.
QRect MonsterBox(const AdventureShot& shot) {
  const int mw = shot.monster.width(), mh = shot.monster.height();
  // A sprite pixel covers 3 by 3 units; the box ends 22 units before the card's right edge at 400
  // and its lower edge is at 141. A 16 by 16 sprite gives x = 400 - 48 - 22 = 330 and top = 141 -
  // 48 = 93.
  const double mx = 20 + 380 - 3 * mw - 22, top = Cy + 30 - 3 * mh + 3;
  return QRect(int(mx), int(top), 3 * mw, 3 * mh);
}

// Pixels of the box whose colour is one of the monster's own (or, flashed, near white).
int Matching(const QImage& img, const QRect& box, const QImage& sprite) {
  int n = 0;
  for (int y = 0; y < sprite.height(); ++y)
    for (int x = 0; x < sprite.width(); ++x) {
      const QRgb want = sprite.pixel(x, y);
      // Pixels that are not fully opaque blend with the backdrop, so their final colour says
      // nothing about the sprite.
      if (qAlpha(want) < 255) continue;
      // The + 1 samples the middle of the 3 by 3 block, away from edges that smoothing or rounding
      // could change.
      const QRgb got = img.pixel(box.x() + 3 * x + 1, box.y() + 3 * y + 1);
      if (Tests::Near(got, want, 6)) ++n;
    }
  return n;
}

// The highest count Matching can reach for this sprite, as both skip the same pixels.
int Opaque(const QImage& sprite) {
  int n = 0;
  for (int y = 0; y < sprite.height(); ++y)
    for (int x = 0; x < sprite.width(); ++x) n += qAlpha(sprite.pixel(x, y)) == 255;
  return n;
}

TEST(AdventureSave, ReadsTheGameOrNothing) {
  TempDir dir;
  const auto write = [&](const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // path is read.
    std::ofstream(dir.path() / name) << text;
    return dir.path() / name;
  };
  EXPECT_FALSE(ReadAdventureSave(dir.path() / "missing.json"));
  // The text breaks off before its closing braces, so parsing fails; the list below parses but is
  // not an object.
  EXPECT_FALSE(ReadAdventureSave(write("broken.json", "{\"state\": {\"heroLevel\": 12")));
  EXPECT_FALSE(ReadAdventureSave(write("list.json", "[1, 2]")));

  const auto fresh = ReadAdventureSave(write("bare.json", "{\"recap\": {}}"));
  // ASSERT stops the test here, since the next line dereferences the optional.
  ASSERT_TRUE(fresh);
  EXPECT_EQ(AdventureStage(&*fresh), 1);

  const auto high = ReadAdventureSave(write("high.json", "{\"state\": {\"heroLevel\": 12, \"heroClass\": 2}}"));
  ASSERT_TRUE(high);
  EXPECT_EQ(AdventureStage(&*high), 7);
  EXPECT_EQ(AdventureStage(nullptr), 0);
}

TEST(AdventureShot, WithoutASaveShowsTheFirstStageAndTheDefaultHero) {
  Tests::KitApp();
  const AdventureShot shot = AdventureShotOf(nullptr, 380, 0);
  EXPECT_EQ(shot.stage, 0);
  EXPECT_FALSE(shot.caped);
  const Play::AdvHero::Look plain = Play::AdvHero::LookOf(nullptr, 0);
  EXPECT_EQ(shot.hero[1], plain.Bitmap(1, false));
  const auto cell = Play::AdvSprites::CellOf(0);
  EXPECT_EQ(shot.monster, Play::AdvSprites::Bitmap(*cell.sheet, cell.palette, false));
  EXPECT_EQ(shot.sky[0].size(), QSize(StripWidth(380), StripHeight));
  EXPECT_EQ(shot.ground[1].width(), StripWidth(380) + StripPeriod);

  // FromJson takes the game's part itself, without the "state" wrapper that a save file has around
  // it.
  const Play::AdvState level12 = Play::AdvState::FromJson("{\"heroLevel\": 12}");
  const AdventureShot seventh = AdventureShotOf(&level12, 380, 0);
  EXPECT_EQ(seventh.stage, 7);
  // Stage 7 times 14 cells per stage is 98.
  const auto cell7 = Play::AdvSprites::CellOf(98);
  EXPECT_EQ(seventh.monster, Play::AdvSprites::Bitmap(*cell7.sheet, cell7.palette, false));
}

TEST(AdventureScene, TheMonsterStandsFlashesAndIsGoneAtTheStrike) {
  const AdventureShot shot = AdventureShotOf(nullptr, 380, 0);
  const QRect box = MonsterBox(shot);
  const int all = Opaque(shot.monster);
  // A sprite with hardly any opaque pixels would make the comparisons below pass or fail without
  // meaning.
  ASSERT_GT(all, 10);
  EXPECT_GT(Matching(Scene(shot, 0.4), box, shot.monster), all * 9 / 10);

  // Flashed it is near white; squashed, it keeps its feet on the ground.
  const QImage flash = Scene(shot, 0.66);
  const QRgb foot = flash.pixel(box.center().x(), box.bottom() - 4);
  // The three channels must average above 200 of 255.
  EXPECT_GT(qRed(foot) + qGreen(foot) + qBlue(foot), 3 * 200) << std::hex << foot;
  // During the flash no sampled pixel keeps the monster's own colour, but some match the flashed
  // copy.
  EXPECT_EQ(Matching(Scene(shot, 0.64), box, shot.monster), 0);
  EXPECT_EQ(Matching(Scene(shot, 0.64), box, shot.monsterFlash) > 0, true);

  // The strike falls between these two times: the monster is still there at 0.715 and gone at
  // 0.72.
  EXPECT_GT(Matching(Scene(shot, 0.715), box, shot.monster), 0);
  EXPECT_EQ(Matching(Scene(shot, 0.72), box, shot.monster), 0);
}

TEST(AdventureScene, PosesLootAndEnd) {
  EXPECT_EQ(AdventurePose(0), 1);
  EXPECT_EQ(AdventurePose(0.08), 2);
  EXPECT_EQ(AdventurePose(0.56), 5);
  EXPECT_EQ(AdventurePose(0.7), 6);
  EXPECT_EQ(AdventurePose(0.9), 0);

  const AdventureShot shot = AdventureShotOf(nullptr, 380, 0);
  const auto images = [](const Tests::RecordingCanvas& c) {
    return std::count_if(c.drawn.begin(), c.drawn.end(), [](const Tests::Drawn& d) { return d.kind == Tests::Drawn::Kind::Image; });
  };
  const auto record = [&](double t) {
    Tests::RecordingCanvas c;
    DrawAdventureScene(c, UI::SplashCard::CardRect, t, Cx, Cy, false, shot);
    // The recorder's depth must be back at 0 when the scene returns, whichever phase was drawn.
    EXPECT_EQ(c.depth, 0);
    return c;
  };
  // Sky, ground, monster and hero; then sky, ground, hero and the three loot pieces.
  EXPECT_EQ(images(record(0.3)), 4);
  EXPECT_EQ(images(record(0.85)), 6);
  // By 1.2 the three loot pieces are gone again, and by 1.55 the scene draws nothing at all.
  EXPECT_EQ(images(record(1.2)), 3);
  EXPECT_TRUE(record(1.55).drawn.empty());

  // Without a snapshot the scene still draws its backdrop and nothing fails.
  Tests::RecordingCanvas plain;
  // A default shot holds null images, so only shapes may be recorded.
  DrawAdventureScene(plain, UI::SplashCard::CardRect, 0.5, Cx, Cy, true, AdventureShot{});
  EXPECT_EQ(images(plain), 0);
  EXPECT_FALSE(plain.drawn.empty());
}

TEST(AdventureScene, TwoThreadsDrawTheSameSnapshotAlike) {
  const AdventureShot shot = AdventureShotOf(nullptr, 380, 0);
  // The reference is drawn before the threads start, which also puts this test's first KitApp call
  // on the main thread.
  const QImage alone = Scene(shot, 0.5);
  QImage a, b;
  std::thread one([&] { a = Scene(shot, 0.5); });
  std::thread two([&] { b = Scene(shot, 0.5); });
  // Both joins must come before the comparisons, because each thread writes its own result image.
  one.join();
  two.join();
  EXPECT_EQ(a, alone);
  EXPECT_EQ(b, alone);
}

TEST(AdventureScene, TheCardShowsTheSnapshot) {
  const Play::AdvState state = Play::AdvState::FromJson("{\"heroLevel\": 3, \"heroClass\": 1}");
  // The adventure plays at 0.6 of the speed: card time 1.4 is scene time 0.84, the loot in flight.
  StateSnapshot snapshot;
  snapshot.adventure = AdventureShotOf(&state, 380, 0);
  SetStateSnapshot(std::move(snapshot));
  const QImage frame = Tests::Frame(Tests::DarkLook("adventure"), 0.4);
  Tests::Shot(frame, "adventure-0.4");
  Tests::Shot(Tests::Frame(Tests::DarkLook("adventure"), 1.4), "adventure-1.4");
  // The snapshot is shared state: it has to stay set until both frames are drawn, and is cleared
  // so that later tests do not see it.
  SetStateSnapshot({});
  // The ground band below the hero's feet is the stage's ground, not the backdrop.
  const QRgb ground = frame.pixel(60, 150);
  EXPECT_GT(qAlpha(ground), 200);
  EXPECT_FALSE(Tests::Near(ground, 0xFF2B2340u, 10));
}

}  // namespace
}  // namespace Pylonar::Play::Splash
