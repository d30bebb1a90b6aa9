/*
 * Draw reduces its inputs to a key and compares it with the one kept in a static Cache. On a
 * difference it paints lake or backdrop, then the angler over it, into the cell canvas and
 * converts that to the bitmap; in either case it then shows the bitmap in the frame. DrawStep
 * stands apart: it keeps no state and fills the float's squares straight on the target canvas.
 */
#include "main/play/fish/art/fish_connect_scene.h"

#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "main/base/whole_numbers.h"
#include "main/designs/art/pixel_canvas.h"
#include "main/play/fish/art/fish_lake.h"

namespace Pylonar::Play::Fish {

using Designs::Px;

namespace {

// Can't equal a built key, since those hold '|' separators, so storing it forces a repaint.
constexpr const char* InitialKey = "-";

// Each figure needs exactly FigureRows strings: with fewer, the remaining pointers would be null
// and Draw would read through them.
const char* const FigureA[FishConnectScene::FigureRows] = {
    "........k", "..kk...k.", ".kBBk.k..", ".kBBkk...", "..kk.k...", ".nnnnk...", "nnnnnn...",
    "nBnnnn...", ".nnnn....", ".nnnn....", ".pp.pp...", ".pp.pp...", ".pp.pp...", "kk..kk...",
};
const char* const FigureB[FishConnectScene::FigureRows] = {
    ".........", "..kk.....", ".kBBk....", ".kBBk....", "..kk....k", ".nnnnkkk.", "nnnnnn...",
    "nBnnnn...", ".nnnn....", ".nnnn....", ".pp.pp...", ".pp.pp...", ".pp.pp...", "kk..kk...",
};
const char* const Float[FishConnectScene::FloatRows] = {
    "...k...", "..rrr..", ".rRrrr.", ".kkkkk.", ".wwwww.", "..www..", "...w...",
};

std::optional<uint32_t> FigureColour(char ch) {
  switch (ch) {
    case 'k': return 0xFF7A5A3Au;
    case 'B': return 0xFFF4E9D4u;
    case 'n': return 0xFF2B4A66u;
    case 'p': return 0xFF7A5A3Au;
    default: return std::nullopt;
  }
}

// Taking the palette as an array of 4 by reference makes the compiler refuse one of another
// length.
std::optional<uint32_t> FloatColour(char ch, const uint32_t (&palette)[4]) {
  switch (ch) {
    case 'k': return palette[0];
    case 'r': return palette[1];
    case 'R': return palette[2];
    case 'w': return palette[3];
    default: return std::nullopt;
  }
}

// Sky over water by the day phase, for a scene without its lake painter.
void Backdrop(Px& canvas, int phase) {
  static constexpr uint32_t sky[4] = {0xFFF2C6A0u, 0xFFA8D8F0u, 0xFFE89A78u, 0xFF1E2A48u};
  static constexpr uint32_t water[4] = {0xFF6A9AB8u, 0xFF3E8AB8u, 0xFF5A6E9Au, 0xFF14203Au};
  // For 54 rows this is 33, the row just below the angler's feet.
  const int shore = canvas.Height * 5 / 8;
  canvas.Fill(0, 0, canvas.Width, shore, sky[phase & 3]);
  canvas.Fill(0, shore, canvas.Width, canvas.Height - shore, water[phase & 3]);
}

struct Cache {
  std::unique_ptr<Px> canvas;
  QImage bitmap;
  std::string key = InitialKey;
};
// One picture is kept for the process, so scenes with different inputs would repaint in turn. The
// static is built at first use.
Cache& Kept() {
  static Cache cache;
  return cache;
}

int LocalHour() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_hour;
}

}  // namespace

const std::string& FishConnectScene::CacheKey() { return Kept().key; }
const QImage& FishConnectScene::Picture() { return Kept().bitmap; }

void FishConnectScene::Draw(Designs::Canvas& c, double t, bool alt, double since) {
  Draw(c, t, alt, since, LocalHour());
}

