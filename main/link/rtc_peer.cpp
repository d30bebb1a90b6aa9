#include "main/link/rtc_peer.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/platform_hooks.h"
#include "main/link/link_errors.h"
#include "main/link/rtc/rtc.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Link {
namespace {

using PipePtr = RtcPeer::PipePtr;

// The strong user handles given to the library: small integers that resolve back to the
// object and keep it alive until freed.
std::mutex gHandleLock;
uintptr_t gNextHandle = 1;
std::map<uintptr_t, std::shared_ptr<RtcPeer>> gPeerHandles;
std::map<uintptr_t, PipePtr> gPipeHandles;

std::mutex gLiveLock;
std::set<std::shared_ptr<RtcPeer>> gLive;

std::shared_ptr<RtcPeer> PeerOf(void* user) {
  std::lock_guard lock(gHandleLock);
  auto it = gPeerHandles.find(reinterpret_cast<uintptr_t>(user));
  return it == gPeerHandles.end() ? nullptr : it->second;
}
PipePtr PipeOf(void* user) {
  std::lock_guard lock(gHandleLock);
  auto it = gPipeHandles.find(reinterpret_cast<uintptr_t>(user));
  return it == gPipeHandles.end() ? nullptr : it->second;
}

std::vector<std::string> SplitSpaces(const std::string& s) {
  std::vector<std::string> parts;
  std::istringstream in(s);
  std::string p;
  while (in >> p) parts.push_back(p);
  return parts;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t a = line.find_first_not_of(" \t\r");
    size_t b = line.find_last_not_of(" \t\r");
    out.push_back(a == std::string::npos ? std::string() : line.substr(a, b - a + 1));
  }
  return out;
}

constexpr const char* CandidatePrefix = "a=candidate:";

std::string StripNuls(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::string UriEscape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::optional<IpAddress> ParseIp(const std::string& text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(text, ec);
  if (ec) return std::nullopt;
  return a;
}

}  // namespace

struct RtcCallbacks {
  static void Gathering(int, int state, void* user) {
    if (state != Rtc::GatheringComplete) return;
    if (auto p = PeerOf(user)) {
      std::lock_guard lock(p->m_);
      p->gatheringDone_ = true;
      p->cv_.notify_all();
    }
  }
  static void DataChannel(int, int dc, void* user) {
    if (auto p = PeerOf(user)) p->Adopt(dc, false);
  }
  static void Open(int, void* user) {
    if (auto pipe = PipeOf(user)) pipe->peer_->Opened(pipe);
  }
  static void Closed(int, void* user) {
    if (auto pipe = PipeOf(user)) pipe->MarkClosed();
  }
  static void Message(int, const char* data, size_t size, bool text, void* user) {
    try {
      if (auto pipe = PipeOf(user)) pipe->Deliver(std::vector<uint8_t>(data, data + size), text);
    } catch (const std::exception& e) {
      Base::Platform::Log(std::string("WebRTC message handling failed: ") + e.what());
    }
  }
  static void TooLarge(int, void* user) {
    try {
      if (auto pipe = PipeOf(user)) pipe->Refuse(RtcPeer::MessagePipe::Refusal::TooLarge);
    } catch (const std::exception& e) {
      Base::Platform::Log(std::string("WebRTC message handling failed: ") + e.what());
    }
  }
};

bool IsPublicV4(const IpAddress& address) {
  if (!address.is_v4()) return false;
  auto b = address.to_v4().to_bytes();
  if (b[0] == 0 || b[0] == 10 || b[0] == 127 || b[0] >= 224) return false;
  if (b[0] == 169 && b[1] == 254) return false;
  if (b[0] == 172 && (b[1] & 0xF0) == 16) return false;
  if (b[0] == 192 && b[1] == 168) return false;
  if (b[0] == 192 && b[1] == 0 && b[2] == 0) return false;
  if (b[0] == 100 && (b[1] & 0xC0) == 64) return false;
  return true;
}

