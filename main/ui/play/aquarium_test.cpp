// The aquarium's painters on a recording canvas, its live view rendered offscreen on the fake
// clock, and its window and the fish index's card over a real fishing save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QMouseEvent>

#include "main/base/app.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/play/fish/aquarium_pick.h"
#include "main/play/fish/art/aquarium_scene.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/ui/play/aquarium_view.h"
#include "main/ui/play/aquarium_window.h"
#include "testsupport/fake_clock.h"
#include "testsupport/picture_check.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;
using Play::Fish::AquariumPick;
using Play::Fish::AquariumScene;
using Play::Fish::FishGame;
using Play::Fish::FishKind;
using Play::Fish::FishKinds::All;
using Play::Fish::Tank;

// At least one kind has to match, because the result is dereferenced without comparing it to the
// end.
const FishKind& First(std::function<bool(const FishKind&)> is) { return *std::ranges::find_if(All(), is); }

TEST(AquariumScene, ColourHelpersAndNight) {
  // Both helpers cut off the fraction: half of 255 is 127.5, which gives 0x7F, or 127, and not
  // 128.
  EXPECT_EQ(AquariumScene::Blend(0xFF000000u, 0xFFFFFFFFu, 0.5), 0xFF7F7F7Fu);
  EXPECT_EQ(AquariumScene::WithAlpha(0xFF123456u, 0.5) >> 24, 127u);
  // Night runs from 20 through 4, so the pairs sit on both sides of each change.
  for (auto [hour, night] : std::vector<std::pair<int, bool>>{{4, true}, {5, false}, {19, false}, {20, true}})
    EXPECT_EQ(AquariumScene::IsNight(hour), night) << hour;
}

// Fish drawn by a tank of the given kinds at fixed places, on a recording canvas.
struct Painted {
  Tank tank{0.88};
  Tests::RecordingCanvas canvas;
  explicit Painted(const std::vector<int>& ids) {
    Play::Fish::FishLog log;
    for (int id : ids) log.Entries[id] = {};
    // The ids must be in the log as well as in the list of kinds, which is why an empty entry is
    // made for each one first.
    tank.Sync(ids, {}, 10, log, false);
    tank.Width = 800;
    tank.Height = 400;
    // Fixed places and directions make the drawn boxes predictable: X 0.5 on the 800 px wide
    // canvas is 400.
    for (auto& s : tank.Swimmers) s->X = 0.5, s->Y = 0.5, s->Dir = -1, s->Facing = 1;
  }
  // Time 0 and scale 1 keep sizes at their plain pixel values, and the tank is not stepped, so the
  // fish stay where the test put them.
  void Draw(bool night) { AquariumScene::Draw(canvas, QSizeF(800, 400), tank, 0, 1, night, 3, true); }
  // The opacities the fish's pictures are drawn at.
  std::vector<double> Opacities() const {
    std::vector<double> o;
    for (const auto& d : canvas.drawn)
      if (d.kind == Tests::Drawn::Kind::Image) o.push_back(d.opacity);
    return o;
  }
};

