// Stand-ins for the play records window's tests: a fossil dig and a plant with fixed answers
// that record what was drawn, and a feed whose clock the test sets.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "main/designs/art/canvas.h"
#include "main/play/play_games.h"
#include "main/play/time/play_feed.h"

namespace Pylonar::Tests {

// The answers are plain fields a test can change between calls. Drawing calls pile up in drawings
// until the test clears them.
class StubDig final : public Play::DigRecord {
 public:
  std::vector<Fossil> kinds = {{1, "Ammonite", 0, 4}, {2, "Raptor", 2, 6}, {3, "Trilobite", 2, 3}};
  // CountKinds takes the size of this map, so an entry counts as a kind even when its bits are 0.
  std::map<int, uint32_t> found;
  bool active = true, capped = false;
  int digsLeft = 3, foundToday = 1;
  struct Drawing {
    int kind;
    std::optional<uint32_t> mask;
    double opacity;
    uint32_t ghost;
  };
  std::vector<Drawing> drawings;

  std::vector<Fossil> Kinds() override { return kinds; }
  std::map<int, uint32_t> Found() override { return found; }
  bool IsActive() override { return active; }
  bool CapReached() override { return capped; }
  int DigsLeft() override { return digsLeft; }
  int FoundToday() override { return foundToday; }
  int DayBonus() override { return 0; }
  int Counter() override { return 0; }
  int CountKinds() override { return int(found.size()); }
  int SumKinds() override { return 0; }
  std::string LayerName(int layer) override { return "layer " + std::to_string(layer); }
  std::array<uint32_t, 4> SoilColours() override { return {0xFFC08A5Au, 0xFFA0703Cu, 0xFF80542Cu, 0xFF5E3C20u}; }
  // Logs the call without its position, then fills the whole box in one fixed colour at the given
  // opacity, so a test can also check the painted pixels.
  void DrawFossil(Designs::Canvas& c, int kind, double x, double y, double w, double h, std::optional<uint32_t> mask,
                  double opacity, uint32_t ghost) override {
    drawings.push_back({kind, mask, opacity, ghost});
    c.Fill(QRectF(x, y, w, h), Designs::Brush::Solid(0xFF123456u, opacity));
  }
};

class StubPlant final : public Play::PlantRecord {
 public:
  int growth = 0;
  int draws = 0;
  // Stays at -1 until the first DrawPlant, and holds only the latest stage after that.
  double lastStage = -1;
  int Growth() override { return growth; }
  std::string StageName(int stage) override { return "stage" + std::to_string(stage); }
  void DrawPlant(Designs::Canvas& c, double x, double y, double size, double stage, double, double) override {
    ++draws;
    lastStage = stage;
    // The box is 1.3 times as tall as it is wide: a size of 100 fills 100 by 130.
    c.Fill(QRectF(x, y, size, 1.3 * size), Designs::Brush::Solid(0xFF2E8B57u));
  }
};

// A feed item pushed at a given time.
inline void PushAt(Play::Time::PlayFeed& feed, int64_t& now, int64_t at, const nlohmann::json& message) {
  // The clock moves before the push, so a feed that reads now stamps the item with at. It stays
  // there afterwards.
  now = at;
  feed.Push(message);
}

}  // namespace Pylonar::Tests
