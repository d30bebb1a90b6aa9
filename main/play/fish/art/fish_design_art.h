// The fishing design's pictures: a pond of small wave strokes with cattail reeds behind the
// window, waves and a floating float in the preview tile, and in the title row a float bobbing
// on its line beside the catch progress. The connecting scene and step markers are the game's
// pixel scene (FishConnectScene).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "main/designs/art/canvas.h"
#include "main/play/fish/fish_log.h"

class QWidget;

namespace Pylonar::Play::Fish::FishDesignArt {

inline constexpr uint32_t WaterLight = 0xFF3A7FA8u, WaterDark = 0xFF8FC8E8u, LineLight = 0xFF4A5058u,
                          LineDark = 0xFFC8D0D8u;
inline constexpr uint32_t StalkLight = 0xFF5E8A3Au, StalkDark = 0xFF3E5A2Eu, HeadLight = 0xFF7A4A2Au,
                          HeadDark = 0xFF5A3A24u;
inline constexpr uint32_t Antenna = 0xFF2A2E34u, Outline = 0xFF3A3E44u, Dome = 0xFFE04A3Au, Body = 0xFFF4F1E8u;

uint32_t WaterOf(bool light);
// One float of size s whose waterline sits on the centre; `tint` paints its dome in the given
// colour and its body white. Ripples (strength > 0) stay level whatever the tilt.
void DrawBobber(Designs::Canvas& c, QPointF centre, double size, double degrees, bool tinted, double ripple,
                std::optional<uint32_t> rippleColour, double opacity, std::optional<uint32_t> dome,
                uint32_t floatColour);
// Waves scattered over the rectangle, one per `area` square units but at least three; one
// seed gives one pattern.
void DrawWaves(Designs::Canvas& c, const QRectF& r, bool light, int seed, double opacity, double area);
int WaveCount(const QRectF& r, double area);
void DrawReeds(Designs::Canvas& c, QPointF origin, bool light, double scale, double opacity);
void DrawBackdrop(Designs::Canvas& c, QSizeF size, bool light);
void DrawMini(Designs::Canvas& c, QSizeF size, bool light, uint32_t floatColour);
// The title row's float on its line, t seconds after the marks were made.
void DrawTitleFloat(Designs::Canvas& c, double t, bool light, uint32_t floatColour);
// The progress text and, with a catch, the best one.
std::vector<QString> ProgressTexts(const FishLog& log);
// The animated float, then the progress texts.
std::vector<QWidget*> TitleMarks(const FishLog& log, uint32_t floatColour);

}  // namespace Pylonar::Play::Fish::FishDesignArt
