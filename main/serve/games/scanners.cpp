// The scanners of the games library: the Steam launcher's library and app manifests, the
// install manifests of the Epic-style launcher, and the user's own list. The Windows
// registry's launchers, the uninstall list and the system's game detection have no source on
// Linux and find nothing.
#include <algorithm>
#include <set>

#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/serve/games/game_library.h"
#include "main/serve/games/vdf.h"
#include "platform/files.h"
#include "platform/text.h"

namespace Pylonar::Games {

namespace fs = std::filesystem;

namespace {

constexpr const char* AppsFolder = "steamapps";
constexpr const char* LibraryFile = "libraryfolders.vdf";
constexpr const char* ManifestPrefix = "appmanifest_";
constexpr const char* ManifestSuffix = ".acf";
constexpr const char* CommonFolder = "common";
constexpr const char* LibraryPathKey = "path";
constexpr const char* AppIdKey = "appid";
constexpr const char* InstallDirKey = "installdir";
// The launcher's shared run-time libraries, listed like a game.
constexpr const char* ExcludedAppId = "228980";
constexpr const char* SteamUri = "steam://rungameid/";

constexpr const char* EpicManifests = "Epic/EpicGamesLauncher/Data/Manifests";
constexpr const char* EpicManifestSuffix = ".item";
constexpr const char* EpicUri = "com.epicgames.launcher://apps/";
// A percent-encoded colon, which separates the three parts of the app's address.
constexpr const char* EpicPartSeparator = "%3A";
constexpr const char* EpicUriSuffix = "?action=launch&silent=true";

// Throws instead of returning an empty text, so that an unreadable file ends its scanner and the
// failure reaches TrySource.
std::string ReadText(const fs::path& file) {
  auto text = Sys::ReadWholeFile(file);
  if (!text) throw std::runtime_error("cannot read " + file.string());
  return std::move(*text);
}

// The files of a folder (top level) whose names begin and end as given, in name order.
std::vector<fs::path> FilesOf(const fs::path& folder, const std::string& head, const std::string& tail) {
  // A folder that cannot be opened gives an empty list, as errors go into the code and not into an
  // exception.
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    // The length check comes first, so head and tail cannot overlap and the subtraction cannot
    // wrap. For Steam manifests the name needs at least 12 + 4 = 16 characters. The head must
    // match exactly, the tail in any letter case.
    if (n.size() >= head.size() + tail.size() && n.compare(0, head.size(), head) == 0 &&
        Sys::AsciiIEquals(std::string_view(n).substr(n.size() - tail.size()), tail) && it->is_regular_file(ec))
      out.push_back(it->path());
  }
  // Directory order is unspecified; sorting fixes which games were already found when a later file
  // fails.
  std::sort(out.begin(), out.end());
  return out;
}

namespace JsonFields = ::Pylonar::Base::JsonFields;

}  // namespace

// Collects the library folders first and then reads each one's app manifests. An unreadable file
// throws, and the games appended before it stay in the list.
void GameLibrary::Steam(std::vector<Game>& out, const Neighbours& neighbours) {
  const auto steam = SteamPath(neighbours);
  if (!steam) return;
  // The launcher's own folder leads, so it is scanned first and its spelling is the one kept if
  // the library file names it again.
  std::vector<std::string> libraries = {*steam};
  const fs::path libraryFile = fs::path(*steam) / AppsFolder / LibraryFile;
  std::error_code ec;
  if (fs::is_regular_file(libraryFile, ec))
    for (const auto& [k, v] : VdfPairs(ReadText(libraryFile)))
      if (k == LibraryPathKey) libraries.push_back(VdfUnescape(v));
  std::vector<std::string> unique;
  // Trailing slashes go before the comparison, so "/a/lib/" and "/a/lib" count once; a lone "/" is
  // left as it is.
  for (auto& l : libraries) {
    while (l.size() > 1 && l.back() == '/') l.pop_back();
    if (std::none_of(unique.begin(), unique.end(), [&](const std::string& u) { return Sys::AsciiIEquals(u, l); }))
      unique.push_back(l);
  }
  const std::string artPrefix = Base::Prefs::GetString(SteamArtSetting, "");
  for (const auto& library : unique) {
    const fs::path apps = fs::path(library) / AppsFolder;
    // A listed library whose folder is absent is passed over without ending the scan.
    if (!fs::is_directory(apps, ec)) continue;
    for (const auto& manifest : FilesOf(apps, ManifestPrefix, ManifestSuffix)) {
      std::optional<std::string> id, name, dir;
      // The first value of each key counts, so a repeated key further down cannot replace it:
      // "Alpha" followed by "Beta" stays "Alpha".
      for (const auto& [k, v] : VdfPairs(ReadText(manifest))) {
        if (k == AppIdKey && !id) id = v;
        if (k == NameKey && !name) name = v;
        if (k == InstallDirKey && !dir) dir = VdfUnescape(v);
      }
      if (!id || id->empty() || !name || name->empty() || *id == ExcludedAppId || IsSkipped(*name)) continue;
      Game g;
      g.Id = SteamPrefix + *id;
      g.Name = *name;
      g.Source = SteamTag;
      g.Launch = SteamUri + *id;
      // Without an install folder the field stays empty. Joining an empty name would give the
      // shared "common" folder, which holds the other games too.
      g.Folder = dir && !dir->empty() ? (apps / CommonFolder / *dir).string() : std::string();
      if (!artPrefix.empty()) g.Art = artPrefix + *id + SteamArtSuffix;
      out.push_back(std::move(g));
    }
  }
}

