// The play games' side of the account's save exchange: a game's save by kind, taking an
// account save, how far a save has come, keeping a replaced save aside in a local file, which
// games run here, and minutes of play counted by the account. The account calls these from its
// own threads; whatever touches a window is posted through the show neighbours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/play/play_saves.h"
#include "main/play/time/watch_credit.h"

namespace Pylonar::Play::Time {

class SavesExchange {
 public:
  using Json = nlohmann::ordered_json;
  static constexpr const char* FileName = "play-aside.json";
  static constexpr const char* TimeMember = "at";
  static constexpr const char* SaveMember = "save";
  // One credit from the account takes at most a day of minutes.
  static constexpr int64_t MaxCreditMinutes = 1440;

  SavesExchange(std::filesystem::path asidePath, PlayWatch& watch, PlayGameSet games, PlayShows shows,
                std::string source, std::function<int64_t()> unixMs);

  // The kinds of the games this program holds.
  std::vector<std::string> Kinds() const;
  std::optional<Json> ExportKind(const std::string& kind);
  bool ImportKind(const std::string& kind, const nlohmann::json& save);
  int64_t Progress(const std::string& kind, const nlohmann::json& save);
  void Aside(const std::string& name, const nlohmann::json& save);
  bool IsKindActive(const std::string& kind);
  void CreditByKind(const std::string& kind, int64_t minutes);

  // The neighbours for the account's play relay; `choose` asks the person between two adventure
  // saves (it is called on the relay's thread and must post itself to the UI thread).
  PlaySaves Neighbours(std::function<void(const nlohmann::json& local, const nlohmann::json& incoming,
                                     PlaySaves::Answer answer)> choose);

 private:
  SavedGame* GameOf(const std::string& kind) const;

  const std::filesystem::path asidePath_;
  PlayWatch& watch_;
  PlayGameSet games_;
  PlayShows shows_;
  std::string source_;
  std::function<int64_t()> unixMs_;
  std::mutex asideLock_;
};

// The trip's distance in whole kilometres, from its save.
int64_t TripProgress(const nlohmann::json& save);

}  // namespace Pylonar::Play::Time
