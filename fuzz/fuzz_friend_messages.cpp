// A friend's messages, as its browser sends them: a script of JSON messages and changes of what
// the session allows, fed to the session's friend filter (the first friend) and to the roster
// (the friends who joined it). Checks that a friend's input reaches this PC only as the owner
// allows: key downs only of allowed keys while the video runs and the shared window is in
// front, ups only of keys that friend pressed, the pointer and the wheel only while the owner
// lets friends point, one hello after one ask for game mode, acknowledgements and loss reports
// with their numbers only, and nothing but the few control kinds.
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_env.h"
#include "platform/json_fields.h"
#include "main/webremote/friends/friend_roster.h"
#include "main/webremote/game/game_mode.h"
#include "main/webremote/video/friend_filter.h"

using namespace Pylonar;
using namespace Pylonar::Web;
using Json = nlohmann::json;

namespace {

struct Friend final : RosterFriend {
  bool Send(const Json&) override { return true; }
  void End(const std::string&, bool) override {}
};

// What the roster may queue for its friends, checked as it is queued.
struct Guards {
  bool pointer = false, front = false;
  std::set<std::string> pressed;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::PrivateDataHome();
  Fuzz::Reader in{data, size};
  FriendFilter filter;
  FriendFilter::Now now;
  std::set<std::string> pressed;
  bool helloOut = false;

  Guards g;
  FriendRoster::Host h;
  h.queueInput = [&](const Json& m) {
    FUZZ_CHECK(m.is_object());
    const std::string type = m.value("type", "");
    if (type == "key") {
      const std::string key = m.value("key", "");
      if (m.value("down", false)) {
        FUZZ_CHECK(FriendKeys::Allowed(key) && g.front);
        g.pressed.insert(key);
      } else {
        FUZZ_CHECK(g.pressed.erase(key) == 1);
      }
    } else {
      FUZZ_CHECK(type == "pointer" || type == "pointer-move");
      FUZZ_CHECK(g.pointer);
    }
    return true;
  };
  h.isAllowed = [](const std::string& k) { return FriendKeys::Allowed(k); };
  h.allowedKeysMessage = [] { return FriendFilter::KeysMessage(); };
  h.pointerPlay = [&] { return g.pointer; };
  h.foreground = [&] { return g.front; };
  h.hasSharedWindow = [] { return true; };
  h.knownKey = [](const std::string&) { return true; };
  auto roster = std::make_shared<FriendRoster>(std::move(h), std::make_shared<VoiceBoard>(), nullptr);
  FUZZ_CHECK(roster->Add("friend", [](int) { return std::make_shared<Friend>(); }));

  while (!in.Empty()) {
    const uint8_t op = in.Byte();
    if (op % 4 == 0) {
      const uint8_t flags = in.Byte();
      now.videoPaused = flags & 1;
      now.gameWindowFront = flags & 2;
      now.pointerAllowed = flags & 4;
      now.held = flags & 8;
      g.pointer = flags & 16;
      g.front = flags & 32;
      now.tick += in.U16();
      continue;
    }
    // As the session reads a friend's message: an object, through the limited reader.
    const auto bytes = in.Bytes(in.U16() % 4096);
    if (bytes.empty() || bytes[0] != '{') continue;
    const Json m = Base::JsonFields::Read<Json>(Base::JsonFields::AsText(bytes));
    if (!m.is_object()) continue;
    for (const Json& out : filter.Filter(m, now)) {
      FUZZ_CHECK(out.is_object());
      const std::string type = out.value("type", "");
      if (type == "key") {
        const std::string key = out.value("key", "");
        if (out.value("down", false)) {
          FUZZ_CHECK(FriendKeys::Allowed(key) && !now.videoPaused && now.gameWindowFront);
          pressed.insert(key);
        } else {
          FUZZ_CHECK(pressed.erase(key) == 1);
        }
      } else if (type == "pointer" || type == "wheel") {
        FUZZ_CHECK(now.pointerAllowed && !now.held);
      } else if (type == "hello") {
        FUZZ_CHECK(!helloOut);
        helloOut = true;
        FUZZ_CHECK(out.value("mode", "") == "pc");
      } else if (type == "release-all") {
        pressed.clear();
      } else if (type == Game::GameMode::NoticeType) {
        // Asked once, just ahead of the one hello.
        FUZZ_CHECK(!helloOut);
        FUZZ_CHECK(out.size() == 2 && out.value(Game::GameMode::OnKey, false));
      } else if (type == FriendFilter::AckType) {
        FUZZ_CHECK(out.size() == 2 && out["frame"].is_number_integer() && out["frame"].get<int64_t>() >= 0);
      } else if (type == FriendFilter::LossType) {
        // Its numbers only.
        for (const auto& [key, value] : out.items()) FUZZ_CHECK(key == "type" || ((key == "n" || key == "k" || key == "f") && value.is_number()));
      } else {
        FUZZ_CHECK(type == "refresh" || type == "bye" || type == "key-frame" || type == "ping");
      }
    }
    const bool wasPointer = g.pointer;
    roster->HandleFriendMessage(1, m);
    FUZZ_CHECK(g.pointer == wasPointer);
  }
  roster->EndFriends("done");
  return 0;
}
