// The desk's pieces, and the browser's control messages on the session's input thread: input
// goes to DeskInput, game mode's to its parts; monitor, quality, size, video and relay
// switches and pings are executed here; and the desk's part of the hello.
#include "main/webremote/video/browser_desk.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "main/base/app.h"
#include "platform/json_fields.h"

namespace Pylonar::Web {

namespace {

using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("web control: " + line); }

using Base::JsonFields::Flag;
using Base::JsonFields::Text;

}  // namespace

// Runs `fn` on a thread of its own, so a caller that holds a lock or sits inside a callback of the
// desk does not wait for it. `fn` is dropped without a word when the session is gone by then or
// has another desk.
void RunOnDeskLater(WebRemote::Session& s, const BrowserDesk* self, std::function<void(BrowserDesk&)> fn) {
  // Held weakly, so the waiting thread does not keep the session alive by itself.
  std::weak_ptr<WebRemote::Session> weak = s.weak_from_this();
  std::thread([weak, self, fn = std::move(fn)] {
    auto session = weak.lock();
    auto desk = session ? std::dynamic_pointer_cast<BrowserDesk>(session->DeskPart()) : nullptr;
    // `self` is only compared, never dereferenced, since the desk it named may be gone; `fn` works
    // through `desk`, whose shared ownership keeps the desk alive until `fn` returns.
    if (desk && desk.get() == self) fn(*desk);
  }).detach();
}

// Each session gets a desk of its own with its own copy of the neighbours.
void AddBrowserDesk(WebRemote::Neighbours& web, DeskNeighbours n) {
  web.makeDesk = [n = std::move(n)](WebRemote::Session& s) -> std::shared_ptr<WebRemote::Session::Desk> {
    return std::make_shared<BrowserDesk>(s, n);
  };
}

// The parts reach one another through callbacks that capture `this` and look the other part up
// when called, not when built. That lets them depend on each other in a circle, but a part must
// not call these callbacks from its own constructor, as the part behind them may not exist yet.
BrowserDesk::BrowserDesk(Session& session, DeskNeighbours n)
    : s_(session),
      n_(std::move(n)),
      input_(session, n_.input, n_.ownerKeys,
             DeskInput::Parts{
                 [this] { return secure_.Route(); },
                 [this] { secure_.ReleaseModifiers(); },
                 [this] { return view_.Captured(); },
                 [this](double x, double y, int32_t& px, int32_t& py) {
                   // A followed window takes the position onto itself (the target window's wins
                   // over the game's).
                   if (auto games = game_->Games(); auto game = games ? games->Follower() : nullptr)
                     Game::PointerHelpers::MapToWindow(game->Window(), x, y, px, py);
                   if (auto window = target_->Follower()) Game::PointerHelpers::MapToWindow(window.get(), x, y, px, py);
                 },
                 [this] { game_->LockedPointer().ReleaseLockedButtons(); },
                 // A support session that shares one window keeps the helper's presses on it.
                 [this](int32_t x, int32_t y) { return !n_.windowDesk || game_->LockedPointer().TargetHasPoint(x, y); },
                 [this] { return !n_.windowDesk || game_->LockedPointer().TargetHasFocus(); }}),
      secure_(session, n_.encoder, n_.input, n_.service,
              SecureDesk::Parts{
                  [this](Video::Size size, int32_t fps, int32_t kbps, uint32_t flags, std::string* error) {
                    // The encoder gets `this` as a raw pointer for its packet callback, so the
                    // stream has to be stopped before the desk goes; the destructor sees to that.
                    return n_.encoder->Start(0, size, fps, kbps, Video::CodecH264, flags, &BrowserDesk::OnPacketFn,
                                             this, error);
                  },
                  [this] { return handle_.load(); },
                  [this](const std::function<bool()>& prepare) {
                    std::lock_guard lock(videoMu_);
                    if (prepare()) StartVideo(monitor_);
                  },
                  [this](const char* why) { RestartLater(monitor_, why); },
                  [this](std::function<void()> fn) { RunOnDeskLater(s_, this, [fn = std::move(fn)](BrowserDesk&) { fn(); }); },
                  [this] { return ended_.load(); }}),
      support_(session, n_.encoder, n_.overlay,
               DeskSupport::Parts{
                   [this](const std::function<int32_t(ScreenEncoder::Handle)>& fn) { return WithStream(fn); },
                   [this] {
                     // A followed window's view comes first; the captured area counts only when no
                     // window is followed.
                     if (auto window = target_->Follower()) return window->View();
                     return view_.Captured();
                   },
                   [this] { return ended_.load() || s_.Ended() || secure_.Frames(); }}),
      pointer_(session, DeskPointer::Parts{[this] { return ended_.load() || s_.Ended(); }, [this] { return view_.Captured(); }}),
      pacing_(session, n_.encoder,
              FramePacing::Parts{[this] { game_->Mode().ResetReferences(); },
                                 [this](int32_t flags) { game_->Mode().DropReference(flags); }},
              GameFrames::Parts{
                  [this] { return game_->Mode().Active(); },
                  [this] { return s_.PrimaryGone(); },
                  [this] { return pacing_.Loss().Parity(); },
                  [this] { return pacing_.Epoch(); },
                  [this] {
                    // With friends on the stream a key frame is asked for in place of game mode's
                    // own recovery. An unset `watching` counts as someone watching.
                    if (s_.friends.frames && (!s_.friends.watching || s_.friends.watching()))
                      AskKeyFrame(false);
                    else
                      game_->Mode().Recover();
                  },
                  [this](int32_t flags, int64_t frame, bool primaryTakes) {
                    game_->Mode().MarkReference(flags, frame, primaryTakes);
                  },
                  [this](const Session::SendItem& item, const Session::Datagrams& place) {
                    return s_.friends.frames && s_.friends.frames(item, &place);
                  }},
              DeskLoss::Parts{[this] { return gameMode.load(); },
                              [this] { game_->Mode().Recover(); },
                              [this](const Video::LossReport& r) {
                                // The lock keeps the stream from being stopped between reading the
                                // handle and cutting its rate; a zero handle means no stream, and
                                // the report changes nothing.
                                std::lock_guard lock(videoMu_);
                                if (const auto h = handle_.load()) pacing_.CutRate(h, r);
                              }}) {
  friend_.reply = [this](const Json& m) { s_.Queue(m); };
  friend_.askHost = [this](const std::string& key) {
    if (s_.friends.askOwner) s_.friends.askOwner(s_.Name(), key);
  };
  MakeGameParts();
}

