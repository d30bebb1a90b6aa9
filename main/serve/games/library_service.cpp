/*
 * Answers the device link's games and covers requests by forwarding them to the static functions
 * of the games library and the cover store. The neighbours given at construction go along wherever
 * the called function takes them; otherwise the service keeps no state, and it only reshapes
 * results for its callers.
 */
#include "main/serve/games/library_service.h"

#include "main/base/sealing.h"
#include "main/serve/games/game_covers.h"
#include "main/serve/games/game_library.h"

namespace Pylonar::Games {

nlohmann::json LibraryService::ToJson() { return Games::GameLibrary::ToJson(n_); }

std::vector<nlohmann::json> LibraryService::CoversFor(const std::vector<std::string>& ids) {
  return GameCovers::ForPhone(ids);
}

std::vector<nlohmann::json> LibraryService::IconMessages() { return Games::GameLibrary::Icons(96, n_); }

// The cover setting alone is not enough: without the preview shrinker there are no cover searches.
bool LibraryService::CoversEnabled() { return GameCovers::Enabled() && n_.shrinkSmall != nullptr; }

void LibraryService::SearchCovers(const std::string& query, const std::function<void(const CoverHit&)>& onHit) {
  // The preview is raw picture bytes, which become Base64 text for the hit.
  GameCovers::Search(query, [&](const GameCovers::Found& f) { onHit({f.Name, f.Url, Base::Sealing::Base64Encode(f.Preview)}); }, n_);
}

bool LibraryService::HasGame(const std::string& id) { return Games::GameLibrary::Find(id, n_).has_value(); }

bool LibraryService::PickCover(const std::string& id, const std::string& address) { return GameCovers::Pick(id, address, n_); }

bool LibraryService::SetCover(const std::string& id, const std::vector<uint8_t>& picture) {
  return GameCovers::Store(id, std::string(picture.begin(), picture.end()), n_);
}

bool LibraryService::ForgetCover(const std::string& id) {
  GameCovers::Forget(id);
  // Reports success even when the id had no cover.
  return true;
}

std::optional<nlohmann::json> LibraryService::CoverInfo(const std::string& id) {
  const auto c = GameCovers::Find(id);
  if (!c.found) return std::nullopt;
  return nlohmann::json{{Games::GameLibrary::CoverVersionKey, c.version}, {Games::GameLibrary::CoverPickedKey, c.picked}};
}

}  // namespace Pylonar::Games
