// What the helper's session needs of a WebRTC peer and its support channel. The program makes
// its peers over the link's RtcPeer (RtcHelperPeers); a test makes them over a pipe pair of
// its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Pylonar::Companion {

// One message channel: whole messages both ways.
class HelperChannel {
 public:
  virtual ~HelperChannel() = default;
  // False when the channel is closed or refuses the message.
  virtual bool Send(const uint8_t* data, size_t length) = 0;
  virtual int64_t BufferedAmount() = 0;
  // Push delivery (queued messages first), on the channel's thread.
  virtual void SetHandler(std::function<void(std::vector<uint8_t>)> handler) = 0;
  // Called once when the channel closes.
  virtual void SetClosed(std::function<void()> closed) = 0;
  virtual void Dispose() = 0;
};

class HelperPeer {
 public:
  virtual ~HelperPeer() = default;
  // These block the calling thread; they throw on failure.
  virtual std::string Offer() = 0;
  virtual void SetRemote(const std::string& answer) = 0;
  virtual std::shared_ptr<HelperChannel> AwaitPipe(int64_t timeoutMs) = 0;
  virtual bool IsRelayed() = 0;
  virtual std::string SelectedPair() = 0;
  virtual void Dispose() = 0;
};

// Makes a new peer with the relay server entries (empty: the built-in servers).
using HelperPeerMaker = std::function<std::shared_ptr<HelperPeer>(const std::vector<std::string>& servers)>;

// Peers over the link's RtcPeer.
HelperPeerMaker RtcHelperPeers();

}  // namespace Pylonar::Companion
