// A viewer session's control messages from the viewer.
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
#include <string_view>
#include <thread>
#include <unordered_map>

#include <openssl/rand.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/serve/stream/host_stats.h"
#include "main/serve/stream/lane_host.h"
#include "platform/utf.h"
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
// Control.

void ViewerSession::Reply(const Json& m) {
  // Where the session has lanes, a reply leaves on lane 0. Without them it takes the same SendJson
  // as messages the session sends unasked.
  if (lanes_)
    lanes_->Send(0, m);
  else
    SendJson(m);
}

// Answers a viewer's request for a key frame, at most once in 200 ms, or once a second while
// latency is rising, since key frames are large and would lengthen a queue that is already
// growing. Example: after a request at 0 ms, one at 150 ms is ignored and one at 250 ms passes,
// unless LatencyRising is set. The time stamp is shared with Invalidation, so a recovery there
// also holds back requests here.
void ViewerSession::KeyFrameRequest() {
  bool over;
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    over = rate_.LatencyRising;
  }
  const int64_t now = Now();
  if (now - counters_.lastKeyRequest < (over ? 1000 : 200)) return;
  counters_.lastKeyRequest = now;
  WithEncoder([](void* s) { N::qvs_keyframe(s); });
}

// Repairs the picture after a lost frame by the cheapest means that works: first the encoder is
// asked to stop referring to the lost frame, then to predict from a long-term slot, and a full key
// frame is the last resort.
void ViewerSession::Invalidation(const Json& m) {
  const int64_t r = Get<int64_t>(m, P::ReportFrame, -1), f = Get<int64_t>(m, P::LostFrame, -1);
  const int64_t now = Now();
  // lastInvalidated holds the last sequence number sent when the previous recovery was made, so a
  // report up to that number may describe damage already being repaired. Example: after a recovery
  // at frame 500, a report of 498 within 200 ms is dropped, while 501 goes on at once. A report
  // without a number is held to the same 200 ms.
  if ((r < 0 || counters_.lastInvalidated >= r) && now - counters_.lastKeyRequest < 200) return;
  bool done = false;
  {
    std::lock_guard<std::mutex> hold(encoderLock_);
    done = encoder_ != nullptr && rfi_.Invalidate(encoder_, f);
  }
  if (done) {
    counters_.lastKeyRequest = now;
    counters_.lastInvalidated = counters_.lastSentSeq.load();
    return;
  }
  int slot = -1;
  {
    // The slot comes from the long-term state that MarkLongTermSlot and ReferenceAck maintain. A
    // negative result means there is none to predict from.
    std::lock_guard<std::mutex> hold(refLock_);
    slot = intake_.ltr.Use();
  }
  // A key frame is the costly way out, so without a slot the same spacing as in KeyFrameRequest
  // applies. Recovery from a slot is not held back by it.
  if (slot < 0) {
    bool over;
    {
      std::lock_guard<std::mutex> hold(rateLock_);
      over = rate_.LatencyRising;
    }
    if (now - counters_.lastKeyRequest < (over ? 1000 : 200)) return;
  }
  // Both marks are set before the encoder is called, so reports that follow are measured against
  // this recovery.
  counters_.lastKeyRequest = now;
  counters_.lastInvalidated = counters_.lastSentSeq.load();
  // The lambda captures slot by reference, so WithEncoder has to run it before returning.
  WithEncoder([&](void* s) {
    if (slot >= 0) {
      N::qvs_ltr_use(s, slot);
      ++counters_.ltrRecoveries;
    } else {
      N::qvs_keyframe(s);
    }
  });
}

