/*
 * Passes one stream's picture, sound and pointer to at most one watcher, and can replace the main
 * picture with that of a second, smaller "side" encoder made for the watcher's size. Attach and
 * SetWatcherSize record what the watcher wants, and Tick decides from GPU load and losses when to
 * start or give up the side encoder. StartSide opens it in a task, and from then on SideFrame
 * feeds the watcher while ForwardFrame drops main frames. lock_ guards the shared state; opening
 * and closing the side encoder happen outside it, and sideActive_ selects which picture goes out.
 */
#include <algorithm>
#include <cmath>
#include <tuple>

#include "main/base/app.h"
#include "main/serve/stream/host_stats.h"
#include "main/serve/watch/link_watch.h"

namespace Pylonar::Companion {

namespace {

namespace W = WatchProtocol;
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("Link watch: " + line); }
int64_t Now() { return Sys::TickMs(); }

// The task may run after the caller has returned, so the function must own what it uses; the
// callers here capture a shared pointer to the feed.
void RunTask(const WatchNeighbours& n, std::function<void()> fn) {
  if (n.task) n.task(std::move(fn));
  else std::thread(std::move(fn)).detach();
}

}  // namespace

LinkWatch::Feed::Feed(std::string owner, std::string codec, int32_t width, int32_t height, bool hdr, int32_t fps,
                      int32_t kbps, std::function<void(bool)> keyRequest, Source source, WatchNeighbours neighbours)
    : keyRequest_(std::move(keyRequest)),
      source_(std::move(source)),
      owner_(std::move(owner)),
      codec_(std::move(codec)),
      width_(width),
      height_(height),
      fps_(fps),
      kbps_(kbps),
      hdr_(hdr),
      neighbours_(WithSideEncoder(std::move(neighbours))) {}

LinkWatch::Feed::~Feed() = default;

// Fits the main picture into the wanted box without changing its shape, then into the side limits.
// For a wanted 800x800 and a main size of 1920x1080 the scale is min(0.417, 0.741), which gives
// 800x450 if the limits allow it.
LinkWatch::Feed::SideSizing LinkWatch::Feed::SideSize(int32_t wantedWidth, int32_t wantedHeight, int32_t mainWidth,
                                                      int32_t mainHeight) {
  if (wantedWidth < 1 || wantedHeight < 1) wantedWidth = 1920, wantedHeight = 1080;
  SideSizing r;
  double w = wantedWidth, h = wantedHeight;
  if (mainWidth > 0 && mainHeight > 0) {
    const double s = std::min(static_cast<double>(wantedWidth) / mainWidth, static_cast<double>(wantedHeight) / mainHeight);
    w = mainWidth * s;
    h = mainHeight * s;
    // Two thirds exactly counts as close enough (1280 / 1920).
    r.notWorth = s * 3 >= 2 - 1e-9;
  }
  const bool landscape = w >= h;
  const double longSide = landscape ? w : h, shortSide = landscape ? h : w;
  // The limits apply to the long and the short side, so an upright picture is treated like a wide
  // one. The 1.0 keeps this step from enlarging.
  const double fit = std::min({1.0, SideMaxLong / longSide, SideMaxShort / shortSide});
  w *= fit;
  h *= fit;
  // The small addition keeps a rounding error such as 449.9999999 from becoming 449. Clearing the
  // lowest bit makes the size even: 451 becomes 450.
  r.width = static_cast<int32_t>(std::floor(w + 1e-6)) & ~1;
  r.height = static_cast<int32_t>(std::floor(h + 1e-6)) & ~1;
  return r;
}

bool LinkWatch::Feed::WantsMain() {
  std::lock_guard hold(lock_);
  return watcher_ && !sideActive_;
}

bool LinkWatch::Feed::WantsAudio() {
  std::lock_guard hold(lock_);
  return watcher_ && watcher_->SoundWanted;
}

void LinkWatch::Feed::ForwardFrame(const uint8_t* data, size_t length, bool key, int64_t stampUs) {
  std::shared_ptr<Watcher> w;
  {
    std::lock_guard hold(lock_);
    // While the side encoder is active its frames go to the same queue, so main frames must stay
    // out of it.
    if (!watcher_ || length == 0 || sideActive_) return;
    w = watcher_;
  }
  // The copied pointer keeps the watcher alive without lock_, which RequestKey takes itself. A
  // true result from Enqueue is answered with a request for a key frame.
  if (w->Queue().Enqueue(std::vector<uint8_t>(data, data + length), key, stampUs)) RequestKey(true);
}

