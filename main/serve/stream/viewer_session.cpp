// A viewer session's negotiation, encoder start, ready message, run, capture, console and
// clean-up.
#include "main/serve/stream/viewer_session.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <openssl/rand.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/service_link/keep_awake.h"
#include "main/serve/neighbours/game_features_setting.h"
#include "main/serve/stream/host_stats.h"
#include "main/serve/stream/lane_host.h"
#include "main/serve/stream/rate_control.h"
#include "main/serve/stream/rfi_map.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/link/link_errors.h"
#include "main/link/rtc_peer.h"
#include "main/link/rtc_services.h"
#include "main/link/udp/link_probe.h"
#include "main/link/udp/raw_path.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/watch_queue.h"
#include "main/service_link/console_session.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

using namespace StreamSupport;

// ---------------------------------------------------------------------------------------------
// Negotiation and start.

bool ViewerSession::Negotiate() {
  const Json& r = request_;
  // The rate fields are filled here without rateLock_, as the encoder, the capture and the threads
  // that read them start later in Run. Target and current rate begin equal, from 20000 when the
  // request names no number.
  rate_.TargetKbps = rate_.CurrentKbps = RateControl::ClampKbps(Get<int64_t>(r, P::MaxBitrate, 20000));
  const std::string mode = Get<std::string>(r, P::Mode, "");
  rate_.RelaxedLatency = mode == P::RelaxedMode;
  rate_.FixedRate = Get<bool>(r, P::Fixed, false);
  rate_.NoRateBoost = Get<bool>(r, P::BoostOff, false);
  // Game mode needs both sides: the viewer's wish and this PC's own setting, which counts as off
  // while unset. A viewer that only asks for it streams as usual.
  rate_.GameMode = mode == P::GameMode && Base::Prefs::GetBool(GameFeaturesSetting, false);
  Log("mode " + (mode.empty() ? std::string("(default)") : mode) + (rate_.GameMode ? ", game mode" : ""));
  rate_.StartAt(Get<int32_t>(r, P::StartBitrate, 0));
  // The start cap holds for StartCapMs from now; a capture switch sets it anew through
  // setStartCap.
  rate_.StartCap = true;
  rate_.StartCapUntil = Now() + RateControl::StartCapMs;
  rate_.FecPercent = 20;

  // Entries that are not strings are passed over. Without a list nothing counts as decodable, so
  // HEVC and AV1 both stay off and H.264 is streamed.
  std::vector<std::string> codecs;
  if (auto it = r.find(P::Codecs); it != r.end() && it->is_array())
    for (const auto& c : *it)
      if (c.is_string()) codecs.push_back(c.get<std::string>());
  auto decodes = [&](const char* name) { return std::find(codecs.begin(), codecs.end(), name) != codecs.end(); };
  const std::string codec = Get<std::string>(r, P::Codec, P::H264);
  const bool hdrWish = Get<bool>(r, P::HdrWish, false);
  // Beside what the viewer asks for, HEVC is tried whenever this PC does not keep to H.264.
  const bool hevcWanted = codec == P::Hevc || (hdrWish && codec != P::Av1) || Base::Prefs::StreamText() != P::H264;
  // HEVC and AV1 can both end up on. StartEncoder then prefers AV1 and keeps HEVC as the next
  // choice, so read the two flags in that order wherever a codec is picked.
  setup_.useHevc = hevcWanted && decodes(P::Hevc) && N::qvs_hevc() != 0;
  if (hevcWanted && !setup_.useHevc) Log("HEVC asked for but not used");
  setup_.useAv1 = codec == P::Av1 && decodes(P::Av1) && N::qvs_av1() != 0;
  if (codec == P::Av1 && !setup_.useAv1) Log("AV1 asked for but not used");
  rate_.Fps = RateControl::ClampFps(Get<int64_t>(r, P::Fps, 60));
  // An object under this key is enough to make 4:4:4 possible, but a limit missing from it reads
  // as 0, and fits444 then turns down any picture of positive size.
  if (auto it = r.find(P::Chroma444); it != r.end() && it->is_object()) {
    setup_.possible444 = true;
    setup_.maxHeight = std::min<int32_t>(Get<int32_t>(*it, P::MaxHeight, 0), 8192);
    setup_.pixelRate = Get<int64_t>(*it, P::PixelRate, 0);
  }
  setup_.flags = FlagIntraRefresh | FlagHigh;
  if (rate_.GameMode) {
    setup_.flags |= FlagAdaptive;
    // 1 is the middle setting and the default: it adds neither flag, and so does a number other
    // than 0 or 2.
    const int q = Get<int32_t>(r, P::Quality, 1);
    if (q == 0) setup_.flags |= FlagSpeed;
    if (q == 2) setup_.flags |= FlagQuality;
  }
  if (Get<bool>(r, P::UdpWish, false) && Base::Prefs::GetBool("linkStreamUdp", true)) {
    // The token names this session's extra pipe: SendReady registers it with the channels and
    // Cleanup removes it. While it is empty, neither happens.
    setup_.token = RandomHex(16);
    setup_.flags |= FlagLongGop;
    // Invalidation is looked at only inside loss recovery, so a viewer that wishes for it alone
    // gets neither flag.
    if (Get<bool>(r, P::LossRecovery, false)) {
      setup_.flags |= FlagLtr;
      if (Get<bool>(r, P::InvalidationWish, false)) setup_.flags |= FlagRfi;
    }
    // A failure here is not fatal: raw_ stays null, SendReady makes no UDP offer and no lanes, and
    // the session goes on over its channel. The token and the flags set above remain.
    try {
      raw_ = std::make_shared<Link::RawVideo>([](const std::string& line) { Log(line); }, n_.udpOnLinkPort, n_.udp);
    } catch (const std::exception& e) {
      Log(std::string("no UDP video path: ") + e.what());
    }
  }
  // A game frozen when an earlier viewer went away runs again for this one.
  game_.Resume();
  // Negative sizes become 0. The display size falls back to the picture size when the viewer sends
  // none of its own.
  setup_.width = std::max(0, Get<int32_t>(r, P::Width, 0));
  setup_.height = std::max(0, Get<int32_t>(r, P::Height, 0));
  setup_.displayW = std::max(0, Get<int32_t>(r, P::DisplayWidth, setup_.width));
  setup_.displayH = std::max(0, Get<int32_t>(r, P::DisplayHeight, setup_.height));
  // The screen: a physical monitor (there is no virtual display on this system).
  const int32_t m = std::max(0, Get<int32_t>(r, P::Monitor, 0));
  // The viewer counts monitors from 1 and the library from 0, with 0 meaning none chosen. Monitor
  // 2 becomes target 1; if it is not there, target 0 is taken and the ready message reports
  // monitor 1.
  setup_.monitorNumber = m;
  setup_.target = 0;
  if (m >= 1) {
    const bool found = N::qvs_monitor_rect(m - 1, nullptr);
    setup_.target = found ? m - 1 : 0;
    Log("monitor " + std::to_string(m) + (found ? " found" : " not found"));
  }
  return true;
}

