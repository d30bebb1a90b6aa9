// The adventure as the program holds it: the one live state kept in its save file (AdvSaveFile),
// the time that turns into engine steps, the recap of a stretch of play, the notices (toasts), the
// other save slots with export and import, the person's decisions and the boss fights.
//
// Every change of the live state happens under the game's one re-entrant lock. Listeners
// (changes, toasts and started fights through AdvNotices, the play feed and the companion
// devices) are called on the caller's thread after the outermost lock is released, never while
// it is held. A change the
// person made is saved at once; progress from play at most every SaveGapMs. An unreadable save
// file is never written over.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/play/adventure/adv_boss.h"
#include "main/play/adventure/adv_chest.h"
#include "main/play/adventure/adv_notices.h"
#include "main/play/adventure/adv_recap.h"
#include "main/play/adventure/adv_rng.h"
#include "main/play/adventure/adv_save_file.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {

struct AdvSlotInfo {
  int32_t Index = 0;
  int32_t HeroClass = -1;
  int32_t HeroLevel = 0;
  int32_t Zone = 0;
  bool Ascended = false;
  std::string Name;
  bool IsCurrent = false;
  int64_t Steps = 0;
  int64_t Kills = 0;
  int64_t GoldEarned = 0;
  bool operator==(const AdvSlotInfo&) const = default;
};

class AdvGame {
 public:
  static constexpr int64_t SaveGapMs = 300000;
  static constexpr int64_t MaxTickMs = 65000;
  static constexpr int64_t IdleLimitMs = 300000;
  static constexpr int64_t StepMs = 60000;
  // The most minutes one credit from another device runs (a week of play).
  static constexpr int64_t MaxCreditMinutes = 7 * 24 * 60;

  // What the game asks of the program; empty neighbours answer false, a huge idle time, nothing.
  struct Neighbours {
    std::function<bool()> designCurrent;                         // the adventure's look is selected
    std::function<int64_t()> idleMs;                             // since the person's last input
    std::function<bool()> sessionCounts;                         // idle time counts for an open session
    std::function<bool()> sessionOpen;                           // a remote session is connected
    std::function<bool()> mayNotify;                             // the main window is shown (default true)
    std::function<std::optional<std::string>()> activeProtocol;  // "RDP", "SSH", "VNC" or none
    std::function<void(const nlohmann::json&)> playFeed;         // one settled boss fight
    std::function<void(int zone, int floor)> playEvent;          // a boss-ready notice, to the companions
    std::function<int32_t()> today;                              // local date yyyymmdd (default: local time)
  };

  AdvGame(std::filesystem::path dataFolder, Neighbours neighbours);

  // A deep copy of the live state (loaded and settled when needed).
  AdvState Current();
  std::optional<AdvRecap> CurrentRecap();
  void Save(bool force);
  void Flush();

  // Time.
  void Resume();
  void Pause();
  void Tick();
  void TickActive(int64_t nowTick);
  void RunSteps(int64_t count);
  // The adventure's look is current, a hero is chosen and no boss fight is being watched.
  bool CanCredit();
  void Credit(int64_t minutes);
  bool IsActive();
  bool SessionOpenNow();
  int SessionKind();
  int32_t Today();
  void ClearRecap();
  std::atomic<int64_t> HeartbeatMs{0};

  // Save slots, export and import.
  std::vector<AdvSlotInfo> Slots();
  bool CanAddSlot();
  void NewSlot(int heroClass, const std::string& name);
  void SwitchSlot(int slot);
  std::optional<nlohmann::json> ExportJson();
  bool ImportJson(const nlohmann::json& bundle);
  // The current save's short name (empty when none is set).
  std::string SaveName();
  void SetSaveName(const std::string& name);

  // The person's decisions.
  void ChooseClass(int heroClass);
  int Forge(int slot);
  std::optional<AdvChest::Opened> OpenChest(int index);
  int ChestIndexOf(int kind);
  bool SetBlessing(int blessing);
  bool SetSecondBlessing(int blessing);
  bool SetHunt(int zone);
  bool SetTower(bool enter);
  bool BuyTowerUpgrade(int upgrade);
  bool SetActivePet(int pet);
  bool BuyDeco(int decoration);
  bool PlaceDeco(int decoration, int place);
  bool Change(int slot, int kind, int level);
  void ResetTalents(bool automatic);
  void SetAutoTalents(bool on);

  // Boss fights and notices.
  bool CanFightBoss();
  // Live: the fight goes to the FightStarted listeners and the result is none; otherwise the
  // fight is settled at once.
  std::optional<AdvBoss::BossResult> FightBoss(bool live);
  std::optional<AdvBoss::BossResult> FinishFight(const AdvBoss::Live& fight);
  void DropFight(const AdvBoss::Live& fight);
  void CheckBossReady();
  bool TakeEnding();

  // Who hears of the game: its changes, notices and started fights, called on the thread of
  // the operation, outside the lock (adv_notices.h).
  AdvNotices& Notices() { return notices_; }

  // The quests completed last, for the quest window's notice.
  struct QuestNote {
    bool Shown = false;
    std::vector<int32_t> Quests;
    int64_t AtTick = 0;
  };
  QuestNote LastQuests();

  // The save file did not read (nothing is saved or exported until a load or an import works);
  // for tests.
  bool LoadFailed();
  const std::filesystem::path& SavePath() const { return file_.Path(); }

  static std::string FormatDuration(int64_t minutes);
  static std::string FormatNumber(int64_t n);

 private:
  class Held;
  AdvState& Load();
  void Settle(AdvState& s);
  void GrantRewards(AdvState& s);
  void NoteJournal(AdvState& s);
  std::optional<AdvToast> BossReadyToast(AdvState& s);
  void ApplyBossResult(AdvState& s, const AdvBoss::BossResult& result, int maskBefore, bool live);
  void SlotSummary();
  bool Act(bool settle, const std::function<bool(AdvState&)>& rule, const std::string& line);
  void Later(std::function<void()> fn);
  void Logged(const std::string& line);
  bool Design();
  bool Live(const AdvState& s) const { return state_ && &s == &*state_; }
  int64_t UnixNow();

  Neighbours neighbours_;
  AdvSaveFile file_;
  std::recursive_mutex lock_;
  int depth_ = 0;
  std::vector<std::function<void()>> pending_;

  std::optional<AdvState> state_;
  std::optional<AdvRecap> recap_;
  AdvRng stepRng_, chestRng_, forgeRng_;
  nlohmann::json otherSlots_ = nlohmann::json::object();
  std::optional<AdvBoss::Live> liveFight_;
  QuestNote quests_;
  std::optional<std::string> saveName_;
  int64_t lastSaveTick_ = 0, lastTickMs_ = 0;
  bool ticking_ = false, loadFailed_ = false, endingPending_ = false, firstSave_ = true;
  std::optional<std::pair<int, int>> slotSummary_;  // count, class mask
  AdvNotices notices_;
};

}  // namespace Pylonar::Play
