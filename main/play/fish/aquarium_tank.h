// The aquarium's tank: one swimmer per fish kind shown (one fish or a small school), the food
// pellets the person drops and the puffs where food lands or a fish bites. Positions are
// fractions of the tank (X 0 left .. 1 right, Y 0 top .. 1 bottom), times are seconds. The tank
// knows nothing of drawing: its view sets its size, steps it once per frame, feeds it on clicks
// and asks which fish lies under the pointer. Nothing of it is saved. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "main/play/fish/fish_log.h"

namespace Pylonar::Play::Fish {

struct Swimmer;

struct Pellet {
  std::weak_ptr<Swimmer> Owner;  // the swimmer that claimed it
  double X = 0, Y = 0;
  double Life = 5;  // seconds it may still lie on the floor
  double Sink = 0, Age = 0, Wobble = 0;
};

struct Puff {
  double X = 0, Y = 0, Age = 0;
  bool Splash = false;  // where food was dropped; else where a fish bit
};

struct Swimmer {
  FishKind Kind;
  std::mt19937_64 Rng;
  std::weak_ptr<Pellet> Target;
  double X = 0, Y = 0, CruiseY = 0, HomeY = 0;
  double Turn = 0;  // 0 not turning, else the turn's progress 0..1
  double Speed = 0, Phase = 0, Rest = 0, Entry = 0, Vx = 0, Vy = 0;
  double FeedTime = 0, Delay = 0, EatPause = 0, SwimPhase = 0, Tilt = 0, Away = 0, Wander = 0, Facing = 0;
  int Band = 0, School = 1, Dir = 1, Eaten = 0, EdgeChoice = 0;
  bool Gold = false, Rare = false, Held = false;

  // (squash, faces right): the sprite narrows to 0.55 and flips halfway through a turn.
  std::pair<double, bool> TurnPose() const;
  // A uniform number in [0, 1) and a uniform integer in [0, n) of its own generator.
  double U();
  int Int(int n);
};

class Tank {
 public:
  using SwimmerPtr = std::shared_ptr<Swimmer>;
  using PelletPtr = std::shared_ptr<Pellet>;
  using Extent = std::function<std::pair<double, double>(const Swimmer&)>;

  static constexpr int MaxPellets = 24;

  explicit Tank(double floor);

  std::vector<SwimmerPtr> Swimmers;  // far-band fish first
  std::vector<PelletPtr> Pellets;
  std::vector<Puff> Puffs;
  std::vector<int> Kinds;
  std::set<int> Picks;
  std::optional<FishLog> Log;
  std::map<int, int> Arrivals;
  double Floor;
  double LastTime = -1;
  double Width = 0, Height = 0, Scale = 1;
  int SeedCounter = 1, ArrivalCounter = 0;
  bool WhalePassing = false;
  // The height-to-width ratio of a kind's picture (the view sets the drawing's; 0.5 until then).
  std::function<double(const FishKind&)> Aspect;

  void Sync(const std::vector<int>& kinds, const std::vector<int>& picks, int cap, const FishLog& log, bool animate);
  void Step(double now);
  void Feed(double x, double y);
  SwimmerPtr FishAt(double x, double y, const Extent& extent) const;
  bool IsBusy() const;
  std::pair<double, double> HalfSize(const Swimmer& s) const;
  double Crowd() const { return Swimmers.size() <= 4 ? 1.25 : 1.0; }
  int ArrivalOf(int id) const;

 private:
  SwimmerPtr Spawn(int id);
  double HomeDepth(Swimmer& s);
  void Move(const SwimmerPtr& s, double now, double dt);
  void Roam(Swimmer& s);
  SwimmerPtr Recycle(const SwimmerPtr& s);
  void Reenter(Swimmer& s);
  void Separate(double dt);
  bool Has(int id) const;
  static void StartTurn(Swimmer& s) { s.Turn = 0.01; }
};

}  // namespace Pylonar::Play::Fish