// Reads members that lock_ guards, so the caller must hold it.
Json LinkWatch::Feed::FormatMessage(bool side, int32_t width, int32_t height) {
  return {{W::Type, W::Format}, {W::Width, width},   {W::Height, height},       {W::Hdr, side ? false : hdr_},
          {W::Codec, codec_},   {W::Fps, fps_},       {W::Kbps, side ? sideKbps_ : kbps_},
          {W::Side, side ? 1 : 0}, {W::Chroma444, side ? false : chroma444_}};
}

void LinkWatch::Feed::SetFormat(int32_t width, int32_t height, bool hdr, int32_t fps, int32_t kbps, bool chroma444) {
  std::lock_guard hold(lock_);
  width_ = width, height_ = height, hdr_ = hdr, fps_ = fps, kbps_ = kbps, chroma444_ = chroma444;
  // During a side stream the new values are just stored; StopSide posts them when the main picture
  // returns.
  if (!sideActive_ && watcher_) watcher_->Queue().Post(FormatMessage(false, width_, height_), true);
}

void LinkWatch::Feed::SetAudioFormat(int32_t preSkip) {
  std::lock_guard hold(lock_);
  // Kept so that Attach and ResendAudio can give it to a watcher that comes or turns sound on
  // later.
  audioFormat_ = Json{{W::Type, W::AudioFormat}, {W::Rate, 48000}, {W::Codec, W::Opus}, {W::PreSkip, preSkip}};
  if (watcher_ && watcher_->SoundWanted) watcher_->Queue().Post(*audioFormat_, false);
}

void LinkWatch::Feed::ResendAudio(const std::shared_ptr<Watcher>& watcher) {
  std::lock_guard hold(lock_);
  // The watcher may have been replaced since the caller obtained it, in which case nothing is
  // sent.
  if (watcher_ == watcher && audioFormat_) watcher_->Queue().Post(*audioFormat_, false);
}

void LinkWatch::Feed::ForwardAudio(std::vector<uint8_t> packet) {
  std::shared_ptr<Watcher> w;
  {
    std::lock_guard hold(lock_);
    if (!watcher_ || !watcher_->SoundWanted) return;
    w = watcher_;
  }
  w->Queue().AddAudio(std::move(packet));
}

// The last shape and position are remembered, since a watcher attached later needs them before the
// pointer next changes.
void LinkWatch::Feed::SetPointer(const Json& message, bool shape) {
  std::lock_guard hold(lock_);
  (shape ? pointerShape_ : pointerPosition_) = message;
  if (watcher_) watcher_->Queue().SetSlot(message, shape);
}

// Asks whichever encoder now feeds the watcher, with a separate throttle for each. A request
// inside the throttle time is dropped, not postponed.
void LinkWatch::Feed::RequestKey(bool urgent) {
  const int64_t now = Now();
  std::unique_lock hold(lock_);
  if (sideActive_ && side_ != nullptr) {
    if (now - lastSideKey_ < KeyThrottleMs) return;
    lastSideKey_ = now;
    // lock_ stays held during this call: the methods that give up the side encoder first take
    // side_ out under the same lock, so it cannot be closed in the meantime.
    if (auto n = Neighbours(); n.sideKeyframe) n.sideKeyframe(side_);
    return;
  }
  if (now - lastMainKey_ < KeyThrottleMs) return;
  lastMainKey_ = now;
  // The callback belongs to the owner of the feed and may come back into it, so the lock is
  // released first.
  hold.unlock();
  if (keyRequest_) keyRequest_(urgent);
}

