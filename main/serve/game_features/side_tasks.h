// Small tasks a viewer's stream session runs beside its media: reporting the foreground
// program, answering a probe for a text field under a point, and watching a game it launched
// for the viewer. Each works through the
// function objects the session hands it and on the process-wide clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/clock.h"

namespace Pylonar::Companion {

namespace SideMessage {
inline constexpr const char* Foreground = "foreground";
inline constexpr const char* TextField = "textField";
inline constexpr const char* GameEnded = "gameEnded";
}  // namespace SideMessage

using SendJson = std::function<void(const nlohmann::json&)>;

// Reports the foreground program once it has been in front for two checks in a row, and
// only when it changed since the last report.
class ForegroundReport {
 public:
  static constexpr int64_t PeriodMs = 1000;
  ForegroundReport(std::function<std::string()> foreground, SendJson send, std::function<bool()> ended);
  void Start();
  void Check();

 private:
  std::function<std::string()> foreground_;
  SendJson send_;
  std::function<bool()> ended_;
  std::string sent_, candidate_;
  int repeats_ = 0;
  std::unique_ptr<Sys::Timer> timer_;
};

struct FieldRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// One text-field probe at a time per session; a probe while one runs is answered not-found.
class TextProbe {
 public:
  using Lookup = std::function<bool(int32_t x, int32_t y, FieldRect& rect)>;
  using Post = std::function<void(std::function<void()>)>;
  TextProbe(Lookup lookup, SendJson send, Post post = nullptr);
  // `originY` and `height` are the capture's vertical origin and height in desktop pixels.
  void Request(int32_t x, int32_t y, const nlohmann::json& id, int32_t originY, int32_t height);

 private:
  Lookup lookup_;
  SendJson send_;
  Post post_;
  std::atomic<int32_t> ProbeBusy{0};
};


// Watches a game launched for the viewer every 5 s: two misses in a row after it ran report
// its end; a game that never ran is given up after 180 s.
class GameWatch {
 public:
  static constexpr int64_t PeriodMs = 5000;
  static constexpr int64_t GiveUpMs = 180000;
  GameWatch(std::string gameId, std::string folder, std::function<bool(const std::string&)> isRunning, SendJson send,
            std::function<bool()> ended);
  void Start();
  void Check();
  bool Done() const { return done_; }

 private:
  std::string id_, folder_;
  std::function<bool(const std::string&)> isRunning_;
  SendJson send_;
  std::function<bool()> ended_;
  int64_t startMs_ = 0;
  bool ran_ = false, done_ = false;
  int misses_ = 0;
  std::unique_ptr<Sys::Timer> timer_;
};

// The side tasks of one stream session as its request asks for them (ForegroundKey: the
// foreground program's report; GameKey: the watch of a game of the library started for it),
// running until the returned holder goes.
inline constexpr const char* ForegroundKey = "foreground";
inline constexpr const char* GameKey = "launchGame";
std::shared_ptr<void> StartSideTasks(const nlohmann::json& request, std::function<std::string()> foreground,
                                     SendJson send, std::function<bool()> ended);

// Puts the PC to sleep 1.5 s after a session whose viewer asked for it, when the PC panels'
// power permission allows power actions (the viewer's request is held to the same gate as a
// power request). `sleep` defaults to the panels' power action. False when refused.
bool SleepAfterSession(std::function<void()> sleep = nullptr);

}  // namespace Pylonar::Companion
