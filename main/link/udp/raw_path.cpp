#include "main/link/udp/raw_path.h"

#include <algorithm>

#include "platform/json_fields.h"
#include "main/link/messages.h"

namespace Pylonar::Link::RawPath {
namespace {

// A member written as a whole number within an int; none otherwise.
std::optional<int> IntOf(const Json& o, const char* key) {
  const auto v = Base::JsonFields::Whole(o, key);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int>(*v);
}

using Base::JsonFields::Texts;

void SendPublic(RawVideo& host, const Endpoint4& e, const std::function<void(const Json&)>& send) {
  send(PublicEndpoint(e));
  if (host.SharesLinkPort() && e.port != host.LocalPort()) send(PublicEndpoint(Endpoint4{e.address, host.LocalPort()}));
}

}  // namespace

Json Offer(int port, const std::array<uint8_t, 32>& key, const std::vector<std::string>& candidates) {
  return Json{{RawPathMsg::Port, port}, {RawPathMsg::Key, ToBase64(key.data(), key.size())}, {RawPathMsg::Candidates, candidates}};
}

Json Offer(const RawVideo& host) { return Offer(host.LocalPort(), host.Key(), RawVideo::Candidates()); }

std::optional<RawPathOffer> ParseOffer(const Json& offer, const std::string& linkPeer) {
  if (!offer.is_object()) return std::nullopt;
  RawPathOffer out;
  auto port = IntOf(offer, RawPathMsg::Port);
  auto keyIt = offer.find(RawPathMsg::Key);
  if (!port || *port < 1 || *port > 65535 || keyIt == offer.end() || !keyIt->is_string()) return std::nullopt;
  auto key = FromBase64(keyIt->get<std::string>());
  if (!key || key->size() != 32) return std::nullopt;
  out.Port = *port;
  std::copy(key->begin(), key->end(), out.Key.begin());
  for (auto& c : Texts(offer, RawPathMsg::Candidates))
    if (!c.empty()) out.Candidates.push_back(std::move(c));
  if (!linkPeer.empty() && std::find(out.Candidates.begin(), out.Candidates.end(), linkPeer) == out.Candidates.end())
    out.Candidates.push_back(linkPeer);
  if (out.Candidates.empty()) return std::nullopt;
  return out;
}

Json Answer(uint16_t viewerPort, const std::vector<std::string>& candidates, std::optional<Endpoint4> pub) {
  Json j{{Msg::Type, RawPathMsg::AnswerType}, {RawPathMsg::Port, viewerPort}, {RawPathMsg::AnswerCandidates, candidates}};
  if (pub) {
    j[RawPathMsg::PublicAddress] = pub->AddressText();
    j[RawPathMsg::PublicPort] = pub->port;
  }
  return j;
}

std::vector<Endpoint4> AnswerEndpoints(const Json& answer) {
  std::vector<Endpoint4> out;
  if (!answer.is_object()) return out;
  if (auto port = IntOf(answer, RawPathMsg::Port))
    for (const auto& t : Texts(answer, RawPathMsg::AnswerCandidates))
      if (auto e = Endpoint4::Parse(t, *port)) out.push_back(*e);
  auto a = answer.find(RawPathMsg::PublicAddress);
  auto p = IntOf(answer, RawPathMsg::PublicPort);
  if (a != answer.end() && a->is_string() && p)
    if (auto e = Endpoint4::Parse(a->get<std::string>(), *p)) out.push_back(*e);
  return out;
}

Json PublicEndpoint(const Endpoint4& e) {
  return Json{{Msg::Type, RawPathMsg::PublicType}, {RawPathMsg::Address, e.AddressText()}, {RawPathMsg::Port, e.port}};
}

std::optional<Endpoint4> ParsePublicEndpoint(const Json& m) {
  if (!m.is_object()) return std::nullopt;
  auto a = m.find(RawPathMsg::Address);
  auto p = IntOf(m, RawPathMsg::Port);
  if (a == m.end() || !a->is_string() || !p) return std::nullopt;
  return Endpoint4::Parse(a->get<std::string>(), *p);
}

boost::signals2::scoped_connection AnnouncePublic(RawVideo& host, std::function<void(const Json&)> send) {
  boost::signals2::scoped_connection c =
      host.StunFound.connect([&host, send](const Endpoint4& e) { SendPublic(host, e, send); });
  if (auto e = host.StunEndpoint()) SendPublic(host, *e, send);
  return c;
}

void HandleAnswer(RawVideo& host, const Json& answer, const std::function<void(const Json&)>& send, const LogSink& log) {
  const auto list = AnswerEndpoints(answer);
  if (log) {
    std::string names;
    for (const auto& e : list) names += (names.empty() ? "" : ", ") + e.ToString();
    log("UDP video: punching toward " + (names.empty() ? std::string("nothing") : names));
  }
  host.Punch(list);
  if (auto e = host.StunEndpoint()) send(PublicEndpoint(*e));
}

}  // namespace Pylonar::Link::RawPath
