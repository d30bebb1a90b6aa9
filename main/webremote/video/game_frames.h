// Game mode's frame sender, tried first for every frame of the send thread: the frame cut into
// parity-protected datagrams on the session browser's video channel, numbered for every player
// (a viewer that missed one sees the gap), handed to the friends with its place among the
// datagrams, and skipped for the session's browser while its channel drains too slowly.
//
// Threads: Send runs on the send thread only; the channel is set and cleared from the peer's
// threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "main/link/rtc_peer.h"
#include "main/webremote/web_remote.h"

namespace Pylonar::Web {

class GameFrames {
 public:
  using Session = WebRemote::Session;
  using Pipe = std::shared_ptr<Link::RtcPeer::MessagePipe>;

  // Above this many bytes waiting in the video channel the session browser's frames are
  // skipped until a key frame or a frame the encoder passes on.
  static constexpr int64_t ChannelCeiling = 0x60000;
  static constexpr size_t Scratch = 1048;
  static constexpr int32_t PacketPassedOn = 0x20;

  // What the sender reads of the session and does to it; every member is set.
  struct Parts {
    std::function<bool()> active, primaryGone;
    // The datagrams' parity share and the stream's epoch now.
    std::function<int32_t()> parity;
    std::function<uint8_t()> epoch;
    // A skip helps the session's browser back at once.
    std::function<void()> recover;
    // The encoder's mark of frame `frame`, and whether the session's browser takes it.
    std::function<void(int32_t packetFlags, int64_t frame, bool primaryTakes)> mark;
    // The frame for the friends, with its place among the datagrams; true: a friend waits for
    // a key frame.
    std::function<bool(const Session::SendItem&, const Session::Datagrams&)> friends;
  };

  // What became of one frame.
  struct Sent {
    bool taken = false;  // false: game mode is not on, the frame goes on the control channel
    int64_t bytes = 0;   // bytes sent, or the friends' share once the session's browser left
    bool skipped = false;
    bool friendWantsKey = false;
  };

  explicit GameFrames(Parts parts) : p_(std::move(parts)) {}

  void SetChannel(Pipe pipe);
  // The channel `token` closed; nothing when another has taken its place.
  void ClearChannel(const void* token);
  Pipe Channel();

  Sent Send(const Session::SendItem& item);
  int64_t LastSent() const { return lastSent_.load(); }

 private:
  Parts p_;
  std::mutex pipeMu_;
  Pipe pipe_;
  // The send thread's own.
  uint32_t counter_ = 0;
  bool congested_ = false;
  std::vector<uint8_t> scratch_;
  std::atomic<int64_t> lastSent_{-1};
};

}  // namespace Pylonar::Web
