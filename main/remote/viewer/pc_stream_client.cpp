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

PcStreamClient::PcStreamClient(std::string peerName, ChannelSource source)
    : peerName_(std::move(peerName)), source_(std::move(source)) {
  unitBuffer_.reserve(262144);
}

PcStreamClient::~PcStreamClient() {
  ending_ = true;
  Stop(std::nullopt);
  Join(stopper_);
  Join(starter_);
  Join(receive_);
  Join(send_);
  Join(tick_);
  Join(video_);
  Join(rtcOpener_);
  Join(keepAlive_);
}

int64_t PcStreamClient::Now() const { return Clock ? Clock() : Sys::TickMs(); }

std::optional<std::string> PcStreamClient::EndReason() const {
  std::lock_guard<std::mutex> hold(textLock_);
  return endReason_;
}
std::string PcStreamClient::Codec() const {
  std::lock_guard<std::mutex> hold(textLock_);
  return codec_;
}
std::string PcStreamClient::Route() const {
  std::lock_guard<std::mutex> hold(textLock_);
  return route_;
}
std::string PcStreamClient::VideoPath() const {
  std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
  return videoPath_.value_or("");
}
int32_t PcStreamClient::Epoch() const {
  std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
  return epoch_;
}
size_t PcStreamClient::PendingFrames() const {
  std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
  return pending_.size();
}

size_t PcStreamClient::LaneOutstanding() const { return lanes_ ? lanes_->Outstanding() : 0; }
bool PcStreamClient::LanesOpen() const { return lanes_ && lanes_->LaneOpen(); }

void PcStreamClient::RaiseChanged() {
  try {
    if (Changed) Changed();
  } catch (const std::exception& e) {
    Log(std::string("a change handler failed: ") + e.what());
  }
}

void PcStreamClient::Notice(const std::string& text) {
  if (NoticeText) NoticeText(text);
}

int32_t PcStreamClient::DefaultBitrate(int32_t width, int32_t height, int32_t fps, bool fastRoute) {
  double e = static_cast<double>(width) * height * std::max(fps, 30) / 124416000.0;
  if (std::isnan(e)) e = 0;
  e = std::clamp(e, 0.6, 2.7);
  double kbps = e * (fastRoute ? 30000 : 12000);
  const int64_t k = std::isnan(kbps) ? 0 : static_cast<int64_t>(kbps);
  return static_cast<int32_t>(fastRoute ? std::clamp<int64_t>(k, 20000, 80000) : std::clamp<int64_t>(k, 8000, 30000));
}

void PcStreamClient::Start(int32_t width, int32_t height, int32_t screenWidth, int32_t screenHeight, int32_t fps,
                           int32_t displayWidth, int32_t displayHeight) {
  displayWidth_ = displayWidth;
  displayHeight_ = displayHeight;
  state_ = 0;
  {
    std::lock_guard<std::mutex> hold(textLock_);
    endReason_.reset();
  }
  connected_ = false;
  RaiseChanged();
  startedAt_ = Now();
  starter_ = std::thread([=, this] {
    Name("stream-start");
    RunStart(width, height, screenWidth, screenHeight, fps);
  });
}

