// Games for a browser session: the browser lists this PC's games (with which of them run),
// launches one, and manages their covers. Requests run one at a time in arrival order on the
// session's game thread, at most 8 waiting; the list is answered from a 5 s cache. A launched
// game's window is followed until the game has been gone for 6 s (noticed 6 to 9 s after its
// last process ended); a game that never shows a process is given up after 180 s.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/webremote/game/pointer_helpers.h"

namespace Pylonar::Web::Game {

using Json = nlohmann::json;

struct GameEntry {
  std::string id, name, folder;
};

// This PC's game library and covers as the browser uses them.
class GameHost {
 public:
  virtual ~GameHost() = default;
  virtual std::vector<GameEntry> All() = 0;
  virtual std::optional<GameEntry> Find(const std::string& id) = 0;
  // The list message ({type, games: [{id, ...}]}).
  virtual Json ListMessage() = 0;
  virtual bool Launch(const GameEntry& game) = 0;
  virtual bool IsRunning(const std::string& folder) = 0;
  // Full paths of the running processes' programs.
  virtual std::set<std::string> RunningImagePaths() = 0;
  virtual std::vector<Json> Icons(int size) { (void)size; return {}; }
  virtual bool StoreCover(const std::string& id, const std::string& picture) { (void)id, (void)picture; return false; }
  virtual bool ForgetCover(const std::string& id) { (void)id; return false; }
  virtual bool PickCover(const std::string& id, const std::string& address) { (void)id, (void)address; return false; }
  // The cover text of an existing cover, none without one.
  virtual std::optional<std::string> CoverText(const std::string& id) { (void)id; return std::nullopt; }
  virtual std::vector<Json> CoversFor(const std::vector<std::string>& ids) { (void)ids; return {}; }
  virtual bool CoversEnabled() { return false; }
  struct Found {
    std::string name, address, pictureBase64;
  };
  // Throws on a network failure.
  virtual void SearchCovers(const std::string& name, const std::function<void(const Found&)>& found) { (void)name, (void)found; }
};

// The follower of a launched game's window.
class GameFollower {
 public:
  virtual ~GameFollower() = default;
  virtual void SetMode(bool on) = 0;
  virtual void Wake() = 0;
  // The followed window for the pointer's mapping; none: positions stay on the monitor.
  virtual FollowedWindow* Window() { return nullptr; }
};

struct GamesSession {
  std::function<bool()> ended, supportSession, playSession, gatewayOpen, secureFrames, canOpenInputDesktop;
  // A put into the output queue; false when it is full.
  std::function<bool(const Json&)> put;
  std::function<std::shared_ptr<GameFollower>(const GameEntry& game)> follow;
};

class BrowserGames {
 public:
  static constexpr const char* Setting = "webGames";
  static constexpr const char* TypeKey = "type";
  static constexpr const char* ListType = "games";
  static constexpr const char* LaunchType = "game-launch";
  static constexpr const char* CoverSetType = "game-cover-set";
  static constexpr const char* CoverPickType = "game-cover-pick";
  static constexpr const char* IconsType = "game-icons";
  static constexpr const char* CoversType = "game-covers";
  static constexpr const char* SearchType = "game-cover-search";
  static constexpr const char* FoundType = "game-cover-found";
  static constexpr const char* DoneType = "game-done";
  static constexpr const char* EndedType = "game-ended";
  static constexpr const char* LaunchResultType = "game-launched";
  static constexpr const char* CoverResultType = "game-cover";
  static constexpr const char* GamesKey = "games";
  static constexpr const char* IdKey = "id";
  static constexpr const char* IdsKey = "ids";
  static constexpr const char* NameKey = "name";
  static constexpr const char* OkKey = "ok";
  static constexpr const char* ForgetKey = "forget";
  static constexpr const char* PictureKey = "picture";
  static constexpr const char* AddressKey = "address";
  static constexpr const char* CoverKey = "cover";
  static constexpr const char* RunningKey = "running";
  static constexpr const char* RequestKey = "request";
  static constexpr const char* ErrorKey = "error";
  static constexpr const char* CoversOff = "covers-off";
  static constexpr const char* NetworkError = "network";
  static constexpr int MaxPending = 8;
  // A cover picture's Base64 text beyond this is refused before it is decoded.
  static constexpr size_t MaxPictureText = 24u << 20;
  static constexpr int64_t CacheMs = 5000;
  static constexpr size_t MaxIds = 12;
  static constexpr int IconSize = 96;
  static constexpr int SendTries = 250;
  static constexpr int64_t SendStepMs = 20;
  static constexpr int64_t WatchStepMs = 3000;
  static constexpr int64_t GoneMs = 6000;
  static constexpr int64_t NeverSeenMs = 180'000;
  static constexpr int64_t EndedDelayMs = 1500;
  // The watch's waits end within this when the session ends.
  static constexpr int64_t PauseStepMs = 100;

  BrowserGames(GamesSession session, std::shared_ptr<GameHost> host);
  ~BrowserGames();

  static bool IsRequest(const std::string& type);
  // Queues one request; false when it was dropped.
  bool Queue(const Json& m);
  bool SendReliable(const Json& m);
  void Handle(const Json& m);
  static bool IsGameRunning(const std::set<std::string>& paths, const std::string& folder);
  // The programs of this PC's processes as their exe links name them (those we may read).
  static std::set<std::string> RunningImagePaths();
  void SetFollowMode(bool on);
  // The games flags of the stream-started message: off = the games are not offered.
  bool GamesOff();
  std::shared_ptr<GameFollower> Follower();
  // For tests: waits until no request runs or waits.
  void Drain();
  void Stop();

 private:
  void Worker();
  void StartFollow(const GameEntry& game);
  void WatchExit(GameEntry game, std::shared_ptr<GameFollower> follower);
  bool Pause(int64_t ms);
  bool Call(const std::function<bool()>& f) { return f && f(); }
  bool StillFollowing(const std::shared_ptr<GameFollower>& f);

  GamesSession s_;
  std::shared_ptr<GameHost> host_;
  std::atomic<int> pending_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Json> requests_;
  std::atomic<bool> stop_{false};
  std::thread worker_;
  std::optional<Json> cache_;
  int64_t cacheTime_ = 0;
  bool iconsSent_ = false;
  std::mutex followMu_;
  std::shared_ptr<GameFollower> follower_;
  std::vector<std::thread> watchers_;
};

}  // namespace Pylonar::Web::Game
