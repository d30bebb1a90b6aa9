#include "main/serve/listener/host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <thread>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/base/storage.h"
#include "main/serve/listener/host_neighbours.h"
#include "main/serve/listener/device_session.h"
#include "main/serve/listener/host_state.h"
#include "main/serve/listener/paired_store.h"
#include "main/link/net.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace PL = ::Pylonar::Link::PylonarLink;
using Json = nlohmann::json;

namespace {

// Empty when missing or null; a value that is not text throws to the caller.
std::string Text(const Json& m, const char* key) { return Base::JsonFields::Typed<std::string>(m, key, {}); }

PL::Bytes Base64Bytes(const std::string& text) {
  auto decoded = Base::Sealing::Base64Decode(text);
  if (!decoded) throw Pylonar::Link::FormatError("The text is not Base64.");
  return PL::Bytes(decoded->begin(), decoded->end());
}

std::string Base64(const PL::Bytes& b) {
  return Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

Sys::UniqueFd Listen(uint16_t port) {
  Sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) return {};
  return fd;
}

uint16_t BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

SSL_CTX* ServerContext(const Certificate& cert) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("TLS context failed");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate(ctx, cert.X509()) != 1 || SSL_CTX_use_PrivateKey(ctx, cert.PrivateKey()) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("the host certificate does not fit the TLS context");
  }
  // Every device certificate is taken: the device's identity is its certificate's hash, and
  // whether it is paired is the session's decision.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, [](int, X509_STORE_CTX*) { return 1; });
  return ctx;
}

}  // namespace

// A place among the connections not yet admitted, freed with the object.
struct CompanionHost::PendingSlot {
  PendingSlot(std::shared_ptr<CompanionHost> h, std::string a) : host(std::move(h)), address(std::move(a)) {}
  ~PendingSlot() {
    auto& s = host->S();
    std::lock_guard lock(s.pendingLock);
    --s.pendingTotal;
    if (address.empty()) return;
    auto it = s.pendingByAddress.find(address);
    if (it != s.pendingByAddress.end() && --it->second <= 0) s.pendingByAddress.erase(it);
  }
  const std::shared_ptr<CompanionHost> host;
  const std::string address;
};

CompanionHost::CompanionHost(std::shared_ptr<CompanionHostNeighbours> neighbours, Limits limits)
    : neighbours_(neighbours ? std::move(neighbours) : std::make_shared<CompanionHostNeighbours>()),
      limits_(limits),
      state_(std::make_unique<State>()) {}

CompanionHost::~CompanionHost() {
  // No session and no connection is left (each keeps the host): only the listener is.
  if (IsRunning()) Stop();
}

void CompanionHost::RunSession(const LinkPtr& session) {
  {
    std::lock_guard lock(S().registryLock);
    S().sessions.push_back(session);
  }
  session->Run();
}

std::string CompanionHost::HostId() {
  std::lock_guard lock(S().m);
  return S().hostId;
}

bool CompanionHost::IsRunning() {
  std::lock_guard lock(S().m);
  return S().listenFd.valid();
}

uint16_t CompanionHost::Port() {
  std::lock_guard lock(S().m);
  return S().port;
}

void CompanionHost::Refresh() {
  try {
    const bool should = Base::Prefs::GetBool(HostSwitchKey, false) && Neighbours()->IsSignedIn();
    if (should && !IsRunning()) Start();
    else if (!should && IsRunning()) Stop();
    if (IsRunning()) KeepAccount();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Companion host: ") + e.what());
  }
}

void CompanionHost::Start() {
  try {
    auto cert = HostCrypto::LoadCertificate();
    SSL_CTX* ctx = ServerContext(*cert);
    const int saved = Base::Prefs::ToInt(Base::Prefs::GetNumber(HostPortKey, 0));
    Sys::UniqueFd listener = saved > 0 && saved < 65536 ? Listen(static_cast<uint16_t>(saved)) : Sys::UniqueFd();
    if (!listener) listener = Listen(0);
    if (!listener) {
      SSL_CTX_free(ctx);
      throw std::runtime_error("cannot listen for devices");
    }
    const int fd = listener.get();  // the accept loop's, while the state holds it
    const uint16_t port = BoundPort(fd);
    bool subscribe = false;
    {
      std::lock_guard lock(S().m);
      S().certificate = cert;
      S().hostId = HostCrypto::KeyId(*cert);
      if (S().ctx) SSL_CTX_free(S().ctx);
      S().ctx = ctx;
      S().listenFd = std::move(listener);
      S().port = port;
      S().accountKey.reset();
      subscribe = !S().subscribed;
      S().subscribed = true;
    }
    {
      // The codes shown lately are read again from disk at the next pairing.
      std::lock_guard lock(S().pendingLock);
      S().pairings.clear();
      S().pairingsLoaded = false;
    }
    Base::Prefs::SetNumber(HostPortKey, port);
    Advertise(port);
    if (subscribe)
      Neighbours()->SubscribeLinkSecretChanged([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->OnLinkSecretChanged();
      });
    {
      std::lock_guard lock(S().m);
      S().acceptThread = std::thread([this, fd] { AcceptLoop(fd); });
    }
    Base::App::Log("Companion host: listening on port " + std::to_string(port));
    Reannounce();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Companion host: start failed: ") + e.what());
    Stop();
  }
}

