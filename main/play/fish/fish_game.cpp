/*
 * Holds the fishing state in memory and mirrors it in a JSON save. The state is read on first use,
 * and each change to the log, colour or picks writes the whole save again. Methods that touch the
 * state take lock_ and then go through Loaded; Loaded, Save and RollLocked take no lock themselves
 * and rely on the caller holding it. A write that fails is only logged, so play goes on in memory
 * and the next change tries again with everything.
 */
#include "main/play/fish/fish_game.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/storage.h"
#include "main/base/whole_numbers.h"
#include "platform/files.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Play::Fish {

using Base::App;
using Base::Storage;

namespace {

// These names are the save format. Renaming one makes existing saves lose that field, because
// FromJson treats an unknown name as absent.
constexpr const char* FishKey = "fish";
constexpr const char* JunkKey = "junk";
constexpr const char* PityKey = "pity";
constexpr const char* ColourKey = "colour";
constexpr const char* PicksKey = "picks";
constexpr const char* PicksAtKey = "picksAt";
constexpr const char* CountKey = "count";
constexpr const char* BestKey = "best";
constexpr const char* FirstKey = "first";
constexpr const char* PlaceKey = "place";
constexpr const char* ShinyKey = "gold";

// A decimal key with optional spaces around it and a sign.
std::optional<int> KeyNumber(const std::string& key) {
  // stol skips leading spaces and reports where it stopped; only spaces may follow. So " 12 "
  // gives 12, "12a" gives none, and an empty or overlong number throws and also gives none. The
  // range check matters where long is wider than int.
  size_t used = 0;
  try {
    long v = std::stol(key, &used);
    while (used < key.size() && Sys::IsAsciiSpace(key[used])) ++used;
    if (used != key.size() || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int>(v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The pointer leads into the object passed in and is valid only as long as that object lives
// unchanged.
const nlohmann::json* Member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// Missing, non-numeric and non-finite values all read as 0, so callers can pass Member's result on
// unchecked.
double Number(const nlohmann::json* v) {
  if (!v || !v->is_number()) return 0;
  const double d = v->get<double>();
  return std::isfinite(d) ? d : 0;
}

int Whole(const nlohmann::json* v) {
  if (v && v->is_number_integer()) {
    // Unsigned values are capped before the cast, since a huge one would otherwise turn negative.
    // 3000000000 becomes 2147483647.
    const int64_t n = v->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(v->get<uint64_t>(), INT32_MAX))
                                              : v->get<int64_t>();
    return static_cast<int>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
  }
  return Base::SaturatingInt32(Number(v));
}

// Integers are taken directly because a double is exact only up to 2^53. For other numbers the
// limits lie just inside the 64-bit range, so the final cast cannot overflow.
int64_t Long(const nlohmann::json* v) {
  if (v && v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v && v->is_number_unsigned()) return static_cast<int64_t>(std::min<uint64_t>(v->get<uint64_t>(), INT64_MAX));
  const double d = Number(v);
  return d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(d);
}

}  // namespace

// An empty unixMs is replaced by the system clock, so unixMs_ can be called without a check. The
// save is not read here.
FishGame::FishGame(std::filesystem::path savePath, std::function<int64_t()> unixMs)
    : path_(std::move(savePath)), unixMs_(unixMs ? std::move(unixMs) : [] { return Sys::UnixMs(); }) {}

FishGame::FishGame(std::filesystem::path savePath, Rules rules, std::function<int64_t()> unixMs)
    : FishGame(std::move(savePath), std::move(unixMs)) {
  rules_ = std::move(rules);
}

nlohmann::ordered_json FishGame::ToJson(const State& s) {
  nlohmann::ordered_json fish = nlohmann::ordered_json::object();
  for (const auto& [id, e] : s.Log.Entries) {
    nlohmann::ordered_json entry;
    entry[CountKey] = e.Count;
    entry[BestKey] = e.Best;
    entry[FirstKey] = e.FirstAt;
    // An unknown place is written as null, which FromJson turns back into an empty string because
    // it accepts only text.
    entry[PlaceKey] = e.Spot.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(e.Spot);
    entry[ShinyKey] = e.Shiny;
    fish[std::to_string(id)] = std::move(entry);
  }
  nlohmann::ordered_json junk = nlohmann::ordered_json::object();
  for (const auto& [j, n] : s.Log.Junk) junk[std::to_string(j)] = n;
  nlohmann::ordered_json root;
  root[FishKey] = std::move(fish);
  root[JunkKey] = std::move(junk);
  root[PityKey] = s.Pity;
  root[ColourKey] = s.Colour;
  // Without a recorded change neither field is written, and FromJson then yields an empty list and
  // time 0.
  if (s.PicksChangedAt > 0) {
    root[PicksKey] = s.Picks;
    root[PicksAtKey] = s.PicksChangedAt;
  }
  return root;
}

// Each field is repaired or dropped on its own, so one bad value does not cost the rest of the
// save. The fish must be read before the picks, which are checked against them.
FishGame::State FishGame::FromJson(const nlohmann::json& root) {
  State s;
  if (!root.is_object()) return s;
  if (const auto* fish = Member(root, FishKey); fish && fish->is_object()) {
    for (const auto& [key, value] : fish->items()) {
      auto id = KeyNumber(key);
      if (!id || !FishKinds::Find(*id) || !value.is_object()) continue;
      FishEntry e;
      // An entry means the kind was caught, so a missing or zero count reads as 1.
      e.Count = std::max(1, Whole(Member(value, CountKey)));
      e.Best = Number(Member(value, BestKey));
      e.FirstAt = Long(Member(value, FirstKey));
      const auto* place = Member(value, PlaceKey);
      e.Spot = place && place->is_string() ? place->get<std::string>() : std::string();
      e.Shiny = std::max(0, Whole(Member(value, ShinyKey)));
      s.Log.Entries[*id] = std::move(e);
    }
  }
  if (const auto* junk = Member(root, JunkKey); junk && junk->is_object()) {
    for (const auto& [key, value] : junk->items()) {
      auto j = KeyNumber(key);
      if (j && *j >= 0 && *j < FishKinds::JunkCount) s.Log.Junk[*j] = std::max(0, Whole(&value));
    }
  }
  s.Pity = std::max(0, Whole(Member(root, PityKey)));
  // This checks the range only; whether the colour is unlocked is decided in CurrentColour.
  s.Colour = std::clamp(Whole(Member(root, ColourKey)), 0, FishRules::Colours - 1);
  if (const auto* picks = Member(root, PicksKey); picks && picks->is_array()) {
    for (const auto& p : *picks) {
      // Only accepted picks count towards the limit, so skipped values take no place.
      if (static_cast<int>(s.Picks.size()) >= MaxPicks) break;
      if (!p.is_number_integer()) continue;
      const int64_t id = p.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(p.get<uint64_t>(), INT32_MAX))
                                                : p.get<int64_t>();
      // The range is checked on the 64-bit value before it is narrowed to int. A kind that is not
      // in the log cannot be picked.
      if (id < 1 || id > FishKinds::Count || !s.Log.EntryOf(static_cast<int>(id))) continue;
      // A repeated id keeps its first position: 3, 7, 3 becomes 3, 7 when both kinds are caught.
      if (std::find(s.Picks.begin(), s.Picks.end(), id) == s.Picks.end()) s.Picks.push_back(static_cast<int>(id));
    }
  }
  s.PicksChangedAt = Long(Member(root, PicksAtKey));
  return s;
}

int64_t FishGame::Progress(const nlohmann::json& save) {
  auto count = [](const nlohmann::json* v) -> int64_t {
    return v && v->is_number_integer() && !v->is_number_unsigned() ? std::max<int64_t>(v->get<int64_t>(), 0) : 0;
  };
  int64_t sum = 0;
  if (!save.is_object()) return 0;
  if (const auto* fish = Member(save, FishKey); fish && fish->is_object())
    for (const auto& [id, entry] : fish->items())
      if (entry.is_object()) sum += count(Member(entry, CountKey));
  if (const auto* junk = Member(save, JunkKey); junk && junk->is_object())
    for (const auto& [index, n] : junk->items()) sum += count(&n);
  return sum;
}

FishGame::State& FishGame::Loaded() {
  if (state_) return *state_;
  // The empty state is in place before the file is touched. Whatever fails below, the game starts
  // empty and the load is not repeated on the next call.
  state_ = State{};
  std::error_code ec;
  // A missing file is an ordinary first start and is not logged.
  if (!std::filesystem::exists(path_, ec)) return *state_;
  std::string problem;
  try {
    auto text = Sys::ReadWholeFile(path_);
    if (!text) throw std::runtime_error("the file cannot be read");
    nlohmann::json root = ::Pylonar::Base::JsonFields::ReadOrThrow<nlohmann::json>(*text);
    if (root.is_object()) return *state_ = FromJson(root);
    problem = "the save is no JSON object";
  } catch (const std::exception& e) {
    problem = e.what();
  }
  App::Log("Fishing: the save did not load: " + problem);
  try {
    // The next Save overwrites the file at path_, so the damaged one is set aside now. A failure
    // here is caught separately and does not stop the game.
    Storage::KeepDamagedCopy(path_);
  } catch (const std::exception& e) {
    App::Log(std::string("Fishing: the damaged save was not kept: ") + e.what());
  }
  return *state_;
}

void FishGame::Save() {
  try {
    // Needs a loaded state, as state_ is dereferenced unchecked. dump throws on text that is not
    // valid UTF-8, so it belongs inside the try too.
    Storage::WriteFileAtomic(path_, ToJson(*state_).dump());
  } catch (const std::exception& e) {
    App::Log(std::string("Fishing: the save was not written: ") + e.what());
  }
}

// Returns a copy, which the caller can read after the lock is released.
FishLog FishGame::Current() {
  std::lock_guard g(lock_);
  return Loaded().Log;
}

int FishGame::ColourIndex() {
  std::lock_guard g(lock_);
  return Loaded().Colour;
}

bool FishGame::ColourUnlocked(int i) {
  std::lock_guard g(lock_);
  return FishRules::ColourUnlocked(Loaded().Log, i);
}

uint32_t FishGame::CurrentColour() {
  std::lock_guard g(lock_);
  const State& s = Loaded();
  // A stored colour that is still locked shows as colour 0 but stays stored, so it takes effect
  // once unlocked.
  return FishRules::Colour(FishRules::ColourUnlocked(s.Log, s.Colour) ? s.Colour : 0);
}

void FishGame::SelectColour(int i) {
  std::lock_guard g(lock_);
  State& s = Loaded();
  if (!FishRules::ColourUnlocked(s.Log, i)) return;
  s.Colour = i;
  Save();
}

std::vector<int> FishGame::AquariumPicks() {
  std::lock_guard g(lock_);
  return Loaded().Picks;
}

// The caller must hold lock_. Without a clock in the rules, hour 12 and month 6 are used. The roll
// sees the log as it was before this catch, which is added and saved afterwards.
Catch FishGame::RollLocked(const std::string& place) {
  State& s = Loaded();
  const auto [hour, month] = rules_.hourAndMonth ? rules_.hourAndMonth() : std::pair{12, 6};
  FishRandom& random = rules_.random ? *rules_.random : FishRandom::Shared();
  Catch c = FishRolls::Roll(random, hour, month, place, s.Log, s.Pity);
  FishRolls::AddCatch(s.Log, c, unixMs_());
  Save();
  return c;
}

std::optional<Catch> FishGame::CatchOnConnect(const std::string& hostId, const std::string& place) {
  if (!rules_.designCurrent || !rules_.designCurrent() || !rules_.tickMs) return std::nullopt;
  std::lock_guard g(lock_);
  Loaded();
  const int64_t now = rules_.tickMs();
  auto last = lastCatchAt_.find(hostId);
  // The pause runs per host from its last granted catch; a refused call does not extend it. A call
  // exactly HostPauseMs later passes. These times are not part of the save, so they start afresh
  // with each game object.
  if (last != lastCatchAt_.end() && now - last->second < HostPauseMs) return std::nullopt;
  lastCatchAt_[hostId] = now;
  return RollLocked(place);
}

// Ignores the host pause and does not start one.
std::optional<Catch> FishGame::CatchNow(const std::string& place) {
  if (!rules_.designCurrent || !rules_.designCurrent()) return std::nullopt;
  std::lock_guard g(lock_);
  return RollLocked(place);
}

std::optional<nlohmann::ordered_json> FishGame::ExportJson() {
  std::lock_guard g(lock_);
  const State& s = Loaded();
  // Pity or a chosen colour alone does not make a save worth exporting.
  if (s.Log.Entries.empty() && s.Log.Junk.empty()) return std::nullopt;
  return ToJson(s);
}

bool FishGame::ImportJson(const nlohmann::json& save) {
  // A save that is not an object would leave an empty game behind: refuse it before writing.
  if (!save.is_object()) {
    App::Log("Fishing: the save taken in was not used: it is no JSON object");
    return false;
  }
  std::lock_guard g(lock_);
  try {
    // The save is written as given, so fields FromJson ignores remain in the file until the next
    // Save. If writing throws, the state in memory is untouched.
    Storage::WriteFileAtomic(path_, save.dump());
  } catch (const std::exception& e) {
    App::Log(std::string("Fishing: the save taken in was not written: ") + e.what());
    return false;
  }
  // Dropping the state makes Loaded read the new file back, with the same repairs as at a normal
  // start.
  state_.reset();
  Loaded();
  return true;
}

int FishGame::Pity() {
  std::lock_guard g(lock_);
  return Loaded().Pity;
}

bool FishGame::SetInAquarium(int id, bool on) {
  std::lock_guard g(lock_);
  State& s = Loaded();
  auto it = std::find(s.Picks.begin(), s.Picks.end(), id);
  // Already as asked: this counts as success, without a new change time or a write.
  if ((it != s.Picks.end()) == on) return true;
  if (on) {
    // Refused before anything changes: the kind was never caught, or the list is full.
    if (!s.Log.EntryOf(id) || static_cast<int>(s.Picks.size()) >= MaxPicks) return false;
    s.Picks.push_back(id);
  } else {
    s.Picks.erase(it);
  }
  // The time is set on removal too, so an emptied list is still written as a deliberate choice.
  s.PicksChangedAt = unixMs_();
  Save();
  return true;
}

}  // namespace Pylonar::Play::Fish
