// A friend playing a game on this PC from a browser may do little: press the keys the host
// allowed while the shared window is in front, point and click while the host allows it, and
// ask for keys and frames, and answer the game frames. FriendKeys keeps the allowed keys (a
// setting, in the key catalogue's order, never a guarded key); FriendFilter turns each message
// of a friend's browser into the few control messages the session executes, and drops the rest
// (text, chords, key codes, monitors, clipboard ...).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/text/key_gate.h"
#include "main/webremote/video/video_rules.h"
#include "main/webremote/wire_names.h"

namespace Pylonar::Web {

class FriendKeys {
 public:
  static constexpr const char* Setting = "webFriendKeys";
  // The allowed keys (the setting, else the catalogue's default set), without guarded keys.
  static std::set<std::string> Get();
  static bool Allowed(const std::string& name);
  // Stores the set in the catalogue's order, without unknown and guarded keys.
  static void Set(const std::set<std::string>& names);
};

class FriendFilter {
 public:
  using Json = nlohmann::json;
  static constexpr int64_t RefreshEveryMs = 1500;
  static constexpr size_t EchoedNameMax = 24;
  static constexpr const char* KeyAskType = "key-ask";
  static constexpr const char* KeyRefusedType = WireNames::KeyRefused;
  static constexpr const char* FriendKeysType = "friend-keys";
  // The game frames' acknowledgements and loss reports, which pass with their numbers only.
  static constexpr const char* AckType = WireNames::Ack;
  static constexpr const char* LossType = WireNames::Loss;

  // What the filter reads of the session at the time of a message.
  struct Now {
    int64_t tick = 0;
    bool videoPaused = false;
    bool gameWindowFront = false;  // the shared window is in front (a shared screen: always)
    bool pointerAllowed = false;   // the owner lets friends use the pointer
    bool held = false;             // the host holds the friends' input
    Video::Size monitor{1920, 1080};
  };
  // The answers to the friend's browser (friend keys, key refused) and the host's question
  // whether the friend may press a key.
  std::function<void(const Json&)> reply;
  std::function<void(const std::string&)> askHost;

  // The control messages for one message of the friend.
  std::vector<Json> Filter(const Json& m, const Now& now);
  // The friend keys message: the allowed keys in the catalogue's order.
  static Json KeysMessage();
  // A friend's browser asks for its own size; it gets the monitor's, at most 2560 x 1440.
  static Video::Size HelloSize(Video::Size monitor);

 private:
  std::mutex mu_;
  std::set<std::string> pressed_;
  bool helloSeen_ = false;
  int64_t lastRefresh_ = -(int64_t{1} << 62);
  Text::KeyAskGate asks_;
};

}  // namespace Pylonar::Web