// Feeds the viewer's measurements to rate control and answers with the host's own figures. The
// first report also arms the silence check in MonitorLoop, which leaves viewers that send no
// reports alone.
void ViewerSession::StatsReport(const Json& m) {
  counters_.reportsArrive = true;
  // Keeps a missing or non-numeric field apart from a reported 0, which a plain default could not
  // do.
  auto opt = [&](const char* k) -> std::optional<int64_t> {
    if (!m.contains(k) || !m[k].is_number()) return std::nullopt;
    return Get<int64_t>(m, k, 0);
  };
  const int64_t now = Now();
  const int32_t udpRtt = raw_ && raw_->IsAlive() ? Get<int32_t>(m, P::UdpRoundTrip, -1) : -1;
  bool rateChanged = false;
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    // lastBigOrKeyAt is written by SendLoop. It tells rate control when a large burst last went
    // out, next to the loss and round trip being judged.
    const auto loss = rate_.OnLoss(opt(P::Expected), opt(P::Lost), opt(P::Dropped), now, counters_.lastBigOrKeyAt);
    if (loss.cut) ++counters_.cuts;
    rateChanged = loss.parityChanged || loss.cut;
    // The slower of the two measured round trips counts: 40 ms on the link and 65 ms over UDP give
    // 65. A missing value is -1 and so loses to a real one.
    const int32_t g = std::max(Get<int32_t>(m, P::RoundTrip, -1), udpRtt);
    if (rate_.OnRoundTrip(g, Get<int32_t>(m, P::ReceiveKbps, 0), now, counters_.lastBigOrKeyAt)) {
      ++counters_.cuts;
      rateChanged = true;
    }
  }
  // Loss and round trip may both change the rate, but the encoder is told once, after rateLock_ is
  // released. Across the session's code EncoderKbps() is called without that lock, while code
  // holding it asks rate_.EncoderKbps().
  if (rateChanged) {
    const int32_t kbps = EncoderKbps();
    WithEncoder([kbps](void* s) { N::qvs_bitrate(s, kbps); });
  }
  // MonitorLoop regularly moves dropped into droppedTotal, so the running total is the sum of
  // both.
  Json reply = {{P::Type, P::Stats}, {P::DroppedTotal, counters_.droppedTotal.load() + counters_.dropped.load()}};
  if (m.contains(P::Echo)) reply[P::Echo] = m[P::Echo];
  // lastSentSeq advances only for video sent as datagrams, so the number is reported only while
  // such a path is up.
  if (DatagramPathLive(nullptr)) reply[P::LastFrame] = counters_.lastSentSeq.load();
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    reply[P::CurrentKbps] = rate_.CurrentKbps;
    if (rate_.TargetKbps < rate_.CeilingKbps()) reply[P::MorePossible] = true;
    reply[P::EffectiveFps] = rate_.EffectiveFps();
  }
  if (auto st = sound_.Times()) reply[P::SoundTimes] = *st;
  if (LinkStream::SecureDesktopShown(n_)) reply[P::SecureDesktop] = true;
  std::unique_lock<std::mutex> hold(encoderLock_, std::try_to_lock);
  if (hold.owns_lock() && encoder_ != nullptr) {
    void* s = encoder_;
    const int32_t e = N::qvs_encode_us(s);
    if (e >= 0) reply[P::EncodeMs] = e / 1000;
    if (auto l = latency_.Take()) reply[P::HostLatencyMs] = {l->minimum, l->mean, l->maximum};
    if (auto stages = StageTimes::Build(s, latency_)) reply[P::Stages] = *stages;
    if (N::qvs_rested(s) == 1) reply[P::Rested] = true;
  }
  hold.unlock();
  Reply(reply);
}

