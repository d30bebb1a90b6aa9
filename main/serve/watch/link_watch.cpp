#include "main/serve/watch/link_watch.h"

#include <algorithm>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/notices.h"
#include "main/base/prefs.h"

namespace Pylonar::Companion {

namespace {

namespace W = WatchProtocol;
namespace PL = Link::PylonarLink;
using N = ScreenStreamNative;
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("Link watch: " + line); }

struct Global {
  std::mutex lock;
  std::shared_ptr<LinkWatch::Feed> feed;
};

Global& G() {
  static Global g;
  return g;
}

}  // namespace

WatchNeighbours LinkWatch::WithSideEncoder(WatchNeighbours n) {
  if (!n.sideOpen)
    n.sideOpen = [](void* s, int32_t w, int32_t h, int32_t fps, int32_t kbps, int32_t codec, uint32_t flags,
                    N::FrameFn fn, void* user, std::string* error) {
      return N::qvs_side_open(s, w, h, fps, kbps, codec, flags, fn, user, error);
    };
  if (!n.sideClose) n.sideClose = [](void* s) { N::qvs_side_close(s); };
  if (!n.sideAlive) n.sideAlive = [](void* s) { return N::qvs_side_alive(s) != 0; };
  if (!n.sideBitrate) n.sideBitrate = [](void* s, int32_t k) { N::qvs_bitrate(s, k); };
  if (!n.sideKeyframe) n.sideKeyframe = [](void* s) { N::qvs_keyframe(s); };
  if (!n.sideSize) n.sideSize = [](void* s) { return std::make_pair(N::qvs_width(s), N::qvs_height(s)); };
  return n;
}

namespace {

// A WebRTC data channel of the watcher's.
class DataChannelPipe final : public WatchPipe {
 public:
  explicit DataChannelPipe(Link::RtcPeer::PipePtr pipe) : pipe_(std::move(pipe)) {
    pipe_->SetHandler([](std::vector<uint8_t>) {});
  }
  bool Send(const uint8_t* data, size_t n) override { return pipe_->Send(data, n); }
  int64_t Buffered() override { return pipe_->BufferedAmount(); }
  bool IsOpen() override { return !pipe_->IsClosed(); }
  void Dispose() override { pipe_->Dispose(); }
  void OnClosed(std::function<void()> fn) override { pipe_->Closed = std::move(fn); }

 private:
  Link::RtcPeer::PipePtr pipe_;
};

void Refuse(const LinkWatch::ChannelPtr& link, const std::string& reason, const std::string& codec) {
  Log("watch refused: " + reason);
  Json m{{W::Type, W::Refused}, {W::Reason, reason}};
  if (reason == W::CodecNotSupported) m[W::Codec] = codec;
  try {
    PL::SendJson(*link, m);
  } catch (const std::exception& e) {
    Log(std::string("the refusal was not sent: ") + e.what());
  }
  link->Dispose();
}

}  // namespace

std::shared_ptr<WatchPipe> WrapDataChannel(Link::RtcPeer::PipePtr pipe) {
  return std::make_shared<DataChannelPipe>(std::move(pipe));
}

void LinkWatch::Publish(const std::shared_ptr<Feed>& feed) {
  std::lock_guard hold(G().lock);
  G().feed = feed;
}

void LinkWatch::Withdraw(const std::shared_ptr<Feed>& feed) {
  if (!feed) return;
  {
    std::lock_guard hold(G().lock);
    if (G().feed == feed) G().feed.reset();
  }
  feed->Close();
}

std::shared_ptr<LinkWatch::Feed> LinkWatch::Current() {
  std::lock_guard hold(G().lock);
  return G().feed;
}

std::shared_ptr<StreamTap> LinkWatch::OpenTap(const WatchNeighbours& neighbours, const StreamTapInfo& info) {
  auto feed = std::make_shared<Feed>(info.owner, info.codec, info.width, info.height, info.hdr, info.fps, info.kbps,
                                     info.keyRequest, Source{info.session, info.currentFps, info.currentKbps, info.flags},
                                     neighbours);
  Publish(feed);
  return feed;
}