void FishConnectScene::Draw(Designs::Canvas& c, double t, bool alt, double since, int hour) {
  const int phase = FishLake::PhaseOfHour(hour);
  // BiteState takes the moment of the event, not its age, hence t - since.
  const Bite bite = since >= 0 ? FishLake::BiteState(t, t - since) : Bite{};
  // The same number can come from both rates, 300 at t = 30 without a bite and at t = 10 with one,
  // which is why the bite is part of the key as well.
  const int frame = Base::SaturatingInt32(std::floor(t * (bite.on ? 30 : 10)));
  const std::string key = std::to_string(Width) + "|" + std::to_string(Height) + "|" + std::to_string(phase) + "|" +
                          (alt ? "1" : "0") + "|" + std::to_string(frame) + "|" + (bite.on ? "1" : "0");
  Cache& k = Kept();
  if (!k.canvas || k.canvas->Width != Width || k.canvas->Height != Height) {
    k.canvas = std::make_unique<Px>(Width, Height);
    k.key = InitialKey;
  }
  if (key != k.key || k.bitmap.isNull()) {
    Px& canvas = *k.canvas;
    // The canvas still holds the last frame, and the painting below needn't cover each cell.
    std::fill(canvas.Cells.begin(), canvas.Cells.end(), 0u);
    const FishKind& hero = FishKinds::All()[0];
    if (FishLake* lake = FishLake::Installed()) {
      std::vector<const Px*> companions;
      // Companions without a sprite are left out, so Render may get fewer than were picked.
      for (const FishKind& f : FishLake::Companions(hero))
        if (const Px* sprite = lake->SpriteFor(f.Id)) companions.push_back(sprite);
      lake->Render(canvas, phase, t, bite, lake->SpriteFor(hero.Id), companions);
    } else {
      Backdrop(canvas, phase);
    }
    const char* const* rows = alt ? FigureB : FigureA;
    // The figure stands on the shore: 54 * 0.62 gives 33, less 14 rows is 19. Its left column is
    // 74 * 0.08, cut to 5.
    const int y0 = static_cast<int>(static_cast<float>(Height) * 0.62f) - FigureRows;
    const int x0 = static_cast<int>(static_cast<float>(Width) * 0.08f);
    for (int r = 0; r < FigureRows; ++r)
      for (int i = 0; rows[r][i]; ++i)
        if (auto colour = FigureColour(rows[r][i])) canvas.Set(x0 + i, y0 + r, *colour);
    canvas.ToBitmap(k.bitmap);
    // Stored last, so if painting throws, the old key stays and the next call paints again.
    k.key = key;
  }
  QPainterPath frameRect;
  // The picture is 222 by 162, so this clip trims 2 at the right and 1 at the bottom along with
  // the corners. The outline comes after the clip scope, or its outer half would be cut off.
  frameRect.addRoundedRect(QRectF(0, Top, 220, 161), 18, 18);
  {
    Designs::Pushed clip(c);
    clip.Clip(frameRect);
    Px::Draw(c, k.bitmap, QRectF(0, Top, Width * Scale, Height * Scale));
  }
  const Designs::Pen outline = Designs::Pen::Of(0xFF000000u, 1, Designs::Pen::Cap::Flat, 0.12);
  c.Path(frameRect, nullptr, &outline);
}

void FishConnectScene::DrawStep(Designs::Canvas& c, QPointF centre, int index, int current, double t) {
  const bool done = index <= current;
  const auto& palette = done ? FloatDone : FloatPending;
  const double opacity = done ? 1 : 0.7;
  // True for about 30% of each cycle of roughly 1.26 s, so the float dips briefly instead of
  // swaying evenly.
  const bool bob = index == current && std::sin(5 * t) > 0.6;
  // 8.4 is half of 7 squares of 2.4, which centres the float before the floor moves it to whole
  // coordinates.
  const double left = std::floor(centre.x() - 8.4), top = std::floor(centre.y() - 8.4);
  for (int r = 0; r < FloatRows; ++r) {
    // In a dip the other rows move down one square, so row 5 lands where row 6 was: the float
    // sinks while its lower edge stays put.
    if (bob && r == FloatRows - 1) continue;
    for (int i = 0; Float[r][i]; ++i) {
      auto colour = FloatColour(Float[r][i], palette);
      if (!colour) continue;
      c.Fill(QRectF(left + FloatPixel * i, top + FloatPixel * r + (bob ? FloatPixel : 0), FloatPixel, FloatPixel),
             Designs::Brush::Solid(*colour, opacity));
    }
  }
  const uint32_t ripple = done ? RippleDone : RipplePending;
  // Columns of the 7-wide float's grid, two on either side of it; they ignore the dip, so the
  // water line stays still.
  for (int column : {-2, -1, 7, 8})
    c.Fill(QRectF(left + FloatPixel * column, top + FloatPixel * 6, FloatPixel, FloatPixel),
           Designs::Brush::Solid(ripple, 0.7));
}

}  // namespace Pylonar::Play::Fish