bool ViewerSession::StartEncoder() {
  // 4:4:4 must fit the viewer's limits at twice the height. 1920x1080 at 60 needs a maxHeight of
  // 2160 and a pixelRate of 1920 * 1080 * 2 * 60 = 248832000. The cast keeps the product in 64
  // bits; 3840x2160 at 144 gives 2388787200, too much for 32 signed ones.
  auto fits444 = [&](int w, int h, int f) {
    return setup_.possible444 && (setup_.useHevc || setup_.useAv1) && setup_.maxHeight >= 2 * h &&
           setup_.pixelRate >= static_cast<int64_t>(w) * h * 2 * f;
  };
  std::string error;
  void* s = nullptr;
  // Three attempts cover the longest way down, AV1 to HEVC to H.264. Each failure switches off the
  // codec just tried, and a failed H.264 start ends the loop.
  for (int attempt = 0; attempt < 3 && s == nullptr; ++attempt) {
    int32_t fps, kbps;
    {
      // Both figures are read under one hold so that they belong together; the lock is let go
      // before the encoder starts.
      std::lock_guard<std::mutex> hold(rateLock_);
      fps = rate_.EffectiveFps();
      kbps = rate_.EncoderKbps();
    }
    // Worked out anew for each attempt: once AV1 and HEVC are both off, fits444 is false and the
    // flag must go.
    uint32_t flags = fits444(setup_.width, setup_.height, fps) ? (setup_.flags | FlagChroma444) : (setup_.flags & ~FlagChroma444);
    const int32_t codec = setup_.useAv1 ? 2 : setup_.useHevc ? 1 : 0;
    // Cleared so that the text shown to the viewer explains the last attempt and not an earlier
    // codec's failure.
    error.clear();
    s = N::Start(setup_.target, setup_.width, setup_.height, fps, kbps, codec, flags, &ViewerSession::OnFrameFn, this, &error);
    if (s != nullptr) {
      // Keeps the flags the encoder really started with; the capture's switches and the tap read
      // them from here.
      setup_.flags = flags;
      break;
    }
    Log("encoder start failed: " + error);
    if (setup_.useAv1)
      setup_.useAv1 = false;
    else if (setup_.useHevc)
      setup_.useHevc = false;
    else
      break;
  }
  if (s == nullptr) {
    if (raw_) raw_->Dispose();
    std::string text = LinkStream::ExplainStartError(error);
    // A session off the screen has nothing to capture unless the service brings it there.
    if (!(n_.serviceUsable && n_.serviceUsable()) && n_.session.IsDisconnected())
      text += " " + Lang::Tr("서비스를 설치하면 화면에 나와 있지 않은 세션도 스트리밍할 수 있습니다.");
    // The error has to go out before the channel is disposed, or the viewer would not learn why
    // the stream never began.
    SendError(*channel_, nullptr, text);
    channel_->Dispose();
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(encoderLock_);
    encoder_ = s;
  }
  // The size is read back from the encoder, as it can differ from the one asked for; the ready
  // message reports this one.
  intake_.frameW = N::qvs_width(s);
  intake_.frameH = N::qvs_height(s);
  // The flag was only a request. 4:4:4 counts once the encoder confirms it, and the rate control
  // is told as well.
  setup_.in444 = setup_.possible444 && N::qvs_is_444(s) != 0;
  intake_.c444 = setup_.in444;
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    rate_.Chroma444 = setup_.in444;
  }
  capture_ = N::qvs_rect(s);
  return true;
}

