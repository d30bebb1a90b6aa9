/*
 * Runs the helper's side of a session through its phases. Make, Join and Share stop the session
 * before, open a cancel source and leave the connecting to a detached thread. Begin takes a peer
 * and its channel, wires the decoder, messages, file loop and keep-alive to them, and says hello.
 * Over ends a session and disposes of its parts on a thread of its own, while Stop does it on the
 * caller's thread to make way for a new one. `m_` guards phase, status, channel and decoder; the
 * generation tells an old session's picture and close callbacks that they are stale.
 */
#include "main/remote/support/support_helper.h"

#include <pthread.h>

#include <cctype>
#include <utility>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/remote/support/helper_protocol.h"
#include "main/remote/viewer/stream_decoder.h"
#include "main/serve/support/support_protocol.h"

namespace Pylonar::Companion {

namespace C = ChannelProtocol;
namespace P = RoomProtocol;
using Base::App;
using Base::Lang;
using nlohmann::json;

namespace {
void Log(const std::string& line) { App::Log("support helper: " + line); }
}  // namespace

SupportHelper::SupportHelper(Neighbours n) : connection_(*this, std::move(n), threads_) {}

std::shared_ptr<SupportHelper> SupportHelper::Create(Neighbours n) {
  // The helper must be owned by a shared_ptr: Make, Join, Share and Over call shared_from_this,
  // which throws without one.
  return std::shared_ptr<SupportHelper>(new SupportHelper(std::move(n)));
}

SupportHelper::~SupportHelper() {
  keepAlive_.Stop();
  generation_ += 1;
  received_.CloseQueue();
  threads_.JoinAll();
}

SupportHelper::Phase SupportHelper::GetPhase() const {
  std::lock_guard lock(m_);
  return phase_;
}

std::string SupportHelper::StatusText() const {
  std::lock_guard lock(m_);
  return status_;
}

std::shared_ptr<StreamDecoder> SupportHelper::FrameSource() const {
  std::lock_guard lock(m_);
  return decoder_;
}

void SupportHelper::SetPhase(Phase phase, const std::string& text) {
  {
    std::lock_guard lock(m_);
    phase_ = phase;
    // Ending with an empty text keeps the status already shown, so an earlier message is not
    // blanked; in the other phases an empty text clears it.
    if (!(phase == Phase::Ended && text.empty())) status_ = text;
  }
  Log(std::string("phase ") + std::to_string(static_cast<int>(phase)) + (text.empty() ? "" : " " + text));
  // Raised after the lock is released, because a listener may call GetPhase or StatusText, which
  // take `m_` again.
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
    // Nothing leaves outside Connected, so the hello has to follow SetPhase(Connected) and an end
    // message has to go before the session is detached.
    if (phase_ != Phase::Connected) return false;
    channel = channel_;
  }
  // The channel can be null even while the phase reads Connected: Stop detaches it and leaves the
  // phase to its caller. The copy keeps it alive for a send outside the lock.
  return channel && channel->Send(bytes.data(), bytes.size());
}

bool SupportHelper::Send(const Json& message) {
  // With `replace`, invalid UTF-8 in a text becomes the replacement character; the default handler
  // would throw.
  std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
  return SendBytes(std::vector<uint8_t>(text.begin(), text.end()));
}

// --- Make, join, share.

void SupportHelper::Make(const std::string& mode) {
  Stop(P::NewRoomReason);
  state_.SetShareId("");
  Sys::CancelSource cancel = connection_.Open();
  // Set before the thread starts, so that this phase cannot overwrite a later one that comes out
  // of the run.
  SetPhase(Phase::Making, Lang::Tr("지원 방을 만드는 중입니다."));
  std::thread([self = shared_from_this(), mode, cancel] { self->connection_.RunMake(mode, cancel); }).detach();
}

void SupportHelper::Join(const std::string& code) {
  std::string digits;
  for (char c : code)
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  // Separators are dropped first: "123-456 789" becomes "123456789" and passes, while "12345" only
  // changes the status, leaving the phase and a running session as they were.
  if (digits.size() != 9) {
    {
      std::lock_guard lock(m_);
      status_ = Lang::Tr("9자리 지원 코드를 입력해 주세요.");
    }
    Changed();
    return;
  }
  Stop(P::JoinedReason);
  state_.SetShareId("");
  Sys::CancelSource cancel = connection_.Open();
  SetPhase(Phase::Joining, Lang::Tr("지원 방에 들어가는 중입니다."));
  std::thread([self = shared_from_this(), digits, cancel] { self->connection_.RunJoin(digits, cancel); }).detach();
}

