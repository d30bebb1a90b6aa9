/*
 * Checks the train's timetable, the shapes of cars and station marks, the choice of the sign's
 * host and the station labels. Shapes are read back from a RecordingCanvas in drawing order, so
 * many checks rely on an index: reordering the drawing calls breaks them even if the picture looks
 * the same. Tests that draw the connecting scene use a fixture, because its labels need fonts and
 * its last label reads a destination shared by the whole program.
 */
#include "main/designs/art/metro_art.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QImage>

#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/art/style_art.h"
#include "main/designs/registry/design_table.h"
#include "main/hosts/host.h"
#include "main/designs/connecting/metro_art.h"
#include "main/kit/kit_test_app.h"

namespace Pylonar::Designs {
namespace {

using Tests::Drawn;
using Tests::RecordingCanvas;

// The car's body: the first rectangle outlined in the car's edge colour.
const Drawn* CarBody(const RecordingCanvas& c) {
  // Alpha is left out of the comparison because the edge fades with the train. The result points
  // into c.drawn, so it holds only while that canvas lives and nothing more is drawn on it.
  for (const auto& d : c.drawn)
    if (d.kind == Drawn::Kind::Rect && d.stroke && (*d.stroke & 0xFFFFFFu) == (MetroArt::CarEdge & 0xFFFFFFu)) return &d;
  return nullptr;
}

// The scene lays out its station names in a font: these need the application.
struct MetroScene : ::testing::Test, Tests::WithKitApp {
  // The destination outlives a test; left set, it would put its name on the last station in the
  // tests that follow.
  void TearDown() override { UI::MetroArt::Destination().clear(); }
};

TEST_F(MetroScene, TheTrainRunsInEveryFourSecondsStopsAtTheLastStationAndFades) {
  struct Case {
    double t, x, opacity;
  } cases[] = {{0, -168, 1}, {1.3, 296 * 0.75 - 168, 1}, {2.6, 128, 1}, {3.5, 128, 1}, {3.85, 128, 0.5},
               {4, -168, 1}, {6.6, 128, 1}};
  for (const auto& k : cases) {
    EXPECT_NEAR(MetroArt::TrainX(k.t), k.x, 1e-9) << k.t;
    EXPECT_NEAR(MetroArt::TrainOpacity(k.t), k.opacity, 1e-9) << k.t;
    RecordingCanvas c;
    MetroArt::DrawConnectScene(c, k.t, false);
    const Drawn* body = CarBody(c);
    ASSERT_NE(body, nullptr) << k.t;
    EXPECT_NEAR(body->bounds.left(), k.x, 1e-6) << k.t;
    EXPECT_NEAR(body->bounds.top(), 86.06, 1e-6);
    // The alpha is truncated: at opacity 0.5 it is 127, not 128.
    EXPECT_EQ(*body->fill >> 24, uint32_t(255 * k.opacity)) << k.t;
    // Both pointers are into the same vector, so the difference counts the shapes drawn after the
    // body.
    EXPECT_EQ(&c.drawn.back() - body, 7) << "the car (body, nose, stripe, five windows) is drawn last";
    EXPECT_EQ(c.depth, 0);
  }
}

TEST(MetroArt, ACarKeepsItsProportionsAtAnyLength) {
  auto windows = [](double l) {
    RecordingCanvas c;
    MetroArt::DrawTrain(c, {0, 0}, l, MetroArt::LineA, 1);
    std::vector<QRectF> out;
    for (const auto& d : c.drawn)
      if (d.fill == MetroArt::CarWindow) out.push_back(d.bounds);
    // The nose is the second shape of a car, right after the body.
    QRectF nose = c.drawn[1].bounds;
    return std::pair{out, nose};
  };
  auto [full, fullNose] = windows(84);
  ASSERT_EQ(full.size(), 5u);
  // The first window is 6 from the left and the others follow at steps of 0.18 * 84 = 15.12.
  const double at[] = {6, 21.12, 36.24, 51.36, 66.48};
  for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(full[i].left(), at[i], 1e-9);
  EXPECT_NEAR(fullNose.left(), 76, 1e-9);
  auto [half, halfNose] = windows(42);
  ASSERT_EQ(half.size(), 5u) << "the windows scale with the car";
  // At half the length the first window starts at 3 and the step is 7.56, so the fifth is at 3 + 4
  // * 7.56 = 33.24.
  EXPECT_NEAR(half[4].left(), 33.24, 1e-9);
  EXPECT_NEAR(half[0].width(), 0.12 * 42, 1e-9);
  EXPECT_NEAR(42 - halfNose.left(), 4, 1e-9) << "the nose is 8/84 of the length";
}

TEST(MetroArt, StepMarksAreDoneCurrentOrPendingStations) {
  auto mark = [](int step, int current, double t) {
    RecordingCanvas c;
    MetroArt::DrawStepMark(c, {30, 20}, step, current, t);
    return c;
  };
  RecordingCanvas done = mark(0, 1, 0), now = mark(1, 1, 0), pending = mark(2, 1, 0);
  // A mark is recorded as white disc, ring and, if active, inner dot, at the indexes 0, 1 and 2.
  ASSERT_EQ(done.drawn.size(), 3u);
  EXPECT_EQ(done.drawn[1].stroke, MetroArt::LineA);
  EXPECT_EQ(done.drawn[2].fill, MetroArt::LineA) << "an active mark has its inner dot";
  EXPECT_NEAR(done.drawn[0].bounds.width(), 13, 1e-9);
  ASSERT_EQ(now.drawn.size(), 3u);
  EXPECT_EQ(now.drawn[2].fill, MetroArt::LineB);
  EXPECT_NEAR(now.drawn[0].bounds.width(), 2 * 6.5 * 1.15, 1e-9);
  // At π/8 s the sine of 4t is 1, the top of the pulse: 1.15 + 0.08 = 1.23.
  EXPECT_NEAR(mark(1, 1, M_PI / 8).drawn[0].bounds.width(), 2 * 6.5 * 1.23, 1e-9) << "it pulses";
  ASSERT_EQ(pending.drawn.size(), 2u) << "no inner dot";
  EXPECT_EQ(pending.drawn[1].stroke, MetroArt::IdleRing);
}

TEST(MetroArt, TheDesignHasAPreviewLineButNoWindowBackdrop) {
  EXPECT_FALSE(StyleArt::HasBackdrop(DesignTable::Metro));
  RecordingCanvas c;
  EXPECT_TRUE(StyleArt::DrawMini(c, {200, 120}, DesignTable::Metro, false));
  // The line, then three shapes for each of the two active stations and two for the idle one.
  ASSERT_EQ(c.drawn.size(), 1u + 3 + 3 + 2);
  EXPECT_EQ(c.drawn[0].kind, Drawn::Kind::Line);
  EXPECT_EQ(c.drawn[0].bounds.top(), 111);
  std::vector<double> centres;
  for (const auto& d : c.drawn)
    if (d.kind == Drawn::Kind::Ellipse && d.fill == 0xFFFFFFFFu) centres.push_back(d.bounds.center().x());
  EXPECT_EQ(centres, (std::vector<double>{80, 120, 160}));
  // Index 0 is the line and 1 to 3 the first station, so 6 is the second station's inner dot.
  EXPECT_EQ(c.drawn[6].fill, MetroArt::LineB) << "the middle station is on the second line";
}

TEST(MetroArt, TheSignNamesTheLatestOwnHostOrTheFallback) {
  auto host = [](std::string name, int64_t last, bool borrowed = false) {
    Hosts::Host h;
    h.Name = std::move(name);
    h.Address = "10.0.0.1";
    h.LastConnected = last;
    if (borrowed) h.SourceHostId = "other";
    return h;
  };
  struct Case {
    std::vector<Hosts::Host> hosts;
    // A borrowed host is passed over even with the latest time, a time of 0 means not connected
    // yet, the first of two equal times wins, and a host without a name is shown by its address.
    QString name;
  } cases[] = {
      {{}, MetroArt::FallbackStation},
      {{host("never", 0), host("shared", 900, true)}, MetroArt::FallbackStation},
      {{host("old", 100), host("new", 300), host("shared", 900, true)}, "new"},
      {{host("first", 300), host("second", 300)}, "first"},
      {{host("", 50)}, "10.0.0.1"},
  };
  for (const auto& k : cases) EXPECT_EQ(MetroArt::SignName(k.hosts), k.name);
}

struct MetroLabels : MetroScene {
  static std::vector<Drawn> Texts(bool terminal) {
    RecordingCanvas c;
    // At time 0 the train is still left of the scene. The labels are recorded in station order, so
    // index 2 is the last station.
    MetroArt::DrawConnectScene(c, 0, terminal);
    std::vector<Drawn> out;
    for (const auto& d : c.drawn)
      if (d.kind == Drawn::Kind::Text) out.push_back(d);
    return out;
  }
};

TEST_F(MetroLabels, TheLastStationNamesTheDestinationInsideTheScene) {
  UI::MetroArt::Destination().clear();
  auto texts = Texts(false);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[2].text, MetroArt::FallbackStation);
  EXPECT_NEAR(texts[1].bounds.center().x(), 110, 0.5);
  for (const auto& d : texts) EXPECT_NEAR(d.bounds.top(), 115.5, 0.5);