void ViewerSession::SendReady() {
  void* s = encoder_;
  // Built after Run has made windows_ and clipboard_, because the message announces whether each
  // exists. A feature reported here as missing stays so for the viewer even if its object is made
  // later.
  Json ready = {{P::Type, P::Ready},
                {P::Width, intake_.frameW},
                {P::Height, intake_.frameH},
                {P::Hardware, N::qvs_hardware(s) != 0},
                {P::Codec, setup_.useAv1 ? P::Av1 : setup_.useHevc ? P::Hevc : P::H264},
                {P::CaptureWidth, capture_.width},
                {P::CaptureHeight, capture_.height},
                {P::Chroma444, setup_.in444},
                {P::HdrWish, false},
                {"touch", true},
                {"pen", true},
                {"pause", true},
                {"resize", true},
                {"windows", windows_ != nullptr},
                {"follow", windows_ != nullptr},
                {"pads", n_.padsAllowed && n_.makePads && n_.padsAllowed()},
                {P::ExtraButtons, n_.input != nullptr},
                {P::ClipboardShare, clipboard_ != nullptr},
                {P::MaxFps, 240},
                {P::Monitor, setup_.monitorNumber < 1 ? 0 : setup_.target + 1},
                {P::VirtualDisplay, n_.virtualDisplayWanted && n_.virtualDisplayWanted()}};
  // The physical monitors as the last session on them saw them: a virtual display is not
  // one the viewer can pick.
  Json monitors = Json::array();
  // Listing stops at the first index without a monitor, or after eight. On a virtual display the
  // list stays empty, and KnownMonitors answers with the ones kept from an earlier session.
  if (!switches_ || !switches_->VirtualDisplay()) {
    for (int i = 0; i < 8; ++i) {
      N::Rect r;
      if (!N::qvs_monitor_rect(i, &r)) break;
      monitors.push_back({{P::Width, r.width}, {P::Height, r.height}});
    }
  }
  ready[P::Monitors] = KnownMonitors(monitors);
  if (game_.Thawed()) ready[P::GamePaused] = *game_.Thawed();
  game_.PutFrameCap(ready);
  if (console_.RemoteEnded()) ready[P::RemoteEnded] = true;
  if (raw_) {
    ready[P::UdpOffer] = Link::RawPath::Offer(*raw_);
    const std::string route = PL::Route(*channel_);
    // Lanes are offered on every route except a data channel that runs through a relay.
    if (!PL::IsDataChannelRoute(*channel_) || !channel_->Pipe().IsRelayed()) {
      lanes_ = std::make_shared<LaneHost>(raw_, channel_, [](const std::string& l) { Log(l); });
      ready[P::Lanes] = true;
    }
    (void)route;
  }
  // The announcement rests on what the encoder reports, not on the wish alone. Either long-term
  // references or invalidation is enough.
  if (((setup_.flags & FlagLtr) != 0 && N::qvs_ltr(s) != 0) || N::qvs_rfi_on(s) >= 1) {
    ready[P::LossRecovery] = true;
    Log("loss recovery on");
  }
  // Registered before the ready message carries the token out, so a viewer that opens the pipe at
  // once finds its handler. The handler holds this session's pointer, hence the removal in
  // Cleanup.
  if (!setup_.token.empty() && n_.channels) {
    ready[P::Token] = setup_.token;
    n_.channels->Set(setup_.token, [this](Link::RtcPeer::PipePtr pipe) { pipe_.Attach(std::move(pipe)); });
  }
  SendJson(ready);
  // The host's public endpoint follows the offer, now or once STUN has found it.
  if (raw_) publicEndpoint_ = Link::RawPath::AnnouncePublic(*raw_, [this](const Json& m) { Reply(m); });
}