Json PcStreamClient::BuildStartRequest(int32_t width, int32_t height, int32_t screenWidth, int32_t screenHeight,
                                       int32_t fps) {
  const bool automatic = Choice.BitrateKbps <= 0;
  const int32_t kbps = automatic ? DefaultBitrate(width, height, fps, route_ == PL::RouteLocalTcp)
                                 : std::clamp(Choice.BitrateKbps, 1000, 80000);
  bitrate_ = kbps;
  startFps_ = fps;
  std::string preferred = P::H264;
  if ((Choice.Codec == P::Hevc || Choice.Codec == P::Av1) && CanDecode && CanDecode(Choice.Codec)) preferred = Choice.Codec;
  Json codecs = Json::array({P::H264});
  if (preferred != P::H264) codecs.push_back(preferred);
  const bool sound = Choice.Sound != NoSound;
  // The device link's request server hands a stream request to the stream host by its type.
  Json r = {{P::Type, Link::Msg::Stream},
            {P::Width, width},
            {P::Height, height},
            {P::CaptureWidth, screenWidth},
            {P::CaptureHeight, screenHeight},
            {P::Fps, fps},
            {P::MaxBitrate, kbps},
            {P::Codecs, codecs},
            {P::Codec, preferred},
            {P::Monitor, std::max(0, Choice.Monitor)},
            {P::SoundOn, sound},
            {P::OpusWish, false},
            {P::Mode, Choice.Mode == 2 ? P::GameMode : Choice.Mode == 1 ? P::RelaxedMode : ""},
            {P::UdpWish, true},
            {P::LossRecovery, true},
            {P::InvalidationWish, true},
            {P::ClipboardShare, Choice.Clipboard},
            // A virtual display made for this view takes the view's whole size, at the
            // baseline density (the PC's scale 100 %).
            {P::DisplayWidth, displayWidth_ > 0 ? displayWidth_ : width},
            {P::DisplayHeight, displayHeight_ > 0 ? displayHeight_ : height},
            {P::Density, BaselineDensity},
            // The PC may ask before it ends a remote desktop session to show its console here.
            {P::RemoteConfirm, true}};
  // The PC stays silent while its sound plays here.
  if (Choice.Sound == OnlyHere) r[P::SoundHere] = false;
  if (!Game.empty())
    r[P::LaunchGame] = Game;
  else if (!AppFirst.empty())
    r[P::App] = AppFirst;
  else if (!AppSecond.empty())
    r[P::AppProcess] = AppSecond;
  Log("start: " + std::to_string(kbps) + " kbit/s" + (automatic ? " (automatic)" : "") + ", " + preferred +
      ", monitor " + std::to_string(std::max(0, Choice.Monitor)) + ", sound " + (sound ? "on" : "off") + ", mode " +
      std::to_string(std::clamp(Choice.Mode, 0, 2)) + ", clipboard " + (Choice.Clipboard ? "shared" : "not shared"));
  return r;
}

Json PcStreamClient::WaitAnswer() {
  ChannelPtr ch;
  {
    std::lock_guard<std::mutex> hold(channelLock_);
    ch = channel_;
  }
  if (!ch) throw Link::IoError("the channel is closed");
  // The answer must come within AnswerWaitMs: a timer closes the channel otherwise.
  std::mutex m;
  std::condition_variable cv;
  bool done = false, timedOut = false;
  std::thread watch([&] {
    std::unique_lock<std::mutex> hold(m);
    if (!cv.wait_for(hold, std::chrono::milliseconds(AnswerWaitMs), [&] { return done; })) {
      timedOut = true;
      ch->Dispose();
    }
  });
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> hold(m);
      done = true;
    }
    cv.notify_all();
    watch.join();
  };
  try {
    for (;;) {
      auto [payload, kind] = PL::Receive(*ch);
      if (kind != 1) continue;
      auto j = ::Pylonar::Base::JsonFields::Read<Json>(::Pylonar::Base::JsonFields::AsText(payload));
      if (!j.is_object()) continue;
      finish();
      return j;
    }
  } catch (...) {
    finish();
    if (timedOut) throw AnswerTimeout("no answer");
    throw;
  }
}

void PcStreamClient::RunStart(int32_t width, int32_t height, int32_t screenWidth, int32_t screenHeight, int32_t fps) {
  const std::string timeout = Lang::Tr("연결 시간이 초과되었습니다.");
  const std::string failed = Lang::Tr("스트림을 시작하지 못했습니다");
  ChannelPtr ch;
  try {
    ch = source_(ChannelWaitMs, true);
    if (!ch) {
      Lost(timeout);
      return;
    }
  } catch (const std::exception& e) {
    Lost(failed + ": " + e.what());
    return;
  }
  if (ending_ || state_ == 2) {
    ch->Dispose();
    Stop(std::nullopt);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(channelLock_);
    channel_ = ch;
  }
  {
    std::lock_guard<std::mutex> hold(textLock_);
    route_ = PL::Route(*ch);
  }
  Log("channel to " + peerName_ + " over " + route_ + " in " + std::to_string(Now() - startedAt_) + " ms");
  connected_ = true;
  RaiseChanged();
  if (PL::IsDataChannelRoute(*ch)) ch->Pipe().SetSendLimit(static_cast<int64_t>(RtcSendLimit));

  Json answer;
  try {
    PL::SendJson(*ch, BuildStartRequest(width, height, screenWidth, screenHeight, fps));
    answer = WaitAnswer();
    if (TypeOf(answer) == P::ConfirmNeeded) {
      Log("the host asks for a confirmation");
      const bool yes = !ending_ && AskConfirm && AskConfirm();
      if (!yes || ending_) {
        Log("declined");
        try {
          PL::SendJson(*ch, Json{{P::Type, P::Goodbye}});
        } catch (...) {
        }
        ch->Dispose();
        Stop(Lang::Tr("스트림이 거절되었습니다."));
        return;
      }
      PL::SendJson(*ch, Json{{P::Type, P::Confirm}});
      answer = WaitAnswer();
    }
  } catch (const AnswerTimeout&) {
    ch->Dispose();
    Lost(timeout);
    return;
  } catch (const std::exception& e) {
    ch->Dispose();
    Lost(e.what());
    return;
  }
  try {
    if (TypeOf(answer) == P::Ready)
      Accept(answer);
    else
      Refuse(answer);
  } catch (const Json::exception& e) {
    ch->Dispose();
    Stop(failed + ": " + e.what());
  }
}