void SupportHelper::Share(const std::string& shareId, const std::string& name) {
  Stop(P::NewRoomReason);
  Sys::CancelSource cancel = connection_.Open();
  // The share's id, name and control are set after Stop, whose Forget would wipe the name and make
  // the session view-only again.
  state_.SetShareId(shareId);
  state_.SetPeerName(name);
  state_.ViewOnly = false;
  state_.ClipboardAllowed = true;
  SetPhase(Phase::Connecting, Lang::Tr("화면에 연결하는 중입니다."));
  std::thread([self = shared_from_this(), cancel] { self->connection_.RunShare(cancel); }).detach();
}

// --- The connected session.

void SupportHelper::Begin(std::shared_ptr<HelperPeer> peer, std::shared_ptr<HelperChannel> channel, bool relayed) {
  // Raised first, so the callbacks made below carry the new number and those of the session before
  // no longer match.
  const uint32_t generation = ++generation_;
  // The files chip tells this session's files: those of the one before are not listed again.
  received_.ForgetSaved();
  auto queue = received_.OpenQueue();
  std::shared_ptr<StreamDecoder> oldDecoder;
  const bool isRelayed = relayed || peer->IsRelayed();
  const std::string pair = peer->SelectedPair();
  // The decoder and channel callbacks hold the helper weakly; a shared pointer in them would form
  // a cycle, as the helper owns both.
  std::weak_ptr<SupportHelper> weak = weak_from_this();
  // A picture of this session's decoder only: one that an earlier session's decoder finishes
  // while it is let go is never shown.
  auto decoder = std::make_shared<StreamDecoder>(
      [weak, generation](int32_t w, int32_t h, const StreamDecoder::Copier& copy) {
        if (auto self = weak.lock(); self && self->generation_ == generation) self->PictureReady(w, h, copy);
      },
      [weak] {
        if (auto self = weak.lock()) self->Send(json{{C::TypeKey, C::KeyFrame}});
      });
  connection_.Adopt(peer);
  state_.Restart(isRelayed, pair);
  keepAlive_.Restart();
  {
    std::lock_guard lock(m_);
    channel_ = channel;
    oldDecoder = std::move(decoder_);
    decoder_ = decoder;
  }
  const std::string name = state_.PeerName();
  // Disposed of outside `m_`, since a decoder's key frame request goes through SendBytes, which
  // takes that lock.
  if (oldDecoder) oldDecoder->Dispose();
  channel->SetClosed([weak, generation] {
    auto self = weak.lock();
    // A close of an older channel, or one after the session has ended, must not end the current
    // session.
    if (!self || self->generation_ != generation || self->GetPhase() != Phase::Connected) return;
    self->Over(Lang::Tr("지원 연결이 끊어졌습니다."), true, C::HelperRole);
  });
  channel->SetHandler([weak](std::vector<uint8_t> message) {
    if (auto self = weak.lock()) self->messages_.OnMessage(message);
  });
  Log("connected to " + name + " over " + pair + (isRelayed ? " (relayed)" : ""));
  SetPhase(Phase::Connected, Lang::Tr("연결되었습니다."));
  // The closed and message handlers are in place by now, so the other side's answer to the hello
  // finds them.
  SendHello();
  threads_.Add(std::thread([weak, generation, queue] {
    pthread_setname_np(pthread_self(), "support-files");
    if (auto self = weak.lock()) self->received_.ReceiveLoop(generation, queue);
  }));
  keepAlive_.Start(weak, generation);
}

void SupportHelper::SendHello() {
  const auto [w, h] = input_.ViewSize();
  Send(json{{C::TypeKey, C::Hello},
            {C::WidthKey, w},
            {C::HeightKey, h},
            {C::RelayedKey, state_.Relayed.load()},
            {C::RelayExpiryKey, connection_.RelayExpiryUnix()},
            {C::ClientKey, C::ClientKind},
            {C::VisibleKey, 1},
            {C::Chat, 2},
            // A share view over a direct path between private addresses only; the peer
            // interface gives no addresses, so the helper never claims the LAN.
            {C::LanKey, false}});
}

// --- Ending.

