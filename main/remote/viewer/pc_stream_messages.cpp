#include "main/remote/viewer/pc_stream_messages.h"

#include "main/remote/viewer/pc_stream_client_shared.h"
#include "main/serve/input/virtual_pads.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

HostMessages::HostMessages(const PcStreamHooks& hooks, StreamTerms& terms, StreamOutbox& outbox, StreamUnits& units,
                           VideoPaths& video, StreamMeter& meter, StreamControls& controls, Ways ways)
    : hooks_(hooks),
      terms_(terms),
      outbox_(outbox),
      units_(units),
      video_(video),
      meter_(meter),
      controls_(controls),
      ways_(std::move(ways)) {}

void HostMessages::Dispatch(const Json& m) {
  const std::string t = TypeOf(m);
  if (t == P::Cursor) {
    if (hooks_.PointerMoved)
      hooks_.PointerMoved(Field<double>(m, P::X, 0.5), Field<double>(m, P::Y, 0.5), Field<bool>(m, P::Visible, false));
  } else if (t == P::CursorShape) {
    try {
      const auto png = Base::Sealing::Base64Decode(Field<std::string>(m, P::Picture, ""));
      if (png && !png->empty() && png->size() <= MaxPointerImage && hooks_.PointerShape)
        hooks_.PointerShape(std::vector<uint8_t>(png->begin(), png->end()), Field<int32_t>(m, P::HotX, 0),
                            Field<int32_t>(m, P::HotY, 0));
    } catch (...) {
    }
  } else if (t == P::PopupShown || t == P::PopupClosed) {
    if (hooks_.PopupMessage) hooks_.PopupMessage(m);
  } else if (t == ViewerPads::RumbleType) {
    // Strengths arrive as 0..255.
    if (hooks_.Rumble)
      hooks_.Rumble(Field<int32_t>(m, ViewerPads::PadKey, -1), Field<double>(m, ViewerPads::LargeKey, 0) / 255.0,
                    Field<double>(m, ViewerPads::SmallKey, 0) / 255.0, Field<int32_t>(m, ViewerPads::DurationKey, 0));
  } else if (t == P::LanesReply) {
    outbox_.OnLanesReply(m);
  } else if (t == P::Stats) {
    OnStats(m);
  } else if (t == P::Format) {
    OnFormat(m);
  } else if (t == P::Sound) {
    const auto codec = m.find(P::Codec);
    if (codec != m.end() && codec->is_string() && codec->get<std::string>() != P::PcmName) {
      Log("sound codec not supported: " + codec->get<std::string>());
      return;
    }
    if (auto* sound = ways_.sound()) sound->Start(Field<int32_t>(m, P::Rate, 48000));
  } else if (t == P::Notice) {
    OnNotice(m);
  } else if (t == P::Error) {
    OnEnd(m);
  } else if (t == P::PublicAddress) {
    video_.AddCandidate(m);
  } else {
    controls_.OnMessage(t, m);
  }
}

void HostMessages::OnStats(const Json& m) {
  if (const int32_t lanes = outbox_.LaneRttMs(); lanes >= 0)
    meter_.SetRtt(lanes);
  else if (m.contains(P::Echo) && m[P::Echo].is_number())
    meter_.SetRtt(static_cast<int32_t>(Sys::UnixMs() - m[P::Echo].get<int64_t>()));
  if (m.contains(P::LastFrame)) video_.NoteSent(Field<int64_t>(m, P::LastFrame, -1));
}

void HostMessages::OnFormat(const Json& m) {
  const int32_t w = Field<int32_t>(m, P::Width, 0), h = Field<int32_t>(m, P::Height, 0);
  if (!StreamTerms::SizeFits(w, h)) {
    Log("bad picture size " + std::to_string(w) + "x" + std::to_string(h));
    return;
  }
  terms_.SetSize(w, h);
  Log("picture size " + std::to_string(w) + "x" + std::to_string(h));
  if (auto* decoder = ways_.decoder()) decoder->Finish();
  try {
    if (hooks_.SizeChanged) hooks_.SizeChanged(w, h);
  } catch (...) {
  }
  if (m.contains(P::Generation)) units_.SwitchEpoch(Field<int32_t>(m, P::Generation, 0));
  hooks_.RaiseChanged();
}

void HostMessages::OnNotice(const Json& m) {
  const std::string kind = Field<std::string>(m, P::Kind, "");
  if (kind == P::QualityReduced)
    hooks_.Notice(Lang::Tr("연결이 느려 화질을 낮췄습니다."));
  else if (kind == P::UntypedNotice) {
    const std::string missing = Field<std::string>(m, P::Text, "");
    Log("the PC could not type: " + missing);
    hooks_.Notice(Lang::TrFormat("그 PC의 자판으로는 칠 수 없어 보내지 못한 글자가 있습니다: {0}", missing));
  } else if (kind == P::TakenOver)
    hooks_.Notice(Lang::TrFormat("{0}에서 이 스트림을 가져갔습니다.", Field<std::string>(m, P::Name, "")));
  else {
    const std::string text = Field<std::string>(m, P::Message, "");
    hooks_.Notice(text.empty() ? Lang::Tr("그 PC에서 알림이 왔습니다.") : text);
  }
}

void HostMessages::OnEnd(const Json& m) {
  const std::string code = Field<std::string>(m, P::Code, ""), text = Field<std::string>(m, P::Message, "");
  Log("the host ended the stream: " + code);
  if (code == P::Stopping)
    ways_.stop(Lang::Tr("그 PC가 스트리밍을 끝냈습니다."));
  else if (code == P::TakenOver)
    ways_.stop(text.empty() ? Lang::Tr("그 PC가 스트림을 끝냈습니다.") : Lang::TrFormat("스트림이 끝났습니다: {0}", text));
  else
    ways_.stop(Lang::Tr("그 PC가 스트림을 끝냈습니다."));
}

}  // namespace Pylonar::Companion
