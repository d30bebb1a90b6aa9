// The fish lake's pixel scene as the fishing scenes use it: the bite of the line after an
// event, the companion fish of a featured kind, the day phase of an hour, and the scene painter
// with its pixel sprites, which the program installs. UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "main/designs/art/pixel_canvas.h"
#include "main/play/fish/fish_kinds.h"

namespace Pylonar::Play::Fish {

struct Bite {
  bool on = false;
  double progress = 0;  // -1 while the float first dips, then 0..1
  bool operator==(const Bite&) const = default;
};

class FishLake {
 public:
  virtual ~FishLake() = default;
  // The kind's pixel sprite, or null.
  virtual const Designs::Px* SpriteFor(int kindId) const = 0;
  virtual void Render(Designs::Px& canvas, int phase, double t, Bite bite, const Designs::Px* hero,
                      const std::vector<const Designs::Px*>& companions) = 0;

  // The painter the scenes use; null leaves them their plain backdrop.
  static void Install(std::shared_ptr<FishLake> lake);
  static FishLake* Installed();

  // t and the event's time in seconds: on with -1 for the first 0.4 s, then on with the
  // progress until 3 s; otherwise on for the first 1.5 s of every 24 s.
  static Bite BiteState(double t, double eventTime);
  // Four kinds of the hero's water and rarity below 2 (repeats allowed), or the hero alone.
  static std::vector<FishKind> Companions(const FishKind& hero);
  // 0 dawn (5, 6), 1 day (7..16), 2 dusk (17, 18), 3 night.
  static int PhaseOfHour(int hour);
};

}  // namespace Pylonar::Play::Fish