bool LinkWatch::Feed::Attach(const std::shared_ptr<Watcher>& watcher) {
  std::shared_ptr<Watcher> previous;
  void* oldSide = nullptr;
  {
    std::lock_guard hold(lock_);
    if (closed_) return false;
    Json attach{{W::Type, W::Attached}, {W::Width, width_}, {W::Height, height_}, {W::Codec, codec_},
                {W::Hdr, hdr_},         {W::Wide, false},    {W::Chroma444, chroma444_}, {W::Fps, fps_},
                {W::Kbps, kbps_}};
    watcher->DescribeTransports(attach);
    // This message and the formats and pointer below are queued before watcher_ is set. The
    // forwarding methods read watcher_ under the same lock, so no frame of theirs can come first.
    watcher->Queue().Post(std::move(attach), false);
    if (watcher->SoundWanted && audioFormat_) watcher->Queue().Post(*audioFormat_, false);
    if (pointerShape_) watcher->Queue().SetSlot(*pointerShape_, true);
    if (pointerPosition_) watcher->Queue().SetSlot(*pointerPosition_, false);
    // A strong pointer here would form a cycle, as the feed owns the watcher and the watcher keeps
    // this action.
    std::weak_ptr<Feed> weak = shared_from_this();
    watcher->SetKeyAction([weak] {
      if (auto f = weak.lock()) f->RequestKey(false);
    });
    // A new watcher begins with the main picture, which is what the message above describes. Tick
    // may open a side encoder for it later.
    oldSide = std::exchange(side_, nullptr);
    sideActive_ = false;
    badTicks_ = 0;
    sideReason_.clear();
    ownSize_ = watcher->OwnSizeWanted;
    wantedWidth_ = watcher->WantedWidth;
    wantedHeight_ = watcher->WantedHeight;
    previous = std::exchange(watcher_, watcher);
  }
  if (oldSide) CloseSideLater(oldSide, "the watcher changed");
  // Closed after the lock is released. If the old watcher then calls Detach, that returns early
  // because watcher_ is already the new one. Attaching the same watcher again does not close it.
  if (previous && previous != watcher) previous->Close(W::Replaced);
  RequestKey(false);
  return true;
}

void LinkWatch::Feed::Detach(const std::shared_ptr<Watcher>& watcher) {
  void* side = nullptr;
  {
    std::lock_guard hold(lock_);
    // A late call from a replaced watcher must not remove its successor.
    if (watcher_ != watcher) return;
    watcher_.reset();
    side = std::exchange(side_, nullptr);
    sideActive_ = false;
    ownSize_ = false;
  }
  if (side) CloseSideLater(side, "the watcher left");
}

void LinkWatch::Feed::SetWatcherSize(const std::shared_ptr<Watcher>& watcher, bool own, int32_t width,
                                     int32_t height) {
  {
    std::lock_guard hold(lock_);
    if (watcher_ != watcher) return;
    ownSize_ = own;
    wantedWidth_ = width;
    wantedHeight_ = height;
    // Forgetting the last refusal lets the same reason be reported again after a new request.
    if (own) sideReason_.clear();
  }
  Log("the watcher " + std::string(own ? "wants " + std::to_string(width) + "x" + std::to_string(height)
                                         : "takes the main stream"));
  // Going back to the main picture takes effect at once, while a wish for an own size waits for
  // Tick.
  if (!own) StopSide(std::nullopt);
}

void LinkWatch::Feed::SideState(const std::shared_ptr<Watcher>& w, bool on, int32_t width, int32_t height,
                                const std::string& reason, bool noMore) {
  if (!w) return;
  Json m{{W::Type, W::SideState}, {W::On, on}};
  if (on) m[W::Width] = width, m[W::Height] = height;
  else m[W::Reason] = reason;
  if (noMore) m[W::NoMore] = true;
  w->Queue().Post(std::move(m), false);
}

void LinkWatch::Feed::StopSide(const std::optional<std::string>& reason, bool noMore) {
  void* side;
  {
    std::lock_guard hold(lock_);
    // Taking the pointer out under the lock makes one caller responsible for closing it; a second
    // StopSide finds null.
    side = std::exchange(side_, nullptr);
    const bool wasActive = sideActive_;
    sideActive_ = false;
    badTicks_ = 0;
    const std::string why = reason.value_or(W::Stopped);
    if (wasActive && watcher_) {
      // The main format is queued before the lock is released, so a main frame that sees
      // sideActive_ false comes after it.
      watcher_->Queue().Post(FormatMessage(false, width_, height_), true);
      SideState(watcher_, false, 0, 0, why, noMore);
    }
    sideReason_ = why;
  }
  if (side) CloseSideLater(side, reason.value_or(W::Stopped));
}