// ---------------------------------------------------------------------------------------------

void ViewerSession::Run() {
  // Start-up has two halves. A failure in this one is undone by hand, as no session thread runs
  // yet; from the second try block on, every way out leads through Cleanup.
  try {
    if (!console_.Confirm(request_, channel_)) return;
    Negotiate();
    console_.Bring([this] { return !stopped_.load(); });
    // Has its place between the two neighbours: it copies the sizes and target Negotiate settled,
    // and the virtual display opened through it may change the target StartEncoder uses.
    OpenCapture();
    if (switches_ && Get<int32_t>(request_, P::Monitor, 0) < 1)
      if (const auto index = switches_->OpenDisplay()) {
        setup_.target = *index;
        Log("streaming a virtual display (monitor " + std::to_string(setup_.target) + ")");
      }
    if (!StartEncoder()) {
      if (switches_) switches_->End(true);
      console_.Undo();
      channel_->Dispose();
      return;
    }
  } catch (const std::exception& e) {
    Log(std::string("start failed: ") + e.what());
    SendError(*channel_, nullptr, LinkStream::ExplainStartError(e.what()));
    // The exchange leaves null behind, so the handle is stopped once and nobody finds it
    // afterwards.
    if (void* s = encoder_.exchange(nullptr)) N::Stop(s);
    if (raw_) raw_->Dispose();
    if (switches_) switches_->End(true);
    console_.Undo();
    channel_->Dispose();
    return;
  }
  try {
    if (n_.windows) {
      SessionWindowsAccess access;
      // The lock keeps the encoder from being replaced or stopped while fn uses it. -1 tells the
      // caller that there is none.
      access.withEncoder = [this](const std::function<int32_t(void*)>& fn) {
        std::lock_guard<std::mutex> hold(encoderLock_);
        void* s = encoder_;
        return s != nullptr ? fn(s) : -1;
      };
      access.send = [this](const Json& m) { SendJson(m); };
      access.inputDesktop = [input = n_.input] { return !input || input->CanOpenInputDesktop(); };
      access.followerSize = [this](int32_t width, int32_t height) {
        if (switches_) switches_->FollowerSize(width, height);
      };
      windows_ = n_.windows(request_, std::move(access));
    }
    if (Get<bool>(request_, P::ClipboardShare, false)) {
      ClipboardAccess access = n_.clipboard.open ? n_.clipboard.open() : n_.clipboard;
      // Both directions are needed; with only a reader or only a writer nothing is shared, and the
      // ready message says so.
      if (access.read && access.write)
        clipboard_ = std::make_unique<SessionClipboard>(std::move(access), [this](const Json& m) { SendJson(m); });
    }
    // In game mode every game on this PC renders no faster than the stream carries.
    if (rate_.GameMode) game_.Cap(rate_.Fps);
    SendReady();
    if (switches_) switches_->Started();
    console_.Notice(setup_.internalOnly && !(switches_ && switches_->VirtualDisplay()), [this](const Json& m) { SendJson(m); });
    if (clipboard_) clipboard_->Start();
    // This PC does not go to sleep while someone works on it from afar.
    if (n_.keepAwake) n_.keepAwake->Acquire(KeepAwakeName);
    awake_ = true;
    if (n_.sideTasks)
      sideTasks_ = n_.sideTasks(request_, [this](const Json& m) { SendJson(m); }, [this] { return stopped_.load(); });
    // A probe's answer may come after the session: it goes on the channel it keeps.
    if (n_.textProbe)
      textProbe_ = n_.textProbe([channel = channel_](const Json& m) { Link::PylonarLink::SendJson(*channel, m); });
    // Opened ahead of the pointer callback and the sound, which are both given Tap() to look it
    // up, so their first messages can already reach it.
    OpenTap();
    N::qvs_on_pointer(encoder_, &ViewerSession::OnPointerFn);
    monitor_ = std::thread([this] { MonitorLoop(); });
    if (!ExplicitFalse(request_, P::SoundOn)) sound_.Start(request_);
    Log("started for " + channel_->PeerName() + " at " + std::to_string(intake_.frameW) + "x" + std::to_string(intake_.frameH) +
        " after " + std::to_string(Now() - begun_) + " ms; display " + LinkStream::DescribeDisplay(encoder_));
    game_.HoldGpu(LinkStream::DescribeDisplay(encoder_));
    const std::string report = N::qvs_codec_report(encoder_);
    if (!report.empty()) Log("codec: " + report);
    // The encoder has been running since StartEncoder. A fresh key frame gives the viewer a
    // picture it can decode without earlier ones.
    WithEncoder([](void* s) { N::qvs_keyframe(s); });
    sender_ = std::thread([this] { SendLoop(); });
    // The callbacks are set before receiving starts, since they may be called from then on.
    if (lanes_) {
      lanes_->LastInputFn = [this] { return counters_.lastMessageAt.load(); };
      lanes_->StallFn = [this] { ReleaseHeld(); };
      lanes_->StartReceive();
    }
    // Runs on the calling thread for the life of the session. A lost link surfaces as IoError and
    // is a normal ending, so it is not logged as a failure.
    ControlLoop();
  } catch (const Link::IoError&) {
  } catch (const std::exception& e) {
    Log(std::string("session ended: ") + e.what());
  }
  Cleanup();
}