void PcStreamClient::Refuse(const Json& answer) {
  {
    std::lock_guard<std::mutex> hold(channelLock_);
    if (channel_) channel_->Dispose();
  }
  const std::string code = Field<std::string>(answer, P::Code, "");
  const std::string text = Field<std::string>(answer, P::Message, "");
  std::string reason;
  if (code == P::Busy)
    reason = Lang::Tr("그 PC는 다른 기기에 화면을 보내는 중입니다.");
  else if (text.empty() || text == P::Error)
    reason = Lang::Tr("그 PC가 스트림을 거절했습니다.");
  else
    reason = text;
  Stop(reason);
}

void PcStreamClient::Accept(const Json& a) {
  const int32_t w = Field<int32_t>(a, P::Width, 0), h = Field<int32_t>(a, P::Height, 0);
  std::string codec = Field<std::string>(a, P::Codec, P::H264);
  const auto monitors = a.find(P::Monitors);
  const size_t monitorCount = monitors != a.end() && monitors->is_array() ? monitors->size() : 0;
  (void)Field<int32_t>(a, P::Monitor, 0);
  const int32_t maxFps = Field<int32_t>(a, P::MaxFps, 120);
  const bool pads = Field<bool>(a, "pads", false), extras = Field<bool>(a, P::ExtraButtons, false);
  const bool clipboard = Field<bool>(a, P::ClipboardShare, false), allMonitors = Field<bool>(a, P::AllMonitors, false);
  if (w < 2 || w > 8192 || h < 2 || h > 8192) {
    {
      std::lock_guard<std::mutex> hold(channelLock_);
      channel_->Dispose();
    }
    Stop(Lang::Tr("스트림을 시작하지 못했습니다") + ": " + std::to_string(w) + " x " + std::to_string(h));
    return;
  }
  width_ = w;
  height_ = h;
  maxFps_ = maxFps;
  monitorCount_ = static_cast<int32_t>(monitorCount);
  padsOk_ = pads;
  extraButtons_ = extras;
  clipboardOk_ = clipboard;
  allMonitors_ = allMonitors;
  {
    std::lock_guard<std::mutex> hold(textLock_);
    codec_ = codec;
  }
  Log(peerName_ + " accepted: " + std::to_string(w) + "x" + std::to_string(h) + " " + codec + ", " +
      std::to_string(monitorCount) + " monitors, in " + std::to_string(Now() - startedAt_) + " ms");
  decoder_ = std::make_unique<StreamDecoder>(PictureReady, [this] { RequestKeyFrame(); }, Clock);
  sound_ = std::make_unique<PcStreamSound>();
  lastReceive_ = Now();
  lastStatsAt_ = Now();
  {
    std::lock_guard<std::mutex> hold(stateLock_);
    if (ending_ || state_ == 2) {
      std::lock_guard<std::mutex> c(channelLock_);
      channel_->Dispose();
      decoder_->Dispose();
      return;
    }
    state_ = 1;
  }
  RaiseChanged();
  SetUpVideo(a);
  receive_ = std::thread([this] {
    Name("stream-receive");
    ReceiveLoop();
  });
  send_ = std::thread([this] {
    Name("stream-send");
    SendLoop();
  });
  if (RunTickLoop)
    tick_ = std::thread([this] {
      Name("stream-tick");
      TickLoop();
    });
}

void PcStreamClient::End() {
  if (ending_) return;
  if (state_ == 1) outgoing_.Add(Json{{P::Type, P::Goodbye}}, false);
  ending_ = true;
  stopper_ = std::thread([this] {
    Name("stream-end");
    std::this_thread::sleep_for(std::chrono::milliseconds(StopDelayMs));
    Stop(std::nullopt);
  });
}

