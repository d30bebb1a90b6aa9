/*
 * Answers the timing and casting questions of the lake scene from its arguments alone, and keeps
 * the one installed painter in a shared static that Install replaces and Installed lends out as a
 * raw pointer.
 */
#include "main/play/fish/art/fish_lake.h"

#include <cmath>

namespace Pylonar::Play::Fish {

namespace {
std::shared_ptr<FishLake>& Lake() {
  static std::shared_ptr<FishLake> lake;
  return lake;
}
}  // namespace

void FishLake::Install(std::shared_ptr<FishLake> lake) { Lake() = std::move(lake); }
FishLake* FishLake::Installed() { return Lake().get(); }

Bite FishLake::BiteState(double t, double eventTime) {
  const double d = t - eventTime;
  if (d >= 0 && d <= 0.4) return {true, -1};
  // Exactly 0.4 is caught above, so this starts just past it; d 1.7 gives progress 0.5.
  if (d >= 0.4 && d <= 3) return {true, (d - 0.4) / 2.6};
  const double c = std::fmod(t, 24.0) / 1.5;
  if (c < 1) return {true, c};
  return {false, 0};
}

std::vector<FishKind> FishLake::Companions(const FishKind& hero) {
  std::vector<FishKind> candidates;
  for (const FishKind& k : FishKinds::All())
    if (k.Sea == hero.Sea && k.Rarity < 2 && k.Id != hero.Id) candidates.push_back(k);
  if (candidates.empty()) return {hero};
  std::vector<FishKind> out;
  const int64_t n = static_cast<int64_t>(candidates.size());
  for (int i = 0; i < 4; ++i) {
    int64_t pick = (static_cast<int64_t>(hero.Id) * 7 + i * 13) % n;
    // The remainder takes the sign of the id, so a negative one is lifted into 0..n-1.
    if (pick < 0) pick += n;
    out.push_back(candidates[static_cast<size_t>(pick)]);
  }
  return out;
}

int FishLake::PhaseOfHour(int hour) {
  if (hour == 5 || hour == 6) return 0;
  if (hour >= 7 && hour <= 16) return 1;
  if (hour == 17 || hour == 18) return 2;
  return 3;
}

}  // namespace Pylonar::Play::Fish