// The side encoder was opened with a plain pointer to this feed, so the task holds a reference
// until sideClose has returned.
void LinkWatch::Feed::CloseSideLater(void* side, const std::string& why) {
  auto self = shared_from_this();
  RunTask(neighbours_, [self, side, why] {
    try {
      if (const auto& n = self->Neighbours(); n.sideClose) n.sideClose(side);
      Log("side encoder closed (" + why + ")");
    } catch (const std::exception& e) {
      Log(std::string("closing the side encoder: ") + e.what());
    }
  });
}

// The first value tells whether the second, a percentage, is valid. Without the neighbour's
// function one sampler is opened on first use and shared by all feeds; if it cannot be opened, the
// load counts as unknown.
std::pair<bool, int> LinkWatch::Feed::SampleGpu() {
  gpuOpen_ = true;
  if (auto n = Neighbours(); n.gpuLoad) return n.gpuLoad();
  static std::unique_ptr<GpuLoad> load = GpuLoad::Open();
  return load ? load->Sample() : std::pair<bool, int>{false, 0};
}

// Works in one of three ways: with no own size wanted it ends a side encoder, with one running it
// judges it, and otherwise it considers starting one.
void LinkWatch::Feed::Tick(int64_t delivered, int64_t expected, int64_t lossA, int64_t lossB) {
  {
    std::unique_lock hold(lock_);
    if (!(ownSize_ && watcher_ && !closed_)) {
      const bool noWatcher = !watcher_;
      const bool active = side_ != nullptr;
      gpuOpen_ = false;
      hold.unlock();
      if (active) StopSide(noWatcher ? std::optional<std::string>(W::Stopped) : std::nullopt);
      return;
    }
  }
  const auto [gpuValid, gpu] = SampleGpu();
  const int64_t now = Now();
  void* side;
  {
    std::lock_guard hold(lock_);
    side = side_;
  }
  auto n = Neighbours();
  if (side != nullptr) {
    const bool alive = n.sideAlive ? n.sideAlive(side) : false;
    if (alive) {
      const bool gpuHarm = gpuValid && gpu >= 90;
      // Slow delivery is blamed on the side encoder if the GPU is busy as well. With 60 expected
      // the limit is 45, so 44 delivered at 72 % is harmful, while 44 at 50 % is not. Without a
      // valid load just the losses count.
      const bool lagHarm = delivered < expected * 75 / 100 && gpuValid && gpu >= 70;
      const bool harmful = gpuHarm || lossA > 0 || lossB > 0 || lagHarm;
      std::optional<std::string> fallback;
      bool noMore = false;
      int32_t follow = -1;
      {
        std::lock_guard hold(lock_);
        if (harmful) {
          Log("side encoder harmful: GPU " + std::to_string(gpuValid ? gpu : -1) + " %, delivered " +
              std::to_string(delivered) + " of " + std::to_string(expected) + ", loss " + std::to_string(lossA) +
              "/" + std::to_string(lossB));
          ++badTicks_;
        } else {
          badTicks_ = 0;
        }
        // One bad tick is forgiven, as a good one sets the count back to 0; two in a row end the
        // side stream.
        if (badTicks_ >= 2) {
          ++fallbacks_;
          fallback = (gpuHarm || lagHarm) ? W::GpuOverload : W::MainLoss;
          // Earlier fallbacks wait RetryMs before another try. On reaching HarmfulFallbacks the
          // time becomes Never, and noMore tells the watcher so.
          nextSideTry_ = fallbacks_ < HarmfulFallbacks ? now + RetryMs : Never;
          Log("falling back to the main stream (" + *fallback + "), fallback " + std::to_string(fallbacks_));
          noMore = fallbacks_ >= HarmfulFallbacks;
        } else {
          const int32_t k = std::clamp(source_.Kbps ? source_.Kbps() : kbps_, SideMinKbps, SideMaxKbps);
          // Small changes are ignored: at 8000 a new rate of 8700 is left alone and 8800 is taken.
          // The second test matters below 10, where the whole-number tenth is 0.
          if (std::abs(k - sideKbps_) >= sideKbps_ / 10 && k != sideKbps_) {
            sideKbps_ = k;
            follow = k;
          }
        }
      }
      // StopSide takes lock_ itself, so it runs after the block above has released it.
      if (fallback) StopSide(fallback, noMore);
      else if (follow > 0 && n.sideBitrate) n.sideBitrate(side, follow);
      return;
    }
    Log("the side encoder stopped by itself");
    StopSide(std::string(W::SideEnded));
    std::lock_guard hold(lock_);
    // Set after StopSide so that the next tick may try again without a delay.
    nextSideTry_ = now;
    return;
  }
  std::shared_ptr<Watcher> w;
  {
    std::lock_guard hold(lock_);
    // startPending_ keeps later ticks from starting a second task while one is still opening an
    // encoder. StartSide clears it on success, on refusal and when there is no session.
    if (startPending_ || now < nextSideTry_) return;
    const auto size = SideSize(wantedWidth_, wantedHeight_, width_, height_);
    w = watcher_;
    if (size.notWorth) {
      // The reason is sent when it changes, not on each tick. The watcher may have left since the
      // first check, and SideState accepts null.
      if (sideReason_ != W::NotWorth) SideState(w, false, 0, 0, W::NotWorth);
      sideReason_ = W::NotWorth;
      nextSideTry_ = now + NotWorthRetryMs;
      return;
    }
    // Starting needs a load below 80 %, under the 90 % that counts as harmful by itself. No retry
    // time is set, so the next tick looks again.
    if (gpuValid && gpu >= 80) {
      if (sideReason_ != W::GpuBusy) SideState(w, false, 0, 0, W::GpuBusy);
      sideReason_ = W::GpuBusy;
      Log("no side encoder: GPU at " + std::to_string(gpu) + " %");
      return;
    }
    if (lossA > 0 || lossB > 0) return;
    startPending_ = true;
  }
  auto self = shared_from_this();
  RunTask(neighbours_, [self] { self->StartSide(); });
}

