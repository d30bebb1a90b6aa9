#include "main/remote/support/support_helper.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "main/base/app.h"
#include "main/base/json_fields.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/remote/support/helper_protocol.h"
#include "main/remote/viewer/stream_decoder.h"

namespace Pylonar::Companion {

namespace C = ChannelProtocol;
using Base::App;
using Base::Lang;
using nlohmann::json;

namespace {

namespace JsonFields = ::Pylonar::Base::JsonFields;

// A yes or no of the helped PC, which may also say it as a number (0 for no); none when the
// member is missing or of another type.
std::optional<bool> BoolOf(const json& o, const char* key) {
  if (const auto n = JsonFields::Number(o, key)) return *n != 0;
  return JsonFields::FoundFlag(o, key);
}
// Characters of a UTF-8 text.
size_t Chars(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}
uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
void Log(const std::string& line) { App::Log("support helper: " + line); }

std::vector<uint8_t> Base64Decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=' || c == '\r' || c == '\n') continue;
    auto pos = alphabet.find(c);
    if (pos == std::string::npos) return {};
    acc = (acc << 6) | static_cast<uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace

SupportHelper::SupportHelper(Neighbours n) : n_(std::move(n)) {}

std::shared_ptr<SupportHelper> SupportHelper::Create(Neighbours n) {
  return std::shared_ptr<SupportHelper>(new SupportHelper(std::move(n)));
}

SupportHelper::~SupportHelper() {
  keepAlive_.reset();
  generation_ += 1;
  CloseFileQueue();
  // The last owner may be one of the workers: that one is on its way out.
  for (auto& worker : workers_) {
    if (worker.get_id() == std::this_thread::get_id()) worker.detach();
    else if (worker.joinable()) worker.join();
  }
}

void SupportHelper::AddWorker(std::thread worker) {
  std::lock_guard lock(workersLock_);
  workers_.push_back(std::move(worker));
}

void SupportHelper::CloseFileQueue() {
  std::shared_ptr<HelperFileQueue> queue;
  {
    std::lock_guard lock(m_);
    queue = std::move(fileQueue_);
  }
  if (queue) queue->Close();
}

#define PYLONAR_HELPER_GETTER(type, name, field) \
  type SupportHelper::name() const {             \
    std::lock_guard lock(m_);                    \
    return field;                                \
  }
PYLONAR_HELPER_GETTER(SupportHelper::Phase, GetPhase, phase_)
PYLONAR_HELPER_GETTER(std::string, StatusText, status_)
PYLONAR_HELPER_GETTER(std::string, Code, code_)
PYLONAR_HELPER_GETTER(std::string, PeerName, peerName_)
PYLONAR_HELPER_GETTER(std::string, LabelText, label_)
PYLONAR_HELPER_GETTER(std::string, Pair, pair_)
PYLONAR_HELPER_GETTER(bool, IsShareView, !shareId_.empty())
#undef PYLONAR_HELPER_GETTER

void SupportHelper::SetPhase(Phase phase, const std::string& text) {
  {
    std::lock_guard lock(m_);
    phase_ = phase;
    if (!(phase == Phase::Ended && text.empty())) status_ = text;
  }
  Log(std::string("phase ") + std::to_string(static_cast<int>(phase)) + (text.empty() ? "" : " " + text));
  Changed();
}

void SupportHelper::Notify(const std::string& text) {
  Log(text);
  Notice(text);
}

bool SupportHelper::SendBytes(const std::vector<uint8_t>& bytes) {
  std::shared_ptr<HelperChannel> channel;
  {
    std::lock_guard lock(m_);
    if (phase_ != Phase::Connected) return false;
    channel = channel_;
  }
  return channel && channel->Send(bytes.data(), bytes.size());
}

bool SupportHelper::Send(const Json& message) {
  std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  return SendBytes(std::vector<uint8_t>(text.begin(), text.end()));
}

// --- The connected session.

void SupportHelper::Begin(std::shared_ptr<HelperPeer> peer, std::shared_ptr<HelperChannel> channel, bool relayed) {
  const uint32_t generation = ++generation_;
  auto queue = std::make_shared<HelperFileQueue>(HelperReceivedFiles::QueueSize);
  std::shared_ptr<StreamDecoder> oldDecoder;
  std::shared_ptr<HelperFileQueue> oldQueue;
  const int64_t now = Sys::TickMs();
  const bool isRelayed = relayed || peer->IsRelayed();
  const std::string pair = peer->SelectedPair();
  std::weak_ptr<SupportHelper> weak = weak_from_this();
  auto decoder = std::make_shared<StreamDecoder>(
      [weak](int32_t w, int32_t h, const StreamDecoder::Copier& copy) {
        if (auto self = weak.lock()) self->PictureReady(w, h, copy);
      },
      [weak] {
        if (auto self = weak.lock()) self->Send(json{{C::TypeKey, C::KeyFrame}});
      });
  std::string name;
  {
    std::lock_guard lock(m_);
    oldQueue = std::exchange(fileQueue_, queue);
    channel_ = channel;
    peer_ = peer;
    Relayed = isRelayed;
    pair_ = pair;
    connectTick_ = lastReceive_ = lastVideo_ = now;
    bytesReceived_ = 0;
    Stalled = SharingPaused = InputPaused = ClipboardAllowed = false;
    label_.clear();
    oldDecoder = std::move(decoder_);
    decoder_ = decoder;
    name = peerName_;
  }
  if (oldDecoder) oldDecoder->Dispose();
  if (oldQueue) oldQueue->Close();
  channel->SetClosed([weak, generation] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation || self->GetPhase() != Phase::Connected) return;
    self->Over(Lang::Tr("지원 연결이 끊어졌습니다."), true, C::HelperRole);
  });
  channel->SetHandler([weak](std::vector<uint8_t> message) {
    if (auto self = weak.lock()) self->OnMessage(message);
  });
  Log("connected to " + name + " over " + pair + (isRelayed ? " (relayed)" : ""));
  SetPhase(Phase::Connected, Lang::Tr("연결되었습니다."));
  SendHello();
  AddWorker(std::thread([weak, generation, queue] {
    pthread_setname_np(pthread_self(), "support-files");
    if (auto self = weak.lock()) self->received_.ReceiveLoop(generation, queue);
  }));
  auto timer = Sys::GetClock().Schedule(PingMs, PingMs, [weak, generation] {
    if (auto self = weak.lock()) self->KeepAlive(generation);
  });
  std::lock_guard lock(m_);
  if (generation_ == generation) keepAlive_ = std::move(timer);
}

