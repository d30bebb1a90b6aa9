// What the play games hand to the cloud account when they start (their save neighbours): the
// games that take part, reading and replacing a game's save, a measure of how far a save has
// come, keeping a replaced save aside, and the window that lets the person choose between two
// saves. Only the interface is declared here; the games fill it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Play {

struct PlaySaves {
  using Json = nlohmann::json;
  // The person's answer: none (closed), true (keep this device's save), false (take the other).
  using Answer = std::function<void(std::optional<bool>)>;

  std::vector<std::string> games;
  std::function<std::optional<Json>(const std::string& game)> exportSave;
  std::function<bool(const std::string& game, const Json& save)> importSave;
  std::function<int64_t(const std::string& game, const Json& save)> progress;
  std::function<void(const std::string& game, const Json& save)> keepAside;
  std::function<void(const Json& local, const Json& incoming, Answer answer, int64_t revision)> choose;
  // Minutes of play earned on the web: may this game take them now, and crediting them.
  std::function<bool(const std::string& game)> mayTake;
  std::function<void(const std::string& game, int64_t minutes)> credit;
};

}  // namespace Pylonar::Play
