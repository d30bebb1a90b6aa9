/*
 * Moves play saves between the games and the account, and credits minutes that arrive by kind
 * text. Neighbours bundles the operations as callbacks; each one finds its game by kind and treats
 * a game that is not in the set as absent. The trip is handled apart from the other five
 * throughout, as GameOf does not return it. Saves to be kept aside go into one JSON file, guarded
 * by its own lock.
 */
#include "main/play/time/saves_exchange.h"

#include <algorithm>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/storage.h"
#include "main/play/time/play_use.h"
#include "platform/files.h"

namespace Pylonar::Play::Time {

// Whole thousands of the stored metres: 12,999 gives 12. A missing, fractional or negative value
// gives 0.
int64_t TripProgress(const nlohmann::json& save) {
  if (!save.is_object()) return 0;
  auto it = save.find(Trip::MetersKey);
  if (it == save.end() || !it->is_number_integer()) return 0;
  // Limited before the conversion, since a value above INT64_MAX would otherwise turn negative.
  if (it->is_number_unsigned()) return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX) / 1000);
  return std::max<int64_t>(it->get<int64_t>(), 0) / 1000;
}

SavesExchange::SavesExchange(std::filesystem::path asidePath, PlayWatch& watch, PlayGameSet games, PlayShows shows,
                             std::string source, std::function<int64_t()> unixMs)
    : asidePath_(std::move(asidePath)),
      watch_(watch),
      games_(std::move(games)),
      shows_(std::move(shows)),
      source_(std::move(source)),
      unixMs_(std::move(unixMs)) {}

// Null for an unknown kind, a game that is not in the set, and the trip, which callers must handle
// themselves.
SavedGame* SavesExchange::GameOf(const std::string& kind) const {
  if (kind == Kind::Adventure) return games_.adventure.get();
  if (kind == Kind::Fishing) return games_.fishing.get();
  if (kind == Kind::Plant) return games_.plant.get();
  if (kind == Kind::Bug) return games_.bug.get();
  if (kind == Kind::Dig) return games_.dig.get();
  return nullptr;
}

std::vector<std::string> SavesExchange::Kinds() const {
  std::vector<std::string> kinds;
  for (const char* k : {Kind::Adventure, Kind::Fishing, Kind::Trip, Kind::Plant, Kind::Bug, Kind::Dig})
    if (std::string(k) == Kind::Trip ? games_.trip != nullptr : GameOf(k) != nullptr) kinds.emplace_back(k);
  return kinds;
}

// None can mean an unknown kind, an absent game or a game with nothing to keep; the caller cannot
// tell which.
std::optional<SavesExchange::Json> SavesExchange::ExportKind(const std::string& kind) {
  if (kind == Kind::Trip) return games_.trip ? games_.trip->ExportJson() : std::nullopt;
  if (SavedGame* g = GameOf(kind)) return g->ExportJson();
  return std::nullopt;
}

bool SavesExchange::ImportKind(const std::string& kind, const nlohmann::json& save) {
  bool taken = false;
  if (kind == Kind::Trip) taken = games_.trip && games_.trip->ImportJson(save);
  else if (SavedGame* g = GameOf(kind)) taken = g->ImportJson(save);
  // A refused save changes nothing on screen, so the redraw is left out.
  if (taken && shows_.redraw) shows_.redraw();
  return taken;
}

int64_t SavesExchange::Progress(const std::string& kind, const nlohmann::json& save) {
  if (!save.is_object()) return 0;
  if (kind == Kind::Trip) return TripProgress(save);
  // Each game has its own measure, so compare results only within one kind.
  if (SavedGame* g = GameOf(kind)) return std::max<int64_t>(g->Progress(save), 0);
  return 0;
}