// Measures the path by sending a burst of test data at the asked rate. While probing is set,
// SendLoop withholds datagram video so that the two do not compete. A negative id is the viewer's
// word that the probe is over.
void ViewerSession::ProbeRequest(const Json& m) {
  const int32_t id = Get<int32_t>(m, P::Id, -1);
  if (id < 0) {
    counters_.probing = 0;
    // The viewer missed the frames withheld during the probe, so later ones have nothing to build
    // on until a key frame arrives.
    WithEncoder([](void* s) { N::qvs_keyframe(s); });
    Log("probe over");
    return;
  }
  std::shared_ptr<Link::RtcPeer::MessagePipe> pipe;
  const bool useRaw = raw_ && raw_->IsAlive();
  // The raw path is preferred, and the pipe is fetched only without it. The thread below captures
  // the shared pointer and so keeps the pipe alive for the whole burst.
  if (!useRaw) pipe = pipe_.Direct();
  if (!useRaw && !pipe) {
    Reply(Json{{P::Type, P::ProbeRefused}, {P::Id, id}, {P::Reason, "no datagram path"}});
    return;
  }
  // Requests are brought into range, not refused: 500000 kbit/s becomes 120000, and a duration of
  // 100 ms becomes 500.
  const int64_t kbps = std::clamp<int64_t>(Get<int64_t>(m, P::Bitrate, 20000), 1000, 120000);
  const int64_t duration = std::clamp<int64_t>(Get<int64_t>(m, P::Duration, 3000), 500, 8000);
  const std::string pattern = Get<std::string>(m, P::Pattern, "");
  counters_.probing = 1;
  const int64_t mine = Now();
  // The start time marks this probe, so the thread of an earlier one can tell that it has been
  // replaced.
  counters_.probeId = mine;
  Log("probe " + std::to_string(id) + " at " + std::to_string(kbps) + " kbit/s");
  std::lock_guard<std::mutex> hold(sideLock_);
  // The burst may last seconds, so it runs beside the control loop, which must stay free to
  // receive the message ending it. The thread uses this, so the session has to outlive it.
  side_.emplace_back([this, id, kbps, duration, pattern, pipe, useRaw, mine] {
    pthread_setname_np(pthread_self(), "stream-probe");
    try {
      const auto [bytes, frames] = Link::LinkProbe::Burst(
          id, kbps, duration, pattern,
          [&](const uint8_t* d, size_t n) {
            if (useRaw)
              raw_->Send(d, n);
            else
              pipe->Send(d, n);
          },
          [this] { return counters_.probing == 0 || cancel_.IsCancelled(); });
      Reply(Json{{P::Type, P::ProbeResult}, {P::Id, id}, {P::Bytes, bytes}, {P::Frames, frames}});
    } catch (...) {
    }
    // If the viewer does not end the probe within 6 seconds of the burst, the thread does so,
    // provided no newer probe has started. The exchange from 1 to 0 succeeds for one party only,
    // so if the viewer's end message came first no second key frame is asked for here.
    if (cancel_.WaitReal(6000) && counters_.probeId == mine) {
      int32_t one = 1;
      if (counters_.probing.compare_exchange_strong(one, 0)) WithEncoder([](void* s) { N::qvs_keyframe(s); });
    }
  });
}

void ViewerSession::UdpAddresses(const Json& m) {
  if (raw_) Link::RawPath::HandleAnswer(*raw_, m, [this](const Json& r) { Reply(r); }, [](const std::string& l) { Log(l); });
}

// Pointer, touch, pen and text field positions all go through this rectangle, so they must be
// mapped with the same view the viewer is looking at.
ViewRect ViewerSession::PictureView() {
  ViewRect view{capture_.x, capture_.y, capture_.width, capture_.height};
  // A captured window's picture shows that window's rectangle.
  if (windows_)
    if (const auto v = windows_->View()) view = *v;
  return view;
}

std::pair<int, int> ViewerSession::MapPoint(const Json& m) {
  return ViewerInput::MapPoint(PictureView(), Get<double>(m, P::X, 0.0), Get<double>(m, P::Y, 0.0));
}

// Builds the input side on first use, and call_once makes simultaneous first callers share one
// object. Whether pads are allowed is settled here and not asked again, whereas the monitor route
// is looked up at each call.
ViewerInput& ViewerSession::Input() {
  std::call_once(inputOnce_, [this] {
    ViewerInput::Neighbours p;
    p.input = n_.input;
    p.serviceUsable = n_.serviceUsable;
    p.openRoute = n_.openRoute;
    p.makePads = n_.makePads;
    p.monitorRoute = [this] { return switches_ ? switches_->Route() : nullptr; };
    p.padsAllowed = n_.padsAllowed && n_.makePads && n_.padsAllowed();
    // A weak pointer, so that the input side does not keep the channel alive. Once the channel is
    // gone, or when a send fails, the message is dropped quietly.
    std::weak_ptr<LinkStream::ChannelPtr::element_type> channel = channel_;
    p.sendToViewer = [channel](const Json& j) {
      if (auto c = channel.lock()) {
        try {
          PL::SendJson(*c, j);
        } catch (const std::exception&) {
        }
      }
    };
    input_ = std::make_unique<ViewerInput>(std::move(p));
  });
  return *input_;
}

