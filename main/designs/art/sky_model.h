// The sky design's model: the local time of day as a phase (dawn, day, dusk, night), the sky
// of one moment mixed from two palette tables (one per colour mode) with 40-minute cross-fades
// around 05:00, 08:00, 17:00 and 20:00, and the tint the current weather lays over it. Nothing
// here draws. The tables are built once and only read afterwards, so any thread may ask (the
// native splash reads the sky from its own thread).
#pragma once

#include <cstdint>
#include <optional>

#include "main/weather/weather.h"

namespace Pylonar::Designs {

class SkyModel {
 public:
  // The four colours of one phase, ARGB.
  struct Key {
    uint32_t Top = 0, Bottom = 0, Orb = 0, Skyline = 0;
    bool operator==(const Key&) const = default;
  };

  // The sky of one moment.
  struct Sky {
    uint32_t Top = 0, Bottom = 0, Orb = 0, Skyline = 0;
    double Stars = 0;     // how strongly stars show, 0..1
    double Clouds = 0;    // how strongly the two decorative clouds show
    double Lights = 0;    // how many skyline windows are lit
    bool Night = false;   // the orb is a crescent moon
    double Progress = 0;  // along the day arc (05:00 to 20:00) or the night arc (20:00 to 05:00)
    double Dim = 0;       // weather strength; dims the orb
  };

  enum Phase { Dawn = 0, Day = 1, Dusk = 2, Night = 3 };

  // From this weather strength on the weather layer draws rows of clouds over an overcast sky;
  // a hair below 0.45, so that the strength a full light-cloud cover gives (0.15 + 0.3) counts.
  static constexpr double Overcast = 0.45 - 1e-9;

  // The warm light of lit windows.
  static constexpr uint32_t WindowLight = 0xFFFFD88Au;

  // Hours of the local day, minutes included (seconds not), from the program clock.
  static double HourNow();
  static double HourAt(int64_t unixMs);
  static int PhaseOf(double hour);
  static double ArcOf(double hour);
  static const Key& KeyOf(int phase, bool light);
  static Sky SkyAt(double hour, bool light);

  // The sky tinted by the weather: the gradient and skyline greyed towards the overcast
  // colours, fewer stars, clouds as strong as the weather (none once the weather layer draws
  // its own rows) and the orb dimmed. Unchanged without weather or at a strength of 0.01 or less.
  static Sky Apply(const Sky& sky, const std::optional<Weather::Wx>& weather, bool light);
  // The sky of now with the current weather.
  static Sky SkyNow(bool light);

  // Red, green and blue each a + (b − a) t, truncated; always opaque.
  static uint32_t Blend(uint32_t a, uint32_t b, double t);
};

}  // namespace Pylonar::Designs