// Reads the whole file, replaces the entry called `name` and writes everything back. One save is
// kept per name: a second one under the same name replaces the first.
void SavesExchange::Aside(const std::string& name, const nlohmann::json& save) {
  // Two asides at once from the account's threads must not lose one of them.
  std::lock_guard l(asideLock_);
  Json all = Json::object();
  std::error_code ec;
  if (std::filesystem::exists(asidePath_, ec)) {
    try {
      if (auto text = Sys::ReadWholeFile(asidePath_)) {
        Json read = ::Pylonar::Base::JsonFields::ReadOrThrow<Json>(*text);
        // Content that parses but is no object is dropped as well.
        if (read.is_object()) all = std::move(read);
      }
    } catch (const std::exception&) {
      // An unreadable file is replaced by one with the new entry.
    }
  }
  try {
    Json entry = Json::object();
    entry[TimeMember] = unixMs_();
    entry[SaveMember] = Json(save);
    all[name] = std::move(entry);
    // dump throws on text that is not valid UTF-8; like a failed write, this is logged and the
    // caller is not told.
    Base::Storage::WriteFileAtomic(asidePath_, all.dump());
  } catch (const std::exception& e) {
    Base::App::Log(std::string("A play save could not be set aside: ") + e.what());
  }
}

// The rule differs by game: the adventure answers for itself, the plant needs only to exist, and
// trip, bug hunt and dig must be the current design. Fishing is never active here.
bool SavesExchange::IsKindActive(const std::string& kind) {
  const std::string design = watch_.CurrentDesign();
  if (kind == Kind::Adventure) return games_.adventure && games_.adventure->CanCredit();
  if (kind == Kind::Trip) return games_.trip && design == Design::Trip;
  if (kind == Kind::Plant) return games_.plant != nullptr;
  if (kind == Kind::Bug) return games_.bug && design == Design::Bug;
  if (kind == Kind::Dig) return games_.dig && design == Design::Dig;
  return false;
}

void SavesExchange::CreditByKind(const std::string& kind, int64_t minutes) {
  // Clamped while still 64 bits wide, so a huge number is not cut to an arbitrary int; negative
  // minutes become 0.
  const int m = static_cast<int>(std::clamp<int64_t>(minutes, 0, MaxCreditMinutes));
  if (m > 0) {
    if (kind == Kind::Adventure && games_.adventure) {
      games_.adventure->Credit(m);
    } else if (kind == Kind::Trip && games_.trip) {
      // The credit is given in the initialiser, so it happens even when no callback is there to
      // show the event. The plant below works the same way.
      if (auto e = games_.trip->Credit(m); e && shows_.tripEvent) shows_.tripEvent(*e);
    } else if (kind == Kind::Plant && games_.plant) {
      if (auto stage = games_.plant->Credit(m); stage && shows_.plantStage) shows_.plantStage(*stage);
    } else if (kind == Kind::Bug && games_.bug) {
      games_.bug->Credit(m, source_);
    } else if (kind == Kind::Dig && games_.dig) {
      games_.dig->Credit(m, source_);
    }
  }
  // Reached for every call, also with 0 minutes or a kind that credits nothing, such as fishing.
  if (shows_.redraw) shows_.redraw();
}

// The callbacks capture `this`, so the result must not be used after this object is gone. The list
// of games is taken once, now.
PlaySaves SavesExchange::Neighbours(
    std::function<void(const nlohmann::json&, const nlohmann::json&, PlaySaves::Answer)> choose) {
  PlaySaves s;
  s.games = Kinds();
  s.exportSave = [this](const std::string& kind) -> std::optional<nlohmann::json> {
    // The conversion from ordered JSON to plain json sorts the members by key.
    if (auto o = ExportKind(kind)) return nlohmann::json(*o);
    return std::nullopt;
  };
  s.importSave = [this](const std::string& kind, const nlohmann::json& save) { return ImportKind(kind, save); };
  s.progress = [this](const std::string& kind, const nlohmann::json& save) { return Progress(kind, save); };
  s.keepAside = [this](const std::string& kind, const nlohmann::json& save) { Aside(kind, save); };
  s.mayTake = [this](const std::string& kind) { return IsKindActive(kind); };
  s.credit = [this](const std::string& kind, int64_t minutes) { CreditByKind(kind, minutes); };
  // Without a chooser s.choose stays as PlaySaves made it. The wrapper drops the last argument,
  // which `choose` does not take.
  if (choose)
    s.choose = [choose](const nlohmann::json& local, const nlohmann::json& incoming, PlaySaves::Answer answer,
                        int64_t) { choose(local, incoming, std::move(answer)); };
  return s;
}

}  // namespace Pylonar::Play::Time