void PcStreamClient::Lost(const std::string& reason) {
  if (!ending_ && state_ != 2) broken_ = true;
  Stop(reason);
}

void PcStreamClient::Stop(std::optional<std::string> reason) {
  {
    std::lock_guard<std::mutex> hold(stateLock_);
    if (state_ == 2) return;
    state_ = 2;
  }
  if (!ending_ && reason) {
    std::lock_guard<std::mutex> hold(textLock_);
    endReason_ = reason;
    Log("ended: " + *reason);
  }
  outgoing_.Complete();
  {
    std::lock_guard<std::mutex> hold(channelLock_);
    if (channel_) channel_->Dispose();
  }
  if (lanes_) lanes_->Dispose();
  CloseVideo();
  if (decoder_) decoder_->Dispose();
  if (sound_) sound_->Dispose();
  RaiseChanged();
}

bool PcStreamClient::Send(Json message, bool droppable) {
  if (state_ != 1) return false;
  if (lanes_ && lanes_->Active()) {
    const auto c = ClientLane::Classify(message);
    if (c.Lane) {
      lanes_->Put(c, message);
      return true;
    }
  }
  return outgoing_.Add(std::move(message), droppable || IsDroppable(TypeOf(message)));
}

void PcStreamClient::RequestKeyFrame() { Send(Json{{P::Type, P::KeyFrame}}); }

bool PcStreamClient::SetFps(int32_t fps) {
  if (fps < 15 || fps > startFps_) return false;
  return Send(Json{{P::Type, P::FrameRate}, {P::Fps, fps}});
}

void PcStreamClient::Resize(int32_t width, int32_t height, int32_t screenWidth, int32_t screenHeight,
                            int32_t displayWidth, int32_t displayHeight) {
  Send(Json{{P::Type, P::Resize},
            {P::Width, width},
            {P::Height, height},
            {P::CaptureWidth, screenWidth},
            {P::CaptureHeight, screenHeight},
            {P::DisplayWidth, displayWidth > 0 ? displayWidth : width},
            {P::DisplayHeight, displayHeight > 0 ? displayHeight : height}});
}

void PcStreamClient::SetPaused(bool paused) { Send(Json{{P::Type, paused ? P::Pause : P::Resume}}); }

void PcStreamClient::SendPopupPointer(int32_t id, const std::string& action, const std::string& button, double x,
                                      double y) {
  Send(Json{{P::Type, P::Pointer}, {P::PopupOf, id}, {P::Action, action}, {P::Button, button}, {P::X, x}, {P::Y, y}},
       action == "move");
}

void PcStreamClient::SendPointer(const std::string& action, const std::string& button, double x, double y) {
  Send(Json{{P::Type, P::Pointer}, {P::Action, action}, {P::Button, button}, {P::X, x}, {P::Y, y}}, action == "move");
}

void PcStreamClient::SendWheel(int32_t delta, bool horizontal) {
  Send(Json{{P::Type, P::Wheel}, {P::Delta, delta}, {P::Horizontal, horizontal}});
}

void PcStreamClient::SendKey(int32_t code, bool down) {
  Send(Json{{P::Type, P::SequencedKey}, {P::Sequence, ++inputSeq_}, {P::Vk, code}, {P::Down, down}});
}

void PcStreamClient::SyncKeys(const std::vector<int32_t>& codes) {
  for (int32_t c : codes) SendKey(c, true);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) SendKey(*it, false);
}

void PcStreamClient::SendExtraButton(const std::string& button, bool down) {
  Send(Json{{P::Type, P::SequencedButton}, {P::Sequence, ++inputSeq_}, {P::Button, button}, {P::Down, down}});
}

void PcStreamClient::SendRelativeMove(int32_t dx, int32_t dy) {
  Send(Json{{P::Type, P::RelativeMove}, {P::Dx, dx}, {P::Dy, dy}}, true);
}

void PcStreamClient::SetMode(int32_t mode) { Send(Json{{P::Type, P::Quality}, {P::Choice, std::clamp(mode, 0, 2)}}); }

void PcStreamClient::SetBitrate(int32_t kbps) {
  kbps = std::clamp(kbps, 1000, 80000);
  bitrate_ = kbps;
  Send(Json{{P::Type, P::Bitrate}, {P::MaxBitrate, kbps}});
}

