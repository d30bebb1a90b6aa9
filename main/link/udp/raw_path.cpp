#include "main/link/udp/raw_path.h"

#include "main/link/messages.h"

namespace Pylonar::Link::RawPath {
namespace {

std::optional<int> IntOf(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

std::vector<std::string> Texts(const Json& o, const char* key) {
  std::vector<std::string> out;
  auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

void SendPublic(RawVideo& host, const Endpoint4& e, const std::function<void(const Json&)>& send) {
  send(PublicEndpoint(e));
  if (host.SharesLinkPort() && e.port != host.LocalPort()) send(PublicEndpoint(Endpoint4{e.address, host.LocalPort()}));
}

}  // namespace

Json Offer(int port, const std::array<uint8_t, 32>& key, const std::vector<std::string>& candidates) {
  return Json{{RawPathMsg::Port, port}, {RawPathMsg::Key, ToBase64(key.data(), key.size())}, {RawPathMsg::Candidates, candidates}};
}

Json Offer(const RawVideo& host) { return Offer(host.LocalPort(), host.Key(), RawVideo::Candidates()); }

std::optional<RawPathOffer> ParseOffer(const Json& offer) {
  if (!offer.is_object()) return std::nullopt;
  RawPathOffer out;
  auto port = IntOf(offer, RawPathMsg::Port);
  auto keyIt = offer.find(RawPathMsg::Key);
  if (!port || *port < 1 || *port > 65535 || keyIt == offer.end() || !keyIt->is_string()) return std::nullopt;
  auto key = FromBase64(keyIt->get<std::string>());
  if (!key || key->size() != 32) return std::nullopt;
  out.Port = *port;
  std::copy(key->begin(), key->end(), out.Key.begin());
  out.Candidates = Texts(offer, RawPathMsg::Candidates);
  if (out.Candidates.empty()) return std::nullopt;
  return out;
}

Json Answer(uint16_t viewerPort, const std::vector<std::string>& candidates, std::optional<Endpoint4> pub) {
  Json j{{Msg::Type, RawPathMsg::AnswerType}, {RawPathMsg::Port, viewerPort}, {RawPathMsg::Candidates, candidates}};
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
    for (const auto& t : Texts(answer, RawPathMsg::Candidates))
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