TEST(AquariumScene, FarFishIsSmallerAndTintedOrdinaryFishDimAtNight) {
  const FishKind& far = First([](const FishKind& k) { return k.Sea && AquariumPick::Band(k) == 2; });
  Painted one({far.Id});
  one.Draw(true);
  EXPECT_EQ(one.canvas.depth, 0);
  // Each of the three strips of every fish of the school draws the kind's sprite and its
  // silhouette.
  ASSERT_FALSE(one.Opacities().empty());
  EXPECT_EQ(one.Opacities().size() % 6, 0u);
  const QRectF farBox = one.canvas.Extent();
  // The far fish: drawn at 0.8 of its length, opaque at night, with a 0.55 silhouette over it.
  const double length = AquariumPick::SizePx(far) * 1.25 * 0.8;
  EXPECT_NEAR(farBox.center().x(), 400, length * 0.3);
  // The extent covers the whole school and not one fish, so the bound leaves room beyond a single
  // length.
  EXPECT_LE(farBox.width(), length * 1.6);
  std::set<int> alphas;
  // Adding 0.5 rounds to whole percents; plain truncation could turn an opacity stored slightly
  // below 0.55 into 54.
  for (double o : one.Opacities()) alphas.insert(int(o * 100 + 0.5));
  EXPECT_TRUE(alphas.count(55)) << "silhouette";

  // Both kinds are in the near band, so that distance plays no part and rarity alone separates
  // them: below 4 the fish is dimmed at night, at 4 it stays opaque.
  const FishKind& plain = First([](const FishKind& k) { return AquariumPick::Band(k) == 0 && k.Rarity < 4; });
  const FishKind& rare = First([](const FishKind& k) { return AquariumPick::Band(k) == 0 && k.Rarity == 4; });
  Painted night({plain.Id});
  night.Draw(true);
  Painted rareNight({rare.Id});
  rareNight.Draw(true);
  EXPECT_LT(std::ranges::max(night.Opacities()), 0.81);
  EXPECT_GT(std::ranges::max(rareNight.Opacities()), 0.99);
}

TEST(AquariumScene, HaloOnlyOnTheFirstPresentRareFish) {
  std::vector<int> rares;
  // Takes the first two near kinds of rarity 4. The halo should go to one of them, so a single
  // rare fish would not show the choice.
  for (const FishKind& k : All())
    if (k.Rarity == 4 && AquariumPick::Band(k) == 0 && rares.size() < 2) rares.push_back(k.Id);
  ASSERT_EQ(rares.size(), 2u);
  Painted p(rares);
  // The second fish stays at 0.5, so a halo near 200 belongs to the first fish and one near 400 to
  // the second.
  p.tank.Swimmers[0]->X = 0.25;
  // Collects the boxes filled with a radial brush and then empties the recording, so that each
  // call sees the halos of the last Draw alone.
  const auto halos = [&] {
    std::vector<QRectF> out;
    for (const auto& d : p.canvas.drawn)
      if (d.fillKind == Designs::Brush::Kind::Radial) out.push_back(d.bounds);
    p.canvas.drawn.clear();
    return out;
  };
  p.Draw(false);
  auto h = halos();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_NEAR(h[0].center().x(), 200, 2);
  // With the first fish away the halo has to pass to the next rare fish that is present instead of
  // vanishing.
  p.tank.Swimmers[0]->Away = 3;
  p.Draw(false);
  h = halos();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_NEAR(h[0].center().x(), 400, 2);
}

TEST(AquariumScene, SplashAndCrumbsFadeOnTime) {
  Tank tank(0.88);
  const auto count = [&](double age, bool splash) {
    // Replaces the whole list, so one puff of the given age exists per call. Nothing steps the
    // tank, so the age stays as set.
    tank.Puffs = {{0.5, 0.5, age, splash}};
    Tests::RecordingCanvas c;
    AquariumScene::Draw(c, QSizeF(300, 300), tank, 0, 1, false, 3, true);
    return c.drawn.size();
  };
  EXPECT_EQ(count(0.1, true), 8u);
  // A count of 0 also shows that a tank without fish draws nothing here, so the other counts
  // belong to the puff alone.
  EXPECT_EQ(count(0.3, true), 0u);
  EXPECT_EQ(count(0.2, false), 4u);  // three crumbs and the bubble
  EXPECT_EQ(count(0.4, false), 1u);  // the bubble alone
  EXPECT_EQ(count(0.5, false), 0u);
}

