/*
 * An icon is a grid of letters, and SizeOf and Paint derive the same geometry from it: the widest
 * row and the row count, plus a margin of one cell on each side for the outline, at two pixels a
 * cell. The widget fixes its size from the first and draws with the second, so the two must change
 * together.
 */
#include "main/ui/play/play_stat_icon.h"

#include <QPainter>
#include <algorithm>

namespace Pylonar::UI {

const FishStatIcon::Icon& FishStatIcon::Index() {
  static const Icon i{{"BBBBBBB.", "BwwwwwBb", "BbbbbbBb", "BwwwwwBb", "BbbbbbBb", "BwwwwwBb", "BBBBBBBb", ".bbbbbbb"},
                      {{'B', 0xFF4F86D2u}, {'b', 0xFF34589Au}, {'w', 0xFFEAF2FFu}}};
  return i;
}

const FishStatIcon::Icon& FishStatIcon::Trophy() {
  static const Icon i{{"YYYYYYY", "yYYYYYy", "..YYY..", "...Y...", "...Y...", ".yyyyy.", "..YYY.."},
                      {{'Y', 0xFFF2C440u}, {'y', 0xFFC8962Au}}};
  return i;
}

const FishStatIcon::Icon& FishStatIcon::Medal() {
  static const Icon i{{"RR...RR", ".RR.RR.", "..YYY..", ".YwwwY.", ".YwYwY.", ".YwwwY.", "..YYY.."},
                      {{'R', 0xFFE25B4Bu}, {'Y', 0xFFF2C440u}, {'w', 0xFFFFF4C0u}}};
  return i;
}

namespace {
int Widest(const FishStatIcon::Icon& icon) {
  size_t w = 0;
  for (const auto& r : icon.Rows) w = std::max(w, r.size());
  return int(w);
}
// Positions outside the grid and past the end of a short row count as empty, so Paint can probe
// neighbours without checking bounds.
bool Filled(const FishStatIcon::Icon& icon, int row, int col) {
  if (row < 0 || row >= int(icon.Rows.size()) || col < 0) return false;
  const std::string& r = icon.Rows[size_t(row)];
  return col < int(r.size()) && r[size_t(col)] != '.';
}
}  // namespace

// The 8 × 8 index gives 20 × 20 pixels, the 7 × 7 trophy 18 × 18.
QSize FishStatIcon::SizeOf(const Icon& icon) { return {(Widest(icon) + 2) * 2, (int(icon.Rows.size()) + 2) * 2}; }

FishStatIcon::FishStatIcon(const Icon& icon, QWidget* parent) : QWidget(parent), icon_(icon) {
  setFixedSize(SizeOf(icon_));
  // Clicks pass through to the card below, whose own click handling would miss them otherwise.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FishStatIcon::Paint(Designs::Canvas& c, const Icon& icon) {
  const int rows = int(icon.Rows.size()), cols = Widest(icon);
  for (int r = -1; r <= rows; ++r)
    for (int col = -1; col <= cols; ++col) {
      std::optional<uint32_t> colour;
      if (Filled(icon, r, col)) {
        auto it = icon.Colours.find(icon.Rows[size_t(r)][size_t(col)]);
        // A filled letter without a colour stays unpainted, yet its neighbours still get an
        // outline.
        if (it != icon.Colours.end()) colour = it->second;
      } else if (Filled(icon, r, col - 1) || Filled(icon, r, col + 1) || Filled(icon, r - 1, col) ||
                 Filled(icon, r + 1, col)) {
        // Just the four sides are probed, so cells touching only at a corner stay empty.
        colour = Outline;
      }
      // The shift by one puts the margin cell -1 at pixel 0.
      if (colour) c.Fill(QRectF((col + 1) * 2.0, (r + 1) * 2.0, 2, 2), Designs::Brush::Solid(*colour));
    }
}

void FishStatIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  p.setRenderHint(QPainter::Antialiasing, false);
  Paint(c, icon_);
}

}  // namespace Pylonar::UI
