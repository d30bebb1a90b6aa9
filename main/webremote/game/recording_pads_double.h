// A stand-in for the virtual gamepad bus in tests: every pad set it makes records the states
// applied to it, and raises `applied` at each.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/webremote/game/video_channel.h"
#include "testsupport/events.h"

namespace Pylonar::Web::Game {

struct RecordingPads final : PadBus {
  struct Pads final : GamePads {
    std::mutex mu;
    std::vector<Json> applied;
    Tests::EventCount* raised = nullptr;
    void Apply(const Json& state) override {
      {
        std::lock_guard lock(mu);
        applied.push_back(state);
      }
      if (raised) raised->Add();
    }
    void Dispose() override {}
  };
  std::mutex mu;
  std::vector<std::shared_ptr<Pads>> made;
  Tests::EventCount applied;  // raised at each state applied to any pad set
  std::optional<std::string> Problem() override { return std::nullopt; }
  std::shared_ptr<GamePads> Create(FeedbackFn) override {
    std::lock_guard lock(mu);
    made.push_back(std::make_shared<Pads>());
    made.back()->raised = &applied;
    return made.back();
  }
  // Every state applied so far, pad set by pad set.
  std::vector<Json> Applied() {
    std::lock_guard lock(mu);
    std::vector<Json> all;
    for (const auto& p : made) {
      std::lock_guard hold(p->mu);
      all.insert(all.end(), p->applied.begin(), p->applied.end());
    }
    return all;
  }
  // The sequence numbers of the states applied.
  std::vector<int64_t> Ids() {
    std::vector<int64_t> ids;
    for (const auto& s : Applied()) ids.push_back(s.value("id", int64_t{-1}));
    return ids;
  }
  // Whether a state with `button` (a bit of the buttons mask) down was applied.
  bool Pressed(int button) {
    for (const auto& s : Applied())
      if (s.value("buttons", 0) & button) return true;
    return false;
  }
};

}  // namespace Pylonar::Web::Game