TEST(AquariumScene, BackgroundLayersRenderOncePerKey) {
  Play::Fish::AquariumBg bg;
  Tests::RecordingCanvas c;
  // Size, water, night and scaling make up the key under test; the time stays at 1 and the cell at
  // 3.
  const auto frame = [&](QSizeF size, bool sea, bool night, double scaling) {
    AquariumScene::DrawBackground(c, bg, size, sea, night, 1, 3, scaling, true);
  };
  frame({300, 300}, true, false, 1);
  frame({300, 300}, true, false, 1);
  EXPECT_EQ(bg.Renders, 1);
  frame({300, 300}, false, false, 1);
  frame({300, 300}, false, true, 1);
  frame({301, 300}, false, true, 1);
  frame({301, 300}, false, true, 2);
  // The repeated first frame adds nothing. Then the water, night, the width and the scaling change
  // one at a time, which makes 1 + 4 = 5 renders.
  EXPECT_EQ(bg.Renders, 5);
  // The layers are kept in device pixels: 301 x 300 at scaling 2 is 602 x 600.
  EXPECT_EQ(bg.Back->size(), QSize(602, 600));

  // The water's bands with h 300 and cell 3.
  Tests::RecordingCanvas water;
  AquariumScene::DrawWater(water, QSizeF(300, 300), true, false, 3);
  std::vector<int> rows;
  // Bands span the full 300 px, so the width test drops narrower shapes; dividing the top by the
  // cell of 3 turns pixels into rows.
  for (const auto& d : water.drawn)
    if (d.bounds.width() >= 299) rows.push_back(int(d.bounds.top() / 3));
  EXPECT_EQ(std::vector<int>(rows.begin(), rows.begin() + 6), (std::vector<int>{0, 6, 12, 18, 25, 31}));
  // Taking the R(sin 1.0) term off again leaves the base row 88 that was passed in.
  EXPECT_EQ(AquariumScene::SandRow(88, 0) - AquariumScene::R(std::sin(1.0)), 88);
}

class AquariumViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tests::KitApp();
    fs::create_directories(Base::App::LogFolder());
  }
  // Writes a save with one caught fish per id and opens a game on it; no ids give an empty but
  // valid save. The counter gives each game its own path, so two games in one test don't share a
  // file. The temporary stream is closed at the end of its statement, before FishGame gets the
  // path.
  std::shared_ptr<FishGame> Game(const std::vector<int>& ids) {
    std::string fish;
    for (int id : ids)
      fish += (fish.empty() ? "" : ",") + ("\"" + std::to_string(id) + "\":{\"count\":1,\"best\":12.5,\"first\":" +
                                           "1700000000000,\"gold\":0}");
    const fs::path path = folder_ / ("fishing-" + std::to_string(++n_) + ".json");
    std::ofstream(path) << "{\"fish\":{" + fish + "}}";
    return std::make_shared<FishGame>(path);
  }
  // Returns at most n near kinds of one water, in the order of All, so the same call gives the
  // same fish every time.
  static std::vector<int> Kinds(bool sea, int n) {
    std::vector<int> ids;
    for (const FishKind& k : All())
      if (k.Sea == sea && AquariumPick::Band(k) == 0 && int(ids.size()) < n) ids.push_back(k.Id);
    return ids;
  }
  static QImage Shot(QWidget* w, const char* name) {
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    // Magenta stands out wherever the widget leaves a pixel unpainted.
    img.fill(0xFFFF00FFu);
    w->render(&img);
#ifdef PYLONAR_SHOTS
    fs::create_directories(PYLONAR_SHOTS);
    img.save(QString(PYLONAR_SHOTS) + "/" + name + ".png");
#endif
    return img;
  }
  // sendEvent delivers both events before it returns, and it works on a widget that was not shown,
  // so results can be checked right after the call.
  static void Click(QWidget* w, QPointF at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }
  // Time moves through Advance alone. The views are locals of the test bodies, so they and their
  // timers are gone before this clock is.
  Tests::ScopedFakeClock clock_;
  fs::path folder_ = Tests::MakeTempDir("aquarium");
  int n_ = 0;
};

