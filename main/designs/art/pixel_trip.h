// The world trip's travel scene, painted cell by cell into a pixel canvas: a side view of a
// landscape scrolling past the vehicle of the current means of travel, lit for the hour, with
// the landmark of the city being left and of the city ahead. Three lightings, the scenery
// pieces, the vehicles and landmarks, and three layouts (over land, at sea, in the air) with
// parallax. Scene arithmetic is in floats; every placement comes from a hash of a small integer,
// so the same inputs always give the same cells. No state; UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/designs/art/pixel_canvas.h"

namespace Pylonar::Designs {

struct TripPal {
  std::array<uint32_t, 7> Sky;  // bands, top to bottom
  uint32_t Sun, SunRim, Glint;
  std::array<uint32_t, 3> Ground;  // from the horizon down; the last also fills the land below
  uint32_t Water, Mound, MoundTop, Hill, HillTop, Tree, Grass, GrassTip, Detail, Stone, Cloud, CloudShade,
      CloudLight, Road, RoadEdge, Asphalt, Window, Dark, Light;
  float Tint;  // how far vehicle colours are pulled towards Dark
  bool Night, Day;
};

class PixelTripArt {
 public:
  struct Sprite {
    std::vector<std::string> Rows;
    int Width = 0;  // the longest row
    int Height = 0;
  };
  struct Wheel {
    int X = 0, R = 0;
  };
  struct Ride {
    std::vector<Sprite> Frames;
    std::vector<Wheel> Wheels;
    int Lift = 0;
    float Fps = 4;
    uint32_t Body = 0, Shade = 0;
  };
  enum Scene { Land = 0, Sea = 1, Air = 2 };
  enum Track { NoTrack = 0, Road = 1, Rail = 2 };

  static Sprite SpriteOf(std::vector<std::string> rows);
  // The ride of a means of travel; none for the train, which is drawn from runs, and for an
  // identifier the table does not know.
  static const Ride* RideOf(std::string_view mode);
  static int SceneOf(std::string_view mode);
  static int TrackOf(std::string_view mode);
  // The ride the sea scene always shows and the one the air scene falls back to.
  static const Ride& Ship();
  static const Ride& Plane();
  // The city's landmark (none when it has none) and its terrain kind: 0 round trees, 1 column
  // trees, 2 palms, 3 water, 4 firs; 0 for a city not in the table.
  static const Sprite* LandmarkOf(std::string_view city);
  static int TerrainOf(std::string_view city);
  // Identifiers of the means of travel and cities, in the trip's table order.
  static const std::vector<std::string>& ModeIds();
  static const std::vector<std::string>& CityIds();
};

class PixelTrip {
 public:
  // Dawn and dusk for 5, 6 and 16 to 18, day for 7 to 15, night for every other value.
  static const TripPal& PalFor(int hour);
  static uint32_t Mix(uint32_t a, uint32_t b, float t);
  // Positions that repeat every n + 2 × margin, always in −margin ≤ x < n + margin.
  static int Wrap(float x, int n, int margin);
  static float Len(float a, float b);
  // 0.3..1: how fast the landscape passes for a speed number (1 at 800).
  static float SpeedFactor(int speed);
  // The star colour and the lamp colour (the ride character 'o', the train's lamp, street lamps).
  static const uint32_t StarColor, LampColor;

  // The whole picture: palette for the hour, time in steps of a tenth of a second, layout by
  // the means of travel. Every cell of the canvas is painted.
  static void Draw(Px& canvas, std::string_view mode, std::string_view from, std::string_view to, float progress,
                   float time, int hour, int speed);

  // Scenery.
  static void SkyBands(Px& c, const TripPal& p, int horizon);
  static void Stars(Px& c, const TripPal& p, int horizon, float time);
  // Moon, sun or half sun; returns the disc's centre column.
  static int SunMoon(Px& c, const TripPal& p, int horizon);
  static void Cloud(Px& c, const TripPal& p, int x, int y, int w);
  static void Clouds(Px& c, const TripPal& p, float top, float bottom, float time, float speed);
  static void GroundBands(Px& c, const TripPal& p, int from, int to, int sun, float time);
  static void Hills(Px& c, const TripPal& p, int base, float amplitude, float offset, uint32_t fill, uint32_t edge,
                    int seed);
  static void Birds(Px& c, const TripPal& p, float time, int row, uint32_t colour);
  static void Tree(Px& c, const TripPal& p, int kind, int column, int base, int size);
  static void Grass(Px& c, const TripPal& p, float time, float speed);

  // Vehicles and landmarks.
  static uint32_t InkOf(char ch, const TripPal& p, const PixelTripArt::Ride& ride);
  static void DrawRide(Px& c, const TripPal& p, const PixelTripArt::Ride& ride, int x, int ground, float time,
                       float speed);
  static void DrawTrain(Px& c, const TripPal& p, int x, int ground, float time);
  static void Mound(Px& c, const TripPal& p, int centre, int halfWidth, int top, int floor);
  static void DrawLandmark(Px& c, const TripPal& p, std::string_view city, int centre, int base, int floor);
  static void Landmarks(Px& c, const TripPal& p, std::string_view from, std::string_view to, float progress, int base,
                        int floor);

  // Layouts.
  static void LandScene(Px& c, const TripPal& p, std::string_view mode, std::string_view from, std::string_view to,
                        float progress, float t, float s);
  static void SeaScene(Px& c, const TripPal& p, std::string_view from, std::string_view to, float progress, float t,
                       float s);
  static void AirScene(Px& c, const TripPal& p, std::string_view mode, std::string_view from, std::string_view to,
                       float progress, float t, float s);
};

}  // namespace Pylonar::Designs