void LinkWatch::Feed::StartSide() {
  auto n = Neighbours();
  // Takes lock_, so it must be called without it. Never is stored as it is and not added to the
  // clock, and a reason already reported is not sent again.
  auto fail = [&](const std::string& reason, int64_t retry) {
    std::shared_ptr<Watcher> w;
    {
      std::lock_guard hold(lock_);
      nextSideTry_ = retry == Never ? Never : Now() + retry;
      startPending_ = false;
      if (sideReason_ == reason) return;
      sideReason_ = reason;
      w = watcher_;
    }
    SideState(w, false, 0, 0, reason);
  };
  try {
    void* session = source_.Session ? source_.Session() : nullptr;
    if (session == nullptr) {
      std::lock_guard hold(lock_);
      nextSideTry_ = Now() + NoSessionRetryMs;
      startPending_ = false;
      return;
    }
    SideSizing size;
    std::vector<std::string> codecs;
    {
      std::lock_guard hold(lock_);
      // Worked out again because the wanted or the main size may have changed since Tick queued
      // this task.
      size = SideSize(wantedWidth_, wantedHeight_, width_, height_);
      if (watcher_) codecs = watcher_->Codecs();
    }
    const int32_t fps = std::clamp(source_.Fps ? source_.Fps() : fps_, SideMinFps, SideMaxFps);
    const int32_t kbps = std::clamp(source_.Kbps ? source_.Kbps() : kbps_, SideMinKbps, SideMaxKbps);
    auto can = [&](const char* c) { return std::find(codecs.begin(), codecs.end(), c) != codecs.end(); };
    int32_t codec = 0;
    // Codec 2 needs an AV1 main stream and a watcher that lists AV1. An AV1 stream with a watcher
    // that lists just HEVC gives 1, and an H.264 stream stays at 0.
    if (codec_ == W::Av1 && can(W::Av1)) codec = 2;
    else if (codec_ == W::H264) codec = 0;
    else if (can(W::Hevc)) codec = 1;
    std::string error;
    // Opened without lock_, so frames may arrive before side_ is set; SideFrame drops them while
    // sideActive_ is false.
    void* side = n.sideOpen ? n.sideOpen(session, size.width, size.height, fps, kbps, codec, source_.Flags,
                                         &SideFrameFn, this, &error)
                            : nullptr;
    if (side == nullptr) {
      // Two of the library's refusals say it all; a busy encoder is tried again soon.
      const bool busy = error == "busy";
      const std::string reason = (error == "hdr" || error == "444") ? error : busy ? W::EncoderBusy : W::Failed;
      Log("no side encoder: " + error);
      fail(reason, busy ? BusyRetryMs : RetryMs);
      return;
    }
    int32_t sw = size.width, sh = size.height;
    if (n.sideSize) std::tie(sw, sh) = n.sideSize(side);
    bool stored = false;
    std::shared_ptr<Watcher> w;
    {
      std::lock_guard hold(lock_);
      startPending_ = false;
      // While the encoder was opening, the feed may have closed or the watcher may have left or
      // chosen the main picture. Then the new encoder is not kept and is closed below.
      if (!closed_ && watcher_ && ownSize_ && side_ == nullptr) {
        side_ = side;
        sideWidth_ = sw;
        sideHeight_ = sh;
        sideKbps_ = kbps;
        badTicks_ = 0;
        sideReason_.clear();
        // The side format must be queued before sideActive_ lets side frames through.
        watcher_->Queue().Post(FormatMessage(true, sw, sh), true);
        SideState(watcher_, true, sw, sh, {});
        sideActive_ = true;
        stored = true;
      }
    }
    if (stored) {
      // Frames delivered during the opening were dropped, the first key frame perhaps among them,
      // so a new one is asked for.
      if (n.sideKeyframe) n.sideKeyframe(side);
      Log("side encoder " + std::to_string(sw) + "x" + std::to_string(sh) + " codec " + std::to_string(codec) + " " +
          std::to_string(fps) + " fps " + std::to_string(kbps) + " kbit/s beside " + std::to_string(width_) + "x" +
          std::to_string(height_) + " (" + ScreenStreamNative::CaptureName(session) + ")");
    } else if (n.sideClose) {
      n.sideClose(side);
    }
  } catch (const std::exception& e) {
    Log(std::string("the side encoder failed: ") + e.what());
    fail(W::Failed, Never);
  }
}

