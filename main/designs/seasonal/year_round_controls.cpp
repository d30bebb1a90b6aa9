// The title marks of the six seasonal designs of the rest of the year.
#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/seasonal/year_round_art.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::Designs {

namespace {
// Builds the painted widgets that accompany the title, chosen by design and returned in
// display-list order. The overload that takes only a design reads the current look and the season
// year, then hands both to the longer one, which picks colours and wraps each painter in a widget
// with margins. A design that matches no branch yields an empty list. The widgets are created here
// without a parent.
QWidget* Icon(QSize size, QMargins margins, Drawn::Paint paint) {
  return Drawn::Margined(new Drawn(size, std::move(paint)), margins);
}
}  // namespace

std::vector<QWidget*> YearRoundArt::TitleMarks(const std::string& design) {
  // Tested first, so that neither the current look nor the year is read for a design outside this
  // set.
  if (!Covers(design)) return {};
  return TitleMarks(design, UI::Look::Current()->IsLight(), SeasonYear());
}

// The light flag changes only the colour of the leading mark, and of the number at New Year; the
// larger figures keep their colours. The summer daisy takes no colour, so that branch ignores the
// flag.
std::vector<QWidget*> YearRoundArt::TitleMarks(const std::string& design, bool light, int year) {
  if (design == NewYear) {
    // Captured by value below, because the painter moves into the widget and must not refer to a
    // local of this call.
    const uint32_t mark = light ? NewYearLightMark : FireColor;
    auto* number = UI::Ui::Text(QString::number(year), 15, UI::Tone::Fixed(mark), 800);
    return {Icon({16, 16}, {6, 0, 2, 9}, [mark](Canvas& c, QRectF r) { DrawSpark(c, r.center(), r.width(), mark, 1); }),
            Drawn::Margined(number, {0, 0, 0, 7}),
            Icon({60, 38}, {8, 0, 0, 2}, [](Canvas& c, QRectF) {
              DrawBurst(c, {18, 18}, 36, FireColor, 0.9, 1, 12);
              // At full progress a burst reaches 0.516 of its size from the centre: here about
              // 11.4, so it ends near x 59.4 and y 37.4, inside the 60 by 38 icon.
              DrawBurst(c, {48, 26}, 22, FireColor2, 0.85, 1, 12);
            })};
  }
  if (design == February) {
    const uint32_t mark = light ? FebruaryMarkLight : FebruaryMark;
    return {Icon({18, 18}, {5, 0, 0, 9},
                 [mark](Canvas& c, QRectF r) { DrawHeart(c, r.center(), r.width(), mark, 1, 0, false); }),
            Icon({46, 40}, {8, 0, 0, 2}, [](Canvas& c, QRectF r) { DrawChocolate(c, r.center(), 38, 1, -12); })};
  }
  if (design == EarlyMarch) {
    const uint32_t mark = light ? CandyIconLight : CandyPalette[3];
    return {Icon({26, 18}, {6, 0, 0, 9}, [mark](Canvas& c, QRectF r) { DrawCandyMark(c, r.center(), r.width(), mark, 1); }),
            Icon({46, 40}, {8, 0, 0, 2}, [](Canvas& c, QRectF) {
              // The point is the centre of the disc. Size 20 halves the 40-unit box, so the stick
              // ends at 12 + 0.5 * (58 - 18) = 32, within the height of 40.
              DrawLollipop(c, {12, 12}, 20, CandyPalette[0], 1, 0);
              DrawLollipop(c, {32, 16}, 17, CandyPalette[1], 1, 0);
            })};
  }
  if (design == Spring) {
    const uint32_t mark = light ? SpringIconLight : SpringFlowerColor;
    return {Icon({22, 22}, {4, 0, 0, 6},
                 [mark](Canvas& c, QRectF r) { DrawFlower(c, r.center(), r.width(), mark, true, 1, 1); }),
            Icon({86, 36}, {8, 0, 0, 4}, [](Canvas& c, QRectF) { DrawBlossomBranch(c, {0, 2}, 84, 1); })};
  }
  if (design == Summer) {
    return {Icon({22, 22}, {5, 0, 0, 6}, [](Canvas& c, QRectF r) { DrawDaisy(c, r.center(), r.width(), 1); }),
            Icon({56, 38}, {8, 0, 0, 2}, [](Canvas& c, QRectF) { DrawSlice(c, {28, 20}, 50, 1, -12); })};
  }
  if (design == Autumn) {
    const uint32_t mark = light ? AutumnIconLight : AutumnIcon;
    return {Icon({20, 20}, {5, 0, 0, 7},
                 [mark](Canvas& c, QRectF r) { DrawLeaf(c, r.center(), r.width(), mark, 1, -15); }),
            Icon({56, 38}, {6, 0, 0, 2}, [](Canvas& c, QRectF) {
              DrawLeaf(c, {16, 16}, 28, AutumnPalette[0], 1, -20);
              DrawLeaf(c, {42, 24}, 20, AutumnPalette[1], 0.95, 25);
            })};
  }
  return {};
}

}  // namespace Pylonar::Designs
