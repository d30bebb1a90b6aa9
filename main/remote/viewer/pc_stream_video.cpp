// The stream client's video: the paths a picture may take (the WebRTC video channel, the raw
// UDP path, the link itself), key frames, epochs, the watch on a stalled path and the lanes.
#include "main/remote/viewer/pc_stream_client.h"

#include "main/remote/viewer/pc_stream_client_shared.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "main/base/app.h"
#include "main/base/json_fields.h"
#include "main/base/lang.h"
#include "main/base/sealing.h"
#include "main/serve/input/virtual_pads.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/network/icmp_echo.h"
#include "main/link/net.h"
#include "main/link/link_errors.h"
#include "main/link/messages.h"
#include "main/link/rtc_services.h"
#include "main/link/udp/raw_path.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/stream_lane.h"
#include "main/link/udp/video_assembler.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

void PcStreamClient::DeliverUnit(const std::vector<uint8_t>& unit, bool key, int64_t stamp) {
  std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
  firstUnitSeen_ = true;
  if (FrameSink && FrameSink(unit, key, stamp)) return;
  if (decoder_) decoder_->Push(unit, key, stamp);
}

void PcStreamClient::SetUpVideo(const Json& a) {
  const auto ack = a.find(P::LossRecovery);
  {
    std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
    ackFrames_ = ack != a.end() && ack->is_boolean() && ack->get<bool>();
  }
  const auto offer = a.find(P::UdpOffer);
  const bool hasOffer = offer != a.end() && offer->is_object();
  std::string token;
  if (auto t = a.find(P::Token); t != a.end() && t->is_string() && IsUsableToken(t->get<std::string>())) token = *t;
  Link::RtcPeer* peer = nullptr;
  {
    std::lock_guard<std::mutex> hold(channelLock_);
    if (channel_ && PL::IsDataChannelRoute(*channel_)) peer = PL::RtcPeerOf(*channel_);
  }
  if (!hasOffer && (token.empty() || peer == nullptr)) {
    Log("no fast video path: video comes on the channel");
    return;
  }
  auto assembler = std::make_shared<Link::VideoAssembler>(
      [this](const Link::VideoAssembler::Frame& f) { OnFrame(f.Data, f.Id, f.Key, f.Tag, f.Flags, static_cast<int64_t>(f.Stamp)); },
      [this] { RequestKeyFrame(); }, Clock,
      [this] {
        bool rfi = false;
        int64_t from = -1, to = -1;
        {
          std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
          rfi = ackFrames_;
          if (assembler_) {
            from = assembler_->LostFrom();
            to = assembler_->LostTo();
          }
        }
        if (rfi)
          // The host invalidates from the first lost frame; the last one dates the report.
          Send(Json{{P::Type, P::Invalidate}, {P::ReportFrame, to}, {P::LostFrame, from}});
        else
          RequestKeyFrame();
      });
  {
    std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
    assembler_ = assembler;
  }
  if (hasOffer) {
    std::string linkPeer;
    {
      std::lock_guard<std::mutex> hold(channelLock_);
      if (channel_)
        if (auto peerAddress = PL::PeerAddress(*channel_); peerAddress && peerAddress->is_v4()) linkPeer = peerAddress->to_string();
    }
    const std::optional<Link::RawPathOffer> parsed = Link::RawPath::ParseOffer(*offer, linkPeer);
    const bool good = parsed.has_value();
    if (!good) {
      Log("the UDP offer is not usable");
    } else {
      try {
        const int port = parsed->Port;
        auto raw = std::make_shared<Link::RawVideoClient>(
            parsed->Candidates, port, parsed->Key, [this](std::vector<uint8_t> d) { OnDatagram(d, rawBytes_); },
            [](const std::string& l) { Log(l); });
        {
          std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
          raw_ = raw;
        }
        // The answer goes at once; once STUN finds this PC's public end point it goes again
        // with it.
        Send(Link::RawPath::Answer(raw->LocalPort(), Link::RawVideo::Candidates(), raw->StunEndpoint()));
        raw->StunFound.connect([this, weak = std::weak_ptr<Link::RawVideoClient>(raw)](const Link::Endpoint4& e) {
          if (auto r = weak.lock()) Send(Link::RawPath::Answer(r->LocalPort(), Link::RawVideo::Candidates(), e));
        });
        OpenLanes(a, Json{{P::Type, P::LanesRequest}});
        keepAlive_ = std::thread([this, raw] {
          Name("stream-ping");
          KeepAlive(raw);
        });
        Log("UDP path to port " + std::to_string(port) + ", loss recovery " + (ackFrames_ ? "on" : "off"));
      } catch (const std::exception& e) {
        Log(std::string("the UDP path failed: ") + e.what());
        std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
        if (raw_) raw_->Dispose();
        raw_.reset();
      }
    }
  }
  if (!token.empty() && peer != nullptr)
    rtcOpener_ = std::thread([this, peer, token, assembler] {
      Name("stream-rtc");
      OpenVideo(peer, token, assembler);
    });
  video_ = std::thread([this, assembler] {
    Name("stream-video");
    WatchVideo(assembler);
  });
}

