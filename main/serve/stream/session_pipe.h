// The data channel a viewer attaches to its session for datagrams beside the link (the
// video's and the sound's when there is no raw UDP path): the newest one replaces the one
// before, and the encoder makes a key frame at each change so that the viewer's decoder
// starts clean. Private to the stream library.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "main/link/rtc_peer.h"

namespace Pylonar::Companion {

class SessionPipe {
 public:
  // `keyFrame` asks the session's encoder for a key frame.
  explicit SessionPipe(std::function<void()> keyFrame) : keyFrame_(std::move(keyFrame)) {}

  void Attach(Link::RtcPeer::PipePtr pipe);
  // The channel while it is open (none: none), and only a direct one (a probe's burst never
  // goes through a relay).
  Link::RtcPeer::PipePtr Open() const;
  Link::RtcPeer::PipePtr Direct() const;
  // Lets the channel go without a key frame.
  void Close();

 private:
  const std::function<void()> keyFrame_;
  mutable std::mutex lock_;
  Link::RtcPeer::PipePtr pipe_;
};

}  // namespace Pylonar::Companion
