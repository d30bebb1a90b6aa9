// The weather over the sky design's scenes: drifting cloud rows under an overcast sky or three
// light clouds, fog bands, rain and snow, and a lightning flash every 23 seconds; the cloud
// the decorative clouds share; the weather clock all of it moves with and the animator that
// advances it while a window shows moving weather; and the weather text of the title bar.
// UI thread, except where said.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <QRectF>
#include <QString>

#include "main/weather/weather.h"

class QLabel;
class QWidget;

namespace Pylonar::Designs {

class Canvas;

class SkyWeatherArt {
 public:
  enum class Kind { Clear, Fog, Rain, Snow, Mixed, LightCloud, HeavyCloud, Storm };
  static Kind KindOf(const std::string& condition);

  static constexpr int FrameMs = 50;
  // The tick count of the last animation tick, 0 before the first; the weather's time is this
  // over 1000.
  static int64_t ClockMs();
  static void SetClockMs(int64_t ms);

  static void DrawWeather(Canvas& c, const QRectF& rect, const std::optional<Weather::Wx>& weather, bool light,
                          double opacity);
  // Body and shade of the clouds at a weather strength.
  static std::pair<uint32_t, uint32_t> CloudTones(bool light, double strength);
  // One cloud of five puffs whose flat base is centred on (x, y).
  static void DrawCloud(Canvas& c, double x, double y, double width, uint32_t body, uint32_t shade, double opacity,
                        int seed);

  // The translated name of the condition's kind; the clear one for anything unknown.
  static QString LabelOf(const std::string& condition);
  // The title bar's weather text, filled at once; plain text, since the place comes from the
  // weather service.
  static QLabel* MakeLabel(bool light);
  // Its text from the current weather, hidden while there is none.
  static void UpdateLabel(QLabel* label);
  // While the control is shown, runs the action on the UI thread after every weather change
  // (which may come on any thread); never after the control is gone.
  static void OnWeatherChange(QWidget* control, std::function<void()> action);
  // Repaints the control every 50 ms and moves the weather clock while the sky design shows
  // rain, snow or fog in a visible, non-minimised window with animations on.
  static void Animate(QWidget* control);
  // The control's animator runs its frames (for tests).
  static bool Animating(QWidget* control);
};

}  // namespace Pylonar::Designs
