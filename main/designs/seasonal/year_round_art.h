// The painter of the six seasonal designs of the rest of the year: New Year (sparks, firework
// bursts, glasses, confetti and the coming year), February (hearts and chocolate), early March
// (lollipops, wrapped sweets and a jar of candy balls), spring (flowers, sprouts and a blossom
// branch), summer (a fruit slice, daisies and an ice-cream cone) and autumn (leaves and an
// acorn). Every hook takes the design's identifier and draws nothing for any other.
// Painters keep no state and read no clock: every picture follows from its arguments, and the
// seeded layouts repeat exactly between frames. Each figure draws in a box of its own, placed
// so that its anchor lands on the point given; sizes are pixels across the box's width.
// UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include "main/designs/art/canvas.h"
#include "main/designs/art/style_art.h"
#include "main/designs/registry/design_table.h"

namespace Pylonar::Designs {

class SeededRandom;

class YearRoundArt {
 public:
  static constexpr const char* NewYear = DesignTable::NewYear;
  static constexpr const char* February = DesignTable::February;
  static constexpr const char* EarlyMarch = DesignTable::EarlyMarch;
  static constexpr const char* Spring = DesignTable::Spring;
  static constexpr const char* Summer = DesignTable::Summer;
  static constexpr const char* Autumn = DesignTable::Autumn;
  static constexpr const char* Designs[] = {NewYear, February, EarlyMarch, Spring, Summer, Autumn};

  // The design is one of the six (exact, case-sensitive comparison).
  static bool Covers(const std::string& design);
  // The year the New Year title shows: next year's in December, else this year's.
  static int SeasonYear(int year, int month);
  static int SeasonYear();  // by the local date of the program's clock

  // Colours (ARGB).
  static constexpr uint32_t White = 0xFFFFFFFFu;
  static constexpr uint32_t FireColor = 0xFFFFC23Du, FireColor2 = 0xFFFF5C8Au, FireColor3 = 0xFF5CC8FFu;
  static constexpr uint32_t LeafColor = 0xFF4CAF50u, SoilColor = 0xFF8D6E4Au, SeedColor = 0xFF9C6B3Fu;
  static constexpr uint32_t CandyPalette[4] = {0xFFFF6FA5u, 0xFF7ED3F7u, 0xFFFFD166u, 0xFFB39DFFu};
  static constexpr uint32_t AutumnPalette[4] = {0xFFE8782Au, 0xFFC9452Eu, 0xFFE9B23Au, 0xFF9A5B2Eu};
  static constexpr uint32_t ConfettiColor = 0xFFF2A516u, NewYearLightMark = 0xFFC78A00u;
  static constexpr uint32_t HeartLightColor = 0xFFE0457Bu, HeartColor = 0xFFFF7FA8u;
  static constexpr uint32_t FebruaryMarkLight = 0xFFD2335Fu, FebruaryMark = 0xFFFF8FB3u;
  static constexpr uint32_t CandyIconLight = 0xFFE0528Cu;
  static constexpr uint32_t SpringFlowerColor = 0xFFFF8FB8u, SpringPetalColor = 0xFFFFD1E0u;
  static constexpr uint32_t BlossomCentreColor = 0xFFFFC94Du, SpringIconLight = 0xFFE36A9Au;
  static constexpr uint32_t SummerGlowColor = CandyPalette[2];
  static constexpr uint32_t AutumnIconLight = 0xFFC8561Eu, AutumnIcon = 0xFFF29A4Au, AutumnDoneColor = 0xFFE8A15Au;
  static constexpr uint32_t GlassColor = 0xFFDDEBF5u;
  static constexpr uint32_t BarColor = 0xFF6B3A22u, GlintColor = 0xFF9A6142u, SegmentColor = 0xFF5A2E1Au;
  static constexpr uint32_t WrapperColor = 0xFFC8283Cu, EdgeColor = 0xFFF3D27Au, CreaseColor = 0xFF8E1A2Au;
  static constexpr uint32_t EmblemColor = 0xFFF3D27Au;
  static constexpr uint32_t StickColor = 0xFFF4F0E8u, JarColor = 0xFFB8D4E6u, LidColor = CandyPalette[3];
  static constexpr uint32_t SliceBackColor = 0xFF3E9B4Fu, SliceMidColor = 0xFFEAF6D9u, SliceFrontColor = 0xFFFF5B6Eu;
  static constexpr uint32_t SliceSeedColor = 0xFF2B2B2Bu, DaisyPetalColor = 0xFFFFFBF0u, DaisyCentreColor = 0xFFFFB300u;
  static constexpr uint32_t ConeColor = 0xFFD9A05Bu, ConeLineColor = 0xFFB07A3Au;
  static constexpr uint32_t Scoops[3] = {CandyPalette[0], 0xFFFFF3D6u, 0xFF8CD9A8u};
  static constexpr uint32_t AcornCapColor = 0xFF6B4A2Bu;

