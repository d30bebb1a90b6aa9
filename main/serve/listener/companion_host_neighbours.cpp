#include "main/serve/listener/companion_host_neighbours.h"

#include <mutex>

namespace Pylonar::Companion {

namespace {

struct Installed {
  std::mutex lock;
  std::shared_ptr<CompanionHostNeighbours> neighbours;
};

// Kept past the end of main: detached announcement threads may still ask for it.
Installed& I() {
  static Installed* i = new Installed;
  return *i;
}

}  // namespace

std::shared_ptr<CompanionHostNeighbours> CompanionHostNeighbours::Current() {
  auto& i = I();
  std::lock_guard lock(i.lock);
  if (!i.neighbours) i.neighbours = std::make_shared<CompanionHostNeighbours>();
  return i.neighbours;
}

void CompanionHostNeighbours::Use(std::shared_ptr<CompanionHostNeighbours> neighbours) {
  auto& i = I();
  std::lock_guard lock(i.lock);
  i.neighbours = std::move(neighbours);
}

}  // namespace Pylonar::Companion
