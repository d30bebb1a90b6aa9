#include "main/rdp/session/routes.h"

#include <cctype>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/hosts/vault.h"
#include "main/rdp/network_watch.h"
#include "platform/net_socket/net_socket.h"
#include "platform/text.h"

namespace Pylonar::Rdp {

using Base::Lang;

namespace {
template <class Fn, class... A>
auto Call(const Fn& fn, A&&... a) -> decltype(fn(std::forward<A>(a)...)) {
  if (fn) return fn(std::forward<A>(a)...);
  return {};
}
bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && Sys::AsciiIEquals(s.substr(s.size() - suffix.size()), suffix);
}
}  // namespace

bool PhoneRelay::IsRelay(int32_t port) const { return Call(isRelayPort, port); }
std::optional<Link::Peer> PhoneRelay::Find(const std::string& name) const { return Call(findByName, name); }
std::string PhoneRelay::Note() const { return Call(relayNote); }
void PhoneRelay::ClearNote() const {
  if (clearRelayNote) clearRelayNote();
}

std::vector<int64_t> Routes::Octets(const std::string& address) {
  std::vector<int64_t> out;
  size_t start = 0;
  while (true) {
    size_t end = address.find('.', start);
    std::string part(Sys::TrimAscii(address.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    int64_t v = -1;
    size_t i = 0;
    bool neg = false;
    if (i < part.size() && (part[i] == '+' || part[i] == '-')) neg = part[i++] == '-';
    if (i < part.size() && part.size() - i <= 10) {
      v = 0;
      for (; i < part.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(part[i]))) {
          v = -1;
          break;
        }
        v = v * 10 + (part[i] - '0');
      }
      if (v >= 0 && neg) v = -v;
    }
    out.push_back(v);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool Routes::IsLoopback(const std::string& a) {
  auto p = Octets(a);
  if (p.size() == 4 && p[0] == 127) return true;
  return Sys::AsciiIEquals(a, LocalHostName) || a == "::1" || a == "0:0:0:0:0:0:0:1";
}

bool Routes::IsPrivate(const std::string& a) {
  if (EndsWithNoCase(a, LocalSuffix)) return true;
  auto p = Octets(a);
  if (p.size() != 4) return false;
  for (int64_t v : p)
    if (v < 0 || v > 255) return false;
  return p[0] == 10 || (p[0] == 172 && p[1] >= 16 && p[1] <= 31) || (p[0] == 192 && p[1] == 168) ||
         (p[0] == 100 && p[1] >= 64 && p[1] <= 127);
}

Routes::Kind Routes::KindOf(const std::string& a) {
  if (IsLoopback(a)) return Kind::Loopback;
  auto p = Octets(a);
  if (p.size() == 4 && p[0] == 100 && p[1] >= 64 && p[1] <= 127) return Kind::Overlay;
  if (IsPrivate(a)) return Kind::Lan;
  return Kind::Internet;
}

const char* Routes::KindName(Kind k) {
  switch (k) {
    case Kind::Loopback: return "Loopback";
    case Kind::Overlay: return "Overlay";
    case Kind::Lan: return "Lan";
    case Kind::Link: return "Link";
    case Kind::Internet: break;
  }
  return "Internet";
}

bool Routes::OnLocalSubnet(const std::string& address) { return LocalSubnet::Has(address); }

bool Routes::Answers(const Hosts::Host& host, const std::string& a, int32_t port) {
  if (host.Protocol == Hosts::Protocol::VNC) {
    auto p = Octets(a);
    bool overlay = p.size() == 4 && p[0] == 100 && p[1] >= 64 && p[1] <= 127;
    if (overlay || KindOf(a) == Kind::Loopback || EndsWithNoCase(a, LocalSuffix) || !IsPrivate(a)) return true;
    return OnLocalSubnet(a);
  }
  if (port < 1 || port > 65535) return false;
  Sys::ConnectOptions o;
  o.timeoutMs = AnswerMs;
  try {
    Sys::Socket s = Sys::ConnectTcpHost(a, static_cast<uint16_t>(port), o);
    return s.Valid();
  } catch (...) {
    return false;
  }
}

std::optional<Routes::Route> Routes::ViaLinkedPc(const Hosts::Host& host, const PhoneRelay& relay) {
  try {
    std::string address;
    int32_t port = 0;
    if (IsPrivate(host.Address)) address = host.Address, port = host.Port;
    else if (!host.AltAddress.empty() && IsPrivate(host.AltAddress)) address = host.AltAddress, port = host.ConnectPort();
    else return std::nullopt;
    auto peers = Call(relay.livePeers);
    if (!peers) return std::nullopt;
    std::string first = address.substr(0, address.find('.'));
    auto pick = Link::AwayPc::Choose(host, *peers, [&] { return relay.Find(first); });
    if (!pick.Peer) return std::nullopt;
    if (Answers(host, address, port)) return std::nullopt;
    if (!pick.Note.empty()) Base::App::Log(pick.Note);
    auto loopback = Call(relay.relayPort, *pick.Peer, address, port);
    if (!loopback) return std::nullopt;
    return Route{LoopbackText, *loopback, address + Separator + std::to_string(port), Kind::Link, pick.Peer->Name,
                 pick.Peer->Id, pick.Automatic};
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Relay route failed: ") + e.what());
    return std::nullopt;
  }
}

Routes::Route Routes::Resolve(const Hosts::Host& host, const PhoneRelay& relay) {
  if (!host.AltAddress.empty() && Answers(host, host.AltAddress, host.ConnectPort()))
    return {host.AltAddress, host.ConnectPort(), std::nullopt, KindOf(host.AltAddress), "", "", false};
  if (auto via = ViaLinkedPc(host, relay)) return *via;
  return {host.Address, host.Port, std::nullopt, KindOf(host.Address), "", "", false};
}

std::optional<Routes::Route> Routes::ForPeer(const PhoneRelay& relay, const Link::Peer& peer, int32_t width,
                                             int32_t height, int32_t scale) {
  try {
    relay.ClearNote();
    auto port = Call(relay.peerRdpPort, peer, width, height, scale);
    Base::App::Log("Own PC relay " + peer.Name + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
                   std::to_string(scale) + "%");
    if (!port) return std::nullopt;
    return Route{LoopbackText, *port, Lang::Tr("내 PC 연결"), Kind::Link, peer.Name, peer.Id, false};
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Relay route failed: ") + e.what());
    return std::nullopt;
  }
}

void Routes::RememberVia(Hosts::Vault* vault, const Hosts::Host& host, const std::optional<Route>& route) {
  if (!vault || !route || !route->Remember || route->ViaId.empty()) return;
  auto saved = vault->Find(host.HasSourceHost() ? host.SourceHostId : host.Id);
  if (!saved || saved->ViaPc() == route->ViaId) return;
  Hosts::Host copy = saved->Clone();
  copy.SetViaPc(route->ViaId);
  copy.SetViaPcPinned(false);
  vault->Put(copy);
  Base::App::Log("Preferred PC of " + copy.Title() + ": " + route->ViaName);
}

std::string Routes::Route::Label() const {
  return Caption ? *Caption : Address + Separator + std::to_string(Port);
}

std::string Routes::Route::KindText() const {
  switch (Kind) {
    case Kind::Link: return Lang::Tr("내 PC 경유");
    case Kind::Lan: return Lang::Tr("같은 네트워크");
    case Kind::Overlay: return Lang::Tr("가상 네트워크");
    case Kind::Loopback: return Lang::Tr("이 PC");
    case Kind::Internet: break;
  }
  return Lang::Tr("인터넷");
}

std::string Routes::Route::StepText() const {
  switch (Kind) {
    case Kind::Link: return Lang::TrFormat("{0}을(를) 거쳐 연결하는 중…", ViaName);
    case Kind::Lan: return Lang::Tr("같은 네트워크에서 연결하는 중…");
    case Kind::Overlay: return Lang::Tr("가상 네트워크로 연결하는 중…");
    case Kind::Loopback: return Lang::Tr("이 PC의 포트로 연결하는 중…");
    case Kind::Internet: break;
  }
  return Lang::Tr("인터넷으로 연결하는 중…");
}

std::string Routes::Route::ToString() const {
  return "Route{Address=" + Address + ", Port=" + std::to_string(Port) + ", Caption=" + (Caption ? *Caption : "") +
         ", Kind=" + KindName(Kind) + ", ViaName=" + ViaName + ", ViaId=" + ViaId +
         ", Remember=" + (Remember ? "true" : "false") + ", Label=" + Label() + "}";
}

}  // namespace Pylonar::Rdp