TEST_F(AquariumViewTest, PictureShowsWaterSandAndFish) {
  AquariumView view(Game(Kinds(true, 4)), true, 10, 1, nullptr, false);
  // Without a fixed hour the machine's local time would choose between day and night colours.
  view.Hour = [] { return 12; };
  view.resize(640, 400);
  ASSERT_EQ(view.Tank().Swimmers.size(), 4u);
  // Spreads the fish over 0.2, 0.4, 0.6 and 0.8 so that they don't start on top of each other.
  for (size_t i = 0; i < 4; ++i) view.Tank().Swimmers[i]->X = 0.2 + 0.2 * double(i);
  const QImage img = Shot(&view, "aquarium-view");
  const auto [top, bottom] = AquariumScene::WaterColours(true, false);
  const QColor water(Tests::DominantColour(img, QRect(300, 10, 40, 10)));
  // The lowest byte of the colour is its blue part. The tolerance of 40 allows for what is drawn
  // over the plain water colour.
  EXPECT_LT(std::abs(water.blue() - int(top & 0xFF)), 40);
  const QColor sand(Tests::DominantColour(img, QRect(250, 385, 60, 10)));
  EXPECT_GT(sand.red(), sand.blue());  // sand, not water
  int fishPixels = 0;
  for (const auto& s : view.Tank().Swimmers) {
    // Painting steps the tank, so the places are read after the shot, when they match the picture.
    const QPoint at(int(s->X * 640), int(s->Y * 400));
    const QColor c = img.pixelColor(at);
    fishPixels += std::abs(c.red() - c.blue()) > 30 || c.green() > 150;
  }
  EXPECT_GE(fishPixels, 2);
}