// Decides what a raw message becomes before the desk acts on it: a support session's part
// translates it, an owner's session gets exactly its own message back, and a friend's message is
// filtered against a snapshot of the present state.
std::vector<nlohmann::json> BrowserDesk::Incoming(Json m) {
  if (s_.support) return support_.Incoming(std::move(m));
  if (!s_.friendSession) return {std::move(m)};
  FriendFilter::Now now;
  now.tick = Sys::TickMs();
  now.videoPaused = pacing_.Paused();
  // An unset callback counts as no, so a friend may point only when the session says so.
  now.pointerAllowed = s_.friends.mayPoint && s_.friends.mayPoint();
  now.gameWindowFront = s_.friends.windowFront && s_.friends.windowFront();
  now.held = windowAway_.load();
  const auto rect = n_.encoder->MonitorRect(0);
  // An empty rectangle leaves the snapshot's default size in place.
  if (rect.width > 0 && rect.height > 0) now.monitor = {rect.width, rect.height};
  return friend_.Filter(m, now);
}

BrowserDesk::~BrowserDesk() {
  // Set before the steps below, so the parts' callbacks that ask whether the desk has ended
  // already hear yes. After `End()` these steps run a second time and have to bear that.
  ended_ = true;
  support_.EndOverlay();
  input_.EndSharedKeys();
  std::lock_guard lock(videoMu_);
  // `StopVideoLocked` expects the caller to hold `videoMu_`.
  StopVideoLocked();
}

void BrowserDesk::End() {
  ended_ = true;
  // The input thread has ended: nothing the browser held stays pressed. Each step is logged
  // on its own when it fails, and the next one still runs.
  auto guarded = [](const char* step, const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      Log(std::string(step) + " failed: " + e.what());
    }
  };
  guarded("releasing the keys", [this] { input_.ReleaseKeys(); });
  guarded("releasing the buttons", [this] { input_.ReleaseButtons(); });
  guarded("ending game mode", [this] { game_->End(); });
  guarded("ending the pointer overlay", [this] { support_.EndOverlay(); });
  guarded("ending the shared keyboard", [this] { input_.EndSharedKeys(); });
  guarded("ending the traces", [this] { pointer_.EndTraces(); });
  guarded("stopping the stream", [this] {
    std::lock_guard lock(videoMu_);
    StopVideoLocked();
  });
}

void BrowserDesk::Hello(const Json& m) {
  if (const auto clock = DeskWire::Whole(m, "clock"); clock && *clock > 0) {
    // Turns the browser's wall-clock time into this PC's tick clock: a `clock` 60,000 ms ahead of
    // now gives a deadline of `TickMs()` + 60,000. Only a time still to come is used.
    const int64_t d = *clock - Sys::UnixMs();
    if (d > 0) s_.ShortenDeadline(Sys::TickMs() + d);
  }
  view_.Hello(m, s_.Relayed());
  // Comes after `view_.Hello`, because the link speed and quality passed here are read back from
  // the view. A hello without `hz` counts as 60.
  game_->Mode().SetViewerCaps(static_cast<int32_t>(DeskWire::Whole(m, "hz").value_or(60)), view_.LanFast(), view_.Quality(),
                              Flag(m, "ltr"));
  game_->Mode().SetViewerCodecs(m.value("codecs", Json()), false);
  // The scope the person picked (the play session's shared window) takes effect with the first
  // hello.
  if ((s_.support || SharesScope()) && !scopeApplied_.exchange(true)) target_->Reapply();
  // Last, so the stream starts with the viewer's abilities and the scope already set.
  StartVideo(monitor_);
}