void SupportHelper::SendHello() {
  int w = viewWidth_.load(), h = viewHeight_.load();
  if (w < 1 || h < 1) {
    w = DefaultViewWidth;
    h = DefaultViewHeight;
  }
  int64_t relayExpiryUnix = 0;
  {
    std::lock_guard lock(m_);
    if (relayExpiry_ > 0) relayExpiryUnix = Sys::UnixMs() + (relayExpiry_ - Sys::TickMs());
  }
  Send(json{{C::TypeKey, C::Hello},
            {C::WidthKey, w},
            {C::HeightKey, h},
            {C::RelayedKey, Relayed.load()},
            {C::RelayExpiryKey, relayExpiryUnix},
            {C::ClientKey, C::ClientKind},
            {C::VisibleKey, 1},
            {C::Chat, 2},
            // A share view over a direct path between private addresses only; the peer
            // interface gives no addresses, so the helper never claims the LAN.
            {C::LanKey, false}});
}

void SupportHelper::KeepAlive(uint32_t generation) {
  if (generation_ != generation || GetPhase() != Phase::Connected) return;
  Send(json{{C::TypeKey, C::Ping}, {C::TickKey, Sys::TickMs()}});
  if (Sys::TickMs() - lastReceive_.load() <= LostMs) {
    UpdateStall();
    return;
  }
  Over(Lang::Tr("지원 연결이 끊어졌습니다."), true, C::HelperRole);
}