void PcStreamClient::SendLoop() {
  while (auto m = outgoing_.Take()) {
    try {
      ChannelPtr ch;
      {
        std::lock_guard<std::mutex> hold(channelLock_);
        ch = channel_;
      }
      PL::SendJson(*ch, *m);
    } catch (const std::exception& e) {
      if (!ending_) Lost(Lang::Tr("연결이 끊어졌습니다") + ": " + e.what());
      return;
    }
  }
}

void PcStreamClient::ReceiveLoop() {
  ChannelPtr ch;
  {
    std::lock_guard<std::mutex> hold(channelLock_);
    ch = channel_;
  }
  try {
    while (!ending_) {
      auto [data, kind] = PL::ReceiveView(*ch);
      lastReceive_ = Now();
      bytesIn_ += static_cast<int64_t>(data.size()) + 8;
      if (kind == 1) {
        auto m = ::Pylonar::Base::JsonFields::Read<Json>(::Pylonar::Base::JsonFields::AsText(data));
        if (!m.is_object()) continue;
        try {
          if (lanes_ && lanes_->TryReceive(m)) continue;
          Dispatch(m);
        } catch (const Json::exception& e) {
          Log(std::string("a message was skipped: ") + e.what());
        } catch (const std::invalid_argument& e) {
          Log(std::string("a message was skipped: ") + e.what());
        }
      } else if (kind == 2 && data.size() >= P::ChunkHeader) {
        if ((data[0] & 0x10) != 0) {
          if (sound_) sound_->Play(data.data(), P::ChunkHeader, data.size() - P::ChunkHeader);
        } else {
          OnUnitPiece(data.data(), data.size());
        }
      }
    }
  } catch (const std::exception& e) {
    if (!ending_) Lost(Lang::Tr("연결이 끊어졌습니다") + ": " + e.what());
  }
}

void PcStreamClient::OnUnitPiece(const uint8_t* d, size_t n) {
  const bool last = (d[0] & P::ChunkLast) != 0;
  if (skipping_) {
    if (last) {
      skipping_ = false;
      RequestKeyFrame();
    }
    return;
  }
  unitBuffer_.insert(unitBuffer_.end(), d + P::ChunkHeader, d + n);
  if (unitBuffer_.size() > MaxUnit) {
    unitBuffer_.clear();
    if (last)
      RequestKeyFrame();
    else
      skipping_ = true;
    return;
  }
  if (!last) return;
  uint64_t stamp = 0;
  for (int i = 1; i <= 8; ++i) stamp = (stamp << 8) | d[i];
  std::vector<uint8_t> unit(unitBuffer_.begin(), unitBuffer_.end());
  unitBuffer_.clear();
  DeliverUnit(unit, (d[0] & P::ChunkKey) != 0, static_cast<int64_t>(stamp));
}