  UI::MetroArt::Destination() = "a very long name of a build server in the basement";
  texts = Texts(false);
  EXPECT_TRUE(texts[2].text.endsWith(QChar(0x2026))) << texts[2].text.toStdString();
  EXPECT_LE(texts[2].bounds.width(), 76.5);
  // Centred on 198, a label 76 wide would reach 236, so it is moved left until it ends at 220 - 2.
  EXPECT_NEAR(texts[2].bounds.right(), 218, 0.5) << "kept 2 units inside the right edge";
  EXPECT_GE(texts[0].bounds.left(), 2 - 0.5);
}

TEST_F(MetroLabels, OnlyATerminalSessionHasAScreenOverTheLastStation) {
  auto over = [](bool terminal) {
    RecordingCanvas c;
    MetroArt::DrawConnectScene(c, 0, terminal);
    int n = 0;
    // Picks shapes above the rail near the last station that are outlined in the label colour; the
    // train has another edge colour and is far to the left at time 0.
    for (const auto& d : c.drawn) n += d.bounds.bottom() <= 74 && d.bounds.left() >= 185 && d.stroke == MetroArt::Label;
    return n;
  };
  EXPECT_EQ(over(false), 0);
  EXPECT_EQ(over(true), 4) << "the prompt's two strokes, the frame and the stand";
}

TEST_F(MetroLabels, TheSceneRenders) {
  UI::MetroArt::Destination() = "build box";
  // At 3 s the train has been standing since 2.6 s and is still fully opaque, as the fade starts
  // at 3.7 s.
  QImage img = Tests::RenderScene([](Canvas& c) { MetroArt::DrawConnectScene(c, 3, true); }, 0xFF1A2430u,
                                  "metro_connecting");
  // The image has two pixels per unit, so this is (10, 99.5): on the rail, which starts at 8, and
  // left of the first station's mark, which starts at 15.
  EXPECT_EQ(img.pixelColor(20, 199), QColor::fromRgba(MetroArt::LineA)) << "the rail";
  // y = 100 falls between the windows, which end at 99.5, and the stripe, which starts at about
  // 102.7, so the plain body shows.
  EXPECT_EQ(img.pixelColor(2 * 140, 2 * 100), QColor::fromRgba(MetroArt::CarBody)) << "the train at the station";
}

}  // namespace
}  // namespace Pylonar::Designs