void SupportHelper::UpdateStall() {
  const bool stalled =
      SharingPaused || (!Relayed && !WatchOnlyPeer && Sys::TickMs() - lastVideo_.load() > StallMs);
  if (Stalled.exchange(stalled) == stalled) return;
  Log(stalled ? "the picture stalled" : "the picture runs again");
  Changed();
}

void SupportHelper::OnMessage(const std::vector<uint8_t>& message) {
  lastReceive_ = Sys::TickMs();
  bytesReceived_ += static_cast<int64_t>(message.size());
  if (message.empty()) return;
  try {
    switch (message[0]) {
      case C::VideoKind: {
        std::shared_ptr<StreamDecoder> decoder;
        {
          std::lock_guard lock(m_);
          decoder = decoder_;
        }
        if (decoder) decoder->PushPiece(message.data(), message.size());
        lastVideo_ = Sys::TickMs();
        if (Stalled) UpdateStall();
        break;
      }
      case C::JsonKind: {
        json parsed = Base::JsonFields::ReadOrThrow<json>(Base::JsonFields::AsText(message).substr(1));
        OnJson(parsed);
        break;
      }
      case C::HostChunkKind: {
        if (WatchOnlyPeer) break;
        std::shared_ptr<HelperFileQueue> queue;
        {
          std::lock_guard lock(m_);
          queue = fileQueue_;
        }
        if (queue) queue->Offer(message);
        break;
      }
      default: break;
    }
  } catch (const std::exception& e) {
    if (++jsonErrors_ <= LoggedErrors) Log(std::string("a message could not be handled: ") + e.what());
  }
}