  // Stamps in a 24-unit box about their centre; the opacity goes into the brush.
  static void DrawSpark(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity);
  static void DrawHeart(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity, double angle,
                        bool outline);
  static void DrawPendingMark(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity);

  // New Year and February. A burst is drawn in the caller's space: `progress` opens it from
  // nothing (0) to full (1). The glass stands on its foot point, filled to `level` (0..1), its
  // bubbles rising by `phase` seconds.
  static void DrawBurst(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity, double progress,
                        int rays);
  static void DrawGlass(Canvas& c, QPointF foot, double size, double level, double opacity, double phase);
  static void DrawChocolate(Canvas& c, QPointF centre, double size, double opacity, double angle);

  // Early March. The lollipop turns about its disc's centre; the jar stands on its bottom point
  // and shows the balls below its fill line.
  static void DrawLollipop(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity, double angle);
  static void DrawWrappedCandy(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity,
                               double angle);
  static void DrawCandyMark(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity);
  static void DrawCandyJar(Canvas& c, QPointF bottom, double size, double level, double opacity);

  // Spring. `bloom` opens the flower's head about the top of its stem; a growth mark is a seed
  // (stage 0), a sprout swayed by `angle` (1) or a flower (2 and more), in the tint when one is
  // given; the branch hangs from its top-left point.
  static void DrawFlower(Canvas& c, QPointF centre, double size, uint32_t colour, bool stem, double opacity,
                         double bloom);
  static void DrawGrowthMark(Canvas& c, QPointF centre, double size, int stage, std::optional<uint32_t> tint,
                             double angle);
  static void DrawBlossomBranch(Canvas& c, QPointF topLeft, double size, double opacity);

  // Summer. The cone's lower end lands on the point; its scoops stack upwards, in the given
  // colour when there is one (then without the grid lines), else in the scoop colours in turn.
  static void DrawSlice(Canvas& c, QPointF centre, double size, double opacity, double angle);
  static void DrawDaisy(Canvas& c, QPointF centre, double size, double opacity);
  static void DrawCone(Canvas& c, QPointF anchor, double size, int scoops, double opacity,
                       std::optional<uint32_t> colour = std::nullopt);

  // Autumn, and the New Year's confetti: n pieces over w × h from the caller's generator, six
  // draws each (x, y, width, tall, angle, colour).
  static void DrawLeaf(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity, double angle);
  static void DrawAcorn(Canvas& c, QPointF centre, double size, double opacity);
  static void DrawConfetti(Canvas& c, SeededRandom& g, double w, double h, int n, const std::vector<uint32_t>& colours,
                           double opacity);

  // Neighbours.
  static void DrawBackdrop(Canvas& c, QSizeF size, const std::string& design, bool light);
  static void DrawMini(Canvas& c, QSizeF size, const std::string& design, bool light);
  // In the 220-unit scene space: lift 16.5 for a terminal card (else 0), the top of the middle
  // animation and the seconds since the card's art started.
  static void DrawConnectScene(Canvas& c, const std::string& design, double lift, double top, double t);
  // Step `index` of the connecting steps while `current` is under way; `colour` paints the
  // steps not reached yet. The first form follows the look in force.
  static void DrawStepMark(Canvas& c, const std::string& design, QPointF centre, int index, int current,
                           uint32_t colour, double t);
  static void DrawStepMark(Canvas& c, const std::string& design, QPointF centre, int index, int current,
                           uint32_t colour, double t, bool light);
  // New controls for the title's row of marks, coloured for the look in force; none for any
  // other design.
  static std::vector<QWidget*> TitleMarks(const std::string& design);
  static std::vector<QWidget*> TitleMarks(const std::string& design, bool light, int year);

  // The design's backdrop, small backdrop, connecting scene and step markers, as the
  // dispatcher holds them.
  static DesignHooks HooksFor(const std::string& design);
};

}  // namespace Pylonar::Designs
