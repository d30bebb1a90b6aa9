// The session's video for its browser friends: one encode, handed to each friend's own
// channels. A game frame goes to a friend who opened its video channel as parity-protected
// datagrams on it, with the friend's own parity share (from its own loss reports) and the
// session's frame numbers, which its acknowledgements name; every other frame goes in the same
// chunks the session's own browser gets, on the friend's control channel. Each friend skips on
// its own: a friend whose channel holds too much, or whose send failed, takes no frame until
// the next key frame, and says so, so that the desk asks the encoder for one. A friend that
// joins gets the last stream information (size, codec) at once and starts with a key frame.
//
// Long-term references: each friend keeps which marked frames it was sent in the encoder's two
// slots and which it acknowledged, so that a recovery predicts only from a reference every
// friend decoded.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/webremote/video/video_rules.h"
#include "main/webremote/web_remote.h"

namespace Pylonar::Web {

class FriendFrames {
 public:
  using Json = nlohmann::json;
  // Above this many bytes waiting in a friend's channel its frames are skipped.
  static constexpr int64_t ChannelCeiling = 0x60000;
  static constexpr const char* EpochKey = "gen";
  static constexpr size_t DatagramScratch = 1048;
  // The encoder's packet flags of a marked reference and of its slot.
  static constexpr int32_t PacketMarked = 0x4, PacketSlot1 = 0x8;

  struct Lane {
    // Sends one whole message (a chunk, or 0x02 and a JSON text); false: not sent.
    std::function<bool(const std::vector<uint8_t>&)> send;
    std::function<int64_t()> buffered;
  };
  // A friend's video channel: unreliable, unordered datagrams.
  struct DatagramLane {
    std::function<bool(const uint8_t*, size_t)> send;
    std::function<int64_t()> buffered;
    const void* token = nullptr;  // names the channel for its close
  };
  struct Figures {
    int64_t frames = 0, skipped = 0, bytes = 0, datagramFrames = 0;
  };

  // A friend's lane; the friend with that number replaces an older one.
  void Add(int number, Lane lane);
  void Remove(int number);
  // The friend's video channel opened (its game frames go on it from the next key frame) or
  // closed (nothing when `token` is no longer its channel).
  void SetDatagrams(int number, DatagramLane lane);
  void ClearDatagrams(int number, const void* token);
  // One encoded frame (the send thread), with its place among the game datagrams when it is a
  // game frame; true when a friend waits for a key frame.
  bool Frame(const WebRemote::Session::SendItem& item, const WebRemote::Session::Datagrams* game);
  // A message for every friend; one with the stream's epoch (the video-ready message, a
  // resize) is kept for friends who join later.
  void Info(const Json& info);
  // The friend decoded frame `frame` (its acknowledgement).
  void Acknowledge(int number, int64_t frame);
  // The friend's loss report on its datagrams: its own parity share follows it.
  Video::LossAdapter::Outcome Loss(int number, const Video::LossReport& report, int64_t now);
  // Whether every friend that decodes the stream now holds the reference `frame` in `slot`:
  // sent it, and acknowledged it when it came as datagrams (chunks always arrive).
  bool Hold(int slot, int64_t frame) const;
  size_t Count() const;
  bool TakesDatagrams(int number) const;
  std::optional<Figures> FiguresOf(int number) const;
  std::optional<int32_t> ParityOf(int number) const;

 private:
  struct State {
    int number = 0;
    Lane lane;
    uint32_t sequence = 0;  // the send thread only
    std::vector<uint8_t> scratch;  // the send thread only
    mutable std::mutex mu;  // what follows
    DatagramLane datagrams;
    bool waiting = true;  // for a key frame: it decodes nothing until then
    std::array<int64_t, 2> slot{-1, -1};
    std::array<bool, 2> acked{false, false}, reliable{false, false};
    Video::LossAdapter loss;
    Figures figures;
  };
  using List = std::shared_ptr<const std::vector<std::shared_ptr<State>>>;
  List Lanes() const;
  std::shared_ptr<State> Find(int number) const;
  static bool SendJson(const Lane& lane, const Json& m);
  // The frame to one friend; false when it is skipped or was cut short.
  static bool SendTo(State& s, const WebRemote::Session::SendItem& item, const WebRemote::Session::Datagrams* game);

  mutable std::mutex mu_;
  List lanes_ = std::make_shared<const std::vector<std::shared_ptr<State>>>();
  std::optional<Json> info_;
};

}  // namespace Pylonar::Web