// The capture's switches: each replaces the encoder session under the encoder lock.
void ViewerSession::OpenCapture() {
  // switches_ then stays null, which is why each use of it is checked first.
  if (!n_.capture) return;
  SessionCaptureAccess a;
  // The capture gets the session's own handle and lock, not copies: an encoder it swaps in is at
  // once the one WithEncoder sees.
  a.encoder = &encoder_;
  a.encoderLock = &encoderLock_;
  a.requestedWidth = setup_.displayW;
  a.requestedHeight = setup_.displayH;
  a.streamWidth = setup_.width;
  a.streamHeight = setup_.height;
  a.monitor = setup_.target;
  a.viewerWidth = std::max(0, Get<int32_t>(request_, P::CaptureWidth, 0));
  a.viewerHeight = std::max(0, Get<int32_t>(request_, P::CaptureHeight, 0));
  a.density = std::max(0, Get<int32_t>(request_, P::Density, 0));
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    a.fps = rate_.EffectiveFps();
    // With the setting on, 60 frames give a refresh of 120, while 144 would give 288 and is held
    // to 240.
    a.refresh = Base::Prefs::GetBool(LinkStream::DoubleRefreshSetting, false) ? std::min(2 * rate_.Fps, 240) : rate_.Fps;
  }
  // A closed laptop that lights only its own panel shows nothing the viewer could use: the
  // virtual display is waited for rather than streamed to once ready.
  if (Get<int32_t>(request_, P::Monitor, 0) < 1 && n_.virtualDisplayWanted && n_.virtualDisplayWanted()) {
    setup_.internalOnly = n_.internalOnly ? n_.internalOnly() : LinkStream::InternalOnly();
    if (setup_.internalOnly) Log("only the built-in panel of a closed lid is lit");
  }
  a.internalOnly = setup_.internalOnly;
  // Codec and rate are read when a switch happens, so it keeps the codec StartEncoder fell back to
  // and the rate of that moment.
  a.start = [this](int32_t monitor, int32_t w, int32_t h, int32_t fps, uint32_t flags, std::string* error) {
    const int32_t codec = setup_.useAv1 ? 2 : setup_.useHevc ? 1 : 0;
    return N::Start(monitor, w, h, fps, EncoderKbps(), codec, flags, &ViewerSession::OnFrameFn, this, error);
  };
  // The pointer callback comes off first so that no call enters the session for an encoder being
  // stopped.
  a.stop = [](void* s) {
    N::qvs_on_pointer(s, nullptr);
    N::Stop(s);
  };
  a.registerPointer = [](void* s) { N::qvs_on_pointer(s, &ViewerSession::OnPointerFn); };
  a.captureRect = [this](void* s) {
    const N::Rect r = N::qvs_rect(s);
    std::lock_guard<std::mutex> hold(frameLock_);
    capture_ = r;
    return ViewRect{r.x, r.y, r.width, r.height};
  };
  // The new encoder's stream shares nothing with the old one: the wait for a key frame and the
  // congestion mark are dropped, and the pointer is forgotten so that it is treated as new.
  a.resetAfterSwitch = [this](bool) {
    {
      std::lock_guard<std::mutex> hold(frameLock_);
      intake_.keySinceFormat = false;
      intake_.dropUntilKey = false;
      intake_.congested = false;
    }
    pointer_.Forget();
  };
  a.setStartCap = [this](int64_t until) {
    std::lock_guard<std::mutex> hold(rateLock_);
    rate_.StartCap = true;
    rate_.StartCapUntil = until;
  };
  a.closeLink = [this] { channel_->Dispose(); };
  a.hiddenPointer = [this] { pointer_.Hide(); };
  a.effectiveFps = [this] {
    std::lock_guard<std::mutex> hold(rateLock_);
    return rate_.EffectiveFps();
  };
  a.flags = [this] { return setup_.flags; };
  a.gotFrame = [this] { return counters_.gotFrame.load(); };
  a.inputDesktop = [input = n_.input] { return !input || input->CanOpenInputDesktop(); };
  // A copy of the function is held, not the session; a missing one counts as no service.
  a.serviceUsable = [usable = n_.serviceUsable] { return usable && usable(); };
  // Kept by the capture's displays and sources beyond the session's life.
  a.alive = [alive = alive_] { return alive->load(); };
  a.log = [](const std::string& line) { Log(line); };
  switches_ = n_.capture(request_, std::move(a));
}