void CompanionHost::Stop() {
  std::thread accept;
  try {
    StopAnnouncement();
  } catch (...) {
  }
  {
    std::lock_guard lock(S().m);
    if (S().listenFd) ::shutdown(S().listenFd.get(), SHUT_RDWR);
    S().listenFd.reset();
    S().accountKey.reset();
    accept = std::move(S().acceptThread);
  }
  if (accept.joinable()) accept.join();
  {
    std::lock_guard lock(S().registryLock);
    for (auto& s : std::vector(S().sessions)) s->Disconnect(Link::Reason::Stopped);
  }
  Reannounce();
}

void CompanionHost::AcceptLoop(int fd) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    Sys::UniqueFd c(::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC));
    if (!c) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    {
      std::lock_guard lock(S().m);
      if (S().listenFd.get() != fd) return;
    }
    // The host goes only with its listener: then no connection is taken.
    auto self = weak_from_this().lock();
    if (!self) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    // No thread for a connection beyond the limits of connections not yet admitted.
    auto slot = TakeSlot(text);
    if (!slot) continue;
    std::thread([self, c = std::move(c), address = std::string(text), slot = std::move(slot)]() mutable {
      self->Admit(c.release(), std::move(address), std::move(slot));
    }).detach();
  }
}

void CompanionHost::Admit(int fd, std::string address, std::shared_ptr<void> slot) {
  Sys::UniqueFd connection(fd);
  SSL_CTX* ctx;
  {
    std::lock_guard lock(S().m);
    ctx = S().ctx;
    if (ctx) SSL_CTX_up_ref(ctx);
  }
  if (!ctx) return;
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);
  auto stream = std::make_unique<TlsStream>(ssl, connection.release());  // the stream closes it
  // One deadline for the handshake and the hello: a device that trickles bytes is cut off.
  const int64_t deadline = Sys::TickMs() + limits_.admissionMs;
  TlsStream* tls = stream.get();
  auto handshakeLimit =
      Sys::GetClock().Schedule(std::min(limits_.handshakeMs, limits_.admissionMs), 0, [tls] { tls->Interrupt(); });
  try {
    SSL_set_fd(ssl, fd);
    stream->SetReadTimeoutMs(HandshakeTimeoutMs);
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      return;  // a failed handshake or a device without a certificate: the stream closes
    }
    X509* peer = SSL_get1_peer_certificate(ssl);
    if (!peer) return;
    Certificate device(peer, nullptr);
    handshakeLimit.reset();
    auto session = std::make_shared<Link>(std::move(stream), HostCrypto::KeyId(device), address, false,
                                          shared_from_this());
    session->Guard(std::move(slot), deadline);
    RunSession(session);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Companion host: connection failed: ") + e.what());
  }
}

void CompanionHost::Refuse(PL::Channel& channel) {
  try {
    PL::SendJson(channel, {{"type", RefusalType}, {"reason", RefusalReason}});
  } catch (...) {
  }
}