void PcStreamClient::Dispatch(const Json& m) {
  const std::string t = TypeOf(m);
  if (t == P::Cursor) {
    if (PointerMoved) PointerMoved(Field<double>(m, P::X, 0.5), Field<double>(m, P::Y, 0.5), Field<bool>(m, P::Visible, false));
  } else if (t == P::CursorShape) {
    try {
      const auto png = Base::Sealing::Base64Decode(Field<std::string>(m, P::Picture, ""));
      if (png && !png->empty() && png->size() <= MaxPointerImage && PointerShape)
        PointerShape(std::vector<uint8_t>(png->begin(), png->end()), Field<int32_t>(m, P::HotX, 0),
                     Field<int32_t>(m, P::HotY, 0));
    } catch (...) {
    }
  } else if (t == P::PopupShown || t == P::PopupClosed) {
    if (PopupMessage) PopupMessage(m);
  } else if (t == ViewerPads::RumbleType) {
    // Strengths arrive as 0..255.
    if (Rumble)
      Rumble(Field<int32_t>(m, ViewerPads::PadKey, -1), Field<double>(m, ViewerPads::LargeKey, 0) / 255.0,
             Field<double>(m, ViewerPads::SmallKey, 0) / 255.0, Field<int32_t>(m, ViewerPads::DurationKey, 0));
  } else if (t == P::LanesReply) {
    if (lanes_) lanes_->OnControl(m);
  } else if (t == P::Stats) {
    OnStats(m);
  } else if (t == P::Format) {
    const int32_t w = Field<int32_t>(m, P::Width, 0), h = Field<int32_t>(m, P::Height, 0);
    if (w < 2 || w > 8192 || h < 2 || h > 8192) {
      Log("bad picture size " + std::to_string(w) + "x" + std::to_string(h));
      return;
    }
    width_ = w;
    height_ = h;
    Log("picture size " + std::to_string(w) + "x" + std::to_string(h));
    if (decoder_) decoder_->Finish();
    try {
      if (SizeChanged) SizeChanged(w, h);
    } catch (...) {
    }
    if (m.contains(P::Generation)) SwitchEpoch(Field<int32_t>(m, P::Generation, 0));
    RaiseChanged();
  } else if (t == P::Sound) {
    const auto codec = m.find(P::Codec);
    if (codec != m.end() && codec->is_string() && codec->get<std::string>() != P::PcmName) {
      Log("sound codec not supported: " + codec->get<std::string>());
      return;
    }
    if (sound_) sound_->Start(Field<int32_t>(m, P::Rate, 48000));
  } else if (t == P::Notice) {
    const std::string kind = Field<std::string>(m, P::Kind, "");
    if (kind == P::QualityReduced)
      Notice(Lang::Tr("연결이 느려 화질을 낮췄습니다."));
    else if (kind == P::TakenOver)
      Notice(Lang::TrFormat("{0}에서 이 스트림을 가져갔습니다.", Field<std::string>(m, P::Name, "")));
    else {
      const std::string text = Field<std::string>(m, P::Message, "");
      Notice(text.empty() ? Lang::Tr("그 PC에서 알림이 왔습니다.") : text);
    }
  } else if (t == P::Error) {
    const std::string code = Field<std::string>(m, P::Code, ""), text = Field<std::string>(m, P::Message, "");
    Log("the host ended the stream: " + code);
    if (code == P::Stopping)
      Stop(Lang::Tr("그 PC가 스트리밍을 끝냈습니다."));
    else if (code == P::TakenOver)
      Stop(text.empty() ? Lang::Tr("그 PC가 스트림을 끝냈습니다.") : Lang::TrFormat("스트림이 끝났습니다: {0}", text));
    else
      Stop(Lang::Tr("그 PC가 스트림을 끝냈습니다."));
  } else if (t == P::PublicAddress) {
    // The host's own public address: one more place to reach it.
    std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
    if (raw_)
      if (auto e = Link::RawPath::ParsePublicEndpoint(m)) raw_->AddCandidate(*e);
  } else {
    DispatchMore(t, m);
  }
}

void PcStreamClient::OnStats(const Json& m) {
  if (lanes_ && lanes_->LaneOpen() && lanes_->RttMs() >= 0)
    rtt_ = lanes_->RttMs();
  else if (m.contains(P::Echo) && m[P::Echo].is_number())
    rtt_ = static_cast<int32_t>(Sys::UnixMs() - m[P::Echo].get<int64_t>());
  if (m.contains(P::LastFrame)) {
    const auto last = Field<int64_t>(m, P::LastFrame, -1);
    std::shared_ptr<Link::VideoAssembler> assembler;
    {
      std::lock_guard<std::recursive_mutex> hold(deliveryLock_);
      assembler = assembler_;
    }
    if (assembler && last >= 0) assembler->NoteSent(last);
  }
}

void PcStreamClient::Tick() {
  if (ending_ || state_ != 1) return;
  ++ticks_;
  const int64_t unixMs = Sys::UnixMs();
  if (lanes_ && lanes_->LaneOpen() && ticks_ % 2 == 0) Send(Json{{P::Type, P::Ping}, {P::Echo, unixMs}});
  Json status = {{P::Type, P::StatsReport}, {P::Echo, unixMs}, {P::RoundTrip, rtt_.load()}};
  AddVideoStats(status);
  Send(status);
  const int64_t now = Now();
  if (now - lastStatsAt_ >= 1000) {
    const int64_t pictures = decoder_ ? decoder_->Pictures() : 0;
    const int64_t elapsed = now - lastStatsAt_;
    fps_ = static_cast<int32_t>(std::max<int64_t>(0, (pictures - lastPictures_) * 1000 / elapsed));
    kbps_ = static_cast<int32_t>(bytesIn_.exchange(0) * 8 / elapsed);
    lastPictures_ = pictures;
    lastStatsAt_ = now;
    RaiseChanged();
  }
  if (now - lastReceive_ > NoDataMs) Lost(Lang::Tr("그 PC에서 데이터가 오지 않습니다."));
}

void PcStreamClient::TickLoop() {
  while (!ending_ && state_ == 1) {
    for (int i = 0; i < TickMs / 50 && !ending_ && state_ == 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Tick();
  }
}

}  // namespace Pylonar::Companion
