// The pixel pictures of the 100 fish kinds: two atlases (the kinds and their gold forms) of
// 10 × 10 cells 50 wide and 67 high, each picture at its cell's top-left corner, 50 wide and as
// high as its row of the height table. Draws a kind into a box with square pixels (scaled by
// a whole number when that keeps at least 85 % of the size), one-colour silhouettes of the
// atlas, and the plain pixel copy of a kind the lake scene uses. Without an atlas the kind's
// vector fish is drawn instead. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QRect>
#include <QRectF>

#include "main/designs/art/canvas.h"
#include "main/designs/art/pixel_canvas.h"
#include "main/play/fish/fish_kinds.h"

namespace Pylonar::Play::Fish {

class FishSprites {
 public:
  static constexpr int CellWidth = 50;
  static constexpr int CellHeight = 67;
  static constexpr int Columns = 10;
  static constexpr const char* AtlasFile = "fish_atlas.png";
  static constexpr const char* GoldAtlasFile = "fish_atlas_gold.png";

  // The picture from the program's resources, or none (logged).
  static std::optional<QImage> LoadAtlas(const std::string& file);
  // Loaded on first use; one that failed is not tried again. Null when missing.
  static const QImage* Atlas(bool gold);
  // Tests hand in their own atlases (none: missing) and forget the silhouettes.
  static void UseAtlases(std::optional<QImage> normal, std::optional<QImage> gold);
  // Drops the loaded atlases and silhouettes; the next request loads them again.
  static void Forget();

  // id - 1 within 0..99.
  static int Index(int kindId);
  static QSize SizeOf(int kindId, bool gold);
  static double Aspect(int kindId);
  static QRect SourceRect(int kindId, bool gold);
  // The kind atlas in one colour (each pixel keeps its alpha), or null without an atlas.
  static const QImage* Silhouette(uint32_t colour);
  // Draws the kind into the box and returns the rectangle used; with a tint as a silhouette.
  static QRectF Draw(Designs::Canvas& c, const FishKind& kind, const QRectF& box, double opacity, bool mirror,
                     bool gold, std::optional<uint32_t> tint = std::nullopt);
  // A box `width` wide and width × Aspect high centred on the point.
  static QRectF DrawCentered(Designs::Canvas& c, const FishKind& kind, QPointF centre, double width, double opacity,
                             bool mirror, bool gold, std::optional<uint32_t> tint = std::nullopt);
  // The kind's picture as plain ARGB cells, or none without an atlas (or when the atlas is too
  // small for the picture).
  static std::optional<Designs::Px> Cut(int kindId);
};

}  // namespace Pylonar::Play::Fish
