/*
 * Takes one browser channel at a time, known by its token, and sorts what arrives on it by session
 * state and message type: acknowledgements and pointer events go to the session's callbacks,
 * gamepad states to virtual pads made on demand. The pads, their timer, the last sequence numbers
 * and the last input times share padMu_. Calls into the pads are made after that lock is released,
 * on a local shared_ptr that keeps them alive if StopPads runs meanwhile.
 */
#include "main/webremote/game/video_channel.h"

#include <thread>

#include "main/base/app.h"
#include "platform/json_fields.h"

namespace Pylonar::Web::Game {
namespace {

void Log(const std::string& line) { Base::App::Log("web video channel: " + line); }

namespace Fields = Base::JsonFields;

}  // namespace

VideoChannel::VideoChannel(ChannelSession session, std::shared_ptr<PadBus> bus)
    : s_(std::move(session)), bus_(std::move(bus)) {}

VideoChannel::~VideoChannel() {
  // Declared before the lock so that it is destroyed after the unlock: Watchdog takes padMu_
  // itself.
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard lock(padMu_);
    timer = std::move(watchdog_);
  }
}

bool VideoChannel::Opened(const std::string& label, const void* token) {
  if (label != Label || !token) return false;
  // seen_ is not cleared by a close, so a play session also refuses a channel that comes after its
  // first one has closed.
  if (Call(s_.playSession) && seen_) {
    Log("a second video channel in a play session is ignored");
    return false;
  }
  seen_ = true;
  Log("video channel open");
  current_ = token;
  return true;
}

void VideoChannel::Closed(const void* token) {
  const void* expected = token;
  // Only the close of the current token gets past here; a late close of a replaced channel must
  // not stop the pads its successor uses.
  if (!token || !current_.compare_exchange_strong(expected, nullptr)) return;
  StopPads();
  if (Call(s_.gameModeOn) && !Call(s_.ended) && !Call(s_.primaryGone)) {
    Log("video channel closed in game mode, the stream starts again");
    if (s_.restartStream) s_.restartStream();
  }
}

void VideoChannel::Message(const std::vector<uint8_t>& bytes) {
  if (Call(s_.primaryGone) || !Call(s_.gameModeActive) || bytes.empty() || bytes[0] != '{') return;
  Json m;
  try {
    m = ::Pylonar::Base::JsonFields::ReadOrThrow<Json>(::Pylonar::Base::JsonFields::AsText(bytes));
  } catch (const std::exception& e) {
    Log(std::string("unreadable message: ") + e.what());
    return;
  }
  if (!m.is_object()) return;
  const std::string type = Fields::Text(m, TypeKey);
  if (type == AckType) {
    // Handled ahead of the play-session filter, so acknowledgements count there too.
    if (const auto frame = Fields::Whole(m, FrameKey); frame && s_.acknowledge) s_.acknowledge(*frame);
    return;
  }
  if (Call(s_.playSession)) {
    const bool pad0 = type == GamepadType && Fields::Int64(m, PadKey, -1) == 0;
    const bool pointer = type == PointerType && Call(s_.pointerPlay) && !Call(s_.windowAway);
    if (!pad0 && !pointer) return;
  }
  if (type == GamepadType) {
    HandleGamepad(m);
    return;
  }
  if (type == PointerType) {
    const std::string kind = Fields::Text(m, KindKey);
    const bool fast = kind == MoveKind || kind == RelativeKind;
    if (m.contains(SeqKey) && fast && s_.offerInput) s_.offerInput(m);
  }
}

void VideoChannel::HandleGamepad(const Json& m) {
  const int64_t index = Fields::Int64(m, PadKey, -1);
  if (index < 0 || index >= Pads) return;
  const int64_t seq = Fields::Int64(m, SeqKey, 0);
  std::shared_ptr<GamePads> pads;
  {
    std::unique_lock lock(padMu_);
    if (Call(s_.ended)) return;
    // Duplicates are refused as well as late states: 0, 5, 4, 6 applies 0, 5, 6. Starting at -1
    // lets sequence 0 through.
    if (seq <= lastSeq_[index]) return;
    lastSeq_[index] = seq;
    if (const auto problem = bus_ ? bus_->Problem() : std::optional<std::string>("no gamepad bus")) {
      const bool first = !unavailableReported_;
      unavailableReported_ = true;
      // Released before the queue callback runs, so outside code is not called under padMu_.
      lock.unlock();
      if (first) {
        Log("gamepads cannot be made: " + *problem);
        if (s_.queue) s_.queue(Json{{TypeKey, GamepadType}, {AvailableKey, false}, {ReasonKey, NoBus}});
      }
      return;
    }
    const auto disconnected = m.find(DisconnectedKey);
    const bool gone = disconnected != m.end() && disconnected->is_boolean() && disconnected->get<bool>();
    // 0 means the pad is not watched, so one that has let go is not released again by the
    // watchdog.
    lastInput_[index] = gone ? 0 : Sys::TickMs();
    if (!pads_) {
      if (gone) return;
      Log("gamepad " + std::to_string(index) + " makes the virtual pads");
      pads_ = bus_->Create(s_.queue);
      if (!pads_) return;
      watchdog_ = Sys::GetClock().Schedule(WatchdogMs, WatchdogMs, [this] { Watchdog(); });
    }
    pads = pads_;
  }
  pads->Apply(m);
}

void VideoChannel::Watchdog() {
  std::vector<int> silent;
  std::shared_ptr<GamePads> pads;
  {
    std::lock_guard lock(padMu_);
    if (!pads_) return;
    pads = pads_;
    const int64_t now = Sys::TickMs();
    for (int i = 0; i < Pads; ++i)
      if (lastInput_[i] != 0 && now - lastInput_[i] > SilentMs) {
        // Clearing the time makes the release happen once per silence; the next state starts the
        // watch again.
        lastInput_[i] = 0;
        silent.push_back(i);
      }
  }
  for (const int i : silent) {
    Log("gamepad " + std::to_string(i) + " fell silent, it lets go");
    pads->Apply(Json{{TypeKey, GamepadType}, {PadKey, i}, {DisconnectedKey, true}});
  }
}

void VideoChannel::StopPads() {
  std::shared_ptr<GamePads> pads;
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard lock(padMu_);
    pads = std::move(pads_);
    timer = std::move(watchdog_);
    // lastSeq_ is left alone, so states older than the stop cannot bring pads back.
    lastInput_ = {0, 0, 0, 0};
  }
  // Ended outside the lock, and before the disposal job is handed over.
  timer.reset();
  if (!pads) return;
  Log("virtual gamepads stop");
  auto job = [pads] { pads->Dispose(); };
  if (s_.background) s_.background(job);
  else std::thread(job).detach();
}

}  // namespace Pylonar::Web::Game
