// Remote lines: a device link over a WebRTC data channel whose offer and answer travel as small
// notes through the cloud account, for two devices that cannot reach each other on the LAN.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/cloud/cloud_notes.h"
#include "main/link/link.h"
#include "main/link/peer.h"
#include "main/link/rtc_peer.h"
#include "main/link/server.h"

namespace Pylonar::Link {

// No answer came in time.
class LineTimeout : public IoError {
 public:
  using IoError::IoError;
};

class RemoteLink {
 public:
  // Keys of the line request note and its answer.
  static constexpr const char* CallerIdKey = "callerId";
  static constexpr const char* CallerNameKey = "callerName";
  static constexpr const char* TargetIdKey = "targetId";
  static constexpr const char* KindKey = "kind";
  static constexpr const char* LineKind = "line";
  static constexpr const char* OfferKey = "offer";
  static constexpr const char* TimeKey = "time";
  static constexpr const char* AnswerKey = "answer";

  static constexpr int64_t AnswerWaitMs = 60'000;
  static constexpr int64_t NotePollMs = 25'000;
  static constexpr int64_t DialPipeMs = 20'000;
  static constexpr int64_t AnswerPipeMs = 30'000;
  static constexpr int64_t TunnelHandshakeWaitMs = 30'000;
  static constexpr int64_t FreshMs = 120'000;

  struct Line {
    std::shared_ptr<RtcPeer> Rtc;
    PylonarLink::ChannelPtr Channel;
    int64_t OpenedAt = 0;
    bool IsOpen() const;
    void Dispose();
  };

  // Each exchange makes its WebRTC peer with `routes` (route keeping around a VPN).
  // Blocks until the line is open; LineTimeout after 60 s without an answer.
  static std::unique_ptr<Line> OpenLine(Cloud::CloudNotes& cloud, const std::string& ownId, const std::string& ownName,
                                        const Peer& peer, const RtcRoutes& routes = {});
  // The same exchange with relay servers; runs `work` on the channel and closes everything.
  template <typename T>
  static T Dial(const Peer& peer, const std::string& ownId, const std::string& ownName,
                const std::function<T(const PylonarLink::ChannelPtr&)>& work, const std::vector<std::string>& relayUrls,
                Cloud::CloudNotes& cloud, const RtcRoutes& routes = {}) {
    std::optional<T> result;
    DialWith(peer, ownId, ownName, [&](const PylonarLink::ChannelPtr& c) { result.emplace(work(c)); }, relayUrls, cloud,
             routes);
    return std::move(*result);
  }
  static void DialWith(const Peer& peer, const std::string& ownId, const std::string& ownName,
                       const std::function<void(const PylonarLink::ChannelPtr&)>& work,
                       const std::vector<std::string>& relayUrls, Cloud::CloudNotes& cloud, const RtcRoutes& routes = {});
  // Answers a line request note; returns when the served link ends.
  static void Answer(const std::string& secret, const std::string& ownId, const std::string& ownName, IReceiver& receiver,
                     const nlohmann::json& requestNote, Cloud::CloudNotes& cloud, const std::string& lineKey,
                     const RtcRoutes& routes = {});
  static bool IsFresh(const nlohmann::json& note, int64_t nowMs);
};

}  // namespace Pylonar::Link
