// What the collection games share around their save files and change listeners: reading a save
// (a file that does not read, parse or hold a JSON object is kept aside under the damaged marker
// and logged, and the game starts empty), writing one atomically (a failure is logged and the game
// goes on), the listeners told after each change, and the member names of a save that are ids.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Play::GameFile {

// The save's object; none for a missing file or one that could not be used (kept aside).
// `game` names the game in the log.
std::optional<nlohmann::json> Load(const std::filesystem::path& path, const std::string& game);
void Write(const std::filesystem::path& path, const std::string& text, const std::string& game);
// A member name read as a decimal integer, white space around it and a leading sign allowed.
std::optional<int> IdOfName(const std::string& name);

// A game's log and its save file: loaded on first use, written after each change, turned into
// its JSON object and back by the game's save functions. Not locked: the game holds its own lock
// around every call.
template <class Log>
class SavedLog {
 public:
  using ToJson = nlohmann::ordered_json (*)(const Log&);
  using FromJson = Log (*)(const nlohmann::json&);
  SavedLog(std::filesystem::path path, std::string game, ToJson to, FromJson from)
      : path_(std::move(path)), game_(std::move(game)), to_(to), from_(from) {}
  const Log& Current() {
    if (!current_) {
      const auto root = Load(path_, game_);
      current_ = root ? from_(*root) : Log::Empty();
    }
    return *current_;
  }
  void Put(const Log& log) {
    current_ = log;
    Write(path_, to_(log).dump(), game_);
  }

 private:
  const std::filesystem::path path_;
  const std::string game_;
  const ToJson to_;
  const FromJson from_;
  std::optional<Log> current_;
};

// Listeners called on the thread of the change, after the game's lock is released; a listener
// that throws is logged and the others still run.
class Listeners {
 public:
  explicit Listeners(std::string game) : game_(std::move(game)) {}
  int Subscribe(std::function<void()> changed);
  void Unsubscribe(int id);
  void Raise();

 private:
  const std::string game_;
  std::mutex lock_;
  std::map<int, std::function<void()>> listeners_;
  int next_ = 0;
};

}  // namespace Pylonar::Play::GameFile
