// The games library and its covers as the device link's request server sees them.
#pragma once

#include <memory>
#include <utility>

#include "main/serve/games/game_library.h"
#include "main/serve/neighbours/game_library_view.h"

namespace Pylonar::Games {

// The base is the interface Companion::GameLibrary, a different class from Games::GameLibrary.
// Inside this class the plain name GameLibrary means the base, so the library itself has to be
// written with its namespace.
class LibraryService final : public Companion::GameLibrary {
 public:
  // With no argument each neighbour is empty, which gives the default places and leaves out icons
  // and cover searches.
  explicit LibraryService(Games::GameLibrary::Neighbours neighbours = {}) : n_(std::move(neighbours)) {}

  nlohmann::json ToJson() override;
  std::vector<nlohmann::json> CoversFor(const std::vector<std::string>& ids) override;
  std::vector<nlohmann::json> IconMessages() override;
  bool CoversEnabled() override;
  void SearchCovers(const std::string& query, const std::function<void(const CoverHit&)>& onHit) override;
  bool HasGame(const std::string& id) override;
  bool PickCover(const std::string& id, const std::string& address) override;
  bool SetCover(const std::string& id, const std::vector<uint8_t>& picture) override;
  bool ForgetCover(const std::string& id) override;
  std::optional<nlohmann::json> CoverInfo(const std::string& id) override;

 private:
  Games::GameLibrary::Neighbours n_;
};

}  // namespace Pylonar::Games
