/*
 * Broadcasts a tagged JSON query over UDP and gathers the answers, and on the other side listens
 * for such queries and replies to their senders. Find and Answer derive the same account tag from
 * the key and share one set of field names; ReadAnswer and ReadQuery drop datagrams whose marker
 * or tag differs. Both loops depend on a receive timeout to get back to their stop condition,
 * since the socket itself blocks.
 */
#include "main/link/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/json_fields.h"
#include "main/link/link.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace Pylonar::Link {
namespace {

namespace F = Base::JsonFields;
using Json = nlohmann::json;

constexpr std::string_view DiscoveryLabel = "pylonar-lan-discovery";
constexpr const char* Marker = "pylonar-lan/1";
constexpr const char* KeyMarker = "m";
constexpr const char* KeyQueryTag = "q";
constexpr const char* KeyFrom = "from";
constexpr const char* KeyAnswerTag = "a";
constexpr const char* KeyId = "id";      // as in the link handshake
constexpr const char* KeyName = "name";  // as in the link handshake
constexpr const char* KeyKind = "kind";
constexpr const char* KeyPort = "port";

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (!fd_) throw std::runtime_error(std::string("UDP socket: ") + std::strerror(errno));
  }
  int fd() const { return fd_.get(); }
  void TimeoutMs(int ms) {
    // Splits milliseconds into seconds and microseconds: 200 gives 0 s and 200000 us, 1000 gives 1
    // s and 0 us.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

 private:
  Sys::UniqueFd fd_;
};

// Gives none for text that does not parse, for JSON that is not an object, and for a missing or
// different marker.
std::optional<Json> Parse(const char* data, size_t n) {
  Json j = F::Read(std::string_view(data, n));
  if (j.is_discarded() || !j.is_object() || F::Text(j, KeyMarker) != Marker) return std::nullopt;
  return j;
}

void SendTo(int fd, const std::string& text, const sockaddr_in& to) {
  ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace

std::string LanDiscovery::AccountTag(const std::vector<uint8_t>& key) {
  const auto d = PylonarLink::Derive(key, DiscoveryLabel);
  // 24 digits are the first 12 bytes of the 32-byte digest.
  return PylonarLink::ToHex(d.data(), d.size()).substr(0, 24);
}

std::vector<std::string> LanDiscovery::BroadcastAddresses(const std::vector<Sys::NetInterface>& adapters) {
  std::vector<std::string> out;
  // Two adapters on one subnet give the same broadcast address; a linear search keeps the first
  // and the order.
  auto add = [&](const std::string& t) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  };
  for (const auto& a : adapters) {
    if (!a.up || a.kind == Sys::NetKind::Loopback) continue;
    for (const auto& addr : a.addresses) {
      // IPv6 has no broadcast, and without a mask the host bits are unknown.
      if (addr.v6 || addr.mask.empty()) continue;
      in_addr ip{}, mask{};
      if (::inet_pton(AF_INET, addr.text.c_str(), &ip) != 1 || ::inet_pton(AF_INET, addr.mask.c_str(), &mask) != 1)
        continue;
      in_addr b{};
      b.s_addr = ip.s_addr | ~mask.s_addr;
      char buf[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &b, buf, sizeof buf);
      add(buf);
    }
  }
  add("255.255.255.255");
  return out;
}

std::vector<std::string> LanDiscovery::BroadcastAddresses() { return BroadcastAddresses(Sys::ListNetInterfaces()); }

std::optional<LanDiscovery::Found> LanDiscovery::ReadAnswer(const char* data, size_t n, const std::string& tag,
                                                            const std::string& ownId) {
  auto answer = Parse(data, n);
  if (!answer || F::Text(*answer, KeyAnswerTag) != tag) return std::nullopt;
  Found f;
  f.Id = F::Text(*answer, KeyId);
  // This device's own responder may hear the broadcast too, so its answer is dropped, as is one
  // without an id.
  if (f.Id.empty() || f.Id == ownId) return std::nullopt;
  f.Name = F::Text(*answer, KeyName);
  f.Kind = F::Text(*answer, KeyKind);
  const int64_t port = F::Int64(*answer, KeyPort, 0);
  // The range is checked on 64 bits before narrowing: 70000 becomes 0, not a wrapped port number.
  f.Port = port >= 0 && port <= 65535 ? static_cast<int32_t>(port) : 0;
  return f;
}

