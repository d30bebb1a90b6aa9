// Test support: a real adventure in a folder of its own, starting from a given state (and
// recap), as its save file holds them.
#pragma once

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "main/base/storage.h"
#include "main/play/adventure/adv_game.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests {

inline std::shared_ptr<Play::AdvGame> AdvGameWith(const Play::AdvState& s,
                                                  const std::optional<Play::AdvRecap>& recap = std::nullopt) {
  const auto folder = MakeTempDir("adv-window");
  nlohmann::json doc{{"state", nlohmann::json::parse(s.ToJson())}};
  if (recap) doc["recap"] = nlohmann::json::parse(recap->ToJson().dump());
  Base::Storage::WriteFileAtomic(folder / Play::AdvSaveFile::FileName, doc.dump());
  return std::make_shared<Play::AdvGame>(folder, Play::AdvGame::Neighbours{});
}

}  // namespace Pylonar::Tests
