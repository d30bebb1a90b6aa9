/*
 * Simulates the fish, pellets and puffs of one tank. Sync matches the swimmers to the wanted
 * kinds; Step then advances time, moving each fish that is in view, sending those that leave away
 * for a while and finally pushing overlapping ones apart. Feed drops pellets and grants nearby
 * fish feeding time, which Move turns into a chase. Swimmers and pellets point at each other
 * weakly, so neither keeps the other alive, and a claim holds only while both sides agree.
 */
#include "main/play/fish/aquarium_tank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "main/play/fish/aquarium_pick.h"

namespace Pylonar::Play::Fish {

namespace {
constexpr double Pi = std::numbers::pi;
double Clamp(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }
bool Contains(const std::vector<int>& ids, int id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
}  // namespace

// Dir changes only when the turn ends, so the second half reports the opposite side. The squash
// runs from 1 down to 0.55 at Turn 0.5 and back to 1.
std::pair<double, bool> Swimmer::TurnPose() const {
  if (Turn <= 0) return {1.0, Dir > 0};
  const double squash = 0.55 + 0.45 * std::abs(std::cos(Pi * Turn));
  return {squash, Turn < 0.5 ? Dir > 0 : Dir < 0};
}

double Swimmer::U() { return static_cast<double>(Rng() >> 11) * 0x1.0p-53; }
int Swimmer::Int(int n) { return std::min(n - 1, static_cast<int>(U() * n)); }

Tank::Tank(double floor) : Floor(floor) {}

// Real arrivals start at 1, so the 0 of a kind that has not arrived ranks it as the longest
// waiting.
int Tank::ArrivalOf(int id) const {
  auto it = Arrivals.find(id);
  return it == Arrivals.end() ? 0 : it->second;
}

bool Tank::Has(int id) const {
  return std::any_of(Swimmers.begin(), Swimmers.end(), [id](const SwimmerPtr& s) { return s->Kind.Id == id; });
}

// Half the width and height as fractions of the tank, or zeros until the view has set a size; Step
// and Reenter then use fixed margins. A 48 px fish at scale 1 among five or more, in a tank 800
// wide, has a half width of 24 / 800 = 0.03.
std::pair<double, double> Tank::HalfSize(const Swimmer& s) const {
  if (Width <= 0 || Height <= 0) return {0, 0};
  const double length = AquariumPick::SizePx(s.Kind) * Scale * Crowd() * (s.Band == AquariumPick::Far ? 0.8 : 1.0);
  const double aspect = Aspect ? Aspect(s.Kind) : 0.5;
  return {length * 0.5 / Width, aspect * length * 0.5 / Height};
}

// With a Floor of 0.9, bottom fish get 0.85, 0.83 or 0.81 and mid-water fish 0.18 to 0.78.
double Tank::HomeDepth(Swimmer& s) {
  if (s.Band == AquariumPick::Bottom) return Floor - 0.05 - 0.02 * s.Int(3);
  if (s.Band == AquariumPick::Far) return 0.16 + 0.24 * s.U();
  return 0.18 + s.U() * (Floor - 0.3);
}

// Builds a swimmer and records its arrival, but leaves adding it to Swimmers to the caller.
Tank::SwimmerPtr Tank::Spawn(int id) {
  auto s = std::make_shared<Swimmer>();
  s->Kind = AquariumPick::KindFor(id);
  s->Band = AquariumPick::Band(s->Kind);
  s->School = AquariumPick::School(s->Kind);
  const FishEntry* entry = Log ? Log->EntryOf(id) : nullptr;
  s->Gold = entry && entry->Shiny > 0;
  s->Rare = s->Kind.Rarity == 4;
  // The running counter gives a kind that is spawned again a different course, while the same
  // sequence of spawns repeats exactly.
  s->Rng.seed(static_cast<uint64_t>(static_cast<int64_t>(id) * 31 + SeedCounter));
  SeedCounter += 1;
  s->X = 0.1 + 0.8 * s->U();
  s->Dir = s->Int(2) != 0 ? -1 : 1;
  const double base = s->Band == AquariumPick::MidWater ? 0.05 : s->Band == AquariumPick::Bottom ? 0.035 : 0.028;
  s->Speed = base * (0.8 + 0.4 * s->U());
  s->Phase = s->SwimPhase = 6.28 * s->U();
  s->Wander = 30 + 30 * s->U();
  // Facing has the opposite sign of Dir: -1 is right, as in Move.
  s->Facing = -s->Dir;
  // HomeDepth reads the band and draws from the generator, so both must be set by now.
  s->HomeY = HomeDepth(*s);
  s->CruiseY = s->Y = s->HomeY;
  ArrivalCounter += 1;
  Arrivals[id] = ArrivalCounter;
  return s;
}

// Picks and newcomers get places first, if need be by evicting the earliest arrival that is
// neither; the other kinds only fill what is left up to the cap.
void Tank::Sync(const std::vector<int>& kinds, const std::vector<int>& picks, int cap, const FishLog& log,
                bool animate) {
  // Gathered before Kinds is replaced, because a newcomer is a kind missing from the old list.
  std::vector<int> newcomers;
  if (animate)
    for (int id : kinds)
      if (!Contains(Kinds, id) && !Contains(newcomers, id)) newcomers.push_back(id);
  Kinds = kinds;
  Picks = std::set<int>(picks.begin(), picks.end());
  Log = log;
  std::erase_if(Swimmers, [this](const SwimmerPtr& s) { return !Contains(Kinds, s->Kind.Id); });

  std::vector<int> priority;
  for (int id : Kinds)
    if (Picks.count(id) && !Contains(priority, id)) priority.push_back(id);
  for (int id : newcomers)
    if (!Contains(priority, id)) priority.push_back(id);

  const auto size = [this] { return static_cast<int>(Swimmers.size()); };
  // The swimmer that is neither picked nor wanted and arrived first (list order on ties).
  const auto oldestRemovable = [this](const std::vector<int>* keep) {
    auto best = Swimmers.end();
    for (auto it = Swimmers.begin(); it != Swimmers.end(); ++it) {
      const int id = (*it)->Kind.Id;
      if (Picks.count(id) || (keep && Contains(*keep, id))) continue;
      if (best == Swimmers.end() || ArrivalOf(id) < ArrivalOf((*best)->Kind.Id)) best = it;
    }
    return best;
  };
  for (int id : priority) {
    if (Has(id)) continue;
    if (size() >= cap) {
      auto victim = oldestRemovable(&priority);
      if (victim != Swimmers.end()) Swimmers.erase(victim);
      // Still full means that only picked or wanted fish are left, so no later id could get a
      // place either.
      if (size() >= cap) break;
    }
    SwimmerPtr s = Spawn(id);
    if (Contains(newcomers, id)) {
      // The newcomer starts just under the surface, and Move lets it sink to its cruising depth
      // while Entry runs down.
      s->Entry = 1.2;
      s->Y = 0.02;
    }
    Swimmers.push_back(s);
  }
  for (int id : Kinds) {
    if (size() >= cap) break;
    if (!Has(id)) Swimmers.push_back(Spawn(id));
  }
  // Needed when the cap has shrunk. Picked fish are not removed, so the list may stay above the
  // cap.
  while (size() > cap) {
    auto victim = oldestRemovable(nullptr);
    if (victim == Swimmers.end()) break;
    Swimmers.erase(victim);
  }
  // Spawned fish were appended at the end; this puts the far band in front again and otherwise
  // keeps the order.
  std::stable_partition(Swimmers.begin(), Swimmers.end(),
                        [](const SwimmerPtr& s) { return s->Band == AquariumPick::Far; });
}

void Tank::Step(double now) {
  // The first call only records the time. Later steps are cut to 0.1 s, so after a pause of 5 s
  // the fish move on by 0.1 s instead of leaping, and a clock running backwards gives 0.
  const double dt = LastTime < 0 ? 0 : Clamp(now - LastTime, 0, 0.1);
  LastTime = now;
  if (dt <= 0) return;
  for (auto& p : Pellets) {
    p->Age += dt;
    // Life runs down only once the pellet lies on the floor; until then it sinks, slowing toward
    // 0.05 per second, and sways.
    if (p->Y < Floor - 0.01) {
      p->Sink += (0.05 - p->Sink) * std::min(1.0, 3 * dt);
      p->Y += p->Sink * dt;
      p->X += std::cos(p->Age * 2.6 + p->Wobble) * 0.012 * dt;
    } else {
      p->Life -= dt;
    }
  }
  std::erase_if(Pellets, [](const PelletPtr& p) { return p->Life <= 0; });
  for (auto& f : Puffs) f.Age += dt;
  std::erase_if(Puffs, [](const Puff& f) { return f.Age > 0.5; });
  for (size_t i = 0; i < Swimmers.size(); ++i) {
    // Holds its own reference, since the slot may be given to another swimmer below.
    SwimmerPtr s = Swimmers[i];
    if (s->Away > 0) {
      s->Away -= dt;
      if (s->Away <= 0) Reenter(*s);
      continue;
    }
    Move(s, now, dt);
    const double half = HalfSize(*s).first;
    // A fish counts as gone only when it is fully outside. Reenter uses a margin smaller by 0.01
    // (0.03 without a size), so a returning fish is not sent away again at once.
    const double m = half == 0 ? 0.25 : half + 0.02;
    if (s->X < -m || s->X > 1 + m) Swimmers[i] = Recycle(s);
  }
  Separate(dt);
}

// Works through the states in order of rank: entering, held, feeding, turning, cruising. The last
// three only choose a wanted velocity and a rate; the common end eases the real velocity toward
// it, so changes of state do not jerk.
void Tank::Move(const SwimmerPtr& self, double now, double dt) {
  Swimmer& s = *self;
  if (s.Entry > 0) {
    s.Entry -= dt;
    s.Y += (s.CruiseY - s.Y) * std::min(1.0, 3 * dt);
    s.Vx = s.Vy = 0;
    return;
  }
  if (s.Held) return;
  double wantX = s.Dir * s.Speed, wantY = 0, rate = 1.5;
  bool chasing = false;
  if (s.EatPause > 0) s.EatPause -= dt;
  if (s.FeedTime > 0) {
    s.FeedTime -= dt;
    if (s.Delay > 0) s.Delay -= dt;
  }
  if (s.FeedTime > 0 && s.Delay <= 0 && s.EatPause <= 0) {
    PelletPtr target = s.Target.lock();
    // The list decides whether a pellet still exists, so a target already eaten is dropped.
    if (target && std::find(Pellets.begin(), Pellets.end(), target) == Pellets.end()) target = nullptr;
    if (!target) {
      const auto nearest = [&](bool unclaimedOnly) {
        PelletPtr best;
        double bestD = 0;
        for (const auto& p : Pellets) {
          if (unclaimedOnly) {
            auto owner = p->Owner.lock();
            // A claim counts only while its owner still aims at this pellet; an owner that went
            // elsewhere leaves it free.
            if (owner && owner->Target.lock() == p) continue;
          }
          const double d = std::hypot(p->X - s.X, p->Y - s.Y);
          if (!best || d < bestD) best = p, bestD = d;
        }
        return best;
      };
      target = nearest(true);
      // With every pellet claimed, the fish competes for the nearest one.
      if (!target) target = nearest(false);
    }
    if (!target) {
      Roam(s);
    } else {
      s.Target = target;
      auto owner = target->Owner.lock();
      if (!owner || owner->Target.lock() != target) target->Owner = self;
      chasing = true;
      // Aims the mouth, 0.03 ahead of the centre, at the pellet.
      const double dx = target->X - (s.X + s.Dir * 0.03), dy = target->Y - s.Y;
      const double d = std::max(0.0001, std::sqrt(dx * dx + dy * dy));
      // The second test catches food at the body: a pellet 0.02 behind the centre is 0.05 from the
      // mouth but still eaten.
      if (d < 0.035 || std::hypot(target->X - s.X, target->Y - s.Y) < 0.03) {
        Puffs.push_back(Puff{target->X, target->Y, 0, false});
        std::erase(Pellets, target);
        s.Target.reset();
        s.Eaten += 1;
        // Pauses grow with each bite from 0.3 s to 0.45 s at the fourth and stay there.
        s.EatPause = 0.25 + 0.05 * std::min(s.Eaten, 4);
        s.Vx += s.Dir * 0.1;
        chasing = false;
      } else {
        const bool behind = (dx > 0) != (s.Dir > 0);
        // Only food well behind is worth a turn; for closer food the fish backs up at 0.4 of the
        // speed.
        if (behind && std::abs(dx) > 0.12 && s.Turn <= 0) StartTurn(s);
        // Up to six times the cruising speed, easing off near the food: at a distance of 0.075 it
        // is three times.
        const double s6 = s.Speed * 6 * Clamp(d / 0.15, 0.3, 1);
        wantX = dx / d * s6 * (behind ? 0.4 : 1);
        wantY = dy / d * s6 * 0.8;
        rate = 5;
      }
    }
  }
  if (s.Turn > 0) {
    s.Turn += dt / (chasing ? 0.4 : 0.9);
    if (s.Turn >= 1) {
      s.Turn = 0;
      s.Dir = -s.Dir;
    }
    const double t = s.Turn;
    // Replaces even a chase's sideways wish: the fish slows to a stop by mid-turn, then gathers
    // speed the other way, at 0.75 with 0.4 of its speed.
    wantX = t < 0.5 ? s.Dir * s.Speed * 0.3 * (1 - 2 * t) : -s.Dir * s.Speed * 0.8 * (t - 0.5) * 2;
    wantY += std::sin(Pi * t) * 0.03 * (s.Phase > 3.14 ? -1 : 1);
    rate = 3;
  } else if (!chasing) {
    if (s.Rest > 0) {
      s.Rest -= dt;
      wantX = 0;
    }
    // Brings a fish that feeding or crowding moved slowly back to its home depth.
    s.CruiseY += (s.HomeY - s.CruiseY) * std::min(1.0, 0.04 * dt);
    double ty = s.CruiseY;
    if (WhalePassing && s.Band == AquariumPick::MidWater) {
      const double bottom = Floor - 0.02;
      // Squeezes the mid-water range into its lower part to clear the whale's path: with a Floor
      // of 0.9, depths 0.13 to 0.88 map to 0.52 to 0.84.
      ty = 0.52 + (ty - 0.13) / std::max(0.01, bottom - 0.13) * (bottom - 0.04 - 0.52);
    }
    const double a = s.Band == AquariumPick::Bottom ? 0.004 : 0.015;
    wantY = Clamp((ty + std::sin(now * 0.5 + s.Phase) * a - s.Y) * 1.5, -0.03, 0.03);
    const bool atEdge = (s.Dir > 0 && s.X > 0.9) || (s.Dir < 0 && s.X < 0.1);
    if (!atEdge) {
      s.EdgeChoice = 0;
    } else {
      // Decided once per visit to the edge, then remembered: 1 swims on out, -1 turns back. A draw
      // on every frame would make nearly every fish turn.
      if (s.EdgeChoice == 0) s.EdgeChoice = s.U() < (s.Band == AquariumPick::Bottom ? 0.3 : 0.15) ? -1 : 1;
      if (s.EdgeChoice == -1) {
        StartTurn(s);
        s.EdgeChoice = 0;
      }
    }
    s.Wander -= dt;
    if (s.Wander <= 0) {
      s.Wander = 30 + 30 * s.U();
      if (s.X >= 0.2 && s.X <= 0.8 && s.U() < 0.5) StartTurn(s);
    }
    if (s.Band == AquariumPick::Bottom && std::sin(now * 0.37 + s.Phase * 3) > 0.995) s.Rest = 1.5;
  }
  // After a chase the fish cruises on from the depth where the food led it.
  if (chasing) s.CruiseY = s.Y;
  const double k = std::min(1.0, rate * dt);
  s.Vx += (wantX - s.Vx) * k;
  s.Vy += (wantY - s.Vy) * k;
  s.X += s.Vx * dt;
  // Keeps a chasing fish inside the view, so Step does not send it away in mid-meal.
  if (chasing) s.X = Clamp(s.X, 0.04, 0.96);
  s.Y = Clamp(s.Y + s.Vy * dt, 0.13, Floor - 0.02);
  const double v = std::sqrt(s.Vx * s.Vx + s.Vy * s.Vy);
  s.Facing += ((s.TurnPose().second ? -1.0 : 1.0) - s.Facing) * std::min(1.0, 2.5 * dt);
  s.SwimPhase += (60 * v + 5) * dt;
  // Almost still fish level out, as the direction of a tiny velocity means little.
  const double tilt = v > 0.01 ? Clamp(s.Vy / std::max(0.05, std::abs(s.Vx)), -1, 1) : 0;
  s.Tilt += (tilt - s.Tilt) * std::min(1.0, 6 * dt);
}

// Ends feeding when no pellet is left and sends the fish to the side, above or below, with fewer
// close neighbours; a draw settles ties.
void Tank::Roam(Swimmer& s) {
  s.FeedTime = 0;
  int above = 0, below = 0;
  bool sameWayClose = false;
  for (const auto& o : Swimmers) {
    if (o.get() == &s || o->Away > 0 || o->Band == AquariumPick::Far) continue;
    const double dX = std::abs(o->X - s.X), dY = std::abs(o->Y - s.Y);
    if (dX >= 0.25 || dY >= 0.2) continue;
    (o->Y < s.Y ? above : below) += 1;
    if (o->Dir == s.Dir && dX < 0.15) sameWayClose = true;
  }
  const bool up = above < below ? true : above > below ? false : s.Int(2) == 0;
  const double e = 0.1 + 0.1 * s.U();
  const double c = Floor - 0.05;
  double y;
  // A step past the limit is taken the other way: from 0.2 with e = 0.15, up would be 0.05, so it
  // goes to 0.35.
  if (up) y = s.Y - e < 0.15 ? s.Y + e : s.Y - e;
  else y = s.Y + e > c ? s.Y - e : s.Y + e;
  s.CruiseY = Clamp(y, 0.15, c);
  if (s.Turn <= 0 && sameWayClose && s.Int(2) == 0) StartTurn(s);
}

void Tank::Feed(double x, double y) {
  for (int i = 0; i < 4; ++i) {
    auto p = std::make_shared<Pellet>();
    // A fixed uneven spread: the four offsets are -0.039, -0.011, 0.017 and 0.027.
    p->X = x + (i - 1.5) * 0.022 + ((7 * i % 3) - 1) * 0.006;
    p->Y = y - (i % 2) * 0.012;
    p->Life = 5;
    p->Sink = 0.11 + 0.02 * i;
    p->Wobble = p->X * 97;
    Pellets.push_back(p);
  }
  // New pellets are appended, so this drops the oldest: 28 lose their first four.
  if (Pellets.size() > MaxPellets) Pellets.erase(Pellets.begin(), Pellets.end() - MaxPellets);
  Puffs.push_back(Puff{x, y, 0, true});
  std::vector<std::pair<double, SwimmerPtr>> near;
  for (const auto& s : Swimmers)
    if (s->Band != AquariumPick::Far && s->Entry <= 0 && s->Away <= 0 && s->X >= 0 && s->X <= 1)
      near.emplace_back(std::hypot(s->X - x, s->Y - y), s);
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t n = 0; n < near.size() && n < 4; ++n) {
    Swimmer& s = *near[n].second;
    // A fish already feeding keeps its delay and bite count and only gets its time renewed.
    if (s.FeedTime <= 0) {
      // Nearer fish react first: the second nearest, 0.2 away in mid-water, waits 0.1 + 0.22 +
      // 0.15 = 0.47 s.
      s.Delay = 0.5 * near[n].first + 0.22 * static_cast<double>(n) + 0.15 + (s.Band == AquariumPick::Bottom ? 0.5 : 0);
      s.Eaten = 0;
    }
    s.FeedTime = 8;
    s.Rest = 0;
  }
}

// Only the fish with the nearest centre is tested against its extent; null if the point lies
// outside it.
Tank::SwimmerPtr Tank::FishAt(double x, double y, const Extent& extent) const {
  SwimmerPtr best;
  double bestD = 0;
  for (const auto& s : Swimmers) {
    if (s->Band == AquariumPick::Far || s->Away > 0) continue;
    const double d = std::hypot(s->X - x, s->Y - y);
    if (!best || d < bestD) best = s, bestD = d;
  }
  if (!best) return nullptr;
  const auto [ex, ey] = extent(*best);
  return ex >= std::abs(best->X - x) && ey >= std::abs(best->Y - y) ? best : nullptr;
}

bool Tank::IsBusy() const {
  if (!Pellets.empty() || !Puffs.empty()) return true;
  return std::any_of(Swimmers.begin(), Swimmers.end(),
                     [](const SwimmerPtr& s) { return s->FeedTime > 0 || s->EatPause > 0 || s->Entry > 0; });
}

// Sends a fish away and returns what takes its slot: the same fish, or a waiting kind when fewer
// swim than are wanted. Picked fish keep their slot.
Tank::SwimmerPtr Tank::Recycle(const SwimmerPtr& s) {
  const bool othersInView = std::any_of(Swimmers.begin(), Swimmers.end(), [&s](const SwimmerPtr& o) {
    return o != s && o->Away <= 0 && o->X >= 0 && o->X <= 1;
  });
  // 1.5 to 5.5 s away if others are in view, otherwise at most 1.5 s, so the tank is not empty for
  // long.
  s->Away = othersInView ? 1.5 + 4 * s->U() : 0.5 + s->U();
  if (!Log || Picks.count(s->Kind.Id) || Swimmers.size() >= Kinds.size()) return s;
  int next = 0;
  for (int id : Kinds) {
    if (Has(id)) continue;
    if (next == 0 || ArrivalOf(id) < ArrivalOf(next)) next = id;
  }
  if (next == 0) return s;
  SwimmerPtr fresh = Spawn(next);
  fresh->Away = s->Away;
  // Spawn put it inside the tank; it is parked outside until Reenter places it.
  fresh->X = -1;
  return fresh;
}

void Tank::Reenter(Swimmer& s) {
  s.Dir = s.Int(2) != 0 ? -1 : 1;
  const double half = HalfSize(s).first;
  const double m = half == 0 ? 0.22 : half + 0.01;
  s.X = s.Dir > 0 ? -m : 1 + m;
  s.HomeY = HomeDepth(s);
  s.CruiseY = s.Y = s.HomeY;
  s.Vx = s.Dir * s.Speed;
  s.Vy = 0;
  s.EdgeChoice = 0;
  s.Turn = 0;
  s.FeedTime = 0;
  s.Target.reset();
  // Counts as a new arrival, so a fish just back is among the last to be evicted by Sync.
  ArrivalCounter += 1;
  Arrivals[s.Kind.Id] = ArrivalCounter;
}

// Eases overlapping pairs apart, mainly in depth. Entering, held and absent fish take no part, and
// far fish only meet far fish.
void Tank::Separate(double dt) {
  if (Width <= 0) return;
  std::vector<Swimmer*> taken;
  for (const auto& s : Swimmers)
    if (s->Away <= 0 && s->Entry <= 0 && !s->Held) taken.push_back(s.get());
  const double lo = 0.13, hi = Floor - 0.02;
  const auto sign = [](double v) { return v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; };
  for (size_t i = 0; i < taken.size(); ++i)
    for (size_t j = i + 1; j < taken.size(); ++j) {
      Swimmer& a = *taken[i];
      Swimmer& b = *taken[j];
      if ((a.Band == AquariumPick::Far) != (b.Band == AquariumPick::Far)) continue;
      const auto [hax, hay] = HalfSize(a);
      const auto [hbx, hby] = HalfSize(b);
      const double dx = b.X - a.X, dy = b.Y - a.Y;
      const double ox = (hax + hbx) * 0.9 - std::abs(dx), oy = hay + hby + 0.025 - std::abs(dy);
      if (ox <= 0 || oy <= 0) continue;
      // At equal depth the smaller id goes up, so the pair does not flip between frames.
      const double sgn = dy != 0 ? sign(dy) : (a.Kind.Id < b.Kind.Id ? 1 : -1);
      const double push = std::min(1.0, 6 * dt) * oy * 0.5;
      const double roomA = sgn > 0 ? a.Y - lo : hi - a.Y;
      const double roomB = sgn > 0 ? hi - b.Y : b.Y - lo;
      // A fish at its limit stays put and the other takes the whole push.
      const double pa = roomA <= 0.005 ? 0 : roomB <= 0.005 ? 2 * push : push;
      const double pb = roomB <= 0.005 ? 0 : roomA <= 0.005 ? 2 * push : push;
      a.Y -= sgn * pa;
      // The cruising depth moves along, or Move would steer the fish straight back.
      a.CruiseY -= sgn * pa;
      b.Y += sgn * pb;
      b.CruiseY += sgn * pb;
      // Sideways help comes when neither can move in depth or the two swim in opposite directions;
      // feeding fish are not shifted.
      if (pa + pb <= 0 || a.Dir != b.Dir) {
        const double sx = dx != 0 ? sign(dx) : sgn;
        const double h = std::min(1.0, (pa + pb <= 0 ? 4 : 1.5) * dt) * ox * 0.5;
        if (a.FeedTime <= 0) a.X -= sx * h;
        if (b.FeedTime <= 0) b.X += sx * h;
      }
    }
  for (Swimmer* s : taken) {
    // Several pushes in one step can add up past the limits, so both depths are bounded at the
    // end.
    s->Y = Clamp(s->Y, lo, hi);
    s->CruiseY = Clamp(s->CruiseY, lo, hi);
  }
}

}  // namespace Pylonar::Play::Fish
