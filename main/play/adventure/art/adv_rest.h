// The resting picture: the hero by a campfire in the scene's zone, on a 58-second loop of six
// acts (dozing, cooking, a thought, a walk out and back, a stretch, watching the sky). Every
// frame follows from the time alone.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QRectF>

#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {

namespace AdvScenery {
// The zone the scenes show: the tower zone of the floor, the hunted zone, else the current one.
int SceneZone(const AdvState& s);
// The star colours of the decoration placed in the sky, or none.
std::optional<std::vector<uint32_t>> Stars(const AdvState& s);
// The companion sprite at the right end of `columns`, standing on the ground row.
void DrawPet(Designs::Canvas& c, const QRectF& r, const AdvState& s, double scale, int groundRow, bool light, int columns);
// The state's active pet beside the hero, bobbing while walking; nothing without one.
void DrawActivePet(Designs::Canvas& c, const QRectF& r, const AdvState& s, double heroX, int groundRow, double scale,
                   double t, bool walking, bool light, double opacity);
}  // namespace AdvScenery

namespace AdvRest {
inline constexpr double Acts[6] = {12, 9, 10, 11, 6, 10};
inline constexpr double Loop = 58;
inline constexpr uint32_t ZColour = 0xFFE8ECF8u, StickColour = 0xFF8A5A32u, TwinkleColour = 0xFFFFF0A0u,
                          EmberColour = 0xFFFFB040u;
// (act, seconds into the act); (0, 0) when no act matches.
std::pair<int, double> Phase(double time);
double Ease(double x);
void Draw(Designs::Canvas& c, const QRectF& rect, const AdvState& s, bool light, double scale, double time, bool withPet);
}  // namespace AdvRest

}  // namespace Pylonar::Play
