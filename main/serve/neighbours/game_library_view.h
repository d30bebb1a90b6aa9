// What the device link's game requests use of the installed-games library and its cover
// cache. Only the interface is declared here; the library itself comes with its own work, and
// the program hands its object to the game requests it registers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

class GameLibrary {
 public:
  struct CoverHit {
    std::string Title;
    std::string Address;
    std::string Picture;
  };

  virtual ~GameLibrary() = default;
  // The game library as a JSON array for linked devices.
  virtual nlohmann::json ToJson() = 0;
  // The messages the cover cache produces for these game ids.
  virtual std::vector<nlohmann::json> CoversFor(const std::vector<std::string>& ids) = 0;
  // The messages of the game icon list.
  virtual std::vector<nlohmann::json> IconMessages() = 0;
  virtual bool CoversEnabled() = 0;
  // Runs a cover search, reporting every result as it comes; throws on network failures.
  virtual void SearchCovers(const std::string& query, const std::function<void(const CoverHit&)>& onHit) = 0;
  virtual bool HasGame(const std::string& id) = 0;
  // Fetches and stores the cover at the address; success.
  virtual bool PickCover(const std::string& id, const std::string& address) = 0;
  virtual bool SetCover(const std::string& id, const std::vector<uint8_t>& picture) = 0;
  virtual bool ForgetCover(const std::string& id) = 0;
  // The description of the stored cover of a game, when one is stored.
  virtual std::optional<nlohmann::json> CoverInfo(const std::string& id) = 0;
};

}  // namespace Pylonar::Companion
