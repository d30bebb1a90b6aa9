// The fish index, its cells and detail dialog and the catch card over a real fishing save in
// the test's data folder, offscreen.
#include "main/ui/play/fish_dex.h"

#include <gtest/gtest.h>

#include <QImage>

#include "main/play/fish/art/fish_sprites.h"

#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/play/fish/fish_labels.h"
#include "main/kit/controls.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/fish_dex_cell.h"
#include "testsupport/picture_check.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;
using Play::Fish::Catch;
using Play::Fish::FishEntry;
using Play::Fish::FishGame;
namespace FishKinds = Play::Fish::FishKinds;

// Each test runs on a fresh fixture, so it has its own temporary folder and its save files are
// numbered from 1 again.
class FishDexTest : public ::testing::Test {
 protected:
  // The Qt application has to exist before a test builds its first widget.
  void SetUp() override {
    Tests::KitApp();
    fs::create_directories(Base::App::LogFolder());
  }
  // A game with kinds 1..caught (kind 3 shiny), junk 2 found once.
  std::shared_ptr<FishGame> Game(int caught, const std::string& extra = "") {
    // Builds the entries as JSON text, with a comma before each one but the first. Game(3) gives
    // kinds 1, 2 and 3 with a count of 2 each and "gold" 0, 0 and 1; Game(0) leaves the "fish"
    // object empty.
    std::string fish;
    for (int id = 1; id <= caught; ++id)
      fish += (fish.empty() ? "" : ",") + ("\"" + std::to_string(id) + "\":{\"count\":2,\"best\":12.5,\"first\":" +
                                           "1700000000000,\"place\":\"office\",\"gold\":" + (id == 3 ? "1" : "0") + "}");
    // Each call writes a new file, so two games in one test never share a save. The first is
    // fishing-1.json, a name the colour test relies on when it reads the save back.
    const fs::path path = folder_ / ("fishing-" + std::to_string(++n_) + ".json");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // FishGame is given the path.
    std::ofstream(path) << "{\"fish\":{" + fish + "},\"junk\":{\"2\":1}" + extra + "}";
    return std::make_shared<FishGame>(path);
  }
  static QImage Shot(QWidget* w, QSize size, const char* name) {
    w->resize(size);
    w->show();
    // Lets the pending layout and show events run, so that positions read after a shot match the
    // picture.
    QCoreApplication::processEvents();
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    // An opaque known colour lies under the widget, so places it leaves unpainted don't hold
    // random memory.
    img.fill(0xFF202830u);
    w->render(&img);
    fs::create_directories("shots");
    img.save(QString("shots/%1.png").arg(name));
    return img;
  }
  static QString TextOf(QWidget* root, const char* name) {
    auto* t = root->findChild<TextBlock*>(name);
    return t ? t->FullText() : QString("<none>");
  }
  fs::path folder_ = Tests::MakeTempDir("fishdex");
  int n_ = 0;
};

