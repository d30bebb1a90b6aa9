// The session's video for its browser friends: one encode, handed to each friend's own channel
// in the same chunks the session's own browser gets. Each friend skips on its own: a friend
// whose channel holds too much, or whose send failed, takes no frame until the next key frame,
// and says so, so that the desk asks the encoder for one. A friend that joins gets the last
// stream information (size, codec) at once and starts with a key frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/webremote/web_remote.h"

namespace Pylonar::Web {

class FriendFrames {
 public:
  using Json = nlohmann::json;
  // Above this many bytes waiting in a friend's channel its frames are skipped.
  static constexpr int64_t ChannelCeiling = 0x60000;
  static constexpr const char* EpochKey = "gen";

  struct Lane {
    // Sends one whole message (a chunk, or 0x02 and a JSON text); false: not sent.
    std::function<bool(const std::vector<uint8_t>&)> send;
    std::function<int64_t()> buffered;
  };
  struct Figures {
    int64_t frames = 0, skipped = 0, bytes = 0;
  };

  // A friend's lane; the friend with that number replaces an older one.
  void Add(int number, Lane lane);
  void Remove(int number);
  // One encoded frame (the send thread); true when a friend waits for a key frame.
  bool Frame(const WebRemote::Session::SendItem& item);
  // A message for every friend; one with the stream's epoch (the video-ready message, a
  // resize) is kept for friends who join later.
  void Info(const Json& info);
  size_t Count() const;
  std::optional<Figures> FiguresOf(int number) const;

 private:
  struct State {
    int number = 0;
    Lane lane;
    bool keySeen = false;  // the send thread only
    uint32_t sequence = 0;  // the send thread only
    std::mutex figuresMu;
    Figures figures;
  };
  using List = std::shared_ptr<const std::vector<std::shared_ptr<State>>>;
  List Lanes() const;
  static bool SendJson(const Lane& lane, const Json& m);

  mutable std::mutex mu_;
  List lanes_ = std::make_shared<const std::vector<std::shared_ptr<State>>>();
  std::optional<Json> info_;
};

}  // namespace Pylonar::Web