SupportHelper::Detached SupportHelper::Detach() {
  Detached parts;
  parts.peer = connection_.Detach();
  // Raised before the parts are handed out, so a closed callback set off by disposing of the
  // channel does not call Over again.
  ++generation_;
  {
    std::lock_guard lock(m_);
    // Moving leaves both members null, so a second Detach hands out no channel or decoder; callers
    // test each part before disposing of it.
    parts.channel = std::move(channel_);
    parts.decoder = std::move(decoder_);
  }
  state_.ClearHost();
  messages_.Reset();
  received_.CloseQueue();
  replies_.CompleteAll();
  keepAlive_.Stop();
  return parts;
}

void SupportHelper::Over(const std::string& text, bool endRoom, const std::string& reason) {
  bool ended = false, wasConnected = false;
  {
    std::lock_guard lock(m_);
    ended = phase_ == Phase::Ended;
    wasConnected = phase_ == Phase::Connected;
  }
  // A second end does nothing, unless a connection attempt is still busy and has to be taken down.
  if (ended && !connection_.Busy()) return;
  // Room and share ids are copied before Detach and ForgetRoom, because the ending thread still
  // needs them.
  const HelperConnection::Ends ends = connection_.EndsOfSession();
  if (wasConnected) Send(json{{C::TypeKey, C::End}, {C::ReasonKey, reason}});
  Detached parts = Detach();
  SetPhase(Phase::Ended, text);
  received_.PurgePending();
  connection_.ForgetRoom();
  // Over may run inside the channel's own closed callback, so the disposing and the room's end are
  // left to this thread, which keeps the helper alive until it is done.
  threads_.Add(std::thread([self = shared_from_this(), endRoom, ends, wasConnected, reason, peer = parts.peer,
                            channel = parts.channel, decoder = parts.decoder] {
    pthread_setname_np(pthread_self(), "support-end");
    if (endRoom && !ends.RoomId.empty()) self->connection_.EndRoom(ends.RoomId, ends.RoomToken, reason);
    if (!ends.ShareSession.empty())
      self->connection_.EndShare(ends.ShareSession, wasConnected ? C::GeneralReason : C::ShareBusyReason);
    // The channel stays open for up to 300 ms so the end message can leave; a session that never
    // connected sent none and skips the wait.
    if (wasConnected) self->threads_.EndPause();
    if (channel) channel->Dispose();
    if (peer) peer->Dispose();
    if (decoder) decoder->Dispose();
  }));
}

void SupportHelper::Stop(const std::string& reason) {
  // Empty when there is nothing to stop; the state is then left as it is.
  const auto ends = connection_.TakeForNew();
  if (!ends) return;
  if (GetPhase() == Phase::Connected) Send(json{{C::TypeKey, C::End}, {C::ReasonKey, C::GeneralReason}});
  // No pause here, and everything below finishes on the caller's thread before the next session
  // opens. `reason` goes to the room and the share; the channel was told the general one.
  Detached parts = Detach();
  state_.Forget();
  if (parts.channel) parts.channel->Dispose();
  if (parts.peer) parts.peer->Dispose();
  if (parts.decoder) parts.decoder->Dispose();
  if (!ends->RoomId.empty()) connection_.EndRoom(ends->RoomId, ends->RoomToken, reason);
  if (!ends->ShareSession.empty()) connection_.EndShare(ends->ShareSession, reason);
}

void SupportHelper::Leave(const std::string& text) {
  std::string t = text;
  if (t.empty()) t = state_.IsShareView() ? Lang::Tr("화면 보기를 마쳤습니다.") : Lang::Tr("지원 세션을 나갔습니다.");
  // The room ends as left by the helper: the helped PC, which may read the room's end before
  // the channel's, then says the helper left rather than that the connection was lost.
  Over(t, true, P::PeerLeftReason);
}

void SupportHelper::Dispose() {
  Phase p = GetPhase();
  if (p != Phase::Idle && p != Phase::Ended) Leave("");
  // Leave has just added the ending thread, so this waits for it with its pause cut short; after
  // an earlier end it joins what is left.
  threads_.JoinDisposing();
}

void SupportHelper::SendFiles(const std::vector<std::string>& paths) {
  if (state_.ViewOnly) {
    Notify(Lang::Tr("보기 전용 세션에서는 파일을 보낼 수 없습니다."));
    return;
  }
  // Read here and not in the thread, so it names the session the files were meant for even if
  // another begins before the thread runs.
  const uint32_t generation = generation_;
  std::weak_ptr<SupportHelper> weak = weak_from_this();
  threads_.Add(std::thread([weak, paths, generation] {
    pthread_setname_np(pthread_self(), "support-send");
    if (auto self = weak.lock()) self->sent_.SendAll(paths, generation);
  }));
}

}  // namespace Pylonar::Companion