// Runs the whole index at three stages: nothing caught, the first milestone and everything caught.
// Title, colours and badges change with the stage, while the number of cells stays at 100.
TEST_F(FishDexTest, IndexFollowsTheKindsCaught) {
  struct Row {
    int caught;
    std::string title;
    int unlocked;
  } rows[] = {{0, "초보 낚시꾼 · 0 / 100종", 1}, {10, "견습 낚시꾼 · 10 / 100종", 2}, {100, "전설의 낚시꾼 · 100 / 100종", 5}};
  for (const Row& r : rows) {
    int banners = 0;
    FishDex::Pieces pieces;
    // Counts the call and returns no widget, so the index must also build when the banner piece
    // gives it nothing.
    pieces.aquariumBanner = [&](std::function<QWidget*()>) -> QWidget* { return ++banners, nullptr; };
    std::unique_ptr<QWidget> dex(FishDex::Build(Game(r.caught), [] { return nullptr; }, pieces));
    EXPECT_EQ(TextOf(dex.get(), "FishDexTitle").toStdString(), r.title);
    EXPECT_EQ(banners, 1);
    int unlocked = 0;
    for (int i = 0; i < 5; ++i) {
      auto* box = dex->findChild<QWidget*>(QString("FishColour%1").arg(i));
      ASSERT_NE(box, nullptr);
      // The property's bool adds 0 or 1, so the sum is the number of unlocked colours: 1, 2 and 5
      // for the three rows.
      unlocked += box->property("unlocked").toBool();
      EXPECT_EQ(box->property("chosen").toBool(), i == 0) << "colour 0 is the first choice";
    }
    EXPECT_EQ(unlocked, r.unlocked) << r.caught;
    // A drawn badge for each milestone reached (none, the first, all five).
    const int badges = r.caught == 0 ? 0 : r.caught == 10 ? 1 : 5;
    for (int i = 0; i < 5; ++i) {
      auto* badge = dex->findChild<QWidget*>(QString("FishDexBadge%1").arg(i));
      // Compares presence with the expected count: with 10 caught, badge 0 must exist and badges 1
      // to 4 must not.
      ASSERT_EQ(badge != nullptr, i < badges) << r.caught << " badge " << i;
      if (!badge) continue;
      const QImage drawn = badge->grab().toImage();
      // Only pixels with full alpha count, so faint edges or a shadow can't make up the 100 that a
      // drawn badge needs.
      int filled = 0;
      for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) filled += qAlpha(drawn.pixel(x, y)) == 255;
      EXPECT_GT(filled, 100) << "badge " << i << " is drawn";
    }
    int cells = 0;
    // Looks for every id whatever was caught: a kind not caught yet still has its cell.
    for (int id = 1; id <= 100; ++id) cells += dex->findChild<QWidget*>(QString("FishCell%1").arg(id)) != nullptr;
    EXPECT_EQ(cells, 100);
    // Junk 2 was found once; the others show the placeholder.
    auto* junk = dex->findChild<QWidget*>("FishJunk2");
    ASSERT_NE(junk, nullptr);
    // The list is compared whole and in order, so an extra label in the junk cell fails as well as
    // a wrong one.
    QStringList texts;
    for (auto* t : junk->findChildren<TextBlock*>()) texts << t->FullText();
    EXPECT_EQ(texts, (QStringList{QString::fromStdString(FishKinds::JunkName(2)), "1개"}));
    QStringList empty;
    for (auto* t : dex->findChild<QWidget*>("FishJunk0")->findChildren<TextBlock*>()) empty << t->FullText();
    EXPECT_EQ(empty, (QStringList{"???", "—"}));
  }
}

TEST_F(FishDexTest, ScreenshotShowsColoursAndSilhouettes) {
  int junkDrawn = 0;
  FishDex::Pieces pieces;
  // Stands in for the real junk picture with a flat red patch that the second shot can find. The
  // check inside fails the test if a junk other than 2 is ever painted.
  pieces.junkArt = [&](QPainter& p, int junk, QRectF r) {
    ++junkDrawn;
    EXPECT_EQ(junk, 2);
    p.fillRect(r.adjusted(30, 4, -30, -4), QColor(0xFFCC4444u));
  };
  std::unique_ptr<QWidget> dex(FishDex::Build(Game(10), [] { return nullptr; }, pieces));
  const QImage shot = Shot(dex.get(), {680, 760}, "fish-dex-10");
  EXPECT_TRUE(Tests::NotBlank(shot));
  // Gives a widget's place in the index's own coordinates, which are also the pixel coordinates of
  // a shot.
  auto at = [&](const char* name) {
    auto* w = dex->findChild<QWidget*>(name);
    return QRect(w->mapTo(dex.get(), QPoint(0, 0)), w->size());
  };
  // Cell 1's fish is in its own colours; cell 11's is a silhouette in the dark water.
  const QRect one = at("FishCell1"), eleven = at("FishCell11");
  // The offset (38, 32) is the middle of a 76 × 64 tile, where the fish's body lies.
  const QRgb body = shot.pixel(one.left() + 38, one.top() + 32);
  // The tolerance leaves room for shading: 0x8A is 138, so red may be from 108 to 168.
  EXPECT_NEAR(qRed(body), 0x8A, 30);
  EXPECT_NEAR(qGreen(body), 0x7A, 30);
  const QRgb shadow = shot.pixel(eleven.left() + 38, eleven.top() + 32);
  // The three channels together must stay below 192, an average under 64 each.
  EXPECT_LT(qRed(shadow) + qGreen(shadow) + qBlue(shadow), 3 * 0x40) << "a dark silhouette";
  // At the bottom of the list only the junk found has its picture.
  auto* area = dex->findChild<QScrollArea*>("FishDexScroll");
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  const QImage bottom = Shot(dex.get(), {680, 760}, "fish-dex-10-junk");
  EXPECT_GE(junkDrawn, 1) << "junk 2, and only junk 2, has its picture";
  // Has to be worked out after the scroll, as scrolling moves the cell within the index.
  const QRect j2 = at("FishJunk2");
  EXPECT_TRUE(Tests::RegionIs(bottom, QRect(j2.left() + 46, j2.top() + 14, 6, 6), QColor(0xFFCC4444u)));
}

