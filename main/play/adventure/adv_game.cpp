/*
 * Runs the adventure game for the rest of the program: it loads and saves the state, turns active
 * time into game steps, and applies the player's decisions. Public calls take the lock through
 * Held, get the state from Load, change it and call Save. Ticks gather milliseconds until whole
 * steps are due, and RunSteps plays them and tallies the events in the recap. The live game sits
 * in state_ and the parked ones in otherSlots_ as JSON. Listeners queued with Later run after the
 * lock is released.
 */
#include "main/play/adventure/adv_game.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <iterator>
#include <system_error>
#include <utility>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/play/adventure/adv_deco.h"
#include "main/play/adventure/adv_engine.h"
#include "main/play/adventure/adv_forge.h"
#include "main/play/adventure/adv_journal.h"
#include "main/play/adventure/adv_math.h"
#include "main/play/adventure/adv_rules.h"
#include "main/play/adventure/adv_tower.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace Pylonar::Play {

using Base::App;
using Base::Lang;
using nlohmann::json;

namespace {

namespace Key {
// Exported bundles use the same keys as the save file.
constexpr const char* State = AdvSaveFile::StateKey;
constexpr const char* Slots = AdvSaveFile::SlotsKey;
constexpr const char* Name = AdvSaveFile::NameKey;
}  // namespace Key

constexpr const char* LogPrefix = "Adventure: ";
constexpr const char* GameKind = "adventure";

// Callers widen to int64_t before adding, so the sum cannot overflow an int32_t on its way here.
int32_t Sat(int64_t v) { return AdvAdd(0, v); }

std::string SlotKey(int n) { return std::to_string(n); }

}  // namespace

// The lock: listeners queued while it is held run once the outermost holder lets go.