// The viewer's window changed size: the virtual display takes the new size and the encoder
// starts again on it. Where the picture comes from no virtual display (a Wayland session has
// none), the picture takes the viewer's size instead: the encoder scales the screen to it, as
// it did to the size the viewer asked for at the start (never beyond the screen's size, whose
// shape it keeps).
void ViewerSession::ResizeRequest(const Json& m) {
  const int32_t w = Get<int32_t>(m, P::Width, 0), h = Get<int32_t>(m, P::Height, 0);
  const int32_t dw = Get<int32_t>(m, P::DisplayWidth, w), dh = Get<int32_t>(m, P::DisplayHeight, h);
  if (switches_ && switches_->VirtualDisplay()) {
    switches_->Resize(w, h, dw, dh);
    return;
  }
  // Sizes that are missing or not numbers were read as 0 and end here too.
  if (w <= 0 || h <= 0) {
    Log("resize refused: a size is not positive");
    return;
  }
  {
    // The rate control scales down from this size when the link is short.
    std::lock_guard<std::mutex> hold(rateLock_);
    setup_.width = w;
    setup_.height = h;
  }
  // rateLock_ is released before encoderLock_ is taken. A switch starts its encoder under
  // encoderLock_ and takes rateLock_ through EncoderKbps, so nesting them the other way round
  // could deadlock.
  WithEncoder([&](void* s) { N::qvs_resize(s, w, h); });
  Log("picture follows the viewer's size " + std::to_string(w) + "x" + std::to_string(h) + " (no virtual display)");
}