void GameLibrary::Epic(std::vector<Game>& out, const Neighbours& neighbours) {
  const fs::path common = PlacesOf(neighbours).commonData;
  const fs::path folder = common / EpicManifests;
  std::error_code ec;
  // An empty base would turn the manifest path into a relative one, looked up in the working
  // directory.
  if (common.empty() || !fs::is_directory(folder, ec)) return;
  for (const auto& file : FilesOf(folder, "", EpicManifestSuffix)) {
    // Another launcher's file, read with the limits of outside JSON; not JSON, or beyond the
    // limits: the scanner ends.
    const auto j = JsonFields::ReadOrThrow<nlohmann::json>(ReadText(file));
    if (j.is_null()) continue;
    // Unlike null, any other JSON that is no object ends the scanner.
    if (!j.is_object()) throw std::runtime_error(file.filename().string() + " is no JSON object");
    auto cats = j.find("AppCategories");
    // Categories only filter when the list has entries: ["public", "games"] passes, ["software"]
    // does not, and a missing or empty list passes.
    if (cats != j.end() && cats->is_array() && !cats->empty() &&
        std::none_of(cats->begin(), cats->end(), [](const nlohmann::json& c) { return c.is_string() && c == GamesType; }))
      continue;
    const std::string ns = JsonFields::Text(j, "CatalogNamespace"), item = JsonFields::Text(j, "CatalogItemId");
    const std::string app = JsonFields::Text(j, "AppName"), location = JsonFields::Text(j, "InstallLocation");
    const std::string exe = JsonFields::Text(j, "LaunchExecutable");
    // The app name makes the id and the folder must still exist, so a manifest left behind by a
    // removed game adds nothing.
    if (app.empty() || location.empty() || !fs::is_directory(location, ec)) continue;
    Game g;
    g.Id = EpicPrefix + app;
    g.Name = JsonFields::Text(j, "DisplayName", app);
    g.Source = EpicTag;
    g.Launch = EpicUri + ns + EpicPartSeparator + item + EpicPartSeparator + app + EpicUriSuffix;
    g.Folder = location;
    // The path is only joined here, not checked for a file.
    if (!exe.empty()) g.Exe = (fs::path(location) / exe).string();
    out.push_back(std::move(g));
  }
}

void GameLibrary::Gog(std::vector<Game>&) {}
void GameLibrary::Ubisoft(std::vector<Game>&) {}
void GameLibrary::Uninstall(std::vector<Game>&) {}
void GameLibrary::Riot(std::vector<Game>&) {}
void GameLibrary::GameBar(std::vector<Game>&, const std::vector<Game>&) {}

void GameLibrary::Added(std::vector<Game>& out) {
  std::error_code ec;
  for (const auto& line : SettingLines(AddedSetting)) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at tabs and keeps empty parts; a line without a tab gives one part. Parts after the
    // second are ignored.
    while (true) {
      size_t tab = line.find('\t', start);
      parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // The line is only passed over, not removed from the setting, so the game is listed again once
    // its file is back.
    if (parts.size() < 2 || !fs::is_regular_file(parts[1], ec)) continue;
    Game g;
    // The id depends on the path alone, so a renamed game keeps its id.
    g.Id = AddedPrefix + PathKey(parts[1]);
    g.Name = parts[0];
    g.Source = AddedTag;
    g.Launch = parts[1];
    g.Folder = fs::path(parts[1]).parent_path().string();
    out.push_back(std::move(g));
  }
}

}  // namespace Pylonar::Games