class AdvGame::Held {
 public:
  // The lock must be recursive, because public methods call one another while holding it. depth_
  // counts the nested holds and is touched only under the lock.
  explicit Held(AdvGame& g) : g_(g) {
    g_.lock_.lock();
    ++g_.depth_;
  }
  ~Held() {
    std::vector<std::function<void()>> later;
    // Only the outermost holder empties the queue. Swapping it into a local while still locked
    // lets the functions run unlocked, so they may call the game again and queue more.
    if (--g_.depth_ == 0) later.swap(g_.pending_);
    g_.lock_.unlock();
    for (auto& fn : later) {
      // An exception leaving a destructor would end the program, and one failing listener must not
      // keep the later ones from running.
      try {
        fn();
      } catch (const std::exception& e) {
        App::Log(std::string(LogPrefix) + "a listener failed: " + e.what());
      }
    }
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  AdvGame& g_;
};

// Steps, chests and forging each draw from their own generator, so a forge does not shift the
// numbers the next step gets. The two different xor constants keep the chest and forge seeds apart
// even if the clock gives the same value twice.
AdvGame::AdvGame(std::filesystem::path dataFolder, Neighbours neighbours)
    : neighbours_(std::move(neighbours)),
      file_(dataFolder),
      stepRng_(AdvRng::FromClock()),
      chestRng_(AdvRng(AdvRng::FromClock().NextU64() ^ 0x5EED0001)),
      forgeRng_(AdvRng(AdvRng::FromClock().NextU64() ^ 0x5EED0002)),
      notices_([this](std::function<void()> fn) { Later(std::move(fn)); }, neighbours_.playEvent) {}

// Runs `fn` once this thread's outermost hold of the lock ends (at once when it holds none).
void AdvGame::Later(std::function<void()> fn) {
  // With no outer hold, this Held is the outermost one, and its destructor runs fn before Later
  // returns.
  Held held(*this);
  pending_.push_back(std::move(fn));
}

void AdvGame::Logged(const std::string& line) { App::Log(std::string(LogPrefix) + line); }

bool AdvGame::Design() { return neighbours_.designCurrent && neighbours_.designCurrent(); }

int64_t AdvGame::UnixNow() { return Sys::UnixMs(); }

int32_t AdvGame::Today() {
  if (neighbours_.today) return neighbours_.today();
  const std::time_t t = static_cast<std::time_t>(UnixNow() / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  // The date as one number, year first: 9 March 2024 gives 20240309. tm_year counts from 1900 and
  // tm_mon from 0.
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

bool AdvGame::SessionOpenNow() { return neighbours_.sessionOpen && neighbours_.sessionOpen(); }

int AdvGame::SessionKind() {
  const auto protocol = neighbours_.activeProtocol ? neighbours_.activeProtocol() : std::nullopt;
  // An empty optional equals neither string, so having no protocol gives 0, as does an unlisted
  // one.
  if (protocol == "SSH") return 1;
  if (protocol == "VNC") return 2;
  return 0;
}

bool AdvGame::IsActive() {
  if (!Design()) return false;
  // Without an idle source the idle time counts as endless, so only sessionCounts can make the
  // game active. That second route ignores idleness altogether.
  const int64_t idle = neighbours_.idleMs ? neighbours_.idleMs() : INT64_MAX;
  return (SessionOpenNow() && idle <= IdleLimitMs) || (neighbours_.sessionCounts && neighbours_.sessionCounts());
}

// Loading and saving.

AdvState& AdvGame::Load() {
  // Once loaded, the state stays in memory and the file is not read again. After a failure state_
  // stays empty, so each later call tries the file anew.
  if (state_) return *state_;
  try {
    if (auto doc = file_.Read()) {
      otherSlots_ = std::move(doc->Slots);
      state_ = std::move(doc->State);
      recap_ = doc->Recap;
    } else {
      // No file is not a failure: the game starts from a default state that may be saved.
      state_ = AdvState();
    }
  } catch (const std::exception& e) {
    Logged(std::string("the save file did not load: ") + e.what());
    loadFailed_ = true;
    // Callers still get a valid reference, but to a throwaway state that is reset on each failed
    // load. Methods that change the game must check loadFailed_ after Load, or their changes are
    // lost.
    static thread_local AdvState fallback;
    fallback = AdvState();
    return fallback;
  }
  loadFailed_ = false;
  // A recap stored as open while no session is open belongs to a session that has ended.
  if (recap_ && !recap_->Closed && !SessionOpenNow()) recap_->Closed = true;
  state_->ClampBossRetry(UnixNow());
  return *state_;
}

void AdvGame::Save(bool force) {
  Held held(*this);
  const int64_t now = Sys::TickMs();
  // Unforced saves are spaced at least SaveGapMs apart, except for the first one. lastSaveTick_
  // moves only after a successful write, so a failed one is tried again at the next call.
  if (!force && !firstSave_ && now - lastSaveTick_ < SaveGapMs) return;
  // Writing after a failed load would replace the unreadable file with a game that does not hold
  // its contents.
  if (!state_ || loadFailed_) {
    Logged("nothing is saved: no game is loaded");
    return;
  }
  try {
    file_.Write(*state_, recap_, otherSlots_);
    lastSaveTick_ = now;
    firstSave_ = false;
  } catch (const std::exception& e) {
    Logged(std::string("the game was not saved: ") + e.what());
  }
}

void AdvGame::Flush() {
  Held held(*this);
  // Uses state_ directly instead of Load, so flushing a game that was never opened does not read
  // or create a file.
  if (!state_) return;
  if (recap_ && !SessionOpenNow()) recap_->Closed = true;
  Save(true);
}

bool AdvGame::LoadFailed() {
  Held held(*this);
  return loadFailed_;
}

AdvState AdvGame::Current() {
  Held held(*this);
  AdvState& s = Load();
  Settle(s);
  // The copy lets the caller read the state after the lock is gone, while ticks go on changing the
  // original.
  return s.Clone();
}

std::optional<AdvRecap> AdvGame::CurrentRecap() {
  Held held(*this);
  Load();
  return recap_;
}

// Brings a state up to date before it is shown or a rule is applied: talents, blessings, rewards,
// then the journal. Each part that changes something saves at once, but only if Live accepts the
// state.
void AdvGame::Settle(AdvState& s) {
  AdvTalent::AutoIfOn(s);
  if (AdvBless::Revalidate(s) && Live(s)) Save(true);
  GrantRewards(s);
  NoteJournal(s);
}

void AdvGame::SlotSummary() {
  // The result is cached, since it parses every parked slot. Whatever changes otherSlots_ after
  // loading must reset slotSummary_, as NewSlot, SwitchSlot and ImportJson do.
  if (slotSummary_ || !state_) return;
  int count = 0, mask = 0;
  for (int n = 0; n < 3; ++n) {
    if (n == state_->SlotIndex) continue;
    const auto it = otherSlots_.find(SlotKey(n));
    if (it == otherSlots_.end()) continue;
    const auto slot = AdvSlots::Slot::FromJson(*it);
    if (!slot) continue;
    ++count;
    // One bit for each class that has reached level 30 in a parked slot: classes 0 and 2 give 1 |
    // 4 = 5. The test for a class of at least 0 also prevents a negative shift.
    if (slot->State.HeroLevel > 29 && slot->State.HeroClass >= 0) mask |= 1 << slot->State.HeroClass;
  }
  slotSummary_ = std::make_pair(count, mask);
}

void AdvGame::GrantRewards(AdvState& s) {
  const auto given = AdvDeco::GrantFloors(s);
  if (!given.empty()) {
    if (Live(s)) Save(true);
    // If several decorations are granted at once, only the last one is announced.
    const AdvToast toast{AdvToast::Kind::Deco, given.back(), 0};
    Later([this, toast] { notices_.Raise(toast); });
  }
  if (s.HeroClass < 0) return;
  int count = 0, mask = 0;
  if (Live(s)) {
    SlotSummary();
    std::tie(count, mask) = *slotSummary_;
  }
  // count holds the other slots only, so 1 is added for this game. The mask does not include this
  // game's class.
  const auto done = AdvQuest::Check(s, count + 1, mask);
  if (done.empty()) return;
  quests_ = {true, std::vector<int32_t>(done.begin(), done.end()), Sys::TickMs()};
  if (recap_) recap_->QuestsFinished = Sat(int64_t{recap_->QuestsFinished} + static_cast<int64_t>(done.size()));
  if (Live(s)) Save(true);
}

void AdvGame::NoteJournal(AdvState& s) {
  if (!AdvJournal::Update(s, UnixNow()).empty() && Live(s)) Save(true);
}

AdvGame::QuestNote AdvGame::LastQuests() {
  Held held(*this);
  return quests_;
}

// Listeners.

// Time.

void AdvGame::Resume() {
  bool changed = false;
  {
    Held held(*this);
    // A repeated Resume keeps lastTickMs_, so the time since the last tick is not lost.
    if (!ticking_) {
      ticking_ = true;
      lastTickMs_ = Sys::TickMs();
    }
    if (Design()) {
      Load();
      // An open recap goes on across a pause-free Resume, while a closed one is replaced by an
      // empty one.
      if (!recap_ || recap_->Closed) recap_ = AdvRecap();
      changed = true;
    }
  }
  if (changed) notices_.Changed();
}

void AdvGame::Pause() {
  {
    Held held(*this);
    // Counts the time since the last tick before ticking stops. The recap is closed after that, so
    // this last stretch still lands in it.
    if (ticking_) TickActive(Sys::TickMs());
    ticking_ = false;
    const AdvState& s = Load();
    if (s.HeroClass < 0 && !recap_) return;
    if (recap_) recap_->Closed = true;
    Save(true);
  }
  notices_.Changed();
}

void AdvGame::Tick() { TickActive(Sys::TickMs()); }

void AdvGame::TickActive(int64_t now) {
  Held held(*this);
  // A clock that steps back gives 0, and a long gap such as a suspended machine counts as
  // MaxTickMs at most.
  const int64_t elapsed = std::clamp<int64_t>(now - lastTickMs_, 0, MaxTickMs);
  // Moved on before the idle test, so idle time is dropped and not credited when the person
  // returns.
  lastTickMs_ = now;
  if (elapsed == 0) return;
  const int64_t idle = neighbours_.idleMs ? neighbours_.idleMs() : INT64_MAX;
  if (!Design() || idle > IdleLimitMs) return;
  AdvState& s = Load();
  if (s.HeroClass < 0 || loadFailed_) return;
  s.ActiveMs += elapsed;
  // The remainder stays in ActiveMs and is saved with the state. If StepMs were 60000, 125000 ms
  // would give 2 steps and leave 5000.
  const int64_t steps = s.ActiveMs / StepMs;
  s.ActiveMs -= steps * StepMs;
  if (steps > 0) RunSteps(steps);
  else Save(false);
}

void AdvGame::RunSteps(int64_t count) {
  std::optional<AdvToast> boss, skill, other;
  {
    Held held(*this);
    AdvState& s = Load();
    if (loadFailed_) return;
    // The tally is built in a copy that replaces recap_ after the loop. Power, stars and unlocks
    // are measured before the first step, so the recap gets the net gain of the whole batch.
    AdvRecap r = recap_.value_or(AdvRecap());
    const int64_t powerBefore = AdvEngine::PowerOf(s);
    const int starsBefore = AdvStamp::Stamps(s);
    const int unlocksBefore = s.UnlockMask();
    r.Minutes = Sat(int64_t{r.Minutes} + count);
    const int kind = SessionKind();
    for (int64_t i = 0; i < count; ++i) {
      AdvEvents events = AdvEngine::Step(s, kind, stepRng_);
      AdvChest::DailyTick(s, UnixNow(), Today());
      // Passing the events list lets chests opened here add to it, so their finds are tallied by
      // the loop below.
      AdvChest::OpenDue(s, chestRng_, false, &events);
      for (const auto& e : events) {
        if (const auto* level = std::get_if<AdvEv::Level>(&e)) {
          r.Levels = Sat(int64_t{r.Levels} + 1);
          if (!AdvSkills::SkillsAt(level->Value).empty()) {
            skill = AdvToast{AdvToast::Kind::Skill, level->Value, s.HeroClass};
          }
        } else if (std::holds_alternative<AdvEv::Gear>(e)) {
          r.GearFound = Sat(int64_t{r.GearFound} + 1);
        } else if (std::holds_alternative<AdvEv::NewMon>(e)) {
          r.NewMonsters = Sat(int64_t{r.NewMonsters} + 1);
        } else if (std::holds_alternative<AdvEv::Shiny>(e)) {
          r.Shinies = Sat(int64_t{r.Shinies} + 1);
        } else if (std::holds_alternative<AdvEv::Elite>(e) || std::holds_alternative<AdvEv::HuntElite>(e)) {
          r.Elites = Sat(int64_t{r.Elites} + 1);
        } else if (std::holds_alternative<AdvEv::Stage>(e)) {
          r.Stages = Sat(int64_t{r.Stages} + 1);
        } else if (std::holds_alternative<AdvEv::BossReady>(e)) {
          if (auto t = BossReadyToast(s)) boss = t;
        } else if (std::holds_alternative<AdvEv::Piece>(e)) {
          r.PiecesFound = Sat(int64_t{r.PiecesFound} + 1);
        } else if (const auto* legend = std::get_if<AdvEv::Legend>(&e)) {
          r.LegendsFound = Sat(int64_t{r.LegendsFound} + 1);
          // The first of these finds is kept, whereas a later skill or boss toast replaces an
          // earlier one.
          if (!other) other = AdvToast{AdvToast::Kind::Legend, legend->Index, s.HeroClass};
        } else if (const auto* tower = std::get_if<AdvEv::TowerLegend>(&e)) {
          r.LegendsFound = Sat(int64_t{r.LegendsFound} + 1);
          if (!other) other = AdvToast{AdvToast::Kind::TowerLegend, tower->Index, s.HeroClass};
        } else if (std::holds_alternative<AdvEv::Floor>(e)) {
          r.FloorsClimbed = Sat(int64_t{r.FloorsClimbed} + 1);
        } else if (const auto* hatch = std::get_if<AdvEv::Hatch>(&e)) {
          if (!other) other = AdvToast{AdvToast::Kind::Hatch, hatch->Pet, 0};
        }
      }
    }
    r.PowerGain = Sat(int64_t{r.PowerGain} + std::max<int64_t>(0, AdvEngine::PowerOf(s) - powerBefore));
    r.StarsGain = Sat(int64_t{r.StarsGain} + std::max(0, AdvStamp::Stamps(s) - starsBefore));
    // Keeps only bits that are new: 0101 before and 0111 after adds 0010.
    r.NewUnlocks |= s.UnlockMask() & ~unlocksBefore;
    recap_ = r;
    // Catches a boss that was already ready before this batch, for example when mayNotify had held
    // its toast back.
    if (!boss) boss = BossReadyToast(s);
    AdvTalent::AutoIfOn(s);
    // A new journal entry forces the save; otherwise the usual gap applies. BossToastShown is
    // already set by now and goes into the same write.
    Save(!AdvJournal::Update(s, UnixNow()).empty());
    // One batch raises at most one toast: the boss comes before a skill, and a skill before any
    // other find.
    if (boss) notices_.Raise(*boss);
    else if (skill) notices_.Raise(*skill);
    else if (other) notices_.Raise(*other);
    notices_.Changed();
  }
}

bool AdvGame::CanCredit() {
  Held held(*this);
  if (!Design()) return false;
  return Load().HeroClass >= 0 && !liveFight_;
}

void AdvGame::Credit(int64_t minutes) {
  if (minutes <= 0) return;
  // The cap bounds how long RunSteps loops while holding the lock, since one minute is one step.
  if (minutes > MaxCreditMinutes) {
    Logged("a credit of " + std::to_string(minutes) + " minutes is cut to " + std::to_string(MaxCreditMinutes));
    minutes = MaxCreditMinutes;
  }
  Held held(*this);
  RunSteps(minutes);
  if (recap_) recap_->Closed = true;
  Save(true);
  notices_.Changed();
}

void AdvGame::ClearRecap() {
  Held held(*this);
  // Loading must come first, because a later first load would bring the stored recap back.
  Load();
  recap_.reset();
  Save(true);
  notices_.Changed();
}

std::string AdvGame::FormatDuration(int64_t minutes) {
  if (minutes < 60) return Lang::TrFormat("{0}분", minutes);
  // 125 minutes become 2 hours and 5 minutes, and 60 become 1 hour and 0 minutes.
  return Lang::TrFormat("{0}시간 {1}분", minutes / 60, minutes % 60);
}

std::string AdvGame::FormatNumber(int64_t n) { return Lang::Format("{0:N0}", {Lang::Arg(n)}); }

// Save slots.

std::string AdvGame::SaveName() {
  Held held(*this);
  if (!saveName_) saveName_ = file_.ReadName();
  return *saveName_;
}

void AdvGame::SetSaveName(const std::string& name) {
  Held held(*this);
  // The cache takes what WriteName returns, not the name passed in. If the write throws, the old
  // name stays.
  saveName_ = file_.WriteName(name);
}

std::vector<AdvSlotInfo> AdvGame::Slots() {
  Held held(*this);
  const AdvState& live = Load();
  std::vector<AdvSlotInfo> out;
  for (int n = 0; n < 3; ++n) {
    // The live game is described from state_, the others from their JSON. Slots that are empty or
    // do not parse are left out, so the list can be shorter than three.
    if (n == live.SlotIndex) {
      out.push_back({n, live.HeroClass, live.HeroLevel, live.Zone, live.Ascended, SaveName(), true, live.Steps,
                     live.Kills, live.GoldEarned});
      continue;
    }
    const auto it = otherSlots_.find(SlotKey(n));
    if (it == otherSlots_.end()) continue;
    const auto slot = AdvSlots::Slot::FromJson(*it);
    if (!slot) continue;
    const AdvState& s = slot->State;
    out.push_back({n, s.HeroClass, s.HeroLevel, s.Zone, s.Ascended, slot->Name, false, s.Steps, s.Kills, s.GoldEarned});
  }
  return out;
}

bool AdvGame::CanAddSlot() {
  const auto slots = Slots();
  return slots.size() < 3 && std::any_of(slots.begin(), slots.end(), [](const AdvSlotInfo& i) { return i.Ascended; });
}

void AdvGame::NewSlot(int heroClass, const std::string& name) {
  {
    Held held(*this);
    // CanAddSlot loads the game by way of Slots, so loadFailed_ is current when it is read and
    // state_ is set from here on.
    if (!CanAddSlot() || loadFailed_) return;
    std::array<bool, 3> used{};
    for (const auto& info : Slots()) used[static_cast<size_t>(info.Index)] = true;
    // The lowest free index is taken: with slots 0 and 2 in use, the new game gets 1.
    const auto freeAt = std::find(used.begin(), used.end(), false);
    if (freeAt == used.end()) return;
    const int slot = static_cast<int>(freeAt - used.begin());
    // Built before SetSaveName, while SaveName still gives the name of the game being parked.
    const json stored = AdvSlots::Slot::ToJson({state_->Clone(), SaveName()});
    // NewGame reads the old state, so it must run before state_ is replaced.
    AdvState next = AdvSlots::NewGame(slot, heroClass, *state_);
    AdvJournal::Reset(next);
    SetSaveName(name);  // first: a failure here changes nothing
    otherSlots_[SlotKey(state_->SlotIndex)] = stored;
    state_ = std::move(next);
    slotSummary_.reset();
    recap_.reset();
    Save(true);
    Logged("a new game in slot " + std::to_string(slot));
  }
  notices_.Changed();
}

void AdvGame::SwitchSlot(int n) {
  {
    Held held(*this);
    const AdvState& live = Load();
    if (loadFailed_ || n < 0 || n > 2 || n == live.SlotIndex) return;
    const auto it = otherSlots_.find(SlotKey(n));
    if (it == otherSlots_.end()) return;
    // An independent copy of the slot, which stays valid when its entry is erased below.
    auto slot = AdvSlots::Slot::FromJson(*it);
    if (!slot) return;
    const json stored = AdvSlots::Slot::ToJson({state_->Clone(), SaveName()});
    SetSaveName(slot->Name);  // first: a failure here changes nothing
    otherSlots_[SlotKey(state_->SlotIndex)] = stored;
    // The live game is never kept in otherSlots_ as well. Going from slot 0 to 2 adds "0" and
    // removes "2".
    otherSlots_.erase(SlotKey(n));
    // Needs both games, so it comes before the move into state_.
    AdvSlots::CarryOver(*state_, slot->State);
    slot->State.SlotIndex = n;
    state_ = std::move(slot->State);
    slotSummary_.reset();
    recap_.reset();
    Save(true);
    Logged("switched to slot " + std::to_string(n));
  }
  notices_.Changed();
}

std::optional<json> AdvGame::ExportJson() {
  Held held(*this);
  const AdvState& live = Load();
  if (loadFailed_) return std::nullopt;
  // With no class chosen and no parked slot there is nothing worth exporting.
  if (live.HeroClass < 0 && otherSlots_.empty()) return std::nullopt;
  json slots = json::object();
  for (const auto& [key, value] : otherSlots_.items()) {
    if (!value.is_null() && key != SlotKey(live.SlotIndex)) slots[key] = value;
  }
  return json{{Key::State, json::parse(live.ToJson())}, {Key::Name, SaveName()}, {Key::Slots, std::move(slots)}};
}

bool AdvGame::ImportJson(const json& bundle) {
  {
    Held held(*this);
    // The bundle's shape is checked before anything changes, and an import is refused during a
    // live fight.
    if (liveFight_ || !bundle.is_object()) return false;
    const auto st = bundle.find(Key::State);
    if (st == bundle.end() || !st->is_object()) return false;
    Load();
    // Remembered now, because the flag is cleared before KeepAside needs to know whether the old
    // file was readable.
    const bool unreadable = loadFailed_;
    // The new state and slots are built in locals, so an exception while reading them leaves the
    // current game as it was.
    AdvState next = AdvState::FromJson(st->dump());
    json slots = json::object();
    const auto from = bundle.find(Key::Slots);
    if (from != bundle.end() && from->is_object()) {
      for (const auto& [key, value] : from->items()) {
        // Accepts only the keys "0", "1" and "2", and not the index of the imported live game,
        // which would then exist twice.
        if (key.size() != 1 || key[0] < '0' || key[0] > '2' || key[0] - '0' == next.SlotIndex) continue;
        // Each slot is read and written again: only what a slot holds is kept.
        if (const auto slot = AdvSlots::Slot::FromJson(value)) slots[key] = AdvSlots::Slot::ToJson(*slot);
      }
    }
    const auto name = bundle.find(Key::Name);
    SetSaveName(name != bundle.end() && name->is_string() ? name->get<std::string>() : std::string());
    state_ = std::move(next);
    otherSlots_ = std::move(slots);
    slotSummary_.reset();
    recap_.reset();
    // Must be cleared before Save, which refuses to write while it is set.
    loadFailed_ = false;
    file_.KeepAside(unreadable);  // the file that did not load is kept aside, not overwritten
    state_->ClampBossRetry(UnixNow());
    Save(true);
    Settle(*state_);
    Logged("a game was imported");
  }
  notices_.Changed();
  return true;
}

// The person's decisions: lock, load, one rule, save when it changed something, log, tell.

void AdvGame::ChooseClass(int heroClass) {
  {
    Held held(*this);
    AdvState& s = Load();
    if (loadFailed_) return;
    // A negative HeroClass means that no class is chosen, so clamping makes sure this call always
    // chooses one.
    s.HeroClass = std::clamp(heroClass, 0, 2);
    Save(true);
  }
  Logged("class chosen: " + std::to_string(std::clamp(heroClass, 0, 2)));
  notices_.Changed();
}

int AdvGame::Forge(int slot) {
  int outcome;
  // An out-of-range slot is moved to the nearest valid one, not refused.
  slot = std::clamp(slot, 0, AdvState::GearSlots - 1);
  {
    Held held(*this);
    AdvState& s = Load();
    if (loadFailed_) return -1;
    outcome = AdvForge::Forge(s, slot, forgeRng_);
    // Outcome 0 is a failed roll that has still cost gold and gems, so it is saved and announced
    // like a success. Only -1 leaves the state unchanged.
    if (outcome < 0) return -1;
    Save(true);
  }
  Logged("forged slot " + std::to_string(slot) + ": " + std::to_string(outcome));
  notices_.Changed();
  return outcome;
}

std::optional<AdvChest::Opened> AdvGame::OpenChest(int index) {
  std::optional<AdvChest::Opened> opened;
  {
    Held held(*this);
    AdvState& s = Load();
    if (loadFailed_ || index < 0 || static_cast<size_t>(index) >= s.Chests.size()) return std::nullopt;
    opened = AdvChest::Open(s, static_cast<size_t>(index), chestRng_, nullptr);
    Save(true);
  }
  notices_.Changed();
  return opened;
}

int AdvGame::ChestIndexOf(int kind) {
  Held held(*this);
  const AdvState& s = Load();
  for (size_t i = 0; i < s.Chests.size(); ++i) {
    // A negative kind matches the first chest of any kind. The index holds only until the chest
    // list changes.
    if (kind < 0 || s.Chests[i][0] == kind) return static_cast<int>(i);
  }
  return -1;
}

bool AdvGame::Act(bool settle, const std::function<bool(AdvState&)>& rule, const std::string& line) {
  {
    Held held(*this);
    AdvState& s = Load();
    if (loadFailed_) return false;
    if (settle) Settle(s);
    // A rule returns false to say that nothing changed, which skips the save, the log line and the
    // notice. Whatever Settle did before it remains.
    if (!rule(s)) return false;
    Save(true);
  }
  if (!line.empty()) Logged(line);
  notices_.Changed();
  return true;
}

bool AdvGame::SetBlessing(int b) {
  return Act(true, [b](AdvState& s) { return AdvBless::Choose(s, b); }, "blessing " + std::to_string(b));
}

bool AdvGame::SetSecondBlessing(int b) {
  return Act(true, [b](AdvState& s) { return AdvBless::ChooseSecond(s, b); }, "second blessing " + std::to_string(b));
}

bool AdvGame::SetHunt(int zone) {
  return Act(false, [zone](AdvState& s) { return AdvEngine::StartHunt(s, zone); }, "hunt " + std::to_string(zone));
}

bool AdvGame::SetTower(bool enter) {
  return Act(
      false, [enter](AdvState& s) { return enter ? AdvTower::Enter(s) : std::exchange(s.InTower, false); },
      std::string("tower ") + (enter ? "true" : "false"));
}

bool AdvGame::BuyTowerUpgrade(int u) {
  return Act(false, [u](AdvState& s) { return AdvTower::Buy(s, u); }, "tower upgrade " + std::to_string(u));
}

bool AdvGame::SetActivePet(int pet) {
  return Act(false, [pet](AdvState& s) { return AdvPets::SetActive(s, pet); }, "pet " + std::to_string(pet));
}

bool AdvGame::BuyDeco(int k) {
  return Act(true, [k](AdvState& s) { return AdvDeco::Buy(s, k); }, "decoration bought " + std::to_string(k));
}

bool AdvGame::PlaceDeco(int k, int place) {
  return Act(true, [k, place](AdvState& s) { return AdvDeco::Place(s, place, k); }, "");
}

bool AdvGame::Change(int slot, int kind, int level) {
  return Act(
      false,
      [=](AdvState& s) {
        if (!AdvTalent::Set(s, slot, kind, level)) return false;
        // A choice made by hand switches the automatic talents off, so that the next AutoIfOn does
        // not replace it.
        s.AutoTalentsOn = false;
        return true;
      },
      "");
}

void AdvGame::ResetTalents(bool automatic) {
  {
    Held held(*this);
    AdvState& s = Load();
    if (loadFailed_) return;
    if (automatic) {
      AdvTalent::Auto(s);
    } else {
      s.TalentLevels.fill(0);
      s.AutoTalentsOn = false;
    }
    Save(true);
  }
  Logged(automatic ? "talents set automatically" : "talents cleared");
  notices_.Changed();
}

void AdvGame::SetAutoTalents(bool on) {
  {
    Held held(*this);
    AdvState& s = Load();
    if (loadFailed_) return;
    s.AutoTalentsOn = on;
    // Applied at once, so switching the option on does not have to wait for the next step.
    AdvTalent::AutoIfOn(s);
    Save(true);
  }
  Logged(std::string("automatic talents ") + (on ? "on" : "off"));
  notices_.Changed();
}

// Boss fights.

std::optional<AdvToast> AdvGame::BossReadyToast(AdvState& s) {
  if (!s.BossReady || s.BossToastShown || !Design()) return std::nullopt;
  // Returns before the flag is set, so a toast held back here can still be given by a later call.
  if (neighbours_.mayNotify && !neighbours_.mayNotify()) return std::nullopt;
  // The toast is handed out once, so a caller that gets it must raise it and save the state.
  s.BossToastShown = true;
  const int zone = AdvBoss::BossZone(s), floor = AdvBoss::BossFloor(s);
  Logged("boss ready: zone " + std::to_string(zone) + ", floor " + std::to_string(floor));
  return AdvToast{AdvToast::Kind::BossReady, zone, floor};
}

void AdvGame::CheckBossReady() {
  Held held(*this);
  // Works only on a game already in memory and does not load one just to check.
  if (!state_ || loadFailed_) return;
  if (const auto toast = BossReadyToast(*state_)) {
    Save(true);
    notices_.Raise(*toast);
  }
}

bool AdvGame::CanFightBoss() {
  Held held(*this);
  const AdvState& s = Load();
  return Design() && s.HeroClass >= 0 && !liveFight_;
}

std::optional<AdvBoss::BossResult> AdvGame::FightBoss(bool live) {
  std::optional<AdvBoss::BossResult> result;
  {
    Held held(*this);
    AdvState& s = Load();
    if (loadFailed_) return std::nullopt;
    const int64_t now = UnixNow();
    // The retry time is clamped first, because RestMinutes decides from it whether the boss can be
    // fought.
    s.ClampBossRetry(now);
    if (!s.BossReady || s.RestMinutes(now) != 0 || liveFight_) return std::nullopt;
    if (live) {
      // The live fight gets its own generator, seeded by a single draw, so its length does not
      // affect later steps.
      liveFight_ = AdvBoss::Prepare(s, AdvRng(stepRng_.NextU64()));
      if (!liveFight_) return std::nullopt;
      const AdvBoss::Live fight = *liveFight_;
      notices_.FightStarted(fight);
      // Starting a live fight also returns nothing: listeners learn of it through FightStarted,
      // and the result comes later from FinishFight.
      return std::nullopt;
    }
    // Taken before the fight, so that ApplyBossResult can tell which unlocks the fight brought.
    const int mask = s.UnlockMask();
    result = AdvBoss::FightNow(s, now, stepRng_);
    if (!result) return std::nullopt;
    ApplyBossResult(s, *result, mask, false);
  }
  notices_.Changed();
  return result;
}

std::optional<AdvBoss::BossResult> AdvGame::FinishFight(const AdvBoss::Live& fight) {
  std::optional<AdvBoss::BossResult> result;
  {
    Held held(*this);
    AdvState& s = Load();
    if (loadFailed_) return std::nullopt;
    const int mask = s.UnlockMask();
    // liveFight_ stays set here. Until DropFight clears it, FightBoss, CanCredit and ImportJson
    // refuse.
    result = AdvBoss::Finish(s, fight, UnixNow());
    if (!result) return std::nullopt;
    ApplyBossResult(s, *result, mask, true);
  }
  notices_.Changed();
  return result;
}

void AdvGame::DropFight(const AdvBoss::Live& fight) {
  Held held(*this);
  // Comparing the fights keeps a late call for an old fight from clearing a newer one.
  if (liveFight_ && *liveFight_ == fight) liveFight_.reset();
}

bool AdvGame::TakeEnding() {
  Held held(*this);
  // Reading the flag also clears it, so one win shows the ending once.
  return std::exchange(endingPending_, false);
}

void AdvGame::ApplyBossResult(AdvState& s, const AdvBoss::BossResult& r, int maskBefore, bool live) {
  const int unlocks = s.UnlockMask() & ~maskBefore;
  if (unlocks != 0) {
    // With no recap yet, a closed one is made to carry the unlocks, and the next Resume can start
    // a fresh one.
    AdvRecap recap = recap_.value_or(AdvRecap{.Closed = true});
    recap.NewUnlocks |= unlocks;
    recap_ = recap;
  }
  // Only a win in a live fight against the boss of zone 7, outside the tower floors, sets the
  // ending; an instant fight does not.
  if (live && r.Won && r.Floor == 0 && r.Zone == 7) endingPending_ = true;
  AdvJournal::Update(s, UnixNow());
  Save(true);
  Logged("boss fight: zone " + std::to_string(r.Zone) + ", floor " + std::to_string(r.Floor) + ", " +
         (r.Won ? "won" : "lost") + " in " + std::to_string(r.Fight.TimeMs) + " ms");
  const json event{{"game", GameKind}, {"event", 2}, {"zone", r.Zone}, {"floor", r.Floor}, {"won", r.Won}};
  // The event is captured by value, because the feed is called after the lock is released, when r
  // may be gone.
  if (neighbours_.playFeed) Later([this, event] { neighbours_.playFeed(event); });
}

}  // namespace Pylonar::Play
