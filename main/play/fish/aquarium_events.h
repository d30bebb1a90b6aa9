// The aquarium's visitors: a whale, a turtle or jellyfish crossing the sea tank, a duck, a
// drifting leaf or a frog in the fresh-water tank. The scheduler of one view decides when the
// next one comes (20 to 30 s after the view starts, then 240 to 480 s after each visit ends),
// which kind (never the same twice running; a whale only in a large view) and its path, and
// tells the tank while a whale passes. Times are the view's tank time in seconds. UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace Pylonar::Play::Fish {

enum class EventKind : int { Whale = 0, Turtle, Jelly, Duck, Leaf, Frog };

struct TankEvent {
  EventKind Kind = EventKind::Whale;
  double Start = 0;
  int Dir = 1;     // +1 left to right, -1 right to left
  double Y = 0;    // depth of the path as a fraction of the height; 2 marks a turtle walking the floor
  int Seed = 0;    // 0..999, the visit's own details

  bool operator==(const TankEvent&) const = default;
  double Duration() const;
  // The strength of the water tint laid over the visitor's pictures.
  double Tint() const;
  static bool IsSea(EventKind kind) { return static_cast<int>(kind) < 3; }
  std::string Text() const;
};

class TankEvents {
 public:
  static constexpr double WhaleLength = 45;

  // random: uniform doubles in [0, 1) (the process's shared generator when empty).
  TankEvents(bool sea, double floor, std::function<double()> random = {});

  // Advances the schedule to `now`; true while a whale is between 10 % and 90 % of its course.
  bool Tick(double now);
  bool CanStart(EventKind kind) const;
  TankEvent Begin(EventKind kind, double now);

  const std::optional<TankEvent>& Current() const { return current_; }
  double NextAt() const { return nextAt_; }
  bool Sea() const { return sea_; }
  double Floor() const { return floor_; }
  // Written by the view every frame: the view's shorter side is at least 480 px.
  bool Big = false;

 private:
  double Random();
  int RandomInt(int n);

  bool sea_;
  double floor_;
  std::function<double()> random_;
  std::optional<TankEvent> current_;
  std::optional<EventKind> last_;
  double nextAt_ = -1;
};

}  // namespace Pylonar::Play::Fish
