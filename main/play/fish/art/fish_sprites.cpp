/*
 * Keeps both atlases and the silhouettes made from them in one store shared by the whole program,
 * filled on demand. A kind id becomes a cell index, the index a source rectangle, and drawing and
 * cutting both read the atlas through that rectangle. Pointers returned here lead into the store,
 * so they must not be held across UseAtlases or Forget.
 */
#include "main/play/fish/art/fish_sprites.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include <QFile>

#include "main/base/app.h"
#include "main/base/whole_numbers.h"
#include "main/play/fish/art/fish_picture.h"

namespace Pylonar::Play::Fish {

namespace {

constexpr const char* Prefix = ":/pylonar/play/fish/";

// The pictures' heights, cell 0..99.
constexpr std::array<int, 100> Heights = {
    37, 32, 23, 20, 14, 38, 33, 31, 23, 19, 28, 23, 25, 29, 23, 19, 22, 33, 35, 27, 12, 15, 31, 25, 32,
    67, 26, 24, 27, 28, 24, 25, 30, 30, 28, 33, 24, 20, 28, 15, 37, 35, 28, 32, 29, 19, 16, 33, 34, 37,
    31, 32, 30, 23, 30, 32, 26, 25, 16, 20, 28, 27, 34, 37, 33, 33, 32, 32, 32, 27, 30, 31, 41, 32, 34,
    43, 17, 37, 64, 30, 47, 22, 34, 32, 43, 19, 41, 24, 35, 25, 34, 24, 65, 53, 34, 35, 35, 37, 21, 19};
// The gold atlas has the same layout.
constexpr std::array<int, 100> GoldHeights = Heights;

// The tried flags tell "not asked for yet" from "asked for and missing", which an empty optional
// alone cannot. The silhouettes sit in a map because its nodes stay put, so a pointer to one
// colour outlives the adding of another.
struct Atlases {
  std::optional<QImage> normal, gold;
  bool triedNormal = false, triedGold = false;
  std::map<uint32_t, QImage> silhouettes;
};

Atlases& Kept() {
  static Atlases a;
  return a;
}

}  // namespace

std::optional<QImage> FishSprites::LoadAtlas(const std::string& file) {
  QFile f(QString(Prefix) + QString::fromStdString(file));
  if (!f.open(QIODevice::ReadOnly)) {
    Base::App::Log("Fish sprites: the atlas did not load: " + file + " cannot be opened");
    return std::nullopt;
  }
  QImage image;
  if (!image.loadFromData(f.readAll())) {
    Base::App::Log("Fish sprites: the atlas did not load: " + file + " is no picture");
    return std::nullopt;
  }
  // Silhouette and Cut read scan lines directly as QRgb, which needs this 32-bit layout whatever
  // format the file had.
  return image.convertToFormat(QImage::Format_ARGB32);
}

const QImage* FishSprites::Atlas(bool gold) {
  Atlases& a = Kept();
  bool& tried = gold ? a.triedGold : a.triedNormal;
  std::optional<QImage>& image = gold ? a.gold : a.normal;
  if (!tried) {
    tried = true;
    image = LoadAtlas(gold ? GoldAtlasFile : AtlasFile);
  }
  return image ? &*image : nullptr;
}

void FishSprites::UseAtlases(std::optional<QImage> normal, std::optional<QImage> gold) {
  Atlases& a = Kept();
  a.normal = normal ? std::optional(normal->convertToFormat(QImage::Format_ARGB32)) : std::nullopt;
  a.gold = gold ? std::optional(gold->convertToFormat(QImage::Format_ARGB32)) : std::nullopt;
  // Marking both as tried keeps a missing atlas missing; otherwise Atlas would load the one from
  // the resources. The silhouettes were made from the previous normal atlas and have to go too.
  a.triedNormal = a.triedGold = true;
  a.silhouettes.clear();
}

void FishSprites::Forget() { Kept() = Atlases{}; }

// Ids outside the table fall to its nearest end, so the table lookups stay in range: 0 gives 0 and
// 250 gives 99.
int FishSprites::Index(int kindId) { return std::clamp(kindId - 1, 0, 99); }

QSize FishSprites::SizeOf(int kindId, bool gold) {
  const size_t i = static_cast<size_t>(Index(kindId));
  return QSize(CellWidth, gold ? GoldHeights[i] : Heights[i]);
}

double FishSprites::Aspect(int kindId) {
  const QSize s = SizeOf(kindId, false);
  return static_cast<double>(s.height()) / s.width();
}

QRect FishSprites::SourceRect(int kindId, bool gold) {
  const int i = Index(kindId);
  // Kind 26 has index 25, so column 5 and row 2: its picture starts at x 250, y 134.
  return QRect(QPoint(i % Columns * CellWidth, i / Columns * CellHeight), SizeOf(kindId, gold));
}

const QImage* FishSprites::Silhouette(uint32_t colour) {
  Atlases& a = Kept();
  // The key is the whole colour, alpha included, although the alpha does not affect the pixels.
  if (auto it = a.silhouettes.find(colour); it != a.silhouettes.end()) return &it->second;
  const QImage* atlas = Atlas(false);
  if (!atlas) return nullptr;
  const uint32_t r = (colour >> 16) & 0xFFu, g = (colour >> 8) & 0xFFu, b = colour & 0xFFu;
  QImage out(atlas->size(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < atlas->height(); ++y) {
    const auto* src = reinterpret_cast<const QRgb*>(atlas->constScanLine(y));
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < atlas->width(); ++x) {
      const uint32_t alpha = static_cast<uint32_t>(qAlpha(src[x]));
      // The target format is premultiplied, so each channel is scaled by the pixel's alpha: red
      // 200 at alpha 128 is stored as 100.
      dst[x] = (alpha << 24) | (r * alpha / 255 << 16) | (g * alpha / 255 << 8) | (b * alpha / 255);
    }
  }
  return &a.silhouettes.emplace(colour, std::move(out)).first->second;
}

QRectF FishSprites::Draw(Designs::Canvas& c, const FishKind& kind, const QRectF& box, double opacity, bool mirror,
                         bool gold, std::optional<uint32_t> tint) {
  // A tint wins over gold. Silhouettes exist only for the normal atlas, so the source rectangle
  // below ignores gold as well.
  const QImage* image = tint ? Silhouette(*tint) : Atlas(gold);
  if (!image) return FishPicture::DrawVector(c, kind, box, opacity, mirror, tint);
  const QRect source = SourceRect(kind.Id, gold && !tint);
  double s = std::min(box.width() / source.width(), box.height() / source.height());
  const double f = std::floor(s);
  // For a 50 × 20 picture, a 110 × 100 box gives 2.2, and 2 keeps 91 % of that, so 2 is used. A 90
  // × 40 box gives 1.8, where 1 would keep only 56 %, so 1.8 stays. Scales below 1 have a floor of
  // 0 and are left alone.
  if (f >= 1 && f / s >= 0.85) s = f;
  const double dw = source.width() * s, dh = source.height() * s;
  const double left = Base::RoundHalfEvenInt32(box.x() + box.width() / 2 - dw / 2);
  const double top = Base::RoundHalfEvenInt32(box.y() + box.height() / 2 - dh / 2);
  const QRectF drawn(left, top, Base::RoundHalfEvenInt32(dw), Base::RoundHalfEvenInt32(dh));
  // The caller still learns the rectangle when nothing is visible. Nothing has been pushed yet, so
  // returning here leaves the canvas balanced.
  if (opacity <= 0 || drawn.isEmpty()) return drawn;
  c.PushOpacity(std::min(opacity, 1.0));
  if (mirror) {
    const double mid = drawn.center().x();
    // Flipping about the rectangle's own middle maps it onto itself, so the returned rectangle
    // also holds for a mirrored picture.
    c.PushTransform(QTransform::fromTranslate(mid, 0).scale(-1, 1).translate(-mid, 0));
  }
  c.Image(*image, QRectF(source), drawn);
  if (mirror) c.Pop();
  c.Pop();
  return drawn;
}

QRectF FishSprites::DrawCentered(Designs::Canvas& c, const FishKind& kind, QPointF centre, double width,
                                 double opacity, bool mirror, bool gold, std::optional<uint32_t> tint) {
  // The box has the picture's shape, but Draw may still step down to a whole scale: kind 4 at
  // width 110 is drawn 100 wide.
  const double h = width * Aspect(kind.Id);
  return Draw(c, kind, QRectF(centre.x() - width / 2, centre.y() - h / 2, width, h), opacity, mirror, gold, tint);
}

std::optional<Designs::Px> FishSprites::Cut(int kindId) {
  const QImage* atlas = Atlas(false);
  if (!atlas) return std::nullopt;
  const QRect r = SourceRect(kindId, false);
  // The rows below are read through raw pointers without a bounds check, so the whole rectangle
  // must lie in the atlas. A 100 × 100 atlas still serves kind 1 but not kind 100.
  if (!atlas->rect().contains(r)) {
    Base::App::Log("Fish sprites: the picture was not cut: the atlas is too small for kind " +
                   std::to_string(kindId));
    return std::nullopt;
  }
  Designs::Px px(r.width(), r.height());
  for (int y = 0; y < r.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(atlas->constScanLine(r.y() + y));
    for (int x = 0; x < r.width(); ++x)
      px.Cells[static_cast<size_t>(y) * static_cast<size_t>(r.width()) + static_cast<size_t>(x)] = row[r.x() + x];
  }
  return px;
}

}  // namespace Pylonar::Play::Fish
