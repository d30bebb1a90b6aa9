/*
 * Paints the lake on a small cell canvas and shows it four times as large. Each call sums up what
 * decides the picture in a text key, and while that key stays the same the last bitmap is simply
 * drawn again. Hero and companion pictures come from one cache per kind.
 */
#include "main/play/fish/art/fish_pixel_scene.h"

#include <algorithm>
#include <cmath>

#include "main/base/whole_numbers.h"
#include "main/play/fish/art/fish_pixel.h"
#include "main/play/fish/art/fish_sprites.h"

namespace Pylonar::Play::Fish {

const Designs::Px* PixelLake::SpriteFor(int kindId) const {
  // A failed cut is stored as an empty optional, so it is not tried again. Map nodes never move,
  // so pointers handed out earlier survive later insertions.
  auto it = sprites_.find(kindId);
  if (it == sprites_.end()) it = sprites_.emplace(kindId, FishSprites::Cut(kindId)).first;
  return it->second ? &*it->second : nullptr;
}

void PixelLake::Render(Designs::Px& canvas, int phase, double t, Bite bite, const Designs::Px* hero,
                       const std::vector<const Designs::Px*>& companions) {
  const std::optional<float> anim = bite.on ? std::optional(static_cast<float>(bite.progress)) : std::nullopt;
  FishPixel::PaintScene(canvas, phase, t, anim, hero, companions);
}

void FishPixelScene::Render(Designs::Canvas& c, double w, double h, double t, const FishKind& kind, double lastCatch,
                            int hour) {
  const int cw = std::max(1, Base::SaturatingInt32(std::ceil(w / 4)));
  const int ch = std::max(1, Base::SaturatingInt32(std::ceil(h / 4)));
  const int phase = FishLake::PhaseOfHour(hour);
  const Bite bite = FishLake::BiteState(t, lastCatch);
  // At t = 2.57 this is frame 25 at rest and 77 during a bite, so the bite repaints three times as
  // often.
  const int frame = Base::SaturatingInt32(std::floor(t * (bite.on ? 30 : 10)));
  const std::string key = std::to_string(cw) + "|" + std::to_string(ch) + "|" + std::to_string(phase) + "|" +
                          std::to_string(kind.Id) + "|" + std::to_string(frame) + "|" + (bite.on ? "1" : "0");
  if (!canvas_ || canvas_->Width != cw || canvas_->Height != ch) {
    canvas_ = std::make_unique<Designs::Px>(cw, ch);
    key_.clear();
  }
  if (key != key_ || bitmap_.isNull()) {
    std::vector<const Designs::Px*> companions;
    for (const FishKind& k : FishLake::Companions(kind))
      if (const Designs::Px* s = lake_.SpriteFor(k.Id)) companions.push_back(s);
    // The canvas is reused between paints, so the old cells must go first.
    std::fill(canvas_->Cells.begin(), canvas_->Cells.end(), 0u);
    lake_.Render(*canvas_, phase, t, bite, lake_.SpriteFor(kind.Id), companions);
    canvas_->ToBitmap(bitmap_);
    key_ = key;
    ++paints_;
  }
  Designs::Px::Draw(c, bitmap_, QRectF(0, 0, 4.0 * cw, 4.0 * ch));
}

}  // namespace Pylonar::Play::Fish