// A touch frame: points as fractions of the view with their contact id and kind; a frame
// the touch screen refuses drives the mouse with its first finger.
void ViewerSession::Touch(const Json& m) {
  const auto it = m.find(P::Points);
  if (it == m.end() || !it->is_array()) return;
  std::vector<TouchInput::Finger> fingers;
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    const auto [x, y] = MapPoint(e);
    const std::string k = Get<std::string>(e, P::Kind, "m");
    fingers.push_back({Get<int32_t>(e, P::Id, 0), x, y, k.empty() ? u'm' : static_cast<char16_t>(k[0])});
  }
  // With no usable point the frame counts for nothing: touchUsed_ stays as it was, and front()
  // below can rely on at least one finger.
  if (fingers.empty()) return;
  touchUsed_ = true;
  if (n_.touch && n_.touch->Apply(fingers)) return;
  const auto& f = fingers.front();
  Input().Pointer(f.kind == u'd' ? "down" : f.kind == u'u' ? "up" : "move", "left", f.x, f.y, 0,
                  ScreenRect());
}

void ViewerSession::ReleaseHeld() { Input().ReleaseHeld(); }

// The handlers of the viewer's control messages, one per message type.
struct ViewerControl {
  using Handler = void (*)(ViewerSession&, const Json&);

  // The number is the sequence SendLoop gave the frame when it marked the slot. The
  // acknowledgement goes into the same state from which Invalidation takes its slot.
  static void ReferenceAck(ViewerSession& s, const Json& m) {
    const int64_t f = Get<int64_t>(m, P::Frame, -1);
    std::lock_guard<std::mutex> hold(s.refLock_);
    s.intake_.ltr.Acknowledge(f);
  }

  static void Bitrate(ViewerSession& s, const Json& m) {
    {
      std::lock_guard<std::mutex> hold(s.rateLock_);
      // BoostOff is optional, and a message without it leaves the earlier choice standing. It is
      // set before ManualRate, so the new rate is taken with the choice in place.
      if (m.contains(P::BoostOff)) s.rate_.NoRateBoost = Get<bool>(m, P::BoostOff, false);
      s.rate_.ManualRate(Get<int32_t>(m, P::MaxBitrate, 20000));
    }
    const int32_t kbps = s.EncoderKbps();
    s.WithEncoder([kbps](void* e) { N::qvs_bitrate(e, kbps); });
  }

  static void FixedBitrate(ViewerSession& s, const Json& m) {
    bool change = false;
    {
      std::lock_guard<std::mutex> hold(s.rateLock_);
      s.rate_.FixedRate = Get<bool>(m, P::On, false);
      // Turning the mode on jumps straight to the target, for example from 12000 to 20000 kbit/s.
      // Turning it off changes no rate at this point. While it is on, Intake does not lower the
      // rate under congestion.
      if (s.rate_.FixedRate && s.rate_.CurrentKbps != s.rate_.TargetKbps) {
        s.rate_.CurrentKbps = s.rate_.TargetKbps;
        change = true;
      }
    }
    Log(std::string("fixed bit rate ") + (Get<bool>(m, P::On, false) ? "on" : "off"));
    if (change) {
      const int32_t kbps = s.EncoderKbps();
      s.WithEncoder([kbps](void* e) { N::qvs_bitrate(e, kbps); });
    }
  }