TEST_F(AquariumViewTest, PauseLeavesTimeOutAndClicksFeedOnlyInTheWater) {
  std::vector<int> opened;
  AquariumView view(Game(Kinds(false, 2)), false, 10, 1, [&](const auto& fish) { opened.push_back(fish->Kind.Id); }, true);
  view.resize(600, 400);
  clock_->Advance(1000);
  EXPECT_NEAR(view.Now(), 1, 1e-9);
  view.SetPaused(true);
  clock_->Advance(600'000);
  view.SetPaused(false);
  // The ten minutes of pause are taken out, so tank time is still the one second that passed
  // before it.
  EXPECT_NEAR(view.Now(), 1, 1e-9);

  // Gathers the fish at pixel (60, 120), well away from the clicks at x 300, which would otherwise
  // open a card instead of dropping food.
  for (auto& s : view.Tank().Swimmers) s->X = 0.1, s->Y = 0.3;
  // 360 of 400 is 0.9, below the water's lower limit of 0.88; the next click at 200 is 0.5 and
  // lies in the water.
  Click(&view, {300, 360});  // on the sand
  EXPECT_TRUE(view.Tank().Pellets.empty());
  Click(&view, {300, 200});
  EXPECT_EQ(view.Tank().Pellets.size(), 4u);
  EXPECT_EQ(view.Tank().Puffs.size(), 1u);
  // Within 12 px of a fish's body: its card, no food.
  const auto& fish = view.Tank().Swimmers.front();  // the first of equally near fish is hit
  // HitExtent reaches half the drawn length plus 12 px. With the factor 1.25 for the tank's
  // crowding at scale 1, a click 10 px past the half length still hits.
  const double half = AquariumPick::SizePx(fish->Kind) * 1.25 / 2;
  Click(&view, {0.1 * 600 + half + 10, 0.3 * 400});
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(view.Tank().Pellets.size(), 4u);

  AquariumView empty(Game(Kinds(false, 3)), false, 0, 1, nullptr, false);
  // A cap of 0 makes Refresh return before it syncs, so a call by hand leaves the tank empty too.
  empty.Refresh();
  EXPECT_TRUE(empty.Tank().Swimmers.empty());
}

TEST_F(AquariumViewTest, WallpaperViewSlowsWhenIdleAndStopsWhenHidden) {
  const auto ids = Kinds(true, 2);
  auto game = Game({ids[0]});
  // No handler but events on is the combination in which Tick may change the frame rate.
  AquariumView view(game, true, 10, 1, nullptr, true);
  view.resize(300, 200);
  view.show();
  EXPECT_EQ(view.Interval(), AquariumView::FrameMs);
  // 100 ms is enough for several ticks of 33 ms; one that finds the tank quiet switches to the
  // slower interval.
  clock_->Advance(100);
  EXPECT_EQ(view.Interval(), AquariumView::IdleFrameMs);
  view.hide();
  EXPECT_EQ(view.Interval(), 0);
}

TEST_F(AquariumViewTest, AChangedPickReachesTheTankWithinASecond) {
  const auto ids = Kinds(true, 2);
  auto game = Game(ids);
  AquariumView view(game, true, 1, 1, nullptr, false);
  view.resize(300, 200);
  view.show();
  ASSERT_EQ(view.Tank().Swimmers.size(), 1u);
  // With a cap of 1 either kind may have been chosen, so the test picks whichever is not swimming.
  const int other = view.Tank().Swimmers[0]->Kind.Id == ids[0] ? ids[1] : ids[0];
  ASSERT_TRUE(game->SetInAquarium(other, true));
  // The view refreshes on every 30th tick: after 29 ticks, or 957 ms, the old fish is still there,
  // and the next tick at 990 ms brings the change.
  clock_->Advance(29 * AquariumView::FrameMs);
  EXPECT_NE(view.Tank().Swimmers[0]->Kind.Id, other);
  clock_->Advance(AquariumView::FrameMs);
  ASSERT_EQ(view.Tank().Swimmers.size(), 1u);
  EXPECT_EQ(view.Tank().Swimmers[0]->Kind.Id, other);  // a pick takes the place of the other kind
}

TEST_F(AquariumViewTest, WindowShowsEmptyStateOrSwitchAndCardOpensIt) {
  {
    auto dialog = Aquarium::Build(nullptr, Game({}), nullptr);
    EXPECT_NE(dialog->findChild<QWidget*>("AquariumEmpty"), nullptr);
    EXPECT_EQ(dialog->findChild<QWidget*>("AquariumWater"), nullptr);
    // Without a caught fish there is no card at all, so callers have to expect null.
    EXPECT_EQ(Aquarium::Card(Game({}), nullptr, {}), nullptr);
  }
  auto dialog = Aquarium::Build(nullptr, Game(Kinds(true, 3)), nullptr);
  EXPECT_EQ(dialog->findChild<QWidget*>("AquariumWallpaper"), nullptr);  // no wallpaper to switch
  AquariumView* view = nullptr;
  // AquariumView declares no Q_OBJECT, so Qt can't search by that type; the name finds the widget
  // and dynamic_cast confirms what it is.
  for (QWidget* w : dialog->findChildren<QWidget*>("AquariumView")) view = dynamic_cast<AquariumView*>(w);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->Sea());
  auto* noFish = dialog->findChild<QWidget*>("AquariumNoFish");
  // isHidden reads the widget's own flag and is meaningful before the dialog is shown, when
  // isVisible would be false for everything.
  EXPECT_TRUE(noFish->isHidden());
  auto* fresh = dialog->findChild<QWidget*>("AquariumFresh");
  // The press alone has to switch the water; no release is sent.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(fresh, &press);
  EXPECT_FALSE(view->Sea());
  // The save holds sea fish alone, so the fresh water is empty and its note appears.
  EXPECT_FALSE(noFish->isHidden());
  auto* hint = dialog->findChild<QWidget*>("AquariumHint");
  dialog->show();
  EXPECT_FALSE(hint->isHidden());
  clock_->Advance(Aquarium::HintMs - 1);
  EXPECT_FALSE(hint->isHidden());
  clock_->Advance(1);
  // Lets events that the timer posted run before the hint is checked.
  QCoreApplication::processEvents();
  EXPECT_TRUE(hint->isHidden());
  dialog->resize(960, 640);
  // The content itself: the dialog shows a still picture of it while it opens.
  const QImage shot = dialog->Content()->grab().toImage();
  shot.save(QString(PYLONAR_SHOTS) + "/aquarium-window.png");
  EXPECT_GE(shot.width(), 880);
  EXPECT_EQ(shot.height(), 560);
  std::unique_ptr<QWidget> card(Aquarium::Card(Game(Kinds(true, 2)), nullptr, {}));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->height(), 120);
}

}  // namespace
}  // namespace Pylonar::UI