void LinkWatch::Feed::SideFrameFn(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp) {
  try {
    static_cast<Feed*>(user)->SideFrame(data, length, flags, stamp);
  } catch (...) {
  }
}

void LinkWatch::Feed::SideFrame(const uint8_t* data, uint32_t length, int32_t flags, int64_t stamp) {
  std::shared_ptr<Watcher> w;
  {
    std::lock_guard hold(lock_);
    if (!watcher_ || length == 0 || !sideActive_) return;
    w = watcher_;
  }
  // Dividing by 10 turns steps of 100 ns into the microseconds the queue takes: 10000000 becomes
  // 1000000.
  if (w->Queue().Enqueue(std::vector<uint8_t>(data, data + length), (flags & 1) != 0, stamp / 10)) {
    auto self = shared_from_this();
    // This runs inside the encoder's callback, and RequestKey may call that encoder again, so the
    // request is handed to a task.
    RunTask(neighbours_, [self] { self->RequestKey(true); });
  }
}

void LinkWatch::Feed::Close() {
  std::shared_ptr<Watcher> w;
  void* side;
  {
    std::lock_guard hold(lock_);
    // From here Attach refuses new watchers, and StartSide closes an encoder it was still opening.
    closed_ = true;
    w = std::move(watcher_);
    watcher_.reset();
    side = std::exchange(side_, nullptr);
    sideActive_ = false;
    gpuOpen_ = false;
  }
  if (side) CloseSideLater(side, "the stream ended");
  if (w) w->Close(W::StreamEnded);
}

bool LinkWatch::Feed::SideActive() {
  std::lock_guard hold(lock_);
  return sideActive_;
}

// Either a tick time or Never, once the side encoder has been given up.
int64_t LinkWatch::Feed::NextSideTry() {
  std::lock_guard hold(lock_);
  return nextSideTry_;
}

int LinkWatch::Feed::Fallbacks() {
  std::lock_guard hold(lock_);
  return fallbacks_;
}

}  // namespace Pylonar::Companion