void PcStreamClient::OnDatagram(const std::vector<uint8_t>& d, std::atomic<int64_t>& counter) {
  if (&counter == &rawBytes_) lastRawDatagram_ = Now();
  counter += static_cast<int64_t>(d.size());
  bytesIn_ += static_cast<int64_t>(d.size());
  if (d.empty() || d[0] != 0xD5) return;
  std::shared_ptr<Link::VideoAssembler> a;
  {
    std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
    a = assembler_;
  }
  if (a) a->Push(d);
}

void PcStreamClient::OpenVideo(Link::RtcPeer* peer, std::string token, std::shared_ptr<Link::VideoAssembler> assembler) {
  try {
    auto pipe = peer->OpenDatagram(std::string(Link::RtcPeer::TunnelPrefix) + "|" + Link::PylonarLink::NamedChannelMarker +
                                       "|" + token,
                                   RtcOpenMs);
    if (!pipe) {
      Log("the WebRTC video channel did not open");
      return;
    }
    std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
    if (ending_ || assembler_ != assembler) {
      pipe->Dispose();
      return;
    }
    rtcVideo_ = pipe;
    pipe->Closed = [this, raw = pipe.get()] {
      std::lock_guard<std::recursive_mutex> h(deliveryLock_);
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

void PcStreamClient::OnFrame(const std::vector<uint8_t>& data, int64_t id, bool key, int32_t epoch, int32_t flags,
                             int64_t stamp) {
  lastReceive_ = Now();
  bool ack = false;
  {
    std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
    if (epoch_ == -1) epoch_ = epoch;
    if (epoch != epoch_) {
      if (key) pendingHasKey_ = true;
      if (!pending_.empty() && pending_.front().Epoch != epoch) {
        pending_.clear();
        pendingBytes_ = 0;
      }
      if ((!pending_.empty() || key) && pending_.size() < MaxPending && pendingBytes_ + data.size() < MaxUnit + 1) {
        pending_.push_back(Held{data, stamp, epoch, key});
        pendingBytes_ += data.size();
      }
      return;
    }
    ack = (flags & 0x2) != 0 && ackFrames_;
  }
  DeliverUnit(data, key, stamp);
  if (ack) Send(Json{{P::Type, P::ReferenceAck}, {P::Frame, id}});
}

void PcStreamClient::SwitchEpoch(int32_t epoch) {
  bool replayed = false, hadKey = false;
  {
    std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
    epoch_ = epoch;
    if (!pending_.empty() && pending_.front().Epoch == epoch && pending_.front().Key && decoder_) {
      Log("replaying " + std::to_string(pending_.size()) + " held frames");
      for (const auto& f : pending_) DeliverUnit(f.Data, f.Key, f.Stamp);
      replayed = true;
    }
    pending_.clear();
    pendingBytes_ = 0;
    hadKey = pendingHasKey_;
    pendingHasKey_ = false;
  }
  if (!replayed && hadKey) RequestKeyFrame();
}

void PcStreamClient::WatchVideo(std::shared_ptr<Link::VideoAssembler> assembler) {
  const int64_t started = Now();
  bool askedOnce = false;
  int64_t nextLog = started + 5000;
  auto current = [&] {
    std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
    return assembler_ == assembler;
  };
  while (!ending_ && state_ == 1 && current()) {
    assembler->Tick();
    const int64_t now = Now();
    bool seen = false;
    std::optional<std::string> path;
    bool changed = false;
    {
      std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
      seen = firstUnitSeen_;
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
      RequestKeyFrame();
    }
    if (changed) {
      Log(path == std::optional<std::string>(RawTag) ? "video over UDP"
          : path                                      ? "video over WebRTC"
                                                      : "video over the channel");
      RequestKeyFrame();
      RaiseChanged();
    }
    if (now >= nextLog) {
      nextLog = now + 5000;
      const int64_t raw = rawBytes_.exchange(0), rtc = rtcBytes_.exchange(0);
      const std::string sound = sound_ ? sound_->Stats() : std::string();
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

void PcStreamClient::AddVideoStats(Json& m) {
  // The assembler delivers its frames under its own lock and then takes the delivery lock:
  // its stats are read outside the delivery lock, never inside it.
  std::shared_ptr<Link::VideoAssembler> assembler;
  std::shared_ptr<Link::RawVideoClient> raw;
  {
    std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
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
  if (kbps_ > 0) m[P::ReceiveKbps] = kbps_.load();
}

void PcStreamClient::OpenLanes(const Json& a, Json firstMessage) {
  const auto f = a.find(P::Lanes);
  const bool offered = f != a.end() && ((f->is_boolean() && f->get<bool>()) || (f->is_number_integer() && *f == 1));
  const char* env = std::getenv(LanesVariable);
  if (!offered || (env != nullptr && std::string(env) == "0")) return;
  std::shared_ptr<Link::RawVideoClient> raw;
  {
    std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
    raw = raw_;
  }
  lanes_ = std::make_shared<ClientLane>(
      raw, [this] { return Now(); }, [this](Json m) { outgoing_.Add(std::move(m), false); },
      [this](const Json& m) {
        lastReceive_ = Now();
        Dispatch(m);
      });
  lanes_->Open(std::move(firstMessage), [this](Json m) { outgoing_.Add(std::move(m), false); });
  Log("lanes asked for");
}

void PcStreamClient::KeepAlive(std::shared_ptr<Link::RawVideoClient> raw) {
  bool on = false;
  auto running = [&] {
    std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
    return !ending_ && state_ != 2 && !raw->Disposed() && raw_ == raw;
  };
  while (running()) {
    // A second between passes, cut short by the end.
    for (int64_t waited = 0; waited < KeepAliveMs && running(); waited += WatchMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(WatchMs));
    if (!running()) break;
    const auto remote = raw->Remote();
    const bool due = remote && PL::IsPrivateV4(Link::IpAddress(boost::asio::ip::address_v4(remote->address))) &&
                     Now() - lastRawDatagram_.load() > KeepAliveMs;
    if (due != on) {
      on = due;
      Log(on ? "the UDP path is quiet: pinging " + remote->AddressText() : "the UDP path is heard again");
    }
    if (due) Network::IcmpEcho::Ping(remote->address, EchoWaitMs);
  }
}

void PcStreamClient::CloseVideo() {
  std::shared_ptr<Link::RawVideoClient> raw;
  Link::RtcPeer::PipePtr rtc;
  {
    std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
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