std::shared_ptr<RtcPeer> RtcPeer::Create(const std::vector<std::string>& relayUrls, bool keepRoutes,
                                         RtcRoutes routes, Candidates candidates) {
  if (candidates == Candidates::RelayOnly && relayUrls.empty())
    throw IoError("A connection through a relay alone was asked without a relay server.");
  std::shared_ptr<RtcPeer> self(new RtcPeer());
  self->routes_ = std::move(routes);
  const RtcRoutes& given = self->routes_;
  self->remoteSummary_ = RtcFailNote::NoCandidates;
  Rtc::Preload();
  self->relayGiven_ = !relayUrls.empty();
  self->relayOnly_ = candidates == Candidates::RelayOnly;
  std::string bind;
  if (keepRoutes)
    if (given.bindAddress) bind = given.bindAddress();
  // A server-reflexive candidate of a relayed-only connection would not be used.
  std::vector<std::string> stun;
  if (!self->relayOnly_) {
    stun = ChosenStunServers();
    for (std::string& s : StunOfRelays(relayUrls))
      if (std::find(stun.begin(), stun.end(), s) == stun.end()) stun.push_back(std::move(s));
  }
  std::vector<std::string> relays = relayUrls;
  if (!bind.empty()) {
    std::vector<std::string> serverAddresses;
    auto pin = [&](std::vector<std::string>& urls, const std::function<std::pair<std::string, std::string>(const std::string&)>& fn) {
      if (!fn) return;
      for (auto& u : urls) {
        auto [pinned, address] = fn(u);
        u = pinned;
        serverAddresses.push_back(address);
      }
    };
    pin(relays, given.pinTurnUrl);
    pin(stun, given.pinStunUrl);
    if (given.keep) {
      std::weak_ptr<RtcPeer> weak = self;
      self->kept_ = given.keep(
          [weak, serverAddresses] {
            std::vector<std::string> all = serverAddresses;
            if (auto p = weak.lock()) {
              for (auto& a : p->RemoteAddresses()) all.push_back(a);
              if (auto r = p->RemoteAddress()) all.push_back(r->to_string());
            }
            return all;
          },
          true);
    }
  }
  Rtc::Configuration config;
  config.IceServers = stun;
  config.IceServers.insert(config.IceServers.end(), relays.begin(), relays.end());
  config.BindAddress = bind;
  config.RelayOnly = self->relayOnly_;
  config.MaxMessageSize = MaxMessageSize;
  config.Resolve = given.resolve;
  int pc = Rtc::CreatePeerConnection(config);
  if (pc < 0) {
    self->kept_.reset();
    throw IoError(fmt::format("The WebRTC connection could not be created ({})", pc));
  }
  self->pc_ = pc;
  {
    std::lock_guard lock(gHandleLock);
    self->handle_ = gNextHandle++;
    gPeerHandles[self->handle_] = self;
  }
  Rtc::SetUserPointer(pc, reinterpret_cast<void*>(self->handle_));
  Rtc::SetGatheringStateChangeCallback(pc, &RtcCallbacks::Gathering);
  Rtc::SetDataChannelCallback(pc, &RtcCallbacks::DataChannel);
  {
    std::lock_guard lock(gLiveLock);
    gLive.insert(self);
  }
  return self;
}

RtcPeer::~RtcPeer() = default;

std::vector<std::string> RtcPeer::ChosenStunServers() {
  std::vector<std::string> out;
  for (const char* key : {StunServer1Setting, StunServer2Setting})
    if (std::string url = Base::Prefs::GetString(key, ""); !url.empty()) out.push_back(std::move(url));
  return out;
}