void SupportHelper::OnJson(const Json& m) {
  if (!m.is_object()) return;
  const std::string type = JsonFields::Text(m, C::TypeKey);
  if (type == C::Hello) {
    OnHello(m);
  } else if (type == C::Chat) {
    std::string text = JsonFields::Text(m, C::TextKey);
    size_t n = Chars(text);
    if (n >= 1 && n <= ChatMax) ChatReceived(text);
  } else if (type == C::Clip) {
    std::string text = JsonFields::Text(m, C::TextKey);
    size_t n = Chars(text);
    if (WatchOnlyPeer || !ClipboardAllowed || n < 1 || n > ClipMax) return;
    // Remembered first: the clipboard's change may come back at once as an automatic send.
    {
      std::lock_guard lock(m_);
      lastClip_ = text;
    }
    Base::Platform::WriteClipboardText(text);
    Notify(Lang::Tr("상대의 클립보드를 받았습니다."));
  } else if (type == C::InputPause) {
    bool on = BoolOf(m, C::FlagKey).value_or(false);
    InputPaused = on;
    if (on) ReleaseKeys();
    Changed();
  } else if (type == C::ClipPermit) {
    if (WatchOnlyPeer || IsShareView()) return;
    bool on = BoolOf(m, C::FlagKey).value_or(false);
    ClipboardAllowed = on;
    Notify(on ? Lang::Tr("상대가 클립보드 공유를 켰습니다.") : Lang::Tr("상대가 클립보드 공유를 껐습니다."));
    Changed();
  } else if (type == C::DrawPermit) {
    if (WatchOnlyPeer) return;
    bool on = BoolOf(m, C::FlagKey).value_or(false);
    DrawPermitted = on;
    Notify(on ? Lang::Tr("상대가 화면에 그리기를 허락했습니다.") : Lang::Tr("상대가 화면에 그리기를 막았습니다."));
    Changed();
  } else if (type == C::Sharing) {
    bool on = BoolOf(m, C::FlagKey).value_or(true);
    {
      std::lock_guard lock(m_);
      label_ = on ? std::string() : Support::CleanText(JsonFields::Text(m, C::LabelKey), LabelMax);
    }
    SharingPaused = !on;
    Changed();
    UpdateStall();
  } else if (type == C::Label) {
    std::string label = Support::CleanText(JsonFields::Text(m, C::LabelKey), LabelMax);
    {
      std::lock_guard lock(m_);
      label_ = label;
    }
    Log("label " + label);
    Changed();
  } else if (type == C::Status) {
    OnStatus(m);
  } else if (type == C::CursorPos) {
    auto x = JsonFields::Number(m, C::XKey), y = JsonFields::Number(m, C::YKey);
    if (x && y) CursorMoved(*x, *y, BoolOf(m, C::VisibleKey).value_or(true));
  } else if (type == C::CursorShape) {
    std::vector<uint8_t> png = Base64Decode(JsonFields::Text(m, C::PictureKey));
    static const uint8_t signature[4] = {137, 80, 78, 71};
    if (png.size() < 24 || !std::equal(signature, signature + 4, png.begin())) return;
    const uint32_t w = Be32(png.data() + 16), h = Be32(png.data() + 20);
    if (w < 1 || w > CursorMax || h < 1 || h > CursorMax) return;
    CursorImage(png, JsonFields::Int(m, C::HotXKey, 0), JsonFields::Int(m, C::HotYKey, 0));
  } else if (type == C::AskYes || type == C::AskNo) {
    const bool yes = type == C::AskYes;
    // Only the answer to this session's own question opens input.
    if (ControlAsked.exchange(false)) {
      if (yes && !WatchOnlyPeer) ViewOnly = false;
      Notify(yes ? Lang::Tr("상대가 제어를 허락했습니다.") : Lang::Tr("상대가 제어 요청을 거절했습니다."));
      Changed();
    }
    RequestAnswered(yes);
  } else if (type == C::ChatYes || type == C::ChatNo) {
    ChatAnswered(type == C::ChatYes);
  } else if (type == C::End) {
    OnHostEnd(m);
  } else if (type == C::FileOffer || type == C::FileEnd || type == C::FileAbort) {
    if (WatchOnlyPeer) return;
    std::shared_ptr<HelperFileQueue> queue;
    {
      std::lock_guard lock(m_);
      queue = fileQueue_;
    }
    if (!queue) return;
    std::string text = m.dump();
    std::vector<uint8_t> bytes{C::JsonKind};
    bytes.insert(bytes.end(), text.begin(), text.end());
    queue->Offer(std::move(bytes));
  } else if (type == C::ReplyAccept || type == C::ReplyRefuse || type == C::ReplySaved || type == C::ReplyFailed) {
    replies_.OnReply(m);
  }
  // Pong and unknown kinds: nothing.
}

