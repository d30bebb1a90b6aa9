// A device's relay of its gamepads, keyboard and mouse over one device-link channel: each
// gamepad becomes a virtual gamepad here, keys, buttons, wheel and relative moves become local
// input, cursor queries are answered, and the foreground program's name is reported. When the
// link drops, every key and button still held is released and the gamepads go.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "main/serve/neighbours/desk_neighbours.h"
#include "main/serve/input/viewer_input.h"
#include "main/link/link.h"

namespace Pylonar::Companion {

class LinkPads {
 public:
  using ChannelPtr = Link::PylonarLink::ChannelPtr;
  using Json = nlohmann::json;

  // Settings.
  static constexpr const char* RelaySetting = "gamepadRelay";      // default on
  static constexpr const char* InputSetting = "gamepadRelayInput";  // default off
  // Message types and keys.
  static constexpr const char* AnswerType = "gamepad-ready";
  static constexpr const char* PadType = "pad";
  static constexpr const char* CursorType = "cursor";
  static constexpr const char* KeyType = "key";
  static constexpr const char* ButtonType = "button";
  static constexpr const char* WheelType = "wheel";
  static constexpr const char* MoveType = "move";
  static constexpr const char* ForegroundType = "foreground";
  static constexpr int64_t TitlePollMs = 1000;

  struct Neighbours {
    std::shared_ptr<LocalInput> input;
    // The gamepad bus's problem text, none when pads can be made.
    std::function<std::optional<std::string>()> padProblem;
    // One device's gamepads; `send` reaches the device.
    std::function<std::shared_ptr<PadSink>(std::function<void(const Json&)> send)> makePads;
    // The point moved onto the nearest window edge; without it cursor queries are not served.
    std::function<std::pair<int, int>(int, int)> snap;
  };

  // The gamepad hook of the device link's request server: always takes the channel, and
  // serves it with `parts`.
  static bool Serve(const Neighbours& parts, const ChannelPtr& channel, const Json& request);
  // Tests: loops still running.
  static int Running();
};

}  // namespace Pylonar::Companion