std::vector<std::string> RtcPeer::StunOfRelays(const std::vector<std::string>& relayUrls) {
  std::vector<std::string> out;
  for (const std::string& url : relayUrls) {
    // Over TLS or TCP the relay's port speaks no plain STUN over UDP.
    if (url.rfind("turn:", 0) != 0) continue;
    const size_t query = url.find('?');
    const std::string params = query == std::string::npos ? std::string() : url.substr(query + 1);
    if (!params.empty() && params != "transport=udp") continue;
    std::string where = url.substr(5, query == std::string::npos ? std::string::npos : query - 5);
    if (const size_t at = where.rfind('@'); at != std::string::npos) where = where.substr(at + 1);
    if (where.empty()) continue;
    std::string stun = "stun:" + where;
    if (std::find(out.begin(), out.end(), stun) == out.end()) out.push_back(std::move(stun));
  }
  return out;
}

std::vector<std::string> RtcPeer::ReadIceServers(const nlohmann::json& response) {
  std::vector<std::string> out;
  if (!response.is_object()) return out;
  auto it = response.find("iceServers");
  if (it == response.end() || !it->is_array()) return out;
  for (const auto& entry : *it) {
    if (!entry.is_object()) continue;
    std::string user = Base::JsonFields::Text(entry, "username");
    std::string cred = Base::JsonFields::Text(entry, "credential");
    if (!entry.contains("urls") || !entry["urls"].is_array()) continue;
    for (const auto& u : entry["urls"]) {
      if (!u.is_string()) continue;
      std::string url = u.get<std::string>();
      if (url.rfind("turn", 0) != 0) continue;
      auto colon = url.find(':');
      if (colon == std::string::npos || colon == 0) continue;
      out.push_back(url.substr(0, colon + 1) + UriEscape(user) + ":" + UriEscape(cred) + "@" + url.substr(colon + 1));
    }
  }
  return out;
}

PipePtr RtcPeer::Adopt(int dc, bool local) {
  auto pipe = std::make_shared<MessagePipe>(dc, shared_from_this());
  pipe->local_ = local;
  {
    std::lock_guard lock(gHandleLock);
    pipe->handle_ = gNextHandle++;
    gPipeHandles[pipe->handle_] = pipe;
  }
  std::string label;
  pipe->label_ = Rtc::GetDataChannelLabel(dc, label) > 0 ? StripNuls(label) : "(channel)";
  {
    std::lock_guard lock(m_);
    pipes_.push_back(pipe);
    if (!first_) first_ = pipe;
  }
  Rtc::SetUserPointer(dc, reinterpret_cast<void*>(pipe->handle_));
  Rtc::SetMessageCallback(dc, &RtcCallbacks::Message);
  Rtc::SetTooLargeCallback(dc, &RtcCallbacks::TooLarge);
  Rtc::SetClosedCallback(dc, &RtcCallbacks::Closed);
  Rtc::SetOpenCallback(dc, &RtcCallbacks::Open);
  if (Rtc::IsOpen(dc)) Opened(pipe);
  return pipe;
}

void RtcPeer::Opened(const PipePtr& pipe) {
  if (!pipe->MarkOpen()) return;
  {
    std::lock_guard lock(m_);
    if (pipe == first_) {
      firstOpened_ = pipe;
      cv_.notify_all();
      return;
    }
  }
  if (pipe->local_) return;
  if (pipe->label_.rfind(TunnelPrefix, 0) == 0) {
    TunnelOpened(pipe);
    return;
  }
  TellOpened(pipe);
}

void RtcPeer::TellOpened(const PipePtr& pipe) {
  {
    // Under the lock: a user that connects and then takes the unheard ones misses none.
    std::lock_guard lock(m_);
    if (PipeOpened.empty()) {
      unheard_.push_back(pipe);
      return;
    }
  }
  PipeOpened(pipe);
}

std::vector<PipePtr> RtcPeer::TakeUnheard() {
  std::lock_guard lock(m_);
  return std::exchange(unheard_, {});
}

std::string RtcPeer::Offer() {
  int dc = Rtc::CreateDataChannel(pc_, MainLabel);
  if (dc < 0) throw IoError(fmt::format("The data channel could not be created ({})", dc));
  Adopt(dc, true);
  return Local();
}

std::string RtcPeer::Answer(const std::string& offer) {
  NoteRemote(offer);
  std::string why;
  if (Rtc::SetRemoteDescription(pc_, offer, "offer", &why) < 0) throw IoError("The other device's offer was refused: " + why + ".");
  return Local();
}

