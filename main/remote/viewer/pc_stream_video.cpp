#include "main/remote/viewer/pc_stream_video.h"

#include <chrono>

#include "main/link/net.h"
#include "main/link/rtc_services.h"
#include "main/link/udp/raw_path.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/video_assembler.h"
#include "main/network/icmp_echo.h"
#include "main/remote/viewer/pc_stream_client_shared.h"

namespace Pylonar::Companion {

VideoPaths::VideoPaths(const PcStreamHooks& hooks, const StreamAttempt& status, StreamOutbox& outbox,
                       StreamUnits& units, StreamMeter& meter, std::function<std::string()> soundStats)
    : hooks_(hooks), attempt_(status), outbox_(outbox), units_(units), meter_(meter), soundStats_(std::move(soundStats)) {}

VideoPaths::~VideoPaths() { Join(); }

void VideoPaths::Join() {
  StreamClientDetail::Join(watch_);
  StreamClientDetail::Join(rtcOpener_);
  StreamClientDetail::Join(keepAlive_);
}

void VideoPaths::SetUp(const Json& a, const PL::ChannelPtr& channel) {
  const auto ack = a.find(P::LossRecovery);
  units_.SetLossRecovery(ack != a.end() && ack->is_boolean() && ack->get<bool>());
  const auto offer = a.find(P::UdpOffer);
  const bool hasOffer = offer != a.end() && offer->is_object();
  std::string token;
  if (auto t = a.find(P::Token); t != a.end() && t->is_string() && IsUsableToken(t->get<std::string>())) token = *t;
  Link::RtcPeer* peer = nullptr;
  if (channel && PL::IsDataChannelRoute(*channel)) peer = PL::RtcPeerOf(*channel);
  if (!hasOffer && (token.empty() || peer == nullptr)) {
    Log("no fast video path: video comes on the channel");
    return;
  }
  auto assembler = std::make_shared<Link::VideoAssembler>(
      [this](const Link::VideoAssembler::Frame& f) {
        units_.OnFrame(f.Data, f.Id, f.Key, f.Tag, f.Flags, static_cast<int64_t>(f.Stamp));
      },
      [this] { outbox_.RequestKeyFrame(); }, hooks_.Clock,
      [this] {
        const bool rfi = units_.LossRecovery();
        int64_t from = -1, to = -1;
        {
          std::lock_guard<std::recursive_mutex> hold(lock_);
          if (assembler_) {
            from = assembler_->LostFrom();
            to = assembler_->LostTo();
          }
        }
        if (rfi)
          // The host invalidates from the first lost frame; the last one dates the report.
          outbox_.Send(Json{{P::Type, P::Invalidate}, {P::ReportFrame, to}, {P::LostFrame, from}});
        else
          outbox_.RequestKeyFrame();
      });
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    assembler_ = assembler;
  }
  if (hasOffer) {
    std::string linkPeer;
    if (channel)
      if (auto peerAddress = PL::PeerAddress(*channel); peerAddress && peerAddress->is_v4()) linkPeer = peerAddress->to_string();
    const std::optional<Link::RawPathOffer> parsed = Link::RawPath::ParseOffer(*offer, linkPeer);
    if (!parsed) {
      Log("the UDP offer is not usable");
    } else {
      try {
        const int port = parsed->Port;
        auto raw = std::make_shared<Link::RawVideoClient>(
            parsed->Candidates, port, parsed->Key, [this](std::vector<uint8_t> d) { OnDatagram(d, rawBytes_); },
            [](const std::string& l) { Log(l); });
        {
          std::lock_guard<std::recursive_mutex> hold(lock_);
          raw_ = raw;
        }
        // The answer goes at once; once STUN finds this PC's public end point it goes again
        // with it.
        outbox_.Send(Link::RawPath::Answer(raw->LocalPort(), Link::RawVideo::Candidates(), raw->StunEndpoint()));
        raw->StunFound.connect([this, weak = std::weak_ptr<Link::RawVideoClient>(raw)](const Link::Endpoint4& e) {
          if (auto r = weak.lock()) outbox_.Send(Link::RawPath::Answer(r->LocalPort(), Link::RawVideo::Candidates(), e));
        });
        outbox_.OpenLanes(a, raw);
        keepAlive_ = std::thread([this, raw] {
          Name("stream-ping");
          KeepAlive(raw);
        });
        Log("UDP path to port " + std::to_string(port) + ", loss recovery " + (units_.LossRecovery() ? "on" : "off"));
      } catch (const std::exception& e) {
        Log(std::string("the UDP path failed: ") + e.what());
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (raw_) raw_->Dispose();
        raw_.reset();
      }
    }
  }
  if (!token.empty() && peer != nullptr)
    rtcOpener_ = std::thread([this, peer, token, assembler] {
      Name("stream-rtc");
      OpenRtc(peer, token, assembler);
    });
  watch_ = std::thread([this, assembler] {
    Name("stream-video");
    Watch(assembler);
  });
}

void VideoPaths::AddCandidate(const Json& m) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (raw_)
    if (auto e = Link::RawPath::ParsePublicEndpoint(m)) raw_->AddCandidate(*e);
}

void VideoPaths::NoteSent(int64_t frame) {
  std::shared_ptr<Link::VideoAssembler> assembler;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    assembler = assembler_;
  }
  if (assembler && frame >= 0) assembler->NoteSent(frame);
}

std::string VideoPaths::VideoPath() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return videoPath_.value_or("");
}