// Offers a message to the view-only check, game mode and the input part in that order; the first
// to take it ends the matter, and only what is left reaches the desk's own types below.
void BrowserDesk::Control(const Json& m) {
  if (ended_ || s_.Ended()) return;
  const std::string type = Text(m, "type");
  // A support session takes the helper's input only while its gate is open; letting go of
  // what is held always goes through.
  if (s_.support) input_.viewOnly = !support_.InputOpen();
  // Has to stand before the game and input parts, so that neither sees a dropped message. In a
  // support session the flag is worked out anew for each message, so a change of the gate counts
  // from the next one.
  if (input_.DropsViewOnly(type)) return;
  if (game_->Control(type, m)) return;
  if (input_.Control(type, m)) return;
  if (type == DeskWire::MonitorType) {
    const auto index = DeskWire::Whole(m, "index");
    if (!index) return;
    // With two monitors, 0 and 1 are valid and 2 is not; -1 stands for all monitors and passes
    // only where that is allowed.
    const bool valid = (*index >= 0 && *index < n_.encoder->MonitorCount()) || (*index == -1 && AllMonitorsAllowed());
    int32_t current;
    {
      std::lock_guard lock(videoMu_);
      current = monitor_;
    }
    // Asking for the monitor already shown does not restart the stream.
    if (valid && *index != current) StartVideo(static_cast<int32_t>(*index));
  } else if (type == DeskWire::QualityType) {
    std::lock_guard lock(videoMu_);
    // Stored first, since the bitrate below is worked out from the view's quality. The running
    // stream keeps going and only its rate changes.
    view_.SetQuality(Text(m, "quality"));
    pacing_.SetRate(handle_.load(), Video::Bitrate(Video::QualityOf(view_.Quality()), RelayCapped(), view_.LanFast()));
  } else if (type == DeskWire::ViewportType) {
    std::lock_guard lock(videoMu_);
    view_.SetViewport(m);
    // Resizes the running stream in place; without one the viewport is just kept in the view.
    if (auto h = handle_.load()) n_.encoder->Resize(h, Output());
  } else if (type == DeskWire::KeyFrameType) {
    AskKeyFrame(true);
  } else if (type == "refresh") {
    AskKeyFrame(false);
  } else if (type == DeskWire::LossType) {
    pacing_.Loss().Report(m);
  } else if (type == DeskWire::PingType) {
    if (auto loss = m.find("loss"); loss != m.end()) pacing_.Loss().Report(*loss);
    // `seq` is this desk's own count of pongs, while `n` echoes the browser's number so it can
    // match the answer to its ping; an `n` that is not a number is left out.
    Json pong{{"type", DeskWire::PongType}, {"seq", pongs_.fetch_add(1) + 1}};
    if (auto number = m.find("n"); number != m.end() && number->is_number()) pong["n"] = *number;
    if (game_->Mode().Active()) {
      pong[DeskWire::LastFrameKey] = pacing_.Datagrams().LastSent();
      std::lock_guard lock(videoMu_);
      if (const auto h = handle_.load()) {
        // Rounds microseconds to tenths of a millisecond: 2,345 becomes 23.45, then 23, then 2.3.
        // A negative value means there is no measurement, and the key is left out.
        if (const int32_t us = n_.encoder->EncodeUs(h); us >= 0) pong[DeskWire::EncodeMsKey] = std::nearbyint(us / 100.0) / 10.0;
      }
    }
    s_.Queue(pong);
  } else if (type == DeskWire::RelayType) {
    // Unless the browser forces it, the peer's own state decides, not the message. An unchanged
    // state returns early and spares a restart.
    const bool relayed = Flag(m, "forced") || s_.Peer().IsRelayed();
    if (relayed == s_.Relayed()) return;
    s_.SetRelayed(relayed);
    if (relayed) view_.Relayed();
    Log(relayed ? "the link is relayed now" : "the link is direct now");
    int32_t current;
    {
      std::lock_guard lock(videoMu_);
      current = monitor_;
    }
    // Starts the same monitor again, now under the new link state.
    StartVideo(current);
  } else if (type == DeskWire::VideoType) {
    if (Flag(m, "paused")) {
      std::lock_guard lock(videoMu_);
      StopVideoLocked();
      // A pause stops the stream altogether, so a resume has to start a new one.
      Log("video paused by the browser");
    } else if (!handle_.load()) {
      // Reached only without a running stream, so a repeated resume does not restart the video;
      // `monitor_` tells which one to bring back.
      int32_t current;
      {
        std::lock_guard lock(videoMu_);
        current = monitor_;
      }
      StartVideo(current);
      Log("video resumed by the browser");
    }
  } else {
    // An unknown type is refused by name, so a new message needs a branch above or a part that
    // takes it.
    s_.Refuse(Session::UnknownKind, type);
  }
}

}  // namespace Pylonar::Web
