// The device-link messages that set up the UDP video path: the host's offer (inside its reply
// that starts a stream), the viewer's answer, and the host's public endpoint.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <nlohmann/json.hpp>

#include "main/link/udp/raw_video.h"

namespace Pylonar::Link {

// The names are those of the stream's messages, which carry the path.
namespace RawPathMsg {
inline constexpr const char* Offer = "udpOffer";  // the member of the stream reply that holds the offer
inline constexpr const char* AnswerType = "udpAddresses";
inline constexpr const char* PublicType = "publicAddress";
inline constexpr const char* Port = "port";
inline constexpr const char* Key = "key";
inline constexpr const char* Candidates = "candidates";
inline constexpr const char* AnswerCandidates = "addresses";
inline constexpr const char* PublicAddress = "publicAddress";
inline constexpr const char* PublicPort = "publicPort";
inline constexpr const char* Address = "address";
}  // namespace RawPathMsg

struct RawPathOffer {
  int Port = 0;
  std::array<uint8_t, 32> Key{};
  std::vector<std::string> Candidates;
};

namespace RawPath {

using Json = nlohmann::json;

// The offer object of a host endpoint.
Json Offer(const RawVideo& host);
Json Offer(int port, const std::array<uint8_t, 32>& key, const std::vector<std::string>& candidates);
// The viewer's check: a 32-byte key, a port of 1 to 65535 and at least one candidate text.
// `linkPeer`, the address the device link itself reaches, joins the candidates when the offer
// does not list it: on a link within one network the host's list may hold none of the
// addresses the viewer can reach.
std::optional<RawPathOffer> ParseOffer(const Json& offer, const std::string& linkPeer = {});
// The viewer's answer, with its public endpoint when known.
Json Answer(uint16_t viewerPort, const std::vector<std::string>& candidates, std::optional<Endpoint4> publicEndpoint);
// The endpoints the host punches toward for an answer (invalid entries skipped).
std::vector<Endpoint4> AnswerEndpoints(const Json& answer);
Json PublicEndpoint(const Endpoint4& e);
std::optional<Endpoint4> ParsePublicEndpoint(const Json& message);

// The host's side after the offer: sends the public endpoint message(s) through `send` now
// when known, and later when STUN finds it. Keep the returned connection while the host lives.
boost::signals2::scoped_connection AnnouncePublic(RawVideo& host, std::function<void(const Json&)> send);
// The host's handling of an answer: logs the list and punches toward it; then sends the
// public endpoint when it is already known.
void HandleAnswer(RawVideo& host, const Json& answer, const std::function<void(const Json&)>& send,
                  const LogSink& log = nullptr);

}  // namespace RawPath
}  // namespace Pylonar::Link