  static void FrameRate(ViewerSession& s, const Json& m) {
    int32_t eff, asked;
    {
      std::lock_guard<std::mutex> hold(s.rateLock_);
      // A message without a rate keeps the present one. The encoder gets the effective rate, which
      // can differ from the asked one, while the games' cap below follows the asked one.
      s.rate_.Fps = RateControl::ClampFps(Get<int64_t>(m, P::Fps, s.rate_.Fps));
      eff = s.rate_.EffectiveFps();
      asked = s.rate_.Fps;
    }
    s.WithEncoder([eff](void* e) { N::qvs_fps(e, eff); });
    Log("frame rate " + std::to_string(eff));
    // The games' cap follows the viewer's frame rate; the viewer hears of a change.
    if (s.game_.ChangeCap(asked)) {
      Json report = {{P::Type, P::FrameCapReport}};
      s.game_.PutFrameCap(report);
      s.SendJson(report);
    }
  }

  static void Quality(ViewerSession& s, const Json& m) {
    if (!s.rate_.GameMode) return;
    const int c = Get<int32_t>(m, P::Choice, 1);
    // Both bits are cleared first, so at most one is set afterwards: choice 0 sets speed, 2 sets
    // quality, and anything else leaves neither.
    s.setup_.flags = (s.setup_.flags & ~(FlagSpeed | FlagQuality)) | (c == 0 ? FlagSpeed : c == 2 ? FlagQuality : 0);
    const uint32_t f = s.setup_.flags;
    s.WithEncoder([f](void* e) { N::qvs_preset(e, f); });
  }

  static void Throttle(ViewerSession& s, const Json& m) {
    int32_t eff;
    {
      std::lock_guard<std::mutex> hold(s.rateLock_);
      s.rate_.Throttle(Get<int32_t>(m, P::Level, 0));
      eff = s.rate_.EffectiveFps();
    }
    const int32_t kbps = s.EncoderKbps();
    // The level can affect both frame rate and bit rate, so both are handed over in one visit to
    // the encoder.
    s.WithEncoder([&](void* e) {
      N::qvs_fps(e, eff);
      N::qvs_bitrate(e, kbps);
    });
  }

  static void Ping(ViewerSession& s, const Json& m) {
    Json pong = {{P::Type, P::Pong}, {"ping", 1}};
    // The viewer's own value goes back unchanged, so it can match the pong to its ping.
    if (m.contains(P::Echo)) pong[P::Echo] = m[P::Echo];
    s.Reply(pong);
  }

  static void Pointer(ViewerSession& s, const Json& m) {
    if (!s.n_.input) return;
    auto [x, y] = s.MapPoint(m);
    // A point inside a popup replaces the one mapped from the main picture, and must do so before
    // the pointer is moved.
    if (s.windows_)
      if (const auto p = s.windows_->PopupPoint(m)) std::tie(x, y) = *p;
    s.Input().Pointer(Get<std::string>(m, P::Action, "move"), Get<std::string>(m, P::Button, "left"), x, y,
                      Get<int32_t>(m, P::Delta, 0), s.ScreenRect());
    if (s.windows_) s.windows_->PointerAt(x, y);
  }

  static void RelativeMove(ViewerSession& s, const Json& m) {
    if (s.n_.input) s.n_.input->MouseRaw(Get<int32_t>(m, P::Dx, 0), Get<int32_t>(m, P::Dy, 0));
  }

  static void CumulativeMove(ViewerSession& s, const Json& m) {
    s.Input().RelativeTotals(Get<int64_t>(m, P::Sequence, 0), Get<int64_t>(m, P::X, 0), Get<int64_t>(m, P::Y, 0));
  }

  static void Wheel(ViewerSession& s, const Json& m) {
    s.Input().Wheel(Get<int32_t>(m, P::Delta, 0), Get<bool>(m, P::Horizontal, false));
  }

  // Buttons, keys and text carry a sequence number and go through the input side's ordering, so a
  // click and a key press keep their order. The second argument tells them apart: 1 for a button,
  // 2 for a letter key, 0 for another key.
  static void SequencedButton(ViewerSession& s, const Json& m) {
    s.Input().Ordered(Get<int64_t>(m, P::Sequence, 0), 1, Get<std::string>(m, P::Button, "left"),
                      Get<int32_t>(m, P::Vk, 0), Get<bool>(m, P::Down, false));
  }

