#include "main/remote/viewer/pc_stream_client.h"

#include <chrono>
#include <condition_variable>

#include "main/link/link_errors.h"
#include "main/link/net.h"
#include "main/link/rtc_services.h"
#include "main/remote/viewer/pc_stream_client_shared.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

int64_t PcStreamHooks::Now() const { return Clock ? Clock() : Sys::TickMs(); }

void PcStreamHooks::RaiseChanged() const {
  try {
    if (Changed) Changed();
  } catch (const std::exception& e) {
    Log(std::string("a change handler failed: ") + e.what());
  }
}

void PcStreamHooks::Notice(const std::string& text) const {
  if (NoticeText) NoticeText(text);
}

PcStreamClient::PcStreamClient(std::string peerName, ChannelSource source)
    : peerName_(std::move(peerName)),
      source_(std::move(source)),
      outbox_([this] { return attempt_.State() == 1; }, [this] { return Hook.Now(); },
              [this](const Json& m) {
                meter_.Received();
                messages_.Dispatch(m);
              }),
      meter_(Hook, attempt_, outbox_, [this](Json& m, int32_t kbps) { video_.AddStats(m, kbps); },
             [this]() -> int64_t { return decoder_ ? decoder_->Pictures() : 0; },
             [this](const std::string& reason) { Lost(reason); }),
      input_(outbox_),
      controls_(outbox_, terms_),
      units_(Hook, outbox_, meter_, [this] { return decoder_.get(); }),
      video_(Hook, attempt_, outbox_, units_, meter_, [this] { return sound_ ? sound_->Stats() : std::string(); }),
      messages_(Hook, terms_, outbox_, units_, video_, meter_, controls_,
                {[this] { return decoder_.get(); }, [this] { return sound_.get(); },
                 [this](const std::string& reason) { Stop(reason); }}) {}

PcStreamClient::~PcStreamClient() {
  attempt_.BeginEnd();
  Stop(std::nullopt);
  Join(stopper_);
  Join(starter_);
  Join(receive_);
  Join(send_);
  meter_.Join();
  video_.Join();
}

PcStreamClient::ChannelPtr PcStreamClient::Channel() {
  std::lock_guard<std::mutex> hold(channelLock_);
  return channel_;
}

void PcStreamClient::DisposeChannel() {
  std::lock_guard<std::mutex> hold(channelLock_);
  if (channel_) channel_->Dispose();
}

void PcStreamClient::Start(int32_t width, int32_t height, int32_t screenWidth, int32_t screenHeight, int32_t fps,
                           int32_t displayWidth, int32_t displayHeight) {
  const StartSizes sizes{width, height, screenWidth, screenHeight, fps, displayWidth, displayHeight};
  attempt_.Restart();
  Hook.RaiseChanged();
  startedAt_ = Hook.Now();
  starter_ = std::thread([sizes, this] {
    Name("stream-start");
    RunStart(sizes);
  });
}

