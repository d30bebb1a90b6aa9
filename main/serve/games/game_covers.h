// Cover pictures of the games shelf: one portrait cover per game on disk, picked by the user
// (always wins, never replaced by the lookup) or found by the background lookup at a cover
// web service; a tried-index that spaces out repeated lookups; the cover messages of devices;
// and the lookups themselves (fill, search, pick) with their spacing, limits and back-off.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/games/game_library.h"
#include "main/network/http_client.h"

namespace Pylonar::Games {

class GameCovers {
 public:
  // The cover service: its address (search and picture-list requests go below it), its
  // access key, and the host whose pictures are taken (empty: the service's own host; its
  // sub-domains count too). The settings hold them; the key is never logged.
  struct Service {
    std::string address;
    std::string key;
    std::string pictureHost;
    // A CA bundle to trust in place of the system's store; empty: the system's.
    std::string caFile;
  };
  static constexpr const char* AddressSetting = "games.coverService";
  static constexpr const char* KeySetting = "games.coverServiceKey";
  static constexpr const char* PictureHostSetting = "games.coverPictureHost";
  static constexpr const char* LookupSetting = "games.coverLookup";
  static void Configure(Service service);
  static Service Current();
  // The service from the settings.
  static Service FromSettings();

  // The pictures are made by the library's neighbours (GameLibrary::Neighbours): shrink for a
  // stored cover (unset: no storing and no lookups), shrinkSmall for a search preview (unset:
  // no searches).
  using Neighbours = GameLibrary::Neighbours;

  static constexpr size_t MaxInput = 16777216;
  static constexpr size_t MaxCover = 180000;
  static constexpr size_t MaxDownload = 8388608;
  static constexpr int64_t BackOffMs = 1800000;
  static constexpr int64_t RetryAfterMs = 30LL * 24 * 3600 * 1000;
  static constexpr size_t FillCandidates = 100;
  static constexpr size_t PhoneCovers = 200;
  static constexpr int64_t TimeoutMs = 15000;
  static constexpr int64_t FillDelayMs = 1000;
  static constexpr int64_t SearchDelayMs = 250;

  static constexpr const char* FolderName = "covers";
  static constexpr const char* PickedPrefix = "picked-";
  static constexpr const char* FoundPrefix = "found-";
  static constexpr const char* Suffix = ".jpg";
  static constexpr const char* TriedFile = "tried.json";
  static constexpr const char* CoverType = "game-cover";
  static constexpr const char* VersionKey = "version";

  struct Cover {
    bool found = false;
    std::string version;
    bool picked = false;
  };

  // ---- store ----
  static std::filesystem::path Folder();
  static std::string KeyOf(const std::string& id);
  static std::filesystem::path PathOf(const std::string& id, bool picked);
  static Cover Find(const std::string& id);
  static std::optional<std::string> Read(const std::string& id);
  static bool Store(const std::string& id, const std::string& bytes, const Neighbours& neighbours);
  static void Forget(const std::string& id);
  static void WriteAtomic(const std::filesystem::path& path, const std::string& bytes);
  static bool Enabled();
  static bool Busy();
  static std::map<std::string, int64_t> LoadTried();
  static void MarkTried(const std::string& id);
  static void ResetTried();
  static std::vector<nlohmann::json> ForPhone(const std::vector<std::string>& ids);
  static std::string VersionOf(const std::filesystem::path& file);
  static int64_t NextTry();

  // ---- lookup ----
  enum class Result : int32_t { Stored = 0, Missing = 1, Throttled = 2, Unreachable = 3 };
  struct Found {
    std::string Name;
    std::string Url;
    std::string Preview;
    bool operator==(const Found&) const = default;
  };
  struct Answer {
    std::optional<nlohmann::json> json;
    bool failed = false;
    Result kind = Result::Stored;
  };
  // A client of the cover service: 15 s for a whole request, answers up to `maxBody`.
  struct Client {
    std::unique_ptr<Network::HttpClient> http;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  static Client NewClient(size_t maxBody);
  static Answer Get(Client& client, const std::string& address, int64_t delayMs);
  static Result Look(Client& client, const GameLibrary::Game& game, const Neighbours& neighbours);
  static void FindSoon(const std::vector<GameLibrary::Game>& games, const Neighbours& neighbours);
  // Number of hits; throws std::runtime_error when the service cannot be reached.
  static int Search(const std::string& name, const std::function<void(const Found&)>& onFound,
                    const Neighbours& neighbours);
  static bool Pick(const std::string& id, const std::string& url, const Neighbours& neighbours);
  static std::string CleanName(const std::string& text);
  static std::optional<std::string> CheckUrl(const std::string& text);
  static std::optional<nlohmann::json> FirstData(const nlohmann::json& answer);
  // The service's request addresses.
  static std::string SearchAddress(const std::string& name);
  static std::string PicturesAddress(int64_t gameId);
  static std::string EscapeData(const std::string& text);
  // Waits until a running fill has ended (for orderly exit and tests).
  static void WaitForFill();
};

}  // namespace Pylonar::Games