  static void SequencedKey(ViewerSession& s, const Json& m) {
    s.Input().Ordered(Get<int64_t>(m, P::Sequence, 0), Get<bool>(m, P::Letter, false) ? 2 : 0, "",
                      Get<int32_t>(m, P::Vk, 0), Get<bool>(m, P::Down, false));
  }

  static void InputBatch(ViewerSession& s, const Json& m) {
    if (auto it = m.find(P::Events); it != m.end()) s.Input().Batch(*it);
  }

  static void Gamepad(ViewerSession& s, const Json& m) { s.Input().Pad(Get<int64_t>(m, P::Sequence, 0), m); }

  // In its place among the numbered keys and buttons.
  static void Text(ViewerSession& s, const Json& m) {
    if (!s.n_.input) return;
    const std::string text = Get<std::string>(m, P::Text, "");
    s.Input().OrderedText(Get<int64_t>(m, P::Sequence, 0), [&] {
      // The route is asked for at the moment of typing. If there is one the text goes through it,
      // otherwise through the ordinary input.
      if (auto route = s.Input().InjectRoute())
        LinkStream::TypeSecure(*route, text, s.n_.capsLockOn);
      else
        s.n_.input->Type(text);
    });
    if (const std::u32string missing = s.Input().UntypedOnce(); !missing.empty())
      s.Reply(Json{{P::Type, P::Notice}, {P::Kind, P::UntypedNotice}, {P::Text, Sys::U32ToUtf8(missing)}});
  }

  static void Pen(ViewerSession& s, const Json& m) {
    const auto [x, y] = s.MapPoint(m);
    const std::string phase = Get<std::string>(m, P::Phase, "m");
    const char c = phase.empty() ? 'm' : phase[0];
    const double pressure = std::clamp(Get<double>(m, P::Pressure, 0.5), 0.0, 1.0);
    // Phases by first letter: h is 0, d is 1, u is 3, l is 4, and m or anything unknown is 2.
    const int ph = c == 'h' ? 0 : c == 'd' ? 1 : c == 'u' ? 3 : c == 'l' ? 4 : 2;
    const bool barrel = Get<bool>(m, P::Button, false);
    s.penUsed_ = true;
    if (s.n_.pen && s.n_.pen->Send(ph, x, y, pressure, 0, 0, barrel, false)) return;
    // When the pen is not accepted the mouse stands in, with the barrel button as the right
    // button. Phase l has no mouse counterpart and is passed over, and h becomes a plain move.
    if (c != 'l')
      s.Input().Pointer(c == 'd' ? "down" : c == 'u' ? "up" : "move", barrel ? "right" : "left", x, y, 0,
                        s.ScreenRect());
  }

  static void TextField(ViewerSession& s, const Json& m) {
    // The id goes back even when there is no probe, so the viewer can match the answer to its
    // question. A missing id becomes null.
    const Json id = m.contains(P::Id) ? m[P::Id] : Json();
    if (!s.textProbe_) return s.Reply(Json{{P::Type, P::TextField}, {P::Id, id}, {"found", false}});
    const ViewRect view = s.PictureView();
    const auto [x, y] = s.MapPoint(m);
    s.textProbe_(x, y, id, view.top, view.height);
  }

  // Records the viewer's parting wishes and closes nothing. ControlLoop goes on until its source
  // of messages ends.
  static void Goodbye(ViewerSession& s, const Json& m) {
    s.goodbye_ = true;
    s.sleepAfter_ = Get<bool>(m, P::SleepAfter, false);
    s.pauseGame_ = Get<bool>(m, P::PauseGame, false);
    Log("the viewer says goodbye");
  }

  static void Pause(ViewerSession& s, const Json&) {
    if (!s.paused_.exchange(true)) Log("paused");
  }

  static void Resume(ViewerSession& s, const Json&) {
    // A resume without a pause before it does nothing. After a real one a key frame is needed,
    // because Intake threw frames away during the pause and lets nothing through until the next
    // key.
    if (!s.paused_.exchange(false)) return;
    Log("resumed");
    s.WithEncoder([](void* e) { N::qvs_keyframe(e); });
  }