std::optional<std::string> LanDiscovery::ReadQuery(const char* data, size_t n, const std::string& tag) {
  auto query = Parse(data, n);
  if (!query || F::Text(*query, KeyQueryTag) != tag) return std::nullopt;
  // A query without a sender id still counts as one and gives an empty string, which differs from
  // none.
  return F::Text(*query, KeyFrom);
}

std::vector<LanDiscovery::Found> LanDiscovery::Find(const std::vector<uint8_t>& key, const std::string& ownId,
                                                    int64_t timeoutMs, const std::optional<std::string>& wantedId) {
  const std::string tag = AccountTag(key);
  std::vector<Found> results;
  Socket s;
  int on = 1;
  ::setsockopt(s.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  s.TimeoutMs(200);

  Json query = Json::object();
  query[KeyMarker] = Marker;
  query[KeyQueryTag] = tag;
  query[KeyFrom] = ownId;
  const std::string text = query.dump();
  for (const auto& address : BroadcastAddresses()) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(Port);
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) == 1) SendTo(s.fd(), text, to);
  }

  const int64_t deadline = Sys::TickMs() + timeoutMs;
  char buf[2048];
  while (Sys::TickMs() < deadline) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(s.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A timeout, an error and an empty datagram all lead back to the deadline check, so the search
    // can overrun it by about one 200 ms wait.
    if (n <= 0) continue;
    auto answer = ReadAnswer(buf, static_cast<size_t>(n), tag, ownId);
    if (!answer) continue;
    Found f = std::move(*answer);
    char addr[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
    // The address comes from the packet's source, not from its content.
    f.Address = addr;
    // A device can answer more than once, as the query goes to several broadcast addresses; the
    // latest answer replaces the earlier one.
    auto same = std::find_if(results.begin(), results.end(), [&](const Found& r) { return r.Id == f.Id; });
    if (same != results.end())
      *same = f;
    else
      results.push_back(f);
    // With port 0 the wanted device is recorded but the search goes on, since a later answer may
    // carry a usable port.
    if (wantedId && f.Id == *wantedId && f.Port > 0) break;
  }
  return results;
}

void LanDiscovery::Answer(const std::vector<uint8_t>& key, const std::function<Found()>& source,
                          const std::function<bool()>& keepRunning) {
  const std::string tag = AccountTag(key);
  Socket s;
  // On Linux this lets several UDP sockets bind the port when each of them sets the option; it
  // must be set before bind.
  int on = 1;
  ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(Port);
  // Listening on the wildcard address lets broadcasts from every network reach the socket.
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
    throw std::runtime_error(std::string("LAN discovery cannot listen on its port: ") + std::strerror(errno));
  s.TimeoutMs(1000);
  char buf[2048];
  while (keepRunning()) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(s.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    const auto sender = ReadQuery(buf, static_cast<size_t>(n), tag);
    if (!sender) continue;
    // Asked anew for each query, so a changed name or port shows in the next answer.
    const Found me = source();
    if (*sender == me.Id) continue;
    Json answer = Json::object();
    answer[KeyMarker] = Marker;
    answer[KeyAnswerTag] = tag;
    answer[KeyId] = me.Id;
    answer[KeyName] = me.Name;
    answer[KeyKind] = me.Kind;
    answer[KeyPort] = me.Port;
    // Goes back to the address and port the query came from. Invalid UTF-8, for instance in the
    // name, is replaced, where the default handler would throw and end the loop.
    SendTo(s.fd(), answer.dump(-1, ' ', false, Json::error_handler_t::replace), from);
  }
}

}  // namespace Pylonar::Link