TEST_F(FishDexTest, ChoosingAColourStoresItAndRebuildsTheRow) {
  auto game = Game(30);
  std::unique_ptr<QWidget> dex(FishDex::Build(game, [] { return nullptr; }, {}));
  dex->show();
  // Looks the box up by name on each press, because a successful choice rebuilds the row and a
  // pointer kept from before could be stale.
  auto press = [&](int i) {
    auto* box = dex->findChild<QWidget*>(QString("FishColour%1").arg(i));
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &e);
    QCoreApplication::processEvents();
  };
  press(3);  // locked: 60 kinds
  EXPECT_EQ(game->ColourIndex(), 0);
  press(2);
  EXPECT_EQ(game->ColourIndex(), 2);
  // Carries out deletions still waiting from the rebuild; an old box with the same name could
  // otherwise be the one findChild returns below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto chosen = [&](int i) { return dex->findChild<QWidget*>(QString("FishColour%1").arg(i))->property("chosen").toBool(); };
  EXPECT_TRUE(chosen(2));
  EXPECT_FALSE(chosen(0));
  // A second game reads the same file, so the choice must have reached the disk and not just the
  // first game's memory.
  EXPECT_EQ(FishGame(folder_ / "fishing-1.json").ColourIndex(), 2) << "stored in the save";
}

TEST_F(FishDexTest, TileOfAKindNotCaught) {
  // The vector fish's parts are looked at: the tiles are drawn without the fish atlases.
  using Play::Fish::FishSprites;
  FishSprites::UseAtlases(std::nullopt, std::nullopt);
  // Its destructor loads the atlases again when the test ends, so that later tests in the same
  // process don't go on with vector fish.
  struct Restore {
    ~Restore() {
      using Play::Fish::FishSprites;
      FishSprites::UseAtlases(FishSprites::LoadAtlas(FishSprites::AtlasFile),
                              FishSprites::LoadAtlas(FishSprites::GoldAtlasFile));
    }
  } restore;
  const auto& kind = *FishKinds::Find(90);
  const uint32_t shadow = FishDexCell::SilhouetteColor(true);
  // The expected opacities out of 255: the small tile has a fainter silhouette and a
  // half-transparent frame, the large one a full frame.
  struct Row {
    bool large;
    uint32_t alpha, frame;
  } rows[] = {{false, 140, 114}, {true, 153, 255}};
  for (const Row& r : rows) {
    Tests::RecordingCanvas c;
    // A null entry means the kind was not caught, which selects the silhouette.
    FishDexCell::PaintTile(c, kind, nullptr, {r.large ? 328.0 : 76.0, r.large ? 150.0 : 64.0, 6, 10, r.large}, true, 1);
    EXPECT_EQ(c.depth, 0);
    // Replaces the colour's alpha and keeps its RGB: 140 is 0x8C, so the small tile must have a
    // fill of the form 0x8Crrggbb.
    EXPECT_FALSE(c.FilledWith((shadow & 0xFFFFFFu) | (r.alpha << 24)).empty()) << r.large;
    // The frame is expected as the last thing drawn, on top of the water and the fish.
    const auto& frame = c.drawn.back();
    EXPECT_EQ(frame.stroke.value(), (FishDexCell::RarityColor(3) & 0xFFFFFFu) | (r.frame << 24)) << r.large;
    EXPECT_EQ(frame.penWidth, 2);
    bool number = false;
    for (const auto& d : c.drawn) number |= d.kind == Tests::Drawn::Kind::Text && d.text == "90";
    EXPECT_EQ(number, !r.large);
  }
  // A caught shiny kind gets the mark in the dialog's tile: a second fish at the bottom right.
  Tests::RecordingCanvas c;
  // The values are the count, the best size, the time of the first catch, the place and the shiny
  // count.
  FishEntry shiny{1, 200, 0, "", 1};
  FishDexCell::PaintTile(c, kind, &shiny, {328, 150, 14, 14, true}, true, 1);
  // Fully opaque white is used here for eyes alone, so counting those fills counts the fish.
  EXPECT_EQ(c.FilledWith(0xFFFFFFFFu).size(), 2u) << "two eyes: the fish and its mark";
  EXPECT_EQ(c.drawn.back().stroke.value(), FishDexCell::RarityColor(3));
}