void LinkWatch::CloseTap(const std::shared_ptr<StreamTap>& tap) { Withdraw(std::dynamic_pointer_cast<Feed>(tap)); }

bool LinkWatch::Handle(const ChannelPtr& link, const Json& request) {
  auto feed = Current();
  std::vector<std::string> codecs;
  if (auto it = request.find(W::Codecs); it != request.end() && it->is_array()) {
    for (const auto& c : *it) codecs.push_back(c.is_string() ? c.get<std::string>() : c.dump());
  } else {
    codecs.push_back(W::H264);
  }
  std::string reason;
  if (!Base::Prefs::GetBool(WatchSetting, true)) reason = W::SettingOff;
  else if (!feed || feed->Owner() == link->PeerId()) reason = W::NothingToWatch;
  else if (std::find(codecs.begin(), codecs.end(), feed->Codec()) == codecs.end()) reason = W::CodecNotSupported;
  if (!reason.empty()) {
    Refuse(link, reason, feed ? feed->Codec() : std::string());
    return true;
  }
  auto watcher = std::make_shared<Watcher>(link, request, codecs, feed->Neighbours());
  if (!feed->Attach(watcher)) {
    watcher->Close(W::FeedClosed);
    Refuse(link, W::NothingToWatch, {});
    return true;
  }
  try {
    PL::KeepOpen(*link);
    PL::LowerSendLimit(*link);
  } catch (...) {
  }
  watcher->StartUdp();
  const bool own = watcher->OwnSizeWanted;
  Log(watcher->Name() + " watches (" + feed->Codec() + ", sound " + (watcher->SoundWanted ? "on" : "off") +
      ", direct paths " + (request.value(W::Direct, false) ? "offered" : "not offered") + ", own size " +
      (own ? std::to_string(watcher->WantedWidth) + "x" + std::to_string(watcher->WantedHeight) : "none") + ")");
  if (auto post = feed->Neighbours().post) {
    const std::string name = watcher->Name(), id = link->PeerId();
    post([name, id] {
      Base::Notices::Post(Base::Notices::KindSession, Base::Lang::Tr("다른 기기가 화면을 보고 있습니다"),
                          Base::Lang::TrFormat("{0}에서 이 PC의 스트림을 보고 있습니다.", name), "", id, "",
                          Base::Notices::MakeActions({{Base::Lang::Tr("기기"), name}}));
    });
  }
  watcher->StartSender();
  for (;;) {
    std::optional<Json> m;
    try {
      m = PL::ReceiveJson(*link);
    } catch (const std::exception& e) {
      if (!watcher->IsClosed()) Log(watcher->Name() + ": the link ended: " + e.what());
    }
    if (!m) break;
    const std::string type = m->value(W::Type, "");
    try {
      if (type == W::KeyFrame) {
        watcher->KeyAction();
      } else if (type == W::Ping) {
        watcher->Queue().Post(watcher->Pong(m->value(W::Value, Json())), false);
      } else if (type == W::SoundSwitch) {
        const bool on = m->value(W::On, false);
        if (on != watcher->SoundWanted) Log(watcher->Name() + ": sound " + (on ? "on" : "off"));
        watcher->SoundWanted = on;
        if (on) feed->ResendAudio(watcher);
      } else if (type == W::OwnSize) {
        feed->SetWatcherSize(watcher, m->value(W::On, false), m->value(W::Width, 0), m->value(W::Height, 0));
      } else if (type == W::UdpCandidates) {
        watcher->AddCandidates(*m);
      } else if (type == W::Bye) {
        break;
      }
    } catch (const std::exception& e) {
      Log(watcher->Name() + ": " + e.what());
      break;
    }
  }
  feed->Detach(watcher);
  watcher->Close(W::Left);
  watcher->WaitSender(ByeWaitMs);
  link->Dispose();
  return true;
}

}  // namespace Pylonar::Companion
