// What the main window uses of the idle games (the adventure, the bug hunt, the fossil dig and
// the fishing game) and what the games call back. Only the interfaces are declared here; the
// program hands the games in. A game that is not part of the program is none: the window
// then keeps no timers for it and shows none of its cards.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Designs {
class Canvas;
}

namespace Pylonar::Play {

// The looks under which a game counts session time (design identifiers of the registry).
inline constexpr const char* AdventureDesign = "adventure";
inline constexpr const char* BugDesign = "bughunt";
inline constexpr const char* DigDesign = "fossildig";

// One event of the adventure that the window shows as a card; the index and the number select
// texts and a picture from the adventure's tables.
struct AdventureToast {
  enum class Kind { BossReady, BossWon, Legend, TowerLegend, Hatch, Skill, Deco };
  Kind kind = Kind::BossReady;
  int index = 0;
  int64_t number = 0;
};

// A live boss fight, handed from the adventure to its window unopened.
struct BossLive {
  virtual ~BossLive() = default;
};

class Adventure {
 public:
  virtual ~Adventure() = default;
  // What the adventure asks of the window; any thread may call them.
  struct Providers {
    std::function<bool()> sessionConnected;                       // a remote session runs
    std::function<std::optional<std::string>()> protocolInFocus;  // "RDP", "SSH", "VNC" or none
    std::function<bool()> windowInUse;                            // active and not minimised
  };
  virtual void SetProviders(Providers providers) = 0;
  // The callbacks come on any thread.
  virtual void SetToastCallback(std::function<void(const AdventureToast&)> toast) = 0;
  virtual void SetBossLiveCallback(std::function<void(std::shared_ptr<BossLive>)> live) = 0;
  // Runs `changed` (on any thread) after each change of the adventure's state.
  virtual void OnChanged(std::function<void()> changed) = 0;

  // The level shown, and the counter that the saved-computers panel's design background follows.
  virtual int DisplayLevel() const = 0;
  virtual int64_t Counter() const = 0;

  virtual void SessionStarted() = 0;
  // No session runs any more (the adventure saves).
  virtual void SessionsEnded() = 0;
  virtual void SetLastSessionTick(int64_t tick) = 0;
  // One session minute at this tick count (active time, at most 65 000 ms at a time).
  virtual void SessionMinute(int64_t tick) = 0;
  // The main window was activated (the adventure saves).
  virtual void OnActivated() = 0;
  // With a boss ready and no fight under way: true starts the fight live (it reaches the
  // window through the boss-live callback), false settles it at once.
  virtual void Peek(bool live) = 0;
  virtual bool EndedNow() const = 0;
  // Plays a generated sound when sound is on and `mayPlay` holds.
  virtual void PlaySound(const std::string& sound, const std::string& text, std::function<bool()> mayPlay) = 0;

