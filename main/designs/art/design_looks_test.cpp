/*
 * Checks the blending arithmetic, the glass gradient and the headings built for the various
 * designs, along with their animations. The colour tests are pure calculations, while those on the
 * Heading fixture build real widgets under the kit's test application. Headings are made through
 * MakeFor with the design named, so they don't depend on the current one for their shape. The
 * animation tests install a fake clock before creating widgets and step it by hand, which makes
 * each tick exact.
 */
#include "main/designs/art/design_looks.h"

#include <gtest/gtest.h>
#include <memory>
#include <QImage>
#include "main/designs/registry/design_table.h"
#include "main/designs/art/note_art.h"

#include <QFontDatabase>
#include <QRawFont>
#include <QLabel>
#include <QTextDocument>
#include <QTextLayout>
#include <filesystem>
#include <QLinearGradient>
#include <QWindowStateChangeEvent>

#include "main/designs/art/camp_widgets.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/mark_row.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Designs {
namespace {

TEST(DesignLooks, BlendsAndAlphas) {
  // Half of 255 is 127.5, which must be cut to 0x7F and not rounded up to 0x80.
  EXPECT_EQ(DesignLooks::Mix(0xFFFFFFFFu, 0.5, 0x00000000u), 0xFF7F7F7Fu);
  // Red goes from 16 towards 32: 16 * 0.9 + 16 = 30.4, cut to 0x1E. Green gives 60.8, cut to 0x3C,
  // and blue 91.2, cut to 0x5B.
  EXPECT_EQ(DesignLooks::Mix(0x80204060u, 0.9, 0xFF102030u), 0xFF1E3C5Bu) << "alpha always 255, channels truncated";
  EXPECT_EQ(DesignLooks::AlphaByte(0.8), 204);
  EXPECT_EQ(DesignLooks::AlphaByte(0.86), 219);
  EXPECT_EQ(DesignLooks::AccentAlpha("mesh", true, 255), 168);
  EXPECT_EQ(DesignLooks::AccentAlpha("mesh", false, 255), 127);
  // Outside the glass design the tone's alpha of 90 comes back unchanged.
  EXPECT_EQ(DesignLooks::AccentAlpha("camp", false, 90), 90);
  EXPECT_TRUE(DesignLooks::HasRailGradient("sea"));
  EXPECT_FALSE(DesignLooks::HasRailGradient("camp"));
}

TEST(DesignLooks, OnlyTheGlassDesignHasAGradientWhoseStopsTakeTheBackdropAlpha) {
  EXPECT_FALSE(DesignLooks::GlassGradient("camp", true, 0xFFF0F0F0u));
  for (auto [light, a, alpha] : {std::tuple{true, 0.8, 204}, std::tuple{false, 0.86, 219}}) {
    auto brush = DesignLooks::GlassGradient("mesh", light, 0xFF202020u, DesignLooks::AlphaByte(a));
    ASSERT_TRUE(brush);
    // The brush hands out the base gradient type; the cast holds because GlassGradient builds a
    // linear one.
    const auto* g = static_cast<const QLinearGradient*>(brush->gradient());
    ASSERT_EQ(g->stops().size(), 3);
    for (const auto& stop : g->stops()) EXPECT_EQ(stop.second.alpha(), alpha);
    // Comparing rgb() leaves out alpha, which the loop above has already checked.
    EXPECT_EQ(g->stops()[1].second.rgb(), QColor(0x20, 0x20, 0x20).rgb()) << "the middle stop is the background";
    EXPECT_EQ(g->finalStop(), QPointF(1, 1));
  }
}

struct Heading : ::testing::Test, Tests::WithKitApp {};

// A Chinese heading in too little room wraps between its words: "已保存的计算机" breaks after
// "的", never before a lone "机". The lines are laid out as the label lays them out.
TEST_F(Heading, AWrappedChineseHeadingKeepsItsWordsWhole) {
  const QString text = QString::fromUtf8("已保存的计算机");
  std::unique_ptr<QWidget> heading(DesignHeading::MakeFor("default", false, text, false, std::nullopt));
  QLabel* label = DesignHeading::TextOf(heading.get());
  ASSERT_NE(label, nullptr);
  label->setWordWrap(true);
  const QFontMetrics metrics(label->font());
  // The probe character is one of the title's own. Without a font that has it, the measured widths
  // would say nothing about real Chinese text.
  if (!QRawFont::fromFont(label->font(), QFontDatabase::SimplifiedChinese).supportsCharacter(QChar(0x8BA1)))
    GTEST_SKIP() << "no font that draws Chinese";
  // There is room for six of the seven characters, so a break at any character would leave the
  // last one alone on the second line.
  const int room = metrics.horizontalAdvance(QString::fromUtf8("已保存的计算")) + 2;
  label->setFixedWidth(room);
  heading->show();
  QTextDocument shown;
  // The label holds escaped rich text; going through a document gives the plain characters the
  // layout needs.
  shown.setHtml(label->text());
  QTextLayout layout(shown.toPlainText(), label->font());
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(room);
    // Word joiners (U+2060) take no visible space but would make the comparison with the plain
    // words fail.
    lines << shown.toPlainText().mid(line.textStart(), line.textLength()).remove(QChar(0x2060));
  }
  layout.endLayout();
  EXPECT_EQ(lines, (QStringList{QString::fromUtf8("已保存的"), QString::fromUtf8("计算机")}));
  label->adjustSize();
  std::filesystem::create_directories("shots");
  label->grab().save("shots/heading-zh-wrapped.png");
}