Json PcStreamClient::WaitAnswer() {
  ChannelPtr ch = Channel();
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

void PcStreamClient::RunStart(const StartSizes& sizes) {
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
  if (attempt_.Ending() || attempt_.State() == 2) {
    ch->Dispose();
    Stop(std::nullopt);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(channelLock_);
    channel_ = ch;
  }
  const std::string route = PL::Route(*ch);
  terms_.SetRoute(route);
  Log("channel to " + peerName_ + " over " + route + " in " + std::to_string(Hook.Now() - startedAt_) + " ms");
  attempt_.SetConnected(true);
  Hook.RaiseChanged();
  if (PL::IsDataChannelRoute(*ch)) ch->Pipe().SetSendLimit(static_cast<int64_t>(RtcSendLimit));

  Json answer;
  try {
    int32_t kbps = 0;
    const Json request = StartRequest(Choice, sizes, route == PL::RouteLocalTcp, Hook.CanDecode, kbps);
    terms_.Ask(kbps, sizes.Fps);
    PL::SendJson(*ch, request);
    answer = WaitAnswer();
    if (TypeOf(answer) == P::ConfirmNeeded) {
      Log("the host asks for a confirmation");
      const bool yes = !attempt_.Ending() && Hook.AskConfirm && Hook.AskConfirm();
      if (!yes || attempt_.Ending()) {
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
  DisposeChannel();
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
  const StreamTerms::Acceptance took = StreamTerms::Read(a);
  if (!StreamTerms::SizeFits(took.Width, took.Height)) {
    DisposeChannel();
    Stop(Lang::Tr("스트림을 시작하지 못했습니다") + ": " + std::to_string(took.Width) + " x " +
         std::to_string(took.Height));
    return;
  }
  terms_.Take(took);
  Log(peerName_ + " accepted: " + std::to_string(took.Width) + "x" + std::to_string(took.Height) + " " + took.Codec +
      ", " + std::to_string(took.Monitors) + " monitors, in " + std::to_string(Hook.Now() - startedAt_) + " ms");
  decoder_ = std::make_unique<StreamDecoder>(Hook.PictureReady, [this] { outbox_.RequestKeyFrame(); }, Hook.Clock);
  sound_ = std::make_unique<PcStreamSound>();
  meter_.Begin();
  if (!attempt_.Run()) {
    DisposeChannel();
    decoder_->Dispose();
    return;
  }
  Hook.RaiseChanged();
  video_.SetUp(a, Channel());
  receive_ = std::thread([this] {
    Name("stream-receive");
    ReceiveLoop();
  });
  send_ = std::thread([this] {
    Name("stream-send");
    SendLoop();
  });
  if (RunTickLoop) meter_.StartLoop();
}

void PcStreamClient::End() {
  if (attempt_.Ending()) return;
  if (attempt_.State() == 1) outbox_.Queue(Json{{P::Type, P::Goodbye}});
  attempt_.BeginEnd();
  stopper_ = std::thread([this] {
    Name("stream-end");
    std::this_thread::sleep_for(std::chrono::milliseconds(StopDelayMs));
    Stop(std::nullopt);
  });
}

void PcStreamClient::Lost(const std::string& reason) {
  attempt_.MarkBroken();
  Stop(reason);
}

void PcStreamClient::Stop(std::optional<std::string> reason) {
  if (!attempt_.Finish(reason)) return;
  outbox_.Complete();
  DisposeChannel();
  outbox_.CloseLanes();
  video_.Close();
  if (decoder_) decoder_->Dispose();
  if (sound_) sound_->Dispose();
  Hook.RaiseChanged();
}

void PcStreamClient::SendLoop() {
  while (auto m = outbox_.Take()) {
    try {
      ChannelPtr ch = Channel();
      PL::SendJson(*ch, *m);
    } catch (const std::exception& e) {
      if (!attempt_.Ending()) Lost(Lang::Tr("연결이 끊어졌습니다") + ": " + e.what());
      return;
    }
  }
}

void PcStreamClient::ReceiveLoop() {
  ChannelPtr ch = Channel();
  try {
    while (!attempt_.Ending()) {
      auto [data, kind] = PL::ReceiveView(*ch);
      meter_.Received();
      meter_.Count(static_cast<int64_t>(data.size()) + 8);
      if (kind == 1) {
        auto m = ::Pylonar::Base::JsonFields::Read<Json>(::Pylonar::Base::JsonFields::AsText(data));
        if (!m.is_object()) continue;
        try {
          if (outbox_.TakeLaneFallback(m)) continue;
          messages_.Dispatch(m);
        } catch (const Json::exception& e) {
          Log(std::string("a message was skipped: ") + e.what());
        } catch (const std::invalid_argument& e) {
          Log(std::string("a message was skipped: ") + e.what());
        }
      } else if (kind == 2 && data.size() >= P::ChunkHeader) {
        if ((data[0] & 0x10) != 0) {
          if (sound_) sound_->Play(data.data(), P::ChunkHeader, data.size() - P::ChunkHeader);
        } else {
          units_.AddPiece(data.data(), data.size());
        }
      }
    }
  } catch (const std::exception& e) {
    if (!attempt_.Ending()) Lost(Lang::Tr("연결이 끊어졌습니다") + ": " + e.what());
  }
}

}  // namespace Pylonar::Companion
