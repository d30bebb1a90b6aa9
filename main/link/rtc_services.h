// Data channels that carry other traffic: channels the peer opens by label, handed to a
// feature that registered a name, or relayed to a UDP service that the phone link allows.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "main/link/rtc_peer.h"
#include "main/link/server.h"

namespace Pylonar::Link::PylonarLink {

// Second label part of a channel meant for a registered feature.
inline constexpr const char* NamedChannelMarker = "named";
inline constexpr char LabelSeparator = '|';

// The features that take data channels by key: key -> handler. The program makes one table,
// hands it to the features that register and to the receivers of its links, which hand it to
// ServeUdp (IReceiver::Channels). A feature adds its key before asking the peer to open the
// channel and removes it when done.
class NamedChannels {
 public:
  using Handler = std::function<void(RtcPeer::PipePtr)>;
  void Set(const std::string& key, Handler handler);
  void Remove(const std::string& key);
  // The key's handler, or an empty one.
  Handler Find(const std::string& key) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
};

// A relayed channel without traffic either way for this long is closed (checked every
// UdpRelayCheckMs). Tests shorten both.
inline std::atomic<int64_t> UdpRelayIdleMs{120'000};
inline std::atomic<int64_t> UdpRelayCheckMs{30'000};

// Serves a data channel the peer opened, by its label "<any>|<marker>|<key>" (handed to the
// receiver's named channels; without a table or a handler it is closed) or
// "<any>|<host>|<port>". Returns at once; a relay runs on its own thread.
void ServeUdp(const RtcPeer::PipePtr& pipe, IReceiver& receiver);

}  // namespace Pylonar::Link::PylonarLink
