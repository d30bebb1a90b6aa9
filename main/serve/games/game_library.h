// The games installed on this PC, for the games shelf of phones and other PCs: what the
// launchers' own records and the user's own list name, merged, without duplicates, ordered
// by name, with the hidden ones marked; starting a game and telling whether it runs; and the
// main executable, icon and folder suggestions of each game.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Games {

using Json = nlohmann::json;

class GameLibrary {
 public:
  // Where the scanners look. Tests point them at fixture trees.
  struct Places {
    // Candidates for the Steam folder, the first existing one wins.
    std::vector<std::filesystem::path> steam;
    // The shared application-data folder, under which the Epic-style launcher keeps its
    // install manifests.
    std::filesystem::path commonData;
  };

  // What the library and its covers use of the rest of the program. An empty member leaves its
  // part out: no icon messages, the fixed drives for the folder suggestions, no storing of
  // covers and no lookups, no cover searches; no places: the default ones.
  struct Neighbours {
    std::optional<Places> places;
    // Executable path, size in pixels -> PNG bytes or none.
    std::function<std::optional<std::string>(const std::string&, int)> iconFor;
    // The drives the folder suggestions look at, in the system's order.
    std::function<std::vector<std::filesystem::path>()> drives;
    // Picture -> stored cover (600 x 900, at most 180 000 bytes).
    std::function<std::optional<std::string>(const std::string&)> shrink;
    // Picture -> search preview (200 x 300, at most 40 000 bytes).
    std::function<std::optional<std::string>(const std::string&)> shrinkSmall;
  };

  struct Game {
    std::string Id;
    std::string Name;
    std::string Source;
    std::string Launch;
    std::string Folder;
    std::optional<std::string> Art;
    std::optional<std::string> Exe;
    std::optional<std::string> Args;

    bool operator==(const Game&) const = default;
    std::string ToString() const;
    // Starts the game (a launcher address through the desktop, a program in its folder);
    // false when it could not be started.
    bool Start() const;
    // The game's main executable, or none.
    std::optional<std::string> FindExe() const;
  };
  using Entry = std::pair<Game, bool>;  // (game, hidden)

  // Settings (text settings).
  static constexpr const char* HiddenSetting = "games.hidden";
  static constexpr const char* AddedSetting = "games.added";
  // The address prefix of the pictures that the Steam launcher offers for its games (the
  // app id and the suffix follow); empty: Steam games carry no picture address.
  static constexpr const char* SteamArtSetting = "games.steamArtPrefix";
  static constexpr const char* SteamArtSuffix = "/library_600x900.jpg";

  // Source tags and id prefixes.
  static constexpr const char* SteamTag = "steam";
  static constexpr const char* EpicTag = "epic";
  static constexpr const char* GogTag = "gog";
  static constexpr const char* UbisoftTag = "ubisoft";
  static constexpr const char* RiotTag = "riot";
  static constexpr const char* AddedTag = "added";
  static constexpr const char* DetectedTag = "detected";
  static constexpr const char* SteamPrefix = "steam:";
  static constexpr const char* EpicPrefix = "epic:";
  static constexpr const char* AddedPrefix = "added:";
  static constexpr const char* DetectedPrefix = "detected:";
  // Every launcher address holds this.
  static constexpr const char* UriMarker = "://";

  static Places DefaultPlaces();
  // The places the neighbours bring, else the default ones.
  static Places PlacesOf(const Neighbours& neighbours);

  // Message texts.
  static constexpr const char* TypeKey = "type";
  static constexpr const char* GamesType = "games";
  static constexpr const char* IconType = "game-icon";
  static constexpr const char* IdKey = "id";
  static constexpr const char* NameKey = "name";
  static constexpr const char* SourceKey = "source";
  static constexpr const char* ArtKey = "art";
  static constexpr const char* CoverVersionKey = "coverVersion";
  static constexpr const char* CoverPickedKey = "coverPicked";
  static constexpr const char* ListKey = "games";
  static constexpr const char* SteamKey = "steam";
  static constexpr const char* FillingKey = "filling";
  static constexpr const char* DataKey = "data";

  static std::vector<Entry> All(const Neighbours& neighbours = {});
  static std::optional<Game> Find(const std::string& id, const Neighbours& neighbours = {});
  static Json ToJson(const Neighbours& neighbours = {});
  static std::set<std::string> HiddenIds();
  static void SetHidden(const std::string& id, bool hidden);
  static void AddGame(const std::string& name, const std::string& exePath);
  static void RemoveAdded(const std::string& id);
  static bool IsRunning(const std::string& folder);
  static std::optional<std::string> SteamPath(const Neighbours& neighbours = {});

  // A text setting's lines (split at line feeds, empty ones dropped).
  static std::vector<std::string> SettingLines(const char* key);
  static std::string PathKey(const std::string& path);
  static bool IsSkipped(const std::string& name);
  static const std::vector<std::string>& SkipWords();

  // The scanners, in the order All runs them. Each appends what it finds; the ones whose
  // sources exist only on Windows (the registry, the system's game detection, a launcher
  // without a Linux client) find nothing here.
  static void Steam(std::vector<Game>& out, const Neighbours& neighbours);
  static void Epic(std::vector<Game>& out, const Neighbours& neighbours);
  static void Gog(std::vector<Game>& out);
  static void Ubisoft(std::vector<Game>& out);
  static void Uninstall(std::vector<Game>& out);
  static void Riot(std::vector<Game>& out);
  static void Added(std::vector<Game>& out);
  static void GameBar(std::vector<Game>& out, const std::vector<Game>& known);
  // Runs one scanner; a failure is logged with the label and the games found before it stay.
  static void TrySource(const char* label, const std::function<void()>& add);
  // Steps 3-7 of All over scanned games: first of each id, detection games ordered and
  // dropped inside taken folders, sorted by name, hidden flags.
  static std::vector<Entry> Merge(const std::vector<Game>& scanned, const std::set<std::string>& hidden);

  // Executables, icons, suggestions.
  static constexpr int64_t GameExeMinBytes = 65536;
  static constexpr int64_t SuggestExeMinBytes = 20971520;
  static constexpr size_t IconMaxBytes = 120000;
  static inline const std::vector<std::string> SuggestNames = {"Games", "games", "SteamLibrary", "GOG Games", "Epic Games"};
  // The mount points of this PC's fixed, ready drives, in the system's order.
  static std::vector<std::filesystem::path> FixedDrives();
  static std::optional<std::string> ExePath(const Game& game);
  static std::vector<Json> Icons(int size, const Neighbours& neighbours);
  static std::vector<std::pair<std::string, std::string>> Suggest(const Neighbours& neighbours = {});
  // Whether the file counts as a program: a Windows executable name, or a regular file
  // with an execute bit.
  static bool IsExecutable(const std::filesystem::path& file);
  // The largest program above `minBytes` in `folder` and up to `depth` levels below it
  // (hidden files and folders passed over, unreadable folders skipped); none when none is.
  static std::optional<std::string> LargestExe(const std::filesystem::path& folder, int depth, int64_t minBytes);
  // Whether `path` is `folder` or lies inside it (letter case ignored).
  static bool Inside(const std::string& path, const std::string& folder);
  static void ForgetCaches();
};

}  // namespace Pylonar::Games