void RtcPeer::SetRemote(const std::string& answer) {
  NoteRemote(answer);
  std::string why;
  if (Rtc::SetRemoteDescription(pc_, answer, "answer", &why) < 0) throw IoError("The other device's answer was refused: " + why + ".");
}

void RtcPeer::NoteRemote(const std::string& description) {
  std::string summary = RtcFailNote::Candidates(description);
  std::vector<std::string> found;
  bool keeping;
  {
    std::lock_guard lock(m_);
    remoteSummary_ = summary;
    keeping = kept_ != nullptr;
  }
  if (!keeping) return;
  for (const auto& line : Lines(description)) {
    if (line.rfind(CandidatePrefix, 0) != 0) continue;
    auto parts = SplitSpaces(line);
    if (parts.size() <= 4) continue;
    auto ip = ParseIp(parts[4]);
    if (!ip || !IsPublicV4(*ip)) continue;
    if (std::find(found.begin(), found.end(), ip->to_string()) == found.end()) found.push_back(ip->to_string());
  }
  if (found.empty()) return;
  if (found.size() > 8) found.resize(8);
  {
    std::lock_guard lock(m_);
    remoteAddresses_ = found;
  }
  if (routes_.refreshNow) routes_.refreshNow();
}

std::vector<std::string> RtcPeer::RemoteAddresses() {
  std::lock_guard lock(m_);
  return remoteAddresses_;
}
std::string RtcPeer::RemoteSummary() {
  std::lock_guard lock(m_);
  return remoteSummary_;
}

bool RtcPeer::DescriptionReady(const Gathered& g) {
  if (g.complete || g.elapsed >= MaxDescriptionWaitMs) return true;
  if (g.relayOnly) return g.relay;
  if (g.relayGiven) return g.relay && (g.srflx || g.elapsed - g.relayAt >= ReflexiveAfterRelayMs);
  return g.srflx || (g.host && g.elapsed >= HostOnlyWaitMs);
}

std::string RtcPeer::Local() {
  int64_t start = Sys::SystemClock().TickMs();
  std::string text;
  Gathered g;
  g.relayGiven = relayGiven_;
  g.relayOnly = relayOnly_;
  for (;;) {
    std::string read;
    text = Rtc::GetLocalDescription(pc_, read) > 0 ? read : std::string();
    g.host = text.find(" typ host") != std::string::npos;
    g.srflx = text.find(" typ srflx") != std::string::npos;
    g.relay = text.find(" typ relay") != std::string::npos;
    g.elapsed = Sys::SystemClock().TickMs() - start;
    if (g.relay && g.relayAt < 0) g.relayAt = g.elapsed;
    {
      std::lock_guard lock(m_);
      g.complete = gatheringDone_;
    }
    if (DescriptionReady(g)) break;
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::milliseconds(g.relay ? 10 : 25), [&] { return gatheringDone_; });
  }
  const bool complete = g.complete;
  Base::Platform::Log(fmt::format("WebRTC description after {} ms: host {}, server-reflexive {}, relayed {}{}", g.elapsed,
                                  g.host ? "yes" : "no", g.srflx ? "yes" : "no", g.relay ? "yes" : "no",
                                  complete ? " (gathering complete)" : ""));
  if (complete) {
    std::string fresh;
    if (Rtc::GetLocalDescription(pc_, fresh) > 0 && !fresh.empty()) text = fresh;
  }
  if (text.empty()) throw IoError("No local WebRTC description was made.");
  return text;
}

PipePtr RtcPeer::AwaitPipe(int64_t timeoutMs) {
  std::unique_lock lock(m_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return firstOpened_ != nullptr; })) {
    std::string summary = remoteSummary_;
    bool keeping = kept_ != nullptr;
    auto addresses = remoteAddresses_;
    lock.unlock();
    RtcFailNote::Note(timeoutMs, summary, keeping, addresses);
    throw IoError(Base::Lang::Tr("다른 기기와 직접 연결을 열 수 없습니다."));
  }
  return firstOpened_;
}