bool CompanionHost::OnChannel(const PL::ChannelPtr& channel, const Json& hello) {
  std::shared_ptr<Certificate> hostCert;
  std::string hostId;
  {
    std::lock_guard lock(S().m);
    if (!S().listenFd || !S().certificate) return false;
    hostCert = S().certificate;
    hostId = S().hostId;
  }
  const PL::Bytes certBytes = Base64Bytes(Text(hello, "cert"));
  const std::string deviceNonce = Text(hello, "nonce");
  if (certBytes.empty() || deviceNonce.size() < 16 || Text(hello, IdProperty) != hostId) {
    Refuse(*channel);
    return true;
  }
  const std::string deviceId = HostCrypto::KeyIdOfDer(certBytes);
  const std::string hostNonce = HostCrypto::RandomHex(16);
  const PL::Bytes hostSig =
      hostCert->Sign(HostCrypto::ProofBytes(HostCrypto::LabelHostSigns, deviceNonce, hostNonce, deviceId, hostId));
  PL::SendJson(*channel, {{"type", ChallengeType},
                          {"cert", Base64(hostCert->Der())},
                          {"nonce", hostNonce},
                          {"sig", Base64(hostSig)}});
  const auto answer = PL::ReceiveJson(*channel);
  auto device = Certificate::FromDer(certBytes);
  bool good = false;
  if (answer && answer->is_object() && Text(*answer, "type") == AnswerType && device->HasEcKey()) {
    const auto sig = Base::Sealing::Base64Decode(Text(*answer, "sig"));
    good = sig && device->Verify(HostCrypto::ProofBytes(HostCrypto::LabelDeviceSigns, deviceNonce, hostNonce, deviceId, hostId),
                                 PL::Bytes(sig->begin(), sig->end()));
  }
  if (!good) {
    Base::App::Log("Companion host: a device's channel answer did not verify");
    Refuse(*channel);
    return true;
  }
  PL::SendJson(*channel, {{"type", ChallengeType}});
  if (deviceId == hostId) return true;
  auto slot = TakeSlot({});
  if (!slot) {
    Base::App::Log("Companion host: too many devices not yet admitted; a channel was refused");
    Refuse(*channel);
    return true;
  }
  const bool relayed = std::string_view(PL::Route(*channel)) == PL::RouteRelayedChannel;
  Base::App::Log(std::string("Companion host: device admitted over a ") + (relayed ? "relayed" : "direct") + " channel");
  auto session = std::make_shared<Link>(std::make_unique<ChannelStream>(channel), deviceId,
                                        relayed ? RouteRelayed : RouteDirect, true, shared_from_this());
  session->Guard(std::move(slot), Sys::TickMs() + limits_.admissionMs);
  RunSession(session);
  return true;
}

std::vector<CompanionHost::LinkPtr> CompanionHost::Sessions() {
  std::lock_guard lock(S().registryLock);
  return S().sessions;
}

std::vector<CompanionHost::LinkPtr> CompanionHost::PairedSessions() {
  std::lock_guard lock(S().registryLock);
  std::vector<LinkPtr> out;
  for (auto& s : S().sessions)
    if (s->Paired() && s->Authenticated()) out.push_back(s);
  return out;
}

void CompanionHost::Unregister(const Link* session) {
  std::lock_guard lock(S().registryLock);
  std::erase_if(S().sessions, [&](const LinkPtr& s) { return s.get() == session; });
}

void CompanionHost::SendAll(const std::string& reason) {
  const auto copy = Sessions();
  if (copy.empty()) return;
  Base::App::Log("Companion host: disconnecting " + std::to_string(copy.size()) + " devices: " + reason);
  for (auto& s : copy) s->Disconnect(reason);
  Sys::GetClock().SleepMs(250);
}

bool CompanionHost::IsOnline(const std::string& deviceId) {
  std::lock_guard lock(S().registryLock);
  for (auto& s : S().sessions)
    if (s->DeviceId() == deviceId && s->Paired() && s->Authenticated()) return true;
  return false;
}

void CompanionHost::Forget(const std::string& deviceId) {
  PairedStore::Remove(deviceId);
  for (auto& s : Sessions())
    if (s->DeviceId() == deviceId) s->Revoke(Link::Reason::Forgotten);
  Neighbours()->Changed();
}

std::string CompanionHost::CurrentAccount() {
  try {
    return Neighbours()->AccountId();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Companion host: the account cannot be read: ") + e.what());
    return {};
  }
}

std::vector<PairedStore::Device> CompanionHost::PairedDevices() { return PairedStore::Of(CurrentAccount()); }

void CompanionHost::KeepAccount() {
  const std::string account = CurrentAccount();
  if (account.empty()) return;
  const auto gone = PairedStore::KeepAccount(account);
  if (!gone.empty()) Base::App::Log("Companion host: " + std::to_string(gone.size()) + " pairings of another account removed");
  for (auto& s : Sessions())
    if (!s->Account().empty() && s->Account() != account) s->Revoke(Link::Reason::Forgotten);
  if (!gone.empty()) Neighbours()->Changed();
}

std::shared_ptr<void> CompanionHost::TakeSlot(const std::string& address) {
  std::lock_guard lock(S().pendingLock);
  const auto& known = S().knownAddresses;
  const bool stranger = !address.empty() && std::find(known.begin(), known.end(), address) == known.end();
  const int total = limits_.pendingTotal;
  if (S().pendingTotal >= (stranger ? total - limits_.pendingKeptForKnown : total)) return nullptr;
  if (!address.empty() && S().pendingByAddress[address] >= limits_.pendingPerAddress) return nullptr;
  ++S().pendingTotal;
  if (!address.empty()) ++S().pendingByAddress[address];
  return std::make_shared<PendingSlot>(shared_from_this(), address);
}

void CompanionHost::AddressAdmitted(const std::string& address) {
  if (address.empty()) return;
  std::lock_guard lock(S().pendingLock);
  auto& known = S().knownAddresses;
  std::erase(known, address);
  known.push_back(address);
  while (known.size() > KnownAddressesMax) known.pop_front();
}