TEST_F(FishDexTest, DetailShowsTheRecordOrAHint) {
  auto game = Game(3);
  auto rows = [](QWidget* w) {
    QStringList out;
    for (auto* t : w->findChildren<TextBlock*>()) out << t->FullText();
    return out;
  };
  // Without an entry the name is hidden and the record and aquarium parts are left out, but the
  // season still shows beside the hint.
  std::unique_ptr<QWidget> missing(FishDexCell::BuildDetail(game, *FishKinds::Find(13), std::nullopt));
  EXPECT_EQ(TextOf(missing.get(), "FishName"), "???");
  EXPECT_EQ(missing->findChild<QWidget*>("FishAquarium"), nullptr);
  EXPECT_NE(missing->findChild<QWidget*>("FishHint"), nullptr);
  EXPECT_TRUE(rows(missing.get()).contains("가을"));
  EXPECT_FALSE(rows(missing.get()).contains("잡은 수"));

  // A first time of 0 and an empty place mean unknown: their rows are left out rather than shown
  // blank.
  std::unique_ptr<QWidget> bare(FishDexCell::BuildDetail(game, *FishKinds::Find(1), FishEntry{4, 30.3, 0, "", 0}));
  const QStringList b = rows(bare.get());
  EXPECT_TRUE(b.contains("30.3 cm"));
  EXPECT_TRUE(b.contains("4마리")) << "no shiny part";
  EXPECT_FALSE(b.contains("처음 잡은 때"));
  EXPECT_FALSE(b.contains("잡은 곳"));
  EXPECT_TRUE(b.contains("언제든지"));
  EXPECT_NE(bare->findChild<QWidget*>("FishAquarium"), nullptr);

  // With every field set each row appears, and the shiny count of 2 is added after the total of 5.
  std::unique_ptr<QWidget> full(
      FishDexCell::BuildDetail(game, *FishKinds::Find(3), FishEntry{5, 12, 1700000000000, "office", 2}));
  const QStringList f = rows(full.get());
  EXPECT_TRUE(f.contains("5마리 · 황금빛 2마리"));
  EXPECT_TRUE(f.contains("office"));
  EXPECT_TRUE(f.contains("처음 잡은 때"));
  const QImage shot = Shot(full.get(), {352, 460}, "fish-detail");
  EXPECT_TRUE(Tests::NotBlank(shot));
}

TEST_F(FishDexTest, AquariumTakesSixKinds) {
  auto game = Game(8);
  for (int id = 1; id <= 6; ++id) ASSERT_TRUE(game->SetInAquarium(id, true));
  // Both sections are built while six kinds are in: a kind outside finds its switch disabled,
  // while one inside keeps it enabled so that it can be taken out.
  std::unique_ptr<QWidget> seventh(FishDexCell::AquariumSection(game, *FishKinds::Find(7)));
  std::unique_ptr<QWidget> second(FishDexCell::AquariumSection(game, *FishKinds::Find(2)));
  auto* s7 = seventh->findChild<Switch*>("FishAquariumSwitch");
  auto* s2 = second->findChild<Switch*>("FishAquariumSwitch");
  EXPECT_FALSE(s7->isEnabled());
  EXPECT_FALSE(s7->IsOn());
  EXPECT_EQ(TextOf(seventh.get(), "FishAquariumStatus"), "수족관이 가득 찼어요. (6마리까지)");
  EXPECT_TRUE(s2->isEnabled());
  EXPECT_TRUE(s2->IsOn());
  EXPECT_EQ(TextOf(second.get(), "FishAquariumStatus"), "수족관에 6 / 6마리");
  // Changing the switch from code acts as a user's click would: kind 2 leaves the picks and the
  // status text follows at once.
  s2->SetOn(false);
  EXPECT_EQ(game->AquariumPicks(), (std::vector<int>{1, 3, 4, 5, 6}));
  EXPECT_EQ(TextOf(second.get(), "FishAquariumStatus"), "수족관에 5 / 6마리");
  // The seventh's section was built before; a new one offers the freed place.
  std::unique_ptr<QWidget> again(FishDexCell::AquariumSection(game, *FishKinds::Find(7)));
  auto* s = again->findChild<Switch*>("FishAquariumSwitch");
  EXPECT_TRUE(s->isEnabled());
  s->SetOn(true);
  EXPECT_EQ(game->AquariumPicks(), (std::vector<int>{1, 3, 4, 5, 6, 7}));
  // A refusal puts the switch back: kind 20 was never caught.
  std::unique_ptr<QWidget> never(FishDexCell::AquariumSection(Game(0), *FishKinds::Find(20)));
  auto* n = never->findChild<Switch*>("FishAquariumSwitch");
  n->SetOn(true);
  EXPECT_FALSE(n->IsOn());
}