void VideoPaths::OnDatagram(const std::vector<uint8_t>& d, std::atomic<int64_t>& counter) {
  if (&counter == &rawBytes_) lastRawDatagram_ = hooks_.Now();
  counter += static_cast<int64_t>(d.size());
  meter_.Count(static_cast<int64_t>(d.size()));
  if (d.empty() || d[0] != 0xD5) return;
  std::shared_ptr<Link::VideoAssembler> a;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    a = assembler_;
  }
  if (a) a->Push(d);
}

void VideoPaths::OpenRtc(Link::RtcPeer* peer, std::string token, std::shared_ptr<Link::VideoAssembler> assembler) {
  try {
    auto pipe = peer->OpenDatagram(std::string(Link::RtcPeer::TunnelPrefix) + "|" + Link::PylonarLink::NamedChannelMarker +
                                       "|" + token,
                                   RtcOpenMs);
    if (!pipe) {
      Log("the WebRTC video channel did not open");
      return;
    }
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (attempt_.Ending() || assembler_ != assembler) {
      pipe->Dispose();
      return;
    }
    rtcVideo_ = pipe;
    pipe->Closed = [this, raw = pipe.get()] {
      std::lock_guard<std::recursive_mutex> h(lock_);
      if (rtcVideo_.get() == raw) {
        rtcVideo_.reset();
        Log("the WebRTC video channel closed");
      }
    };
    pipe->SetHandler([this](std::vector<uint8_t> d) { OnDatagram(d, rtcBytes_); });
    Log("WebRTC video channel open");
  } catch (const std::exception& e) {
    Log(std::string("the WebRTC video channel failed: ") + e.what());
  }
}

void VideoPaths::Watch(std::shared_ptr<Link::VideoAssembler> assembler) {
  const int64_t started = hooks_.Now();
  bool askedOnce = false;
  int64_t nextLog = started + 5000;
  auto current = [&] {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return assembler_ == assembler;
  };
  while (attempt_.Live() && current()) {
    assembler->Tick();
    const int64_t now = hooks_.Now();
    const bool seen = units_.Seen();
    std::optional<std::string> path;
    bool changed = false;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      if (raw_ && raw_->IsAlive())
        path = RawTag;
      else if (rtcVideo_ && !rtcVideo_->IsClosed())
        path = RtcTag;
      if (path != videoPath_) {
        videoPath_ = path;
        changed = true;
      }
    }
    if (!askedOnce && !seen && now - started >= NoUnitMs) {
      askedOnce = true;
      Log("no video yet");
      outbox_.RequestKeyFrame();
    }
    if (changed) {
      Log(path == std::optional<std::string>(RawTag) ? "video over UDP"
          : path                                      ? "video over WebRTC"
                                                      : "video over the channel");
      outbox_.RequestKeyFrame();
      hooks_.RaiseChanged();
    }
    if (now >= nextLog) {
      nextLog = now + 5000;
      const int64_t raw = rawBytes_.exchange(0), rtc = rtcBytes_.exchange(0);
      const std::string sound = soundStats_ ? soundStats_() : std::string();
      if (path == std::optional<std::string>(RawTag))
        Log("UDP " + std::to_string(raw * 8 / 5000) + " kbit/s; " + assembler->Describe() + " " + sound);
      else if (path)
        Log("WebRTC " + std::to_string(rtc * 8 / 5000) + " kbit/s; " + assembler->Describe() + " " + sound);
      else if (!sound.empty())
        Log(sound);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(WatchMs));
  }
}

void VideoPaths::AddStats(Json& m, int32_t kbps) {
  // The assembler delivers its frames under its own lock and then takes the units' lock: its
  // stats are read outside this lock, never inside it.
  std::shared_ptr<Link::VideoAssembler> assembler;
  std::shared_ptr<Link::RawVideoClient> raw;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    assembler = assembler_;
    raw = raw_;
  }
  if (!assembler) return;
  const auto [chunks, rebuilt, lost] = assembler->TakeStats();
  if (chunks > 0 || lost > 0) {
    m[P::Expected] = chunks;
    m[P::Dropped] = rebuilt;
    m[P::Lost] = lost;
  }
  if (raw && raw->IsAlive() && raw->RoundTripMs() >= 0) m[P::UdpRoundTrip] = raw->RoundTripMs();
  if (kbps > 0) m[P::ReceiveKbps] = kbps;
}

void VideoPaths::KeepAlive(std::shared_ptr<Link::RawVideoClient> raw) {
  bool on = false;
  auto running = [&] {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return !attempt_.Ending() && attempt_.State() != 2 && !raw->Disposed() && raw_ == raw;
  };
  while (running()) {
    // A second between passes, cut short by the end.
    for (int64_t waited = 0; waited < KeepAliveMs && running(); waited += WatchMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(WatchMs));
    if (!running()) break;
    const auto remote = raw->Remote();
    const bool due = remote && PL::IsPrivateV4(Link::IpAddress(boost::asio::ip::address_v4(remote->address))) &&
                     hooks_.Now() - lastRawDatagram_.load() > KeepAliveMs;
    if (due != on) {
      on = due;
      Log(on ? "the UDP path is quiet: pinging " + remote->AddressText() : "the UDP path is heard again");
    }
    if (due) Network::IcmpEcho::Ping(remote->address, EchoWaitMs);
  }
}

void VideoPaths::Close() {
  std::shared_ptr<Link::RawVideoClient> raw;
  Link::RtcPeer::PipePtr rtc;
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    raw = std::move(raw_);
    rtc = std::move(rtcVideo_);
    assembler_.reset();
    videoPath_.reset();
  }
  try {
    if (raw) raw->Dispose();
  } catch (...) {
  }
  try {
    if (rtc) rtc->Dispose();
  } catch (...) {
  }
}

}  // namespace Pylonar::Companion
