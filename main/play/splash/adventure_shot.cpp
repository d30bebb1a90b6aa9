/*
 * Turns the adventure's save into the pictures its splash scene draws. ReadAdventureSave yields
 * the game or nothing, AdventureStage reduces it to a stage, and AdventureShotOf renders sky,
 * ground, monster, loot and hero for that stage. The last two accept a null state, which stands
 * for no game.
 */
#include "main/play/splash/adventure_shot.h"

#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/art/adv_hero.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "platform/files.h"

namespace Pylonar::Play::Splash {

using namespace UI::Splash;

namespace {
constexpr const char* StateKey = "state";
constexpr int NightPhase = 3;
}  // namespace

std::optional<Play::AdvState> ReadAdventureSave(const std::filesystem::path& file) {
  // With an error code exists() does not throw; a failed lookup counts as no file.
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  const auto text = Sys::ReadWholeFile(file);
  if (!text) return std::nullopt;
  // The false turns exceptions off, so broken text comes back as a discarded value, tested next.
  const auto root = nlohmann::json::parse(*text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const auto it = root.find(StateKey);
  return Play::AdvState::FromJson(it != root.end() && it->is_object() ? it->dump() : std::string());
}

// Level 12 gives stage 7 and a negative level gives 0, which keeps the cell number in
// AdventureShotOf within 0..98.
int AdventureStage(const Play::AdvState* state) { return state ? std::clamp(state->HeroLevel, 0, 7) : 0; }

AdventureShot AdventureShotOf(const Play::AdvState* state, double cardWidth, int lightPhase) {
  namespace Sprites = Play::AdvSprites;
  AdventureShot shot;
  shot.stage = AdventureStage(state);
  const int sw = StripWidth(cardWidth);
  for (int light = 0; light < 2; ++light) {
    // Index 0 is the dark card, fixed at NightPhase; index 1 is the light card at the caller's
    // phase.
    const int phase = light ? lightPhase : NightPhase;
    shot.sky[static_cast<size_t>(light)] =
        Sprites::MakeBitmap(sw, StripHeight, Sprites::SkyPixels(shot.stage, light, phase, sw, StripHeight, std::nullopt));
    shot.ground[static_cast<size_t>(light)] = Sprites::MakeBitmap(
        sw + StripPeriod, StripHeight, Sprites::GroundPixels(shot.stage, light, sw + StripPeriod, StripHeight));
  }
  // Stages lie 14 cells apart: stage 7 takes cell 98.
  const Sprites::Cell cell = Sprites::CellOf(14 * shot.stage);
  shot.monster = Sprites::Bitmap(*cell.sheet, cell.palette, false);
  shot.monsterFlash = Flashed(shot.monster);
  shot.loot = Sprites::Bitmap(Play::AdvData::Sprites().CoinSprite(), std::nullopt, false);

  // A negative class falls back to hero 0, the same as no game.
  const int hero = state ? std::max(0, static_cast<int>(state->HeroClass)) : 0;
  const Play::AdvHero::Look look = Play::AdvHero::LookOf(state, hero);
  shot.heroBody = Play::AdvHero::BodyWidth(look.Class);
  shot.caped = look.Cape;
  shot.capeColour = look.CapeColor;
  shot.capeEdge = look.CapeEdge;
  for (int pose = 0; pose < AdventureShot::Poses; ++pose) {
    shot.hero[static_cast<size_t>(pose)] = look.Bitmap(pose, false);
    for (const auto& c : Play::AdvHero::CapeCells(look.Class, pose))
      shot.cape[static_cast<size_t>(pose)].push_back({c.x, c.y, c.edge});
  }
  return shot;
}

}  // namespace Pylonar::Play::Splash