TEST_F(FishDexTest, OnlyALeftClickOpensTheDetail) {
  auto game = Game(2);
  std::unique_ptr<QWidget> cell(FishDexCell::Cell(game, *FishKinds::Find(2), *game->Current().EntryOf(2), [] { return nullptr; }));
  cell->show();
  int opened = 0;
  auto click = [&](Qt::MouseButton button) {
    // Queued before the click because the detail runs a modal loop: sendEvent returns only once
    // the dialog closes, and this callback closes it from inside that loop. After a right click it
    // runs in processEvents, finds no dialog and counts nothing.
    QTimer::singleShot(0, [&] {
      if (auto* m = dynamic_cast<Modal*>(QApplication::activeModalWidget())) {
        ++opened;
        m->Close(false);
      }
    });
    for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent e(type, QPointF(20, 20), cell->mapToGlobal(QPointF(20, 20)), button,
                    type == QEvent::MouseButtonPress ? button : Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(cell.get(), &e);
    }
    QCoreApplication::processEvents();
  };
  click(Qt::RightButton);
  EXPECT_EQ(opened, 0);
  click(Qt::LeftButton);
  EXPECT_EQ(opened, 1);
}

TEST_F(FishDexTest, CatchCard) {
  Catch c;
  c.Kind = *FishKinds::Find(1);
  c.Size = 31.2;
  c.Weight = 0.4;
  // Four flags are set but three badges are expected: a record alone adds no badge.
  c.New = c.Big = c.Trophy = c.Record = true;
  c.Spot = "office";
  std::unique_ptr<QWidget> card(FishDex::CatchCard(c));
  EXPECT_EQ(TextOf(card.get(), "FishCatchTitle").toStdString(), FishKinds::Find(1)->Name() + " 31.2 cm");
  QStringList badges;
  for (auto* b : card->findChildren<TextBlock*>("FishBadgeLabel")) badges << b->FullText();
  EXPECT_EQ(badges, (QStringList{"새 종류", "대물", "월척"}));
  // The weight of 0.4 is kilograms and is shown in grams below one kilogram.
  EXPECT_EQ(TextOf(card.get(), "FishCatchLine"), "흔함 · 400 g · office에서");
  // The card sits on a host, as the main window places it, with room for its shadow.
  QWidget host;
  card->setParent(&host);
  card->move(20, 10);
  card->resize(card->sizeHint());
  // The host is 40 larger each way; with the card at (20, 10) this leaves 20 at the right and 30
  // below.
  const QImage shot = Shot(&host, card->sizeHint() + QSize(40, 40), "fish-catch-card");
  EXPECT_TRUE(Tests::RegionIs(shot, QRect(24, 10 + card->height() / 2 - 4, 6, 8), QColor(0xFFFFFFFFu)));
  auto* chip = card->findChild<QWidget*>("FishBadge0");
  // Shrinks the chip by 2 on each side to keep its rounded edge out of the colour check.
  const QRect chipAt(chip->mapTo(&host, QPoint(2, 2)), chip->size() - QSize(4, 4));
  EXPECT_TRUE(Tests::RegionIs(shot, chipAt, QColor::fromRgba(Play::Fish::FishLabels::Badges(c)[0].Colour), 40));
  EXPECT_NE(shot.pixel(20 + card->width() / 2, 10 + card->height() + 4), shot.pixel(2, 2)) << "the shadow below";
  // The host is now the card's parent and deletes it, so the pointer must give it up or it would
  // be deleted twice.
  card.release();

  Catch junk;
  junk.Junk = 4;
  // Even marked as new, junk gets no badge.
  junk.New = true;
  int drawn = 0;
  FishDex::Pieces pieces;
  pieces.junkArt = [&](QPainter&, int j, QRectF) {
    EXPECT_EQ(j, 4);
    ++drawn;
  };
  std::unique_ptr<QWidget> jc(FishDex::CatchCard(junk, pieces));
  EXPECT_EQ(TextOf(jc.get(), "FishCatchTitle").toStdString(), FishKinds::JunkName(4));
  EXPECT_TRUE(jc->findChildren<TextBlock*>("FishBadgeLabel").isEmpty());
  EXPECT_EQ(TextOf(jc.get(), "FishCatchLine"), "쓸모없는 물건이 걸려 올라왔어요.");
  QWidget junkHost;
  jc->setParent(&junkHost);
  jc->move(20, 10);
  jc->resize(jc->sizeHint());
  Shot(&junkHost, jc->sizeHint() + QSize(40, 40), "fish-catch-junk");
  jc.release();
  // At least once, since a widget may be painted more than one time for a shot.
  EXPECT_GE(drawn, 1);
}

}  // namespace
}  // namespace Pylonar::UI
