// The painter of the two December designs: the Christmas design (a garland of lights, a
// decorated tree, gifts) and the winter design (snow, snowflakes, a snowman). It draws their
// backdrops, the connecting card's scene, step markers and the wire through them, the home
// screen's garland strip and the title marks, from figures drawn in boxes of their own.
// Painters keep no state and read no clock: every picture follows from its arguments, and the
// seeded layouts repeat exactly between frames. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <QPointF>
#include <QSizeF>
#include <QTransform>
#include <QWidget>

#include "main/designs/art/canvas.h"
#include "main/designs/registry/design_table.h"

namespace Pylonar::UI {
struct SceneArgs;
struct StepMarkArgs;
}  // namespace Pylonar::UI

namespace Pylonar::Designs {

class SeededRandom;

class SeasonArt {
 public:
  static constexpr const char* Christmas = DesignTable::Christmas;
  static constexpr const char* Winter = DesignTable::Winter;
  static bool Covers(const std::string& design) { return design == Christmas || design == Winter; }

  // Colours (ARGB).
  static constexpr uint32_t White = 0xFFFFFFFFu;
  static constexpr uint32_t BulbPalette[4] = {0xFFE8423Fu, 0xFFFFC53Du, 0xFF3FB86Au, 0xFF3D8BEBu};
  static constexpr uint32_t CurrentBulbColor = BulbPalette[0], DoneBulbColor = BulbPalette[1];
  static constexpr uint32_t TreeStarColor = 0xFFFFD54Fu, BulbCapColor = 0xFF9A958Au, BulbUnlitColor = 0xFF5B6170u;
  static constexpr uint32_t CoalColor = 0xFF272F36u, ScarfColor = 0xFFD8343Bu, ScarfColor2 = 0xFFA51F2Bu;
  static constexpr uint32_t SnowEdgeColor = 0xFFB3C3CEu;
  static constexpr uint32_t WoodColor = 0xFF8A5A3Cu, TreeTopColor = 0xFF5DBB63u, TreeBottomColor = 0xFF1E6B35u;
  static constexpr uint32_t SnowShadeColor = 0xFFCBD8E2u, NoseColor = 0xFFFF8A1Fu, CheekColor = 0xFFFF8C8Cu;
  static constexpr uint32_t SparkleLightColor = 0xFFD9A21Bu, SnowLightColor = 0xFF8EA7BBu;
  static constexpr uint32_t FlakeColor = 0xFFD6EBFFu, FlakeLightColor = 0xFF5C9DD6u;
  static constexpr uint32_t WireColor = 0xFF5E8C5Au, WireLightColor = 0xFF2F5B37u;
  static constexpr uint32_t MiniSnowLightColor = 0xFF8EA7BBu, GiftColor2 = 0xFF8A5CD1u;
  static constexpr uint32_t MarkFlakeColor = 0xFFBFE0FFu, MarkFlakeLightColor = 0xFF3F86C8u;

  // Helpers.
  // The placement of a painter's box: a box point is turned by `angle` degrees (clockwise on
  // screen) about the pivot, scaled by s about the box origin, then moved by (x, y).
  static QTransform Placement(double x, double y, double s, double angle, double px, double py);
  // A soft disc fading from the colour at `opacity` (its own alpha ignored) in the middle to
  // clear at radius r; nothing at opacity 0.01 or less or radius 0.5 or less.
  static void DrawGlow(Canvas& c, QPointF centre, double r, uint32_t colour, double opacity);
  // One entry of the list, by one draw of the generator.
  static double PickOne(SeededRandom& g, std::initializer_list<double> list);

  // Christmas figures. The bulb's box is 24 × 24 about its centre, turning about the top of its
  // cap; the tree's 100 × 116 and the gift's 40 × 37 stand on their base point.
  static void DrawBulb(Canvas& c, QPointF centre, double size, uint32_t colour, bool lit, double angle, double opacity,
                       double glow, std::optional<uint32_t> glass = std::nullopt);
  // A wire from the start across w, its middle h below the ends, with n bulbs of size d hung
  // along it; the first `lit` bulbs are lit.
  static void DrawGarland(Canvas& c, QPointF start, double w, double h, int n, uint32_t wire, double d, int lit,
                          double opacity);
  static void DrawTree(Canvas& c, QPointF base, double size, bool star, bool ornaments, double opacity,
                       double starGlow);
  static void DrawGift(Canvas& c, QPointF base, double size, uint32_t box, uint32_t ribbon, double opacity);

  // Snow figures. The snowflake's box is 24 × 24 about its centre; the snowman's 100 × 190 and
  // the bust's 100 × 98 stand on their base point.
  static void DrawSnowflake(Canvas& c, QPointF centre, double size, uint32_t colour, double opacity, double pen,
                            double angle);
  static Brush SnowBrush();
  // The head in the box of the snowman or bust that draws it (face centre (50, 44)).
  static void DrawSnowmanHead(Canvas& c, bool scarf);
  static void DrawSnowmanBust(Canvas& c, QPointF base, double size, double opacity);
  // Stage 1 the bottom ball, 2 with the middle ball, buttons and arms, 3 or more with the head;
  // the right arm turned by `arm` degrees about its shoulder. A silhouette is plain balls.
  static void DrawSnowman(Canvas& c, QPointF base, double size, int stage, double arm, double opacity,
                          std::optional<uint32_t> silhouette = std::nullopt);

  // Neighbours. Any other design draws nothing.
  static void DrawBackdrop(Canvas& c, QSizeF size, const std::string& design, bool light);
  static void DrawMini(Canvas& c, QSizeF size, const std::string& design, bool light);
  // In the 220-unit scene space: lift 16.5 for a terminal card (else 0), the top of the middle
  // animation and the seconds since the card's art started.
  static void DrawConnectScene(Canvas& c, const std::string& design, double lift, double top, double t);
  // The Christmas wire through the step markers' centres; nothing for fewer than two.
  static void DrawStepWire(Canvas& c, const std::vector<QPointF>& centres, uint32_t colour);
  static void DrawBulbStep(Canvas& c, QPointF centre, int index, int current, uint32_t colour, double t);
  static void DrawSnowmanStep(Canvas& c, QPointF centre, int index, int current, uint32_t colour, double t);

  // The hooks as the connecting card asks for them.
  static void ConnectScene(Canvas& c, const UI::SceneArgs& a);
  static void StepMark(Canvas& c, const UI::StepMarkArgs& a);
  static void StepWire(Canvas& c, const std::vector<QPointF>& centres);

  // The home screen's garland across the top for the Christmas design, else null; its wire
  // follows the look in force when it is made.
  static QWidget* HomeStrip(const std::string& design);
  // New controls for the title's row of marks: a tree for the Christmas design, a snowflake
  // and a snowman bust for the winter design, coloured for the look in force.
  static std::vector<QWidget*> TitleMarks(const std::string& design);
};

// A control of a fixed height, as wide as its layout makes it, that paints through a callback
// given the canvas and its rectangle.
class SeasonStretch final : public QWidget {
 public:
  using Paint = std::function<void(Canvas&, QRectF)>;
  SeasonStretch(int height, Paint paint, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {0, height_}; }
  QSize minimumSizeHint() const override { return {0, height_}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int height_;
  Paint paint_;
};

}  // namespace Pylonar::Designs