PipePtr RtcPeer::WaitOpen(const PipePtr& pipe, int64_t timeoutMs, const char* failText) {
  if (!pipe->WaitOpened(timeoutMs)) {
    pipe->Dispose();
    throw IoError(failText);
  }
  return pipe;
}

PipePtr RtcPeer::OpenPipe(int64_t timeoutMs) {
  int dc = Rtc::CreateDataChannel(pc_, MainLabel);
  if (dc < 0) throw IoError(fmt::format("The data channel could not be created ({})", dc));
  return WaitOpen(Adopt(dc, true), timeoutMs, "The further data channel did not open in time.");
}

PipePtr RtcPeer::OpenDatagram(const std::string& label, int64_t timeoutMs) {
  Rtc::Reliability rel;
  rel.Unordered = true;
  rel.Unreliable = true;
  rel.MaxRetransmits = 0;
  int dc = Rtc::CreateDataChannelEx(pc_, label, rel);
  if (dc < 0) throw IoError(fmt::format("The data channel could not be created ({})", dc));
  return WaitOpen(Adopt(dc, true), timeoutMs, "The datagram channel did not open in time.");
}

std::string RtcPeer::SelectedPair() {
  if (disposed_) return NoPair;
  std::string local, remote;
  if (Rtc::GetSelectedCandidatePair(pc_, local, remote) <= 0) return NoPair;
  return StripNuls(local) + PairSeparator + StripNuls(remote);
}

bool RtcPeer::IsRelayed() {
  int known = relayed_.load();
  if (known >= 0) return known == 1;
  const std::string pair = SelectedPair();
  // Not known before a pair is selected: an early ask must not fix the answer for good.
  if (pair.find(PairSeparator) == std::string::npos) return false;
  const bool relayed = PairIsRelayed(pair);
  relayed_ = relayed ? 1 : 0;
  return relayed;
}

bool RtcPeer::PairIsRelayed(const std::string& pair) {
  const size_t sep = pair.find(PairSeparator);
  if (sep == std::string::npos) return false;
  auto isRelay = [](std::string_view candidate) {
    const auto words = SplitSpaces(std::string(candidate));
    for (size_t i = 0; i + 1 < words.size(); ++i)
      if (words[i] == "typ") return words[i + 1] == "relay";
    return false;
  };
  const std::string_view all(pair);
  return isRelay(all.substr(0, sep)) || isRelay(all.substr(sep + std::char_traits<char>::length(PairSeparator)));
}

std::optional<IpAddress> RtcPeer::RemoteAddress() {
  if (disposed_) return std::nullopt;
  std::string pair = SelectedPair();
  auto sep = pair.find(PairSeparator);
  if (sep == std::string::npos || pair.find(PairSeparator, sep + 1) != std::string::npos) return std::nullopt;
  auto parts = SplitSpaces(pair.substr(sep + std::char_traits<char>::length(PairSeparator)));
  if (parts.size() <= 4) return std::nullopt;
  auto ip = ParseIp(parts[4]);
  if (!ip || !ip->is_v4()) return std::nullopt;
  return ip;
}

void RtcPeer::CloseAll() {
  std::vector<std::shared_ptr<RtcPeer>> snapshot;
  {
    std::lock_guard lock(gLiveLock);
    snapshot.assign(gLive.begin(), gLive.end());
  }
  for (auto& p : snapshot) Rtc::ClosePeerConnection(p->pc_);
}

void RtcPeer::Dispose() {
  if (disposed_.exchange(true)) return;
  std::shared_ptr<RtcPeer> keep = shared_from_this();
  std::unique_ptr<RtcRouteHandle> routes;
  std::vector<PipePtr> pipes, unheard;
  {
    std::lock_guard lock(m_);
    routes = std::move(kept_);
    pipes.swap(pipes_);
    unheard.swap(unheard_);
    first_.reset();
    firstOpened_.reset();
  }
  routes.reset();
  {
    std::lock_guard lock(gLiveLock);
    gLive.erase(keep);
  }
  for (auto& p : pipes) p->Release();
  Rtc::SetUserPointer(pc_, nullptr);
  Rtc::DeletePeerConnection(pc_);
  std::lock_guard lock(gHandleLock);
  gPeerHandles.erase(handle_);
}

