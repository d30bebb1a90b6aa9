// The design dispatcher: which designs it answers for, that every request reaches the painter
// of its own design with its arguments, the fallbacks, and the title styles by design and mode.
#include "main/designs/art/style_art.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QGraphicsDropShadowEffect>
#include <QLabel>

#include "main/designs/art/blueprint_art.h"
#include "main/designs/art/camp_art.h"
#include "main/designs/art/design_looks.h"
#include "main/designs/art/ink_art.h"
#include "main/designs/art/neon_art.h"
#include "main/designs/art/note_art.h"
#include "main/designs/art/recording_canvas_test.h"
#include "main/designs/art/sky_art.h"
#include "main/designs/registry/design_table.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/look.h"

namespace Pylonar::Designs {
namespace {

using Tests::RecordingCanvas;
using Tests::Shapes;

// Written out as plain text rather than read from the table, so that a renamed or dropped
// identifier makes the tests fail.
const std::vector<std::string> Sixteen = {"adventure", "blueprint", "bughunt", "camp", "crt",  "dan",
                                          "fishing",   "fossildig", "ink",     "metro", "neon", "note",
                                          "plant",     "post",      "sky",     "worldtrip"};

// The check runs both ways: each name must be known to the dispatcher and marked as painted in the
// design table, and the count at the end catches a painted design missing from the list.
TEST(StyleArt, AnswersForTheSixteenPaintedDesignsOnly) {
  for (const auto& d : Sixteen) {
    EXPECT_TRUE(StyleArt::Has(d)) << d;
    EXPECT_TRUE(DesignTable::Find(d) && DesignTable::Find(d)->painter) << d << " is a painted design of the table";
  }
  // "Sky", "sky " and the empty string show that the match is exact, with no folding of case and
  // no trimming.
  for (const char* other : {"arcade", "garland", "snow", "new-year", "badges", "candy", "spring", "summer", "drift",
                            "default", "Sky", "sky ", "", "mesh"})
    EXPECT_FALSE(StyleArt::Has(other)) << other;
  size_t painted = 0;
  for (const DesignRow& r : DesignTable::Rows()) painted += r.painter;
  EXPECT_EQ(painted, Sixteen.size());
}

// Every design lent fake painters that write down what reached them.
struct Fakes : ::testing::Test, Tests::WithKitApp {
  std::vector<std::string> calls;
  // The hooks each design had before, kept for the destructor to put back.
  std::vector<std::pair<std::string, DesignHooks>> lent;
  Fakes() {
    for (const auto& d : Sixteen) {
      DesignHooks h;
      h.backdrop = [this, d](Canvas&, QSizeF s, bool light) { Note(d, "backdrop", s.width(), light); };
      h.mini = [this, d](Canvas&, QSizeF s, bool light) { Note(d, "mini", s.width(), light); };
      h.scene = [this, d](Canvas&, const UI::SceneArgs& a) { Note(d, "scene", a.t, a.terminal, a.clockSeconds); };
      h.stepMark = [this, d](Canvas&, const UI::StepMarkArgs& a) { Note(d, "mark", a.index, a.current, a.age); };
      h.titleMarks = [this, d]() -> std::vector<QWidget*> {
        Note(d, "marks");
        return {};
      };
      h.styleTitle = [this, d](QLabel&, bool light) { Note(d, "title", light); };
      // Register returns the real hooks while putting the fakes in. No wrapTitle is lent, so that
      // hook stays the design's own.
      lent.emplace_back(d, StyleArt::Register(d, StyleArt::Route::Style, h));
    }
  }
  ~Fakes() override {
    // The fakes hold this fixture's address and the table outlives it, so leaving them in would
    // let later tests call into a destroyed object.
    for (auto& [d, h] : lent) StyleArt::Restore(d, h);
  }
  // Joins the design, the request and its arguments with spaces: Note("sky", "mark", 2, 1, 0.75)
  // records "sky mark 2 1 0.75".
  template <class... A>
  void Note(const std::string& d, const char* what, A... a) {
    std::string s = d + " " + what;
    ((s += " " + Text(a)), ...);
    calls.push_back(s);
  }
  // QString::number gives 2.5 and 300, where std::to_string would give 2.500000 and 300.000000.
  // The overload for bool is needed too, since a flag would otherwise be written as a number.
  static std::string Text(double v) { return QString::number(v).toStdString(); }
  static std::string Text(bool v) { return v ? "true" : "false"; }
  static std::string Text(int v) { return std::to_string(v); }
};

// Width, flag and time differ between the requests, so a mixed-up hook or argument changes the
// recorded text. Comparing the whole list also catches a painter called twice or in place of
// another.
TEST_F(Fakes, EveryRequestReachesThePainterOfItsDesign) {
  RecordingCanvas c;
  for (const auto& d : Sixteen) {
    calls.clear();
    EXPECT_TRUE(StyleArt::DrawBackdrop(c, {300, 200}, d, true));
    EXPECT_TRUE(StyleArt::DrawMini(c, {140, 90}, d, false));
    EXPECT_TRUE(StyleArt::DrawConnectScene(c, {d, 2.5, true, 16.5, 34, -1}));
    EXPECT_TRUE(StyleArt::DrawStepMark(c, {d, {20, 17}, 2, 1, {}, {}, 0.75}));
    // The fake returns no widgets, so there is nothing to delete here.
    StyleArt::TitleMarksOf(d);
    QLabel title;
    StyleArt::StyleTitle(title, d);
    // "title false" relies on a dark look being current, since StyleTitle takes the mode from the
    // look and not from an argument.
    EXPECT_EQ(calls, (std::vector<std::string>{d + " backdrop 300 true", d + " mini 140 false",
                                                d + " scene 2.5 true -1", d + " mark 2 1 0.75", d + " marks",
                                                d + " title false"}));
  }
  // Nothing answers for a design it does not know but the blueprint marks.
  calls.clear();
  for (const char* other : {"nothing", ""}) {
    EXPECT_FALSE(StyleArt::DrawBackdrop(c, {300, 200}, other, false));
    EXPECT_FALSE(StyleArt::DrawConnectScene(c, {other, 1, false, 0, 34, -1}));
    EXPECT_TRUE(StyleArt::MarksFor(other).empty());
    StyleArt::TitleMarksOf(other);
  }
  // One entry for each of the two unknown names, both from TitleMarksOf. MarksFor and the drawing
  // calls must leave no trace.
  EXPECT_EQ(calls, (std::vector<std::string>(2, "blueprint marks")));
  EXPECT_TRUE(c.drawn.empty());
}

struct RealPainters : ::testing::Test, Tests::WithKitApp {};

// Each case draws once straight through the painter and once through the dispatcher, with the same
// values, and compares the recorded shapes. This covers the real hooks, which the fakes above
// replace.
TEST_F(RealPainters, TheDispatcherDrawsWhatEachPainterDraws) {
  using Draw = std::function<void(Canvas&)>;
  struct Case {
    std::string design;
    Draw direct, routed;
  } cases[] = {
      {"camp", [](Canvas& c) { CampArt::DrawConnectScene(c, 1.5, false, -1); },
       [](Canvas& c) { StyleArt::DrawConnectScene(c, {"camp", 1.5, false, 0, 34, -1}); }},
      {"neon", [](Canvas& c) { NeonArt::DrawStepMark(c, {30, 17}, 1, 1, 0x55FFFFFFu, 0.4); },
       [](Canvas& c) { StyleArt::DrawStepMark(c, {"neon", {30, 17}, 1, 1, {}, {}, 0.4}); }},
      {"ink", [](Canvas& c) { InkArt::DrawStepMark(c, {30, 17}, 2, 1, 0x55FFFFFFu, 0.4, false); },
       [](Canvas& c) { StyleArt::DrawStepMark(c, {"ink", {30, 17}, 2, 1, {}, {}, 0.4}); }},
      {"note", [](Canvas& c) { NoteArt::DrawMini(c, {140, 90}, true); },
       [](Canvas& c) { StyleArt::DrawMini(c, {140, 90}, "note", true); }},
      {"blueprint", [](Canvas& c) { BlueprintArt::DrawBackdrop(c, {300, 200}, false); },
       [](Canvas& c) { StyleArt::DrawBackdrop(c, {300, 200}, "blueprint", false); }},
      {"sky", [](Canvas& c) { SkyArt::DrawStepMark(c, {30, 17}, 0, 1, 0.2); },
       [](Canvas& c) { StyleArt::DrawStepMark(c, {"sky", {30, 17}, 0, 1, {}, {}, 0.2}); }},
      {"sky", [](Canvas& c) { SkyArt::DrawConnectScene(c, 3, true); },
       [](Canvas& c) { StyleArt::DrawConnectScene(c, {"sky", 3, true, 16.5, 34, -1}); }},
  };
  for (const Case& k : cases) {
    RecordingCanvas direct, routed;
    k.direct(direct);
    k.routed(routed);
    // Two empty recordings would be equal, so the direct one must hold something for the
    // comparison to mean anything.
    EXPECT_FALSE(direct.drawn.empty()) << k.design;
    EXPECT_EQ(Shapes(direct), Shapes(routed)) << k.design;
  }
  // The metro and plant designs have no backdrop.
  for (const char* none : {"metro", "plant"}) {
    RecordingCanvas c;
    EXPECT_FALSE(StyleArt::DrawBackdrop(c, {300, 200}, none, false));
    EXPECT_TRUE(c.drawn.empty());
  }
  // The sky's marks are its dial and weather text; the camp's its fire.
  auto sky = StyleArt::TitleMarksOf("sky");
  EXPECT_EQ(sky.size(), 2u);
  auto camp = StyleArt::TitleMarksOf("camp");
  EXPECT_EQ(camp.size(), 1u);
  // The marks were never given a parent, so the test has to delete them itself.
  for (QWidget* w : sky) delete w;
  for (QWidget* w : camp) delete w;
}

// The cases pair a design with a mode, because crt and neon glow in dark mode alone and the note
// band changes its strength with the mode.
TEST_F(RealPainters, TitleStylesFollowTheDesignAndTheMode) {
  struct Case {
    const char* design;
    const char* mode;
    bool font, glow;
    int band;  // the highlighter's alpha, 0 for none
  } cases[] = {
      {"ink", UI::Look::Dark, true, false, 0},   {"dan", UI::Look::Light, true, false, 0},
      {"note", UI::Look::Light, false, false, 180}, {"note", UI::Look::Dark, false, false, 60},
      {"crt", UI::Look::Dark, false, true, 0},   {"crt", UI::Look::Light, false, false, 0},
      {"neon", UI::Look::Dark, false, true, 0},  {"neon", UI::Look::Light, false, false, 0},
      {"sky", UI::Look::Dark, false, false, 0},  {"nothing", UI::Look::Dark, false, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.design) + " " + k.mode);
    // Must come before StyleTitle, which reads light or dark from the current look.
    UI::Look::Set(k.design, k.mode);
    QLabel title("Pylonar");
    // Stands for a sheet the label already has, so that the last check can show it is left alone.
    title.setStyleSheet("color: rgba(1,2,3,255);");
    QString sheet = title.styleSheet();
    StyleArt::StyleTitle(title, k.design);
    EXPECT_EQ(title.styleSheet().contains(QString("font-family: \"%1\"").arg(StyleArt::TitleFamily)), k.font);
    EXPECT_EQ(title.graphicsEffect() != nullptr, k.glow);
    // Alpha is the last number in rgba(), so "180)" finds the band's strength. The 0.86 stop
    // occurs in the gradient alone and keeps a chance match of the number from counting as a band.
    EXPECT_EQ(title.styleSheet().contains(QString("%1)").arg(k.band)) && title.styleSheet().contains("0.86"), k.band != 0);
    // Applies to crt and neon in light mode, sky and the unknown design. Crt in dark mode is left
    // out by its glow, as its sheet does gain a colour.
    if (!k.glow && !k.band && !k.font) {
      EXPECT_EQ(title.styleSheet(), sheet) << "nothing else changes";
    }
  }
  // The look is shared by the whole program, so it is set back for the tests that follow.
  UI::Look::Set(UI::Look::DefaultDesign, UI::Look::Dark);
}

TEST_F(RealPainters, TheHeadingCarriesTheDesignsMarks) {
  // Goes through the real heading and looks the marks up by object name, which shows that they end
  // up in the row.
  QWidget* heading = DesignHeading::MakeFor("sky", false, "Saved PCs", false, std::nullopt);
  QWidget* dial = heading->findChild<QWidget*>("skyDial");
  ASSERT_NE(dial, nullptr);
  EXPECT_NE(heading->findChild<QLabel*>("skyWeatherLabel"), nullptr);
  // The heading must be sized and shown before the dial's size is read, since the layout gives the
  // children their sizes.
  heading->adjustSize();
  heading->show();
  EXPECT_EQ(dial->size(), QSize(44, 24)) << "the row leaves the dial its whole size";
  QImage shot = heading->grab().toImage();
  // The pictures are for looking at and no check reads them. They go below the working directory,
  // the dial at four times its size: 44 × 24 becomes 176 × 96.
  std::filesystem::create_directories("shots");
  shot.save("shots/sky_heading.png");
  dial->grab().toImage().scaled(176, 96).save("shots/sky_dial.png");
  delete heading;
  // The counter-check: the dial comes with the sky design and must not turn up in another design's
  // heading.
  QWidget* plain = DesignHeading::MakeFor("orbit", false, "Saved PCs", false, std::nullopt);
  EXPECT_EQ(plain->findChild<QWidget*>("skyDial"), nullptr);
  delete plain;
}

}  // namespace
}  // namespace Pylonar::Designs