  // Built once, on first use. The keys are views, so the P names they refer to must live as long
  // as the program. A new message type needs an entry here to be heard.
  static const std::unordered_map<std::string_view, Handler>& Table() {
    static const std::unordered_map<std::string_view, Handler> table = {
        {P::KeyFrame, [](ViewerSession& s, const Json&) { s.KeyFrameRequest(); }},
        {P::Resize, [](ViewerSession& s, const Json& m) { s.ResizeRequest(m); }},
        {P::Invalidate, [](ViewerSession& s, const Json& m) { s.Invalidation(m); }},
        {P::ReferenceAck, &ReferenceAck},
        {P::Bitrate, &Bitrate},
        {P::FixedBitrate, &FixedBitrate},
        {P::FrameRate, &FrameRate},
        {P::Quality, &Quality},
        {P::ThrottleLevel, &Throttle},
        {P::Ping, &Ping},
        {P::StatsReport, [](ViewerSession& s, const Json& m) { s.StatsReport(m); }},
        {P::Probe, [](ViewerSession& s, const Json& m) { s.ProbeRequest(m); }},
        {P::UdpAddresses, [](ViewerSession& s, const Json& m) { s.UdpAddresses(m); }},
        {P::Pointer, &Pointer},
        {P::RelativeMove, &RelativeMove},
        {P::CumulativeMove, &CumulativeMove},
        {P::Wheel, &Wheel},
        {P::SequencedButton, &SequencedButton},
        {P::SequencedKey, &SequencedKey},
        {P::InputBatch, &InputBatch},
        {P::Gamepad, &Gamepad},
        {P::Touch, [](ViewerSession& s, const Json& m) { s.Touch(m); }},
        {P::Text, &Text},
        {P::Pen, &Pen},
        {P::TextField, &TextField},
        {P::Goodbye, &Goodbye},
        {P::Pause, &Pause},
        {P::Resume, &Resume},
        {P::Clipboard,
         [](ViewerSession& s, const Json& m) {
           if (s.clipboard_) s.clipboard_->FromViewer(m);
         }},
    };
    return table;
  }
};

void ViewerSession::Dispatch(const Json& m) {
  // The window side sees each message first, and one it handles does not reach the table. A type
  // that is missing or not in the table is ignored.
  if (windows_ && windows_->Handle(m)) return;
  const auto& table = ViewerControl::Table();
  if (const auto it = table.find(Get<std::string>(m, P::Type, "")); it != table.end()) it->second(*this, m);
}

void ViewerSession::ControlLoop() {
  // Far enough in the past that the first slow message is logged at once.
  int64_t lastSlowLog = -100000;
  for (;;) {
    std::optional<Json> m;
    if (lanes_)
      m = lanes_->Incoming.Take();
    else
      m = PL::ReceiveJson(*channel_);
    // The end of the stream is reported as an exception, which is the way out of this otherwise
    // endless loop.
    if (!m) throw Link::IoError("the viewer closed the stream");
    // Set before the message is examined, so even one that is not an object proves to MonitorLoop
    // that the viewer is there.
    counters_.lastMessageAt = Now();
    if (!m->is_object()) continue;
    const int64_t t0 = Now();
    try {
      Dispatch(*m);
    } catch (const Link::IoError&) {
      throw;
    } catch (const std::exception& e) {
      Log(std::string("message failed: ") + e.what());
    }
    const int64_t took = Now() - t0;
    // Messages are handled one after another, so a slow one delays those behind it. Those of 31 ms
    // or more are logged about once a second at most: a second one 400 ms after a logged one
    // passes silently.
    if (took >= 31 && t0 - lastSlowLog >= 1001) {
      lastSlowLog = t0;
      Log("slow message " + Get<std::string>(*m, P::Type, "") + " " + std::to_string(took) + " ms");
    }
  }
}

}  // namespace Pylonar::Companion