// ---- the message pipe ------------------------------------------------------------------------

RtcPeer::MessagePipe::MessagePipe(int dc, std::shared_ptr<RtcPeer> peer) : dc_(dc), peer_(std::move(peer)) {}
RtcPeer::MessagePipe::~MessagePipe() = default;

bool RtcPeer::MessagePipe::MarkOpen() {
  {
    std::lock_guard lock(m_);
    openedSignal_ = true;
  }
  cv_.notify_all();
  return opened_.exchange(1) == 0;
}

bool RtcPeer::MessagePipe::WaitOpened(int64_t timeoutMs) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return openedSignal_; });
}

void RtcPeer::MessagePipe::Deliver(std::vector<uint8_t> message, bool text) {
  if (closed_) return;
  // Text messages and empty ones are dropped: the pipe carries bytes.
  if (text || message.empty()) return Refuse(text ? Refusal::Text : Refusal::Empty);
  std::lock_guard lock(m_);
  if (handler_) {
    handler_(std::move(message));
    return;
  }
  queue_.push_back(std::move(message));
  cv_.notify_all();
}

void RtcPeer::MessagePipe::Refuse(Refusal why) {
  std::lock_guard lock(m_);
  if (refusalHandler_) refusalHandler_(why);
}

void RtcPeer::MessagePipe::SetRefusalHandler(std::function<void(Refusal)> handler) {
  std::lock_guard lock(m_);
  refusalHandler_ = std::move(handler);
}

void RtcPeer::MessagePipe::SetHandler(std::function<void(std::vector<uint8_t>)> handler) {
  std::lock_guard lock(m_);
  while (!queue_.empty()) {
    auto m = std::move(queue_.front());
    queue_.pop_front();
    handler(std::move(m));
  }
  handler_ = std::move(handler);
}

void RtcPeer::MessagePipe::MarkClosed() {
  if (closed_.exchange(true)) return;
  {
    std::lock_guard lock(m_);
    endQueued_ = true;
  }
  cv_.notify_all();
  if (Closed) {
    try {
      Closed();
    } catch (...) {
    }
  }
}

void RtcPeer::MessagePipe::Dispose() {
  if (closed_) return;
  MarkClosed();
  Rtc::Close(dc_);
}

void RtcPeer::MessagePipe::Release() {
  if (released_.exchange(true)) return;
  MarkClosed();
  Rtc::SetUserPointer(dc_, nullptr);
  Rtc::DeleteDataChannel(dc_);
  std::lock_guard lock(gHandleLock);
  gPipeHandles.erase(handle_);
}

bool RtcPeer::MessagePipe::Send(const uint8_t* data, size_t length, bool text) {
  if (closed_) return false;
  return Rtc::SendMessage(dc_, data, length, text) >= 0;
}

int64_t RtcPeer::MessagePipe::BufferedAmount() {
  if (closed_) return 0;
  int64_t n = Rtc::GetBufferedAmount(dc_);
  return n < 0 ? 0 : n;
}

bool RtcPeer::MessagePipe::IsRelayed() { return peer_->IsRelayed(); }

RtcPeer::MessagePipe::PipeStream& RtcPeer::MessagePipe::Stream() {
  std::lock_guard lock(m_);
  if (!stream_) stream_ = std::make_unique<PipeStream>(*this);
  return *stream_;
}

std::optional<std::vector<uint8_t>> RtcPeer::MessagePipe::Take(int64_t timeoutMs, bool& end) {
  std::unique_lock lock(m_);
  auto ready = [&] { return !queue_.empty() || endQueued_; };
  if (timeoutMs < 0) cv_.wait(lock, ready);
  else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return std::nullopt;
  if (!queue_.empty()) {
    auto m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }
  end = true;
  return std::vector<uint8_t>();
}