TEST_F(Heading, EachDesignBuildsItsOwnHeading) {
  auto size = [](QWidget* h) { return DesignHeading::TextOf(h)->font().pixelSize(); };
  QWidget* plain = DesignHeading::MakeFor("default", false, "Hosts", false, std::nullopt);
  ASSERT_TRUE(qobject_cast<QLabel*>(plain));
  EXPECT_EQ(size(plain), 21);
  EXPECT_EQ(DesignHeading::TextOf(plain)->font().weight(), 800);
  QWidget* onColour = DesignHeading::MakeFor("default", false, "Hosts", true, std::nullopt);
  EXPECT_EQ(size(onColour), 22);
  EXPECT_EQ(DesignHeading::TextOf(onColour)->palette().color(QPalette::WindowText), QColor(Qt::white));

  QWidget* terminal = DesignHeading::MakeFor("code-rain", false, "Hosts", false, std::nullopt);
  // The default 21 less the terminal design's 3; the cursor is sized from the same 18, hence 9 by
  // 18.
  EXPECT_EQ(size(terminal), 18);
  auto* cursor = terminal->findChild<BlinkCursor*>();
  ASSERT_TRUE(cursor);
  // A fixed size sets the minimum size at once, so this can be read before any layout has run.
  EXPECT_EQ(cursor->minimumSize(), QSize(9, 18));
  EXPECT_TRUE(DesignHeading::TextOf(terminal)->text().contains("~$"));

  QWidget* stripe = DesignHeading::MakeFor("liquid", false, "Hosts", false, std::nullopt);
  auto* bar = stripe->findChild<QWidget*>("designHeadingBar");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->minimumSize(), QSize(30, 2));
  EXPECT_TRUE(qobject_cast<QLabel*>(DesignHeading::MakeFor("liquid", false, "Hosts", true, std::nullopt)))
      << "no bar on colour";

  QWidget* camp = DesignHeading::MakeFor("camp", false, "Hosts & <b>", false, 26);
  ASSERT_TRUE(dynamic_cast<UI::MarkRow*>(camp->layout()));
  EXPECT_TRUE(camp->findChild<SignBox*>());
  EXPECT_TRUE(camp->findChild<LiveFire*>());
  // An explicit size is used as given here, unlike in the terminal design.
  EXPECT_EQ(size(camp), 26);
  EXPECT_EQ(DesignHeading::TextOf(camp)->text(), "Hosts &amp; &lt;b&gt;") << "the title is shown as text";

  // The note design's pencil and sticky note follow its highlighted title, drawn.
  std::unique_ptr<QWidget> note(DesignHeading::MakeFor(DesignTable::Note, false, "Hosts", false, 26));
  auto* pencil = note->findChild<QWidget*>("notePencil");
  auto* sticky = note->findChild<QWidget*>("noteSticky");
  ASSERT_TRUE(pencil && sticky);
  EXPECT_EQ(pencil->size(), QSize(28, 16));
  EXPECT_EQ(sticky->size(), QSize(50, 46));
  const QImage drawn = sticky->grab().toImage();
  // The point is the middle of the 50 by 46 note, away from its edges.
  EXPECT_EQ(drawn.pixelColor(25, 23).rgb(), QColor::fromRgba(NoteArt::NoteColour).rgb()) << "the note's face";

  QWidget* snow = DesignHeading::MakeFor("snow", false, "Hosts", true, std::nullopt);
  EXPECT_TRUE(qobject_cast<QLabel*>(snow)) << "no marks on colour";
  QWidget* petals = DesignHeading::MakeFor("blossom", true, "Hosts", false, std::nullopt);
  EXPECT_TRUE(DesignHeading::TextOf(petals)->text().contains(QString(DesignHeading::PetalSuffix).trimmed()));
  // These headings have no parent, so the test deletes them; their children go with them.
  for (QWidget* w : {plain, onColour, terminal, stripe, camp, snow, petals}) delete w;
}

