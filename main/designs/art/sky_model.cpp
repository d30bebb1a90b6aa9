/*
 * Turns an hour into a Sky in two steps. SkyAt finds the phase, or the two phases of a cross-fade,
 * and mixes their palette rows and strengths; Apply then greys a copy by the weather's strength.
 * SkyNow runs both for the present moment. The rows of the palettes and of the strength arrays
 * stand in the order of the Phase enum, which is used directly as an index, so they must be
 * reordered together.
 */
#include "main/designs/art/sky_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>

#include "main/designs/art/bug_pixel.h"
#include "main/designs/art/design_looks.h"
#include "platform/clock.h"

namespace Pylonar::Designs {

namespace {
using Table = std::array<SkyModel::Key, 4>;

SkyModel::Key KeyFrom(const char* top, const char* bottom, const char* orb, const char* skyline) {
  return {BugPixel::ParseColor(top), BugPixel::ParseColor(bottom), BugPixel::ParseColor(orb),
          BugPixel::ParseColor(skyline)};
}

const Table& DarkKeys() {
  // A static local is initialised once even when several threads arrive together.
  static const Table t = {
      KeyFrom("#2B3A67", "#F2A66B", "#FFD27A", "#1E2236"),  // dawn
      KeyFrom("#3D7FD6", "#A9D4F5", "#FFF1B8", "#2A3A55"),  // day
      KeyFrom("#3B2A5C", "#F07A5A", "#FFB36B", "#1C1A2E"),  // dusk
      KeyFrom("#0B1230", "#27335E", "#F2F0E0", "#0A0E1E"),  // night
  };
  return t;
}

const Table& LightKeys() {
  static const Table t = {
      KeyFrom("#7A8CC8", "#FFD2A8", "#FFD27A", "#5A6282"),
      KeyFrom("#6FB3F2", "#DDF0FF", "#FFF1B8", "#6A7FA0"),
      KeyFrom("#8A6CB0", "#FFB48E", "#FFB36B", "#4E4668"),
      KeyFrom("#2C3A70", "#5A6AA0", "#F2F0E0", "#242B4A"),
  };
  return t;
}

constexpr std::array<double, 4> StarsOf = {0.25, 0, 0.15, 1.0};
constexpr std::array<double, 4> CloudsOf = {0.35, 0.85, 0.35, 0};
constexpr std::array<double, 4> LightsOf = {0.3, 0, 0.55, 1.0};
// The hour at which each phase begins, which is also the middle of the fade into it.
constexpr std::array<double, 4> KeyHours = {5, 8, 17, 20};
// Hours within this much of the fade's open bounds count as on them (04:40 is outside).
constexpr double Edge = 1e-9;
}  // namespace

// Mix takes the second colour first, hence the swapped arguments.
uint32_t SkyModel::Blend(uint32_t a, uint32_t b, double t) { return DesignLooks::Mix(b, t, a); }

double SkyModel::HourAt(int64_t unixMs) {
  std::time_t secs = std::time_t(unixMs / 1000);
  std::tm local{};
  // Writes into a tm of its own; localtime would share one buffer between threads.
  localtime_r(&secs, &local);
  return local.tm_hour + local.tm_min / 60.0;
}

double SkyModel::HourNow() { return HourAt(Sys::UnixMs()); }

int SkyModel::PhaseOf(double hour) {
  if (hour >= 5 && hour < 8) return Dawn;
  if (hour >= 8 && hour < 17) return Day;
  if (hour >= 17 && hour < 20) return Dusk;
  return Night;
}

double SkyModel::ArcOf(double hour) {
  if (hour >= 5 && hour < 20) return (hour - 5) / 15;
  // The night is counted from 20:00 across midnight: 23:00 gives 3 / 9, 04:00 gives 8 / 9.
  return std::fmod(hour - 20 + 24, 24.0) / 9;
}

const SkyModel::Key& SkyModel::KeyOf(int phase, bool light) {
  return (light ? LightKeys() : DarkKeys())[size_t(std::clamp(phase, 0, 3))];
}

SkyModel::Sky SkyModel::SkyAt(double hour, bool light) {
  int from = PhaseOf(hour), to = from;
  double t = 0;
  for (int i = 0; i < 4; ++i) {
    // The signed distance in hours from the phase's start, wrapped to -12..12. At 04:45 the
    // distance to dawn is -0.25, so t = (-0.25 + 1/3) * 1.5 = 0.125: still mostly night.
    double c = std::fmod(hour - KeyHours[size_t(i)] + 36, 24.0) - 12;
    if (c > -1.0 / 3 + Edge && c < 1.0 / 3 - Edge) {
      from = (i + 3) % 4;
      to = i;
      t = (c + 1.0 / 3) * 1.5;
      break;
    }
  }
  const Key& a = KeyOf(from, light);
  const Key& b = KeyOf(to, light);
  auto mix = [t](const std::array<double, 4>& v, int f, int g) { return v[size_t(f)] + (v[size_t(g)] - v[size_t(f)]) * t; };
  Sky s;
  s.Top = Blend(a.Top, b.Top, t);
  s.Bottom = Blend(a.Bottom, b.Bottom, t);
  s.Orb = Blend(a.Orb, b.Orb, t);
  s.Skyline = Blend(a.Skyline, b.Skyline, t);
  s.Stars = mix(StarsOf, from, to);
  s.Clouds = mix(CloudsOf, from, to);
  s.Lights = mix(LightsOf, from, to);
  // Moon and sun change places at the hour itself, halfway through the colour fade.
  s.Night = PhaseOf(hour) == Night;
  s.Progress = ArcOf(hour);
  s.Dim = 0;
  return s;
}

SkyModel::Sky SkyModel::Apply(const Sky& sky, const std::optional<Weather::Wx>& weather, bool light) {
  if (!weather) return sky;
  double s = weather->Strength();
  if (s <= 0.01) return sky;
  static const uint32_t darkTop = BugPixel::ParseColor("#4A5363"), darkBottom = BugPixel::ParseColor("#6B7380"),
                        lightTop = BugPixel::ParseColor("#9AA3B0"), lightBottom = BugPixel::ParseColor("#C7CDD5");
  uint32_t e = light ? lightTop : darkTop, f = light ? lightBottom : darkBottom;
  // At a strength of 0.3 the gradient moves 0.24 of the way to grey and the skyline 0.06, and the
  // clouds show at 0.36 or more. The orb's colour, the lights and the progress stay as they were.
  double k = 0.8 * s;
  Sky out = sky;
  out.Top = Blend(sky.Top, e, k);
  out.Bottom = Blend(sky.Bottom, f, k);
  out.Skyline = Blend(sky.Skyline, e, 0.25 * k);
  out.Stars = (1 - s) * sky.Stars;
  out.Clouds = s >= SkyModel::Overcast ? 0 : std::max(sky.Clouds, std::min(1.0, 1.2 * s));
  out.Dim = s;
  return out;
}

SkyModel::Sky SkyModel::SkyNow(bool light) { return Apply(SkyAt(HourNow(), light), Weather::Wx::Current(), light); }

}  // namespace Pylonar::Designs