size_t RtcPeer::MessagePipe::Read(void* buf, size_t n) { return Stream().Read(static_cast<uint8_t*>(buf), n); }
void RtcPeer::MessagePipe::Write(const void* buf, size_t n) { Stream().Write(static_cast<const uint8_t*>(buf), n); }
void RtcPeer::MessagePipe::Flush() { Stream().Flush(); }

size_t RtcPeer::MessagePipe::PipeStream::Read(uint8_t* buffer, size_t count) {
  if (count == 0) return 0;
  while (position_ >= current_.size()) {
    bool end = false;
    auto m = pipe_.Take(pipe_.KeepOpenFlag ? -1 : ReadTimeoutMs, end);
    if (!m) throw IoError("Nothing arrived on the data channel in time.");
    if (end) return 0;
    current_ = std::move(*m);
    position_ = 0;
  }
  size_t n = std::min(count, current_.size() - position_);
  std::memcpy(buffer, current_.data() + position_, n);
  position_ += n;
  return n;
}

void RtcPeer::MessagePipe::PipeStream::Write(const uint8_t* buffer, size_t count) {
  while (count >= 1) {
    size_t n = std::min(count, StreamMessage - write_.size());
    write_.insert(write_.end(), buffer, buffer + n);
    if (write_.size() >= StreamMessage) Flush();
    buffer += n;
    count -= n;
  }
}

void RtcPeer::MessagePipe::PipeStream::Flush() {
  if (pipe_.IsClosed()) throw IoError("The data channel is closed.");
  if (write_.empty()) return;
  std::vector<uint8_t> message;
  message.swap(write_);
  while (Rtc::GetBufferedAmount(pipe_.dc_) > pipe_.SendLimit.load() && !pipe_.IsClosed())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int sent = Rtc::SendMessage(pipe_.dc_, message.data(), message.size());
  if (sent == Rtc::ErrTooLarge) throw IoError("The message is larger than the other device accepts.");
  if (sent < 0) throw IoError("The data channel is closed.");
}

// ---- the failure note ------------------------------------------------------------------------

std::string RtcFailNote::Mask(const std::string& host) {
  const std::string lower = Sys::AsciiLower(host);
  if (lower.size() >= 6 && lower.compare(lower.size() - 6, 6, ".local") == 0) return "(mdns)";
  auto ip = ParseIp(host);
  if (ip && ip->is_v6()) return "(ipv6)";
  if (ip && ip->is_v4()) {
    auto b = ip->to_v4().to_bytes();
    return fmt::format("{}.{}.x.x", b[0], b[1]);
  }
  return "(name)";
}

std::string RtcFailNote::Candidates(const std::string& description) {
  std::vector<std::string> items;
  for (const auto& line : Lines(description)) {
    if (line.rfind(CandidatePrefix, 0) != 0) continue;
    auto parts = SplitSpaces(line);
    if (parts.size() <= 7) continue;
    std::string item = parts[7] + "/" + Mask(parts[4]);
    const std::string transport = Sys::AsciiLower(parts[2]);
    if (transport != "udp") item += "/" + transport;
    if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
    if (items.size() >= 8) break;
  }
  if (items.empty()) return NoCandidates;
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

void RtcFailNote::Note(int64_t waitedMs, const std::string& summary, bool keeping, const std::vector<std::string>& addresses) {
  std::string line = fmt::format("WebRTC: no data channel after {} s; other side: {}; ", waitedMs / 1000, summary);
  if (keeping) {
    std::string masked;
    for (size_t i = 0; i < addresses.size(); ++i) masked += (i ? ", " : "") + Mask(addresses[i]);
    line += "routes kept for " + (masked.empty() ? std::string("(none)") : masked);
  } else {
    line += "no route keeping";
  }
  Base::Platform::Log(line);
}

}  // namespace Pylonar::Link