void SupportHelper::OnHello(const Json& m) {
  // A hello that names no size (a change of the host's permissions) keeps the picture's.
  const int w = JsonFields::Int(m, C::WidthKey, hostWidth_.load());
  const int h = JsonFields::Int(m, C::HeightKey, hostHeight_.load());
  std::shared_ptr<StreamDecoder> decoder;
  bool first = false;
  {
    std::lock_guard lock(m_);
    if (helloSeen_ && (w != hostWidth_ || h != hostHeight_)) decoder = decoder_;
    first = !helloSeen_;
  }
  if (decoder) decoder->Finish();
  hostWidth_ = w;
  hostHeight_ = h;
  // The host says whether it takes input now: it takes control back, or gives it again.
  if (const auto interactive = BoolOf(m, C::InteractiveKey)) {
    if (!*interactive) ViewOnly = true;
    else if (!WatchOnlyPeer && !IsShareView()) ViewOnly = false;
  }
  ClipboardAllowed = IsShareView() || BoolOf(m, C::ClipPermit).value_or(false);
  InputPaused = BoolOf(m, C::InputPause).value_or(false);
  if (BoolOf(m, C::RelayedKey) == true) Relayed = true;
  {
    std::lock_guard lock(m_);
    if (peerName_.empty()) peerName_ = Support::CleanText(JsonFields::Text(m, C::NameKey), PeerNameMax);
  }
  if (BoolOf(m, C::WatchOnlyKey) == true) MarkWatchOnly(&m, C::WatchOnlyKey);
  const bool drawPermission = BoolOf(m, C::DrawPermit).value_or(false);
  if (first && !WatchOnlyPeer && ViewOnly && drawPermission) DrawModeOn = true;
  {
    std::lock_guard lock(m_);
    helloSeen_ = true;
  }
  DrawPermitted = WatchOnlyPeer || drawPermission;
  hostVersion_ = JsonFields::Int(m, C::VersionKey, 0);
  ChatLevel = JsonFields::Number(m, C::Chat).value_or(0) > 1;
  if (auto it = m.find(C::Status); it != m.end() && it->is_object()) OnStatus(*it);
  Log("hello " + std::to_string(w) + "x" + std::to_string(h) + (ViewOnly ? " view-only" : "") +
      (InputPaused ? " paused" : "") + (ClipboardAllowed ? " clipboard" : "") + (DrawPermitted ? " draw" : "") +
      (WatchOnlyPeer ? " watch-only" : "") + " v" + std::to_string(hostVersion_.load()));
  Changed();
}

void SupportHelper::OnHostEnd(const Json& m) {
  const std::string reason = JsonFields::Text(m, C::ReasonKey);
  std::string text;
  if (reason == C::HostClosedReason) text = Lang::Tr("상대가 지원 창을 닫았습니다.");
  else if (IsShareView()) text = reason == C::ShareBusyReason ? ReasonText(C::ShareBusyReason) : Lang::Tr("상대가 화면 공유를 끝냈습니다.");
  else text = Lang::Tr("상대가 지원 세션을 끝냈습니다.");
  Over(text, false, C::GeneralReason);
}

void SupportHelper::OnStatus(const Json& s) {
  std::string kind = JsonFields::Text(s, C::KindKey);
  if (kind.empty()) kind = C::NormalStatus;
  std::string text;
  if (kind == C::CountingStatus) {
    text = Lang::TrFormat("지금 {0}명이 이 화면을 보고 있습니다.", JsonFields::Int64(s, C::CountKey, 1));
  } else if (kind == C::FlagStatus) {
    text = BoolOf(s, C::FlagKey).value_or(false)
               ? Lang::Tr("상대 PC의 사용자가 입력을 잠시 막았습니다.")
               : Lang::TrFormat("상대 PC 상태: {0}", Support::CleanText(JsonFields::Text(s, C::DetailKey), StatusDetailMax));
  } else {
    text = Lang::Tr("상대 PC가 평소대로 동작합니다.");
  }
  std::string previous;
  {
    std::lock_guard lock(m_);
    if (text == lastStatus_) return;
    previous = lastStatus_;
    lastStatus_ = text;
  }
  if (previous.empty() && kind == C::NormalStatus) return;
  Notice(text);
}

void SupportHelper::MarkWatchOnly(const Json* entry, const std::string& kind) {
  bool watch = kind == C::WatchOnlyKey;
  if (entry && entry->is_object() && BoolOf(*entry, C::WatchOnlyKey) == true) watch = true;
  if (!watch) return;
  WatchOnlyPeer = true;
  ViewOnly = true;
  std::lock_guard lock(m_);
  peerName_ = Lang::Tr("화면 구경꾼");
}

// --- Ending.

void SupportHelper::ClearSessionFlags() {
  InputPaused = ClipboardAllowed = DrawPermitted = DrawModeOn = ChatLevel = ControlAsked = false;
  hostVersion_ = 0;
  helloSeen_ = false;
  lastStatus_.clear();
}