TEST_F(Heading, TerminalCursorBlinksFiveTimesThenStaysLit) {
  // Declared before the window, the clock is destroyed after it and so outlives the cursor's
  // timer.
  Tests::ScopedFakeClock clock;
  QWidget window;
  QWidget* heading = DesignHeading::MakeFor("code-rain", false, "Hosts", false, std::nullopt);
  heading->setParent(&window);
  window.show();
  auto* cursor = heading->findChild<BlinkCursor*>();
  ASSERT_TRUE(cursor);
  EXPECT_TRUE(cursor->Lit());
  // Stopping 1 ms short of the 450 ms interval shows that the first tick comes neither early nor
  // at once.
  clock->Advance(449);
  EXPECT_TRUE(cursor->Lit());
  clock->Advance(1);
  EXPECT_FALSE(cursor->Lit()) << "hidden after the first tick";
  clock->Advance(450);
  EXPECT_TRUE(cursor->Lit());
  // Two ticks have passed, so seven more make nine, an odd count, which is hidden.
  clock->Advance(450 * 7);
  EXPECT_FALSE(cursor->Lit()) << "ninth tick";
  clock->Advance(450);
  EXPECT_TRUE(cursor->Lit());
  EXPECT_EQ(cursor->Count(), 10);
  clock->Advance(450 * 4);
  EXPECT_TRUE(cursor->Lit());
  EXPECT_EQ(cursor->Count(), 10) << "stopped for good";

  window.setWindowState(Qt::WindowMinimized);
  EXPECT_EQ(cursor->Count(), 10) << "minimising does not restart it";
  window.setWindowState(Qt::WindowNoState);
  // Restarting and running all ten ticks gives a known count of 10, whatever the state changes
  // above did, so the 0 expected below can only come from the restored event.
  cursor->Restart();
  clock->Advance(450 * 10);
  // The event carries the old state, minimised, while the window itself is already normal; the
  // cursor's filter requires exactly that pair.
  QWindowStateChangeEvent restored(Qt::WindowMinimized);
  QCoreApplication::sendEvent(&window, &restored);
  EXPECT_EQ(cursor->Count(), 0) << "restoring does";
  clock->Advance(450);
  EXPECT_FALSE(cursor->Lit());
  window.hide();
  clock->Advance(450);
  // The one tick from before hiding remains: hiding stops the timer but does not reset the count.
  EXPECT_EQ(cursor->Count(), 1) << "a hidden heading does not tick";
}

TEST_F(Heading, LiveFireRepaintsOnlyWhileShown) {
  Tests::ScopedFakeClock clock;
  QWidget window;
  auto* fire = new LiveFire(&window);
  EXPECT_FALSE(fire->Animating());
  window.show();
  EXPECT_TRUE(fire->Animating());
  window.hide();
  EXPECT_FALSE(fire->Animating());
  // A timer left running behind a hidden window would still be pending on the fake clock.
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

}  // namespace
}  // namespace Pylonar::Designs