bool CompanionHost::MayAdmit(const std::string& deviceId) {
  std::lock_guard lock(S().registryLock);
  int mine = 0, all = 0;
  for (const auto& s : S().sessions)
    if (s->Authenticated()) {
      ++all;
      if (s->DeviceId() == deviceId) ++mine;
    }
  return mine < limits_.admittedPerDevice && all < limits_.admittedTotal;
}

bool CompanionHost::MayStartPairing(const std::string& deviceId) {
  std::lock_guard lock(S().pendingLock);
  const auto file = Base::Storage::DataFolder() / PairingsFileName;
  auto& shown = S().pairings;
  // The codes shown lately outlive a restart of the host (or of the program): a restart does
  // not give a device new tries.
  if (!S().pairingsLoaded) {
    S().pairingsLoaded = true;
    std::ifstream in(file);
    const Json saved = Json::parse(in, nullptr, false);
    if (saved.is_array())
      for (const auto& e : saved) {
        if (!e.is_object() || !e.contains("time") || !e["time"].is_number_integer() || !e.contains("device") ||
            !e["device"].is_string())
          continue;
        shown.emplace_back(e["time"].get<int64_t>(), e["device"].get<std::string>());
      }
  }
  const int64_t now = Sys::UnixMs();
  // A clock set back leaves no code counted for longer than the window.
  const int64_t window = limits_.pairingWindowMs;
  std::erase_if(shown, [&](const auto& p) { return now - p.first >= window || p.first - now > window; });
  const auto mine = std::count_if(shown.begin(), shown.end(), [&](const auto& p) { return p.second == deviceId; });
  if (static_cast<int>(shown.size()) >= limits_.pairingsPerHost || mine >= limits_.pairingsPerDevice) return false;
  shown.emplace_back(now, deviceId);
  Json out = Json::array();
  for (const auto& [time, device] : shown) out.push_back({{"time", time}, {"device", device}});
  try {
    Base::Storage::WriteFileAtomic(file, out.dump());
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Companion host: the pairing count was not saved: ") + e.what());
  }
  return true;
}

std::pair<std::string, bool> CompanionHost::Identity() {
  std::string cache;
  {
    std::lock_guard lock(S().m);
    if (S().identityCache.empty()) S().identityCache = S().hostId;
    cache = S().identityCache;
  }
  if (cache.empty()) {
    try {
      cache = HostCrypto::KeyId(*HostCrypto::LoadCertificate());
      std::lock_guard lock(S().m);
      S().identityCache = cache;
    } catch (...) {
    }
  }
  return {cache, IsRunning()};
}

// The desktop modes a device may open are among these names (input, desktop, mirror, monitors).
Json CompanionHost::Features() { return Json::array({"input", "desktop", "mirror", "monitors", "sessions", "games"}); }

std::string CompanionHost::HelpLink() {
  return "https://pylonar.app/help/" + Base::Lang::Current() + "/companion-host";
}

void CompanionHost::ClearAccountKey() {
  std::lock_guard lock(S().m);
  S().accountKey.reset();
}

std::optional<AccountKey> CompanionHost::CachedAccountKey() {
  {
    std::lock_guard lock(S().m);
    if (S().accountKey) return S().accountKey;
  }
  std::optional<AccountKey> key;
  try {
    auto secret = Neighbours()->LinkSecret();
    if (secret && !secret->empty()) key = HostCrypto::AccountKeyFrom(*secret);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Companion host: the link secret cannot be read: ") + e.what());
  }
  std::lock_guard lock(S().m);
  if (key) S().accountKey = key;
  return key;
}

bool CompanionHost::CheckAccountProof(const Json& message, const std::string& context) {
  auto it = message.find("proof");
  if (it == message.end() || !it->is_string() || it->get<std::string>().empty()) return false;
  const std::string proof = it->get<std::string>();
  const std::string hostId = HostId();
  if (HostCrypto::VerifyMac(proof, CachedAccountKey(), hostId, context)) return true;
  const int64_t now = Sys::TickMs();
  int64_t last = S().lastSecretReload.load();
  do {
    if (now - last < SecretReloadSpacingMs) return false;
  } while (!S().lastSecretReload.compare_exchange_weak(last, now));
  std::optional<std::string> secret;
  try {
    secret = Neighbours()->ReloadLinkSecret();
  } catch (...) {
  }
  if (!secret || secret->empty()) return false;
  const AccountKey key = HostCrypto::AccountKeyFrom(*secret);
  {
    std::lock_guard lock(S().m);
    S().accountKey = key;
  }
  return HostCrypto::VerifyMac(proof, key, hostId, context);
}

}  // namespace Pylonar::Companion