  // Texts of the cards, in the current language.
  virtual std::string BossName(int index) const = 0;
  virtual std::string RewardText(int index) const = 0;
  virtual std::string GoalText(int goal, int64_t value) const = 0;
  virtual std::string GoalTitle(int goal) const = 0;
  // The named item of a tower legend, a hatch or a decoration, and its subtitle.
  virtual std::string ItemName(AdventureToast::Kind kind, int index) const = 0;
  virtual std::string ItemSubtitle(AdventureToast::Kind kind, int index) const = 0;
  // The names of the skills unlocked at a level.
  virtual std::vector<std::string> SkillNamesAt(int level) const = 0;
};

struct BugKind {
  std::string name;  // in the current language
  int tier = 0;      // 0..4; above 2 is rare
  bool ownBadge = false;
  int sprite = 0;
};

struct BugFind {
  std::optional<BugKind> kind;
  int kindIndex = 0;
  double size = 0;
  std::array<bool, 6> flags{};  // golden, new kind, record, big, giant, tenth catch of the kind
  std::string place;
  uint64_t value = 0;
};

class BugHunt {
 public:
  virtual ~BugHunt() = default;
  virtual void SetSessionActive(std::function<bool()> active) = 0;
  virtual void SetPlace(const std::string& place) = 0;
  virtual void SetLastSessionTick(int64_t tick) = 0;
  virtual void SessionMinute() = 0;
  // A catch, on any thread.
  virtual void OnCatch(std::function<void(const BugFind&)> caught) = 0;
  // The label of the name table for a kind index (a catch without a kind).
  virtual std::string LabelAt(int kindIndex) const = 0;
  virtual std::string TierName(int tier) const = 0;
};

struct DigKind {
  std::string name;  // in the current language
  int tier = 0;
  int number = 0;    // the kind's number in the dig's table
  int sprite = 0;
};

struct DigFind {
  std::optional<DigKind> kind;
  std::string place;
  std::array<bool, 5> flags{};  // flag 1 .. flag 5
};

class Dig {
 public:
  virtual ~Dig() = default;
  virtual void SessionStarted(const std::string& place, bool firstConnection) = 0;
  virtual void SetSessionActive(std::function<bool()> active) = 0;
  virtual void SetLastSessionTick(int64_t tick) = 0;
  virtual void SessionMinute() = 0;
  // A find, on any thread.
  virtual void OnFind(std::function<void(const DigFind&)> found) = 0;
  // How many finds of that kind the dig log holds.
  virtual int Count(const DigKind& kind) const = 0;
  virtual std::string TierName(int tier) const = 0;
};

// What the play records window reads of the fossil dig: the fossil table, the pieces found of
// each kind, today's digging and the pictures its scene and cards draw. The drawing takes the
// canvas of the design painters.
class DigRecord {
 public:
  struct Fossil {
    int Id = 0;
    std::string Name;  // in the current language
    int Rarity = 0;
    int Pieces = 1;
  };
  virtual ~DigRecord() = default;
  virtual std::vector<Fossil> Kinds() = 0;
  // Kind id -> bit mask of the pieces found.
  virtual std::map<int, uint32_t> Found() = 0;
  // The dig counts time now.
  virtual bool IsActive() = 0;
  // Today's log: its cap, the digs left, the kinds found today, the day-bonus flag and its
  // other counter; the whole log's kinds and finds.
  virtual bool CapReached() = 0;
  virtual int DigsLeft() = 0;
  virtual int FoundToday() = 0;
  virtual int DayBonus() = 0;
  virtual int Counter() = 0;
  virtual int CountKinds() = 0;
  virtual int SumKinds() = 0;
  // The name of soil layer 0..3 in the current language, and the layers' colours (top first).
  virtual std::string LayerName(int layer) = 0;
  virtual std::array<uint32_t, 4> SoilColours() = 0;
  // The kind's fossil centred in the box; with a mask the pieces not in it in the ghost colour.
  virtual void DrawFossil(Designs::Canvas& c, int kind, double x, double y, double w, double h,
                          std::optional<uint32_t> mask, double opacity, uint32_t ghost) = 0;
};

// What the play records window reads of the plant: its growth value (minutes of care), the
// names of its five stages and the potted plant's picture.
class PlantRecord {
 public:
  static constexpr std::array<int, 5> Thresholds = {0, 10, 30, 100, 300};
  virtual ~PlantRecord() = default;
  virtual int Growth() = 0;
  // Stage 0..4 in the current language.
  virtual std::string StageName(int stage) = 0;
  // The plant of a stage in a box `size` wide and 1.3 × size high from the top-left corner,
  // its upper parts moved sideways by `sway`.
  virtual void DrawPlant(Designs::Canvas& c, double x, double y, double size, double stage, double sway,
                         double opacity) = 0;
  // How many thresholds the growth reaches, less one (0..4; 0 below the first).
  static int StageOf(int growth) {
    int n = 0;
    for (int t : Thresholds) n += growth >= t ? 1 : 0;
    return n > 0 ? n - 1 : 0;
  }
};

struct FishCatch {
  std::optional<std::string> species;  // none: a catch of several small fish
  double size = 0;
  int count = 1;
  // What the catch card shows: the kind (1..100; 0 without one) or the junk kind (-1 for a
  // fish), the weight in kg, the badges and the place of the catch.
  int kindId = 0;
  int junk = -1;
  double weight = 0;
  bool gold = false, isNew = false, record = false, big = false, huge = false, trophy = false;
  std::string place;
};

class Fishing {
 public:
  virtual ~Fishing() = default;
  // A catch at the host that just connected, or none.
  virtual std::optional<FishCatch> CatchAt(const std::string& hostId, const std::string& hostTitle) = 0;
  // Catches of the play-time watch, on any thread.
  virtual void OnCatch(std::function<void(const FishCatch&)> caught) = 0;
};

// The plants of the saved hosts: watering after a connection may reach a new stage.
class Plants {
 public:
  virtual ~Plants() = default;
  virtual std::optional<int> Water(const std::string& hostId) = 0;
};

// The games of this program; any of them may be none.
struct Games {
  std::shared_ptr<Adventure> adventure;
  std::shared_ptr<BugHunt> bugs;
  std::shared_ptr<Dig> dig;
  std::shared_ptr<Fishing> fishing;
  std::shared_ptr<Plants> plants;
};

}  // namespace Pylonar::Play