SupportHelper::Detached SupportHelper::Detach() {
  Detached parts;
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard lock(m_);
    if (cancel_) cancel_->Cancel();
    cancel_.reset();
    ++generation_;
    timer = std::move(keepAlive_);
    parts.peer = std::move(peer_);
    parts.channel = std::move(channel_);
    parts.decoder = std::move(decoder_);
    code_.clear();
    ClearSessionFlags();
  }
  CloseFileQueue();
  replies_.CompleteAll();
  if (timer) timer->Cancel();
  return parts;
}

void SupportHelper::Over(const std::string& text, bool endRoom, const std::string& reason) {
  std::string roomId, roomToken, shareSession;
  bool wasConnected = false;
  {
    std::lock_guard lock(m_);
    if (phase_ == Phase::Ended && !cancel_) return;
    roomId = roomId_;
    roomToken = roomToken_;
    shareSession.swap(shareSession_);
    wasConnected = phase_ == Phase::Connected;
  }
  if (wasConnected) Send(json{{C::TypeKey, C::End}, {C::ReasonKey, reason}});
  Detached parts = Detach();
  SetPhase(Phase::Ended, text);
  received_.PurgePending();
  {
    std::lock_guard lock(m_);
    roomId_.clear();
    roomToken_.clear();
  }
  AddWorker(std::thread([self = shared_from_this(), endRoom, roomId, roomToken, shareSession, wasConnected, reason,
                          peer = parts.peer, channel = parts.channel, decoder = parts.decoder] {
    pthread_setname_np(pthread_self(), "support-end");
    if (endRoom && !roomId.empty()) self->EndRoom(roomId, roomToken, reason);
    if (!shareSession.empty()) self->EndShare(shareSession, wasConnected ? C::GeneralReason : C::ShareBusyReason);
    if (wasConnected) {
      std::unique_lock lock(self->disposeLock_);
      self->disposeCv_.wait_for(lock, std::chrono::milliseconds(EndDisposeMs), [&] { return self->disposing_; });
    }
    if (channel) channel->Dispose();
    if (peer) peer->Dispose();
    if (decoder) decoder->Dispose();
  }));
}

void SupportHelper::Stop(const std::string& reason) {
  std::string roomId, roomToken, shareSession;
  bool connected = false;
  {
    std::lock_guard lock(m_);
    if (roomId_.empty() && !cancel_ && shareSession_.empty()) return;
    roomId.swap(roomId_);
    roomToken.swap(roomToken_);
    shareSession.swap(shareSession_);
    connected = phase_ == Phase::Connected;
  }
  if (connected) Send(json{{C::TypeKey, C::End}, {C::ReasonKey, C::GeneralReason}});
  Detached parts = Detach();
  {
    std::lock_guard lock(m_);
    peerName_.clear();
    label_.clear();
  }
  ViewOnly = true;
  WatchOnlyPeer = false;
  if (parts.channel) parts.channel->Dispose();
  if (parts.peer) parts.peer->Dispose();
  if (parts.decoder) parts.decoder->Dispose();
  if (!roomId.empty()) EndRoom(roomId, roomToken, reason);
  if (!shareSession.empty()) EndShare(shareSession, reason);
}

void SupportHelper::Leave(const std::string& text) {
  std::string t = text;
  if (t.empty()) t = IsShareView() ? Lang::Tr("화면 보기를 마쳤습니다.") : Lang::Tr("지원 세션을 나갔습니다.");
  Over(t, true, C::GeneralReason);
}

void SupportHelper::Dispose() {
  Phase p = GetPhase();
  if (p != Phase::Idle && p != Phase::Ended) Leave("");
  {
    std::lock_guard lock(disposeLock_);
    disposing_ = true;
  }
  disposeCv_.notify_all();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(workersLock_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) {
    if (worker.get_id() == std::this_thread::get_id()) worker.detach();
    else if (worker.joinable()) worker.join();
  }
  std::lock_guard lock(disposeLock_);
  disposing_ = false;
}

// --- Input and permissions.

bool SupportHelper::InputOpen() const { return GetPhase() == Phase::Connected && !ViewOnly && !InputPaused; }

