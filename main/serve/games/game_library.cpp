#include "main/serve/games/game_library.h"

#include <openssl/sha.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/serve/games/game_covers.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace Pylonar::Games {

namespace fs = std::filesystem;
using Base::Platform;
using Base::Prefs;

std::vector<std::string> GameLibrary::SettingLines(const char* key) {
  const std::string text = Prefs::GetString(key, "");
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

namespace {

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

bool EndsWithIgnoringCase(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && Sys::AsciiIEquals(std::string_view(text).substr(text.size() - tail.size()), tail);
}

bool StartsWithIgnoringCase(const std::string& text, const std::string& head) {
  return text.size() >= head.size() && Sys::AsciiIEquals(std::string_view(text).substr(0, head.size()), head);
}

std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string GameLibrary::Game::ToString() const {
  auto opt = [](const std::optional<std::string>& v) { return v ? *v : std::string("null"); };
  return "Game { Id = " + Id + ", Name = " + Name + ", Source = " + Source + ", Launch = " + Launch +
         ", Folder = " + Folder + ", Art = " + opt(Art) + ", Exe = " + opt(Exe) + ", Args = " + opt(Args) + " }";
}

GameLibrary::Places GameLibrary::DefaultPlaces() {
  Places p;
  const char* env = std::getenv("HOME");
  const fs::path home = env ? env : "";
  p.steam = {home / ".steam" / "steam", Sys::DataHome() / "Steam"};
  p.commonData = "/var/lib";
  return p;
}

GameLibrary::Places GameLibrary::PlacesOf(const Neighbours& neighbours) {
  return neighbours.places ? *neighbours.places : DefaultPlaces();
}

const std::vector<std::string>& GameLibrary::SkipWords() {
  static const std::vector<std::string> words = {"redist",    "setup",   "unins",    "install", "updater", "crash",
                                                 "report",    "helper",  "sdk",      "server",  "tool",    "directx",
                                                 "vcredist",  "dotnet",  "proton",   "runtime"};
  return words;
}

bool GameLibrary::IsSkipped(const std::string& name) {
  const std::string lower = Sys::AsciiLower(name);
  for (const auto& w : SkipWords())
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

std::string GameLibrary::PathKey(const std::string& path) {
  const std::string lower = Sys::AsciiLower(path);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(lower.data()), lower.size(), digest);
  return Sys::Hex(digest, 6, true);
}

bool GameLibrary::Inside(const std::string& path, const std::string& folder) {
  return StartsWithIgnoringCase(WithoutTrailingSlash(path) + "/", WithoutTrailingSlash(folder) + "/");
}

void GameLibrary::TrySource(const char* label, const std::function<void()>& add) {
  try {
    add();
  } catch (const std::exception& e) {
    Platform::Log(std::string("Games: ") + label + ": " + e.what());
  }
}

std::vector<GameLibrary::Entry> GameLibrary::Merge(const std::vector<Game>& scanned, const std::set<std::string>& hidden) {
  // First game of each id, in order of first appearance.
  std::vector<Game> unique;
  std::set<std::string> ids;
  for (const auto& g : scanned)
    if (ids.insert(g.Id).second) unique.push_back(g);
  // Detection games last, shorter folders first among them.
  auto detected = [](const Game& g) { return g.Source == DetectedTag; };
  std::stable_sort(unique.begin(), unique.end(), [&](const Game& a, const Game& b) {
    const bool da = detected(a), db = detected(b);
    if (da != db) return !da;
    const size_t la = da ? a.Folder.size() : 0, lb = db ? b.Folder.size() : 0;
    return la < lb;
  });
  // A detection game inside (or at) a folder already taken is dropped.
  std::vector<std::string> seen;
  std::vector<Game> kept;
  for (const auto& g : unique) {
    const std::string folder = WithoutTrailingSlash(g.Folder);
    if (!folder.empty() && detected(g) &&
        std::any_of(seen.begin(), seen.end(), [&](const std::string& f) { return Inside(folder, f); }))
      continue;
    if (!folder.empty()) seen.push_back(folder);
    kept.push_back(g);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Game& a, const Game& b) { return Sys::AsciiLower(a.Name) < Sys::AsciiLower(b.Name); });
  std::vector<Entry> out;
  for (auto& g : kept) {
    const bool h = hidden.count(g.Id) > 0;
    out.emplace_back(std::move(g), h);
  }
  return out;
}

std::vector<GameLibrary::Entry> GameLibrary::All(const Neighbours& neighbours) {
  std::vector<Game> games;
  TrySource("Steam", [&] { Steam(games, neighbours); });
  TrySource("Epic", [&] { Epic(games, neighbours); });
  TrySource("GOG", [&] { Gog(games); });
  TrySource("Ubisoft", [&] { Ubisoft(games); });
  TrySource("Uninstall", [&] { Uninstall(games); });
  TrySource("Riot", [&] { Riot(games); });
  TrySource("Added", [&] { Added(games); });
  TrySource("GameBar", [&] {
    const std::vector<Game> known = games;
    GameBar(games, known);
  });
  return Merge(games, HiddenIds());
}

std::optional<GameLibrary::Game> GameLibrary::Find(const std::string& id, const Neighbours& neighbours) {
  for (auto& [g, hidden] : All(neighbours))
    if (g.Id == id) return g;
  return std::nullopt;
}

Json GameLibrary::ToJson(const Neighbours& neighbours) {
  std::vector<Game> visible;
  for (auto& [g, hidden] : All(neighbours))
    if (!hidden) visible.push_back(g);
  Json list = Json::array();
  for (const auto& g : visible) {
    Json o{{IdKey, g.Id}, {NameKey, g.Name}, {SourceKey, g.Source}, {ArtKey, g.Art ? Json(*g.Art) : Json(nullptr)}};
    const auto cover = GameCovers::Find(g.Id);
    if (cover.found) {
      o[CoverVersionKey] = cover.version;
      o[CoverPickedKey] = cover.picked;
    }
    list.push_back(std::move(o));
  }
  GameCovers::FindSoon(visible, neighbours);
  return Json{{TypeKey, GamesType}, {ListKey, std::move(list)}, {SteamKey, SteamPath(neighbours).has_value()},
              {FillingKey, GameCovers::Busy()}};
}

std::set<std::string> GameLibrary::HiddenIds() {
  const auto lines = SettingLines(HiddenSetting);
  return {lines.begin(), lines.end()};
}

void GameLibrary::SetHidden(const std::string& id, bool hidden) {
  auto ids = HiddenIds();
  if (hidden)
    ids.insert(id);
  else
    ids.erase(id);
  Prefs::SetString(HiddenSetting, Join({ids.begin(), ids.end()}));
}

void GameLibrary::AddGame(const std::string& name, const std::string& exePath) {
  std::string clean = name;
  std::replace(clean.begin(), clean.end(), '\t', ' ');
  std::replace(clean.begin(), clean.end(), '\n', ' ');
  std::vector<std::string> kept;
  for (auto& line : SettingLines(AddedSetting))
    if (!EndsWithIgnoringCase(line, "\t" + exePath)) kept.push_back(line);
  kept.push_back(clean + "\t" + exePath);
  Prefs::SetString(AddedSetting, Join(kept));
}

void GameLibrary::RemoveAdded(const std::string& id) {
  std::vector<std::string> kept;
  for (auto& line : SettingLines(AddedSetting)) {
    const size_t tab = line.rfind('\t');
    const std::string path = tab == std::string::npos ? line : line.substr(tab + 1);
    if (AddedPrefix + PathKey(path) != id) kept.push_back(line);
  }
  Prefs::SetString(AddedSetting, Join(kept));
}

bool GameLibrary::Game::Start() const {
  try {
    std::vector<std::string> argv;
    std::string folder;
    std::error_code ec;
    if (Launch.find(UriMarker) != std::string::npos || !fs::is_regular_file(Launch, ec)) {
      // Addresses and anything that is no file go to the desktop's opener.
      auto opener = Sys::FindProgram("xdg-open");
      if (!opener) throw std::runtime_error("no xdg-open");
      argv = {*opener, Launch};
    } else {
      argv = {Launch};
      const std::string args = Args.value_or("");
      size_t at = 0;
      while ((at = args.find_first_not_of(' ', at)) != std::string::npos) {
        size_t end = args.find(' ', at);
        argv.push_back(args.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
      }
      folder = fs::path(Launch).parent_path().string();
    }
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    Sys::SpawnSetup setup;
    setup.workDir = folder;
    setup.newProcessGroup = true;
    pid_t pid = -1;
    if (int e = Sys::SpawnProgram(pid, argv[0], cargv.data(), environ, setup); e != 0)
      throw std::runtime_error(std::string("cannot start: ") + std::strerror(e));
    // The game outlives this call: its exit status is collected on a thread of its own.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    Platform::Log("Games: started " + Id + " (" + Source + ")");
    return true;
  } catch (const std::exception& e) {
    Platform::Log("Games: " + ToString() + " not started: " + e.what());
    return false;
  }
}

bool GameLibrary::IsRunning(const std::string& folder) {
  if (folder.size() <= 3) return false;
  const std::string prefix = WithoutTrailingSlash(folder) + "/";
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    char buf[1024];
    const ssize_t n = ::readlink(("/proc/" + name + "/exe").c_str(), buf, sizeof buf);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buf)) continue;
    if (StartsWithIgnoringCase(std::string(buf, static_cast<size_t>(n)), prefix)) return true;
  }
  return false;
}

std::optional<std::string> GameLibrary::SteamPath(const Neighbours& neighbours) {
  std::error_code ec;
  for (const auto& p : PlacesOf(neighbours).steam)
    if (!p.empty() && fs::is_directory(p, ec)) return WithoutTrailingSlash(p.string());
  return std::nullopt;
}

}  // namespace Pylonar::Games