// The tap's calls reach the session only while it runs.
void ViewerSession::OpenTap() {
  StreamTapInfo info;
  info.owner = channel_->PeerId();
  info.codec = setup_.useAv1 ? P::Av1 : setup_.useHevc ? P::Hevc : P::H264;
  info.width = N::qvs_width(encoder_);
  info.height = N::qvs_height(encoder_);
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    info.fps = rate_.EffectiveFps();
    info.kbps = rate_.EncoderKbps();
  }
  info.flags = setup_.flags;
  SessionTap::Reach reach;
  // An urgent request goes straight to the encoder; any other takes the way through
  // KeyFrameRequest.
  reach.keyRequest = [this](bool urgent) {
    if (urgent) WithEncoder([](void* s) { N::qvs_keyframe(s); });
    else KeyFrameRequest();
  };
  reach.encoder = [this] { return encoder_.load(); };
  reach.fps = [this] {
    std::lock_guard<std::mutex> hold(rateLock_);
    return rate_.EffectiveFps();
  };
  reach.kbps = [this] { return EncoderKbps(); };
  tap_.Open(std::move(info), std::move(reach));
}

void ViewerSession::Cleanup() {
  // Set before anything is taken down, so that the tasks and waits that ask for it give up while
  // the rest is still there.
  stopped_ = true;
  alive_->store(false);
  // A step that throws must not skip the later ones: a std::thread destroyed while still joinable
  // ends the whole program.
  auto quiet = [](auto f) {
    try {
      f();
    } catch (const std::exception& e) {
      Log(std::string("clean-up: ") + e.what());
    }
  };
  // The player went away without a word, or asked for the game to wait.
  quiet([&] { game_.Pause(rate_.GameMode, goodbye_, pauseGame_, LinkStream::Stopping()); });
  // Held keys and buttons are let go while the input still works; Input().End() comes after.
  quiet([&] { ReleaseHeld(); });
  quiet([&] {
    // Touch and pen are only released if this viewer used them.
    if (touchUsed_ && n_.touch) n_.touch->ReleaseAll();
    if (penUsed_ && n_.pen) n_.pen->Release();
    Input().End();
  });
  // Removed before pipe_ closes, so that no new pipe can be attached to a session on its way out.
  if (!setup_.token.empty() && n_.channels) n_.channels->Remove(setup_.token);
  channel_->Dispose();
  quiet([&] { pipe_.Close(); });
  quiet([&] { tap_.Close(); });
  // The sound was given this source, so it has to be cancelled before sound_ is joined below.
  cancel_.Cancel();
  // Cleanup also follows a start that broke off half-way; awake_ tells whether the hold was
  // reached, so none is released that was not taken.
  if (awake_ && n_.keepAwake) n_.keepAwake->Release(KeepAwakeName);
  sideTasks_.reset();
  if (clipboard_) quiet([&] { clipboard_->Stop(); });
  if (windows_) quiet([&] { windows_->End(); });
  if (switches_) quiet([&] { switches_->End(goodbye_ || LinkStream::Stopping()); });
  if (monitor_.joinable()) monitor_.join();
  sound_.Join();
  {
    std::lock_guard<std::mutex> hold(sideLock_);
    for (auto& t : side_)
      if (t.joinable()) t.join();
  }
  quiet([&] { sound_.Stop(); });
  quiet([&] {
    // The handle is swapped out under the lock and stopped outside it: WithEncoder calls from here
    // on find null and do nothing. The capture's switches have ended by now.
    void* s = nullptr;
    {
      std::lock_guard<std::mutex> hold(encoderLock_);
      s = encoder_.exchange(nullptr);
    }
    if (s != nullptr) {
      N::qvs_on_pointer(s, nullptr);
      N::Stop(s);
    }
  });
  quiet([&] { game_.Release(); });
  // Comes after the encoder has stopped delivering and before the join, so that the sender can run
  // out of work and finish.
  queues_.Complete();
  if (sender_.joinable()) sender_.join();
  // The lanes share raw_ and call back into this session, so they go before the raw path is
  // disposed.
  if (lanes_) lanes_.reset();
  // Cut before raw_ is disposed, so that no late public endpoint is announced for a path that is
  // gone.
  publicEndpoint_.disconnect();
  if (raw_) quiet([&] { raw_->Dispose(); });
  Log("ended for " + channel_->PeerName());
  console_.End(goodbye_);
  // Left to the very end, when the keep-awake hold, the encoder and the console have been given
  // back. A neighbour's own way to sleep takes precedence over the built-in one.
  if (sleepAfter_) {
    if (n_.sleepAfterGoodbye)
      n_.sleepAfterGoodbye();
    else
      LinkStream::SleepAfterGoodbye(n_.suspend);
  }
}

}  // namespace Pylonar::Companion