bool SupportHelper::SendPoint(const std::string& kind, const std::string& button, double x, double y) {
  if (!InputOpen()) return false;
  return Send(json{{C::TypeKey, C::Pointer},
                   {C::KindKey, kind},
                   {C::ButtonKey, button},
                   {C::XKey, std::clamp(x, 0.0, 1.0)},
                   {C::YKey, std::clamp(y, 0.0, 1.0)}});
}

bool SupportHelper::SendWheel(int delta, bool horizontal) {
  if (!InputOpen() || delta == 0) return false;
  return Send(json{{C::TypeKey, C::Wheel}, {C::DeltaKey, std::clamp(delta, -WheelMax, WheelMax)}, {C::HeightKey, horizontal}});
}

bool SupportHelper::SendKey(int code, bool down) {
  if (code < 1 || code > KeyMax) return false;
  if (down) {
    if (!InputOpen()) return false;
    {
      std::lock_guard lock(m_);
      heldKeys_.insert(code);
    }
  } else {
    std::lock_guard lock(m_);
    if (heldKeys_.erase(code) == 0) return false;
  }
  return Send(json{{C::TypeKey, C::Key}, {C::CodeKey, code}, {C::DownKey, down}});
}

void SupportHelper::ReleaseKeys() {
  {
    std::lock_guard lock(m_);
    heldKeys_.clear();
  }
  Send(json{{C::TypeKey, C::ReleaseAll}});
}

bool SupportHelper::SendText(const std::string& text) {
  if (!InputOpen()) return false;
  return Send(json{{C::TypeKey, C::Type}, {C::TextKey, text}});
}

void SupportHelper::SendClipboard(bool explicitCall) {
  if (GetPhase() != Phase::Connected) return;
  auto say = [&](const std::string& text) {
    if (explicitCall) Notify(text);
  };
  if (!ClipboardAllowed) return say(Lang::Tr("클립보드 공유가 꺼져 있습니다."));
  if (ViewOnly) return say(Lang::Tr("보기 전용 세션입니다."));
  std::string text = Base::Platform::ReadClipboardText().value_or("");
  if (text.empty()) return say(Lang::Tr("클립보드에 글자가 없습니다."));
  if (Chars(text) > ClipMax) return say(Lang::Tr("클립보드의 글이 너무 깁니다."));
  {
    std::lock_guard lock(m_);
    if (!explicitCall && text == lastClip_) return;
    lastClip_ = text;
  }
  if (Send(json{{C::TypeKey, C::Clip}, {C::TextKey, text}})) say(Lang::Tr("클립보드를 보냈습니다."));
}

bool SupportHelper::AskControl() {
  if (GetPhase() != Phase::Connected || WatchOnlyPeer || !ViewOnly || ControlAsked) return false;
  if (!Send(json{{C::TypeKey, C::AskRequest}})) return false;
  ControlAsked = true;
  Log("asked for control");
  Changed();
  return true;
}

void SupportHelper::SendFiles(const std::vector<std::string>& paths) {
  if (ViewOnly) {
    Notify(Lang::Tr("보기 전용 세션에서는 파일을 보낼 수 없습니다."));
    return;
  }
  const uint32_t generation = generation_;
  std::weak_ptr<SupportHelper> weak = weak_from_this();
  AddWorker(std::thread([weak, paths, generation] {
    pthread_setname_np(pthread_self(), "support-send");
    if (auto self = weak.lock()) self->sent_.SendAll(paths, generation);
  }));
}

void SupportHelper::SetViewSize(int width, int height) {
  if (width < 1 || height < 1) return;
  if (viewWidth_.exchange(width) == width && viewHeight_.exchange(height) == height) return;
  viewHeight_ = height;
  if (GetPhase() == Phase::Connected) Send(json{{C::TypeKey, C::ViewSize}, {C::WidthKey, width}, {C::HeightKey, height}});
}

}  // namespace Pylonar::Companion
