#include <openssl/rand.h>
#include <pthread.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <cstring>

#include "main/base/app.h"
#include "main/base/sealing.h"
#include "main/link/rtc_services.h"
#include "main/serve/watch/link_watch.h"
#include "platform/text.h"

namespace Pylonar::Companion {

namespace {

namespace W = WatchProtocol;
namespace PL = Link::PylonarLink;
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("Link watch: " + line); }

bool Switched(const char* variable) {
  const char* v = std::getenv(variable);
  return v == nullptr || std::strcmp(v, "0") != 0;
}

std::string RandomUpperHex() {
  uint8_t bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  return Sys::Hex(bytes, sizeof bytes, true);
}

}  // namespace

LinkWatch::Watcher::Watcher(ChannelPtr link, const Json& request, std::vector<std::string> codecs,
                            const WatchNeighbours& neighbours)
    : link_(std::move(link)), codecs_(std::move(codecs)), channels_(neighbours.channels) {
  SoundWanted = request.value(W::Sound, false);
  SoundDatagrams = request.value(W::SoundDatagrams, false);
  OwnSizeWanted = request.value(W::Own, false);
  WantedWidth = request.value(W::Width, 0);
  WantedHeight = request.value(W::Height, 0);
  if (!request.value(W::Direct, false)) return;
  if (Switched(RtcVariable) && channels_) {
    // The channel's handler is registered once the watcher is shared (StartUdp).
    token_ = RandomUpperHex();
  }
  if (Switched(UdpVariable)) {
    try {
      udp_ = std::make_shared<Link::RawVideo>([](const std::string& l) { Log(l); }, neighbours.udpOnLinkPort, neighbours.udp);
    } catch (const std::exception& e) {
      Log(std::string("no UDP path: ") + e.what());
    }
  }
}

LinkWatch::Watcher::~Watcher() {
  if (closeTimer_) closeTimer_->Cancel();
  DisposeTransports();
}

std::string LinkWatch::Watcher::Name() const { return link_ ? link_->PeerName() : std::string(); }

void LinkWatch::Watcher::SetKeyAction(std::function<void()> action) {
  std::lock_guard hold(keyLock_);
  keyAction_ = std::move(action);
}

void LinkWatch::Watcher::KeyAction() {
  std::function<void()> action;
  {
    std::lock_guard hold(keyLock_);
    action = keyAction_;
  }
  if (action) action();
}

void LinkWatch::Watcher::DescribeTransports(Json& message) {
  if (token_) message[W::Token] = *token_;
  if (udp_) {
    const std::string key = Base::Sealing::Base64Encode(
        std::string_view(reinterpret_cast<const char*>(udp_->Key().data()), udp_->Key().size()));
    message[W::Udp] = {{W::Port, udp_->LocalPort()}, {W::Key, key}, {W::Candidates, Link::RawVideo::Candidates()}};
  }
}

void LinkWatch::Watcher::StartUdp() {
  if (token_) {
    std::weak_ptr<Watcher> weak = shared_from_this();
    channels_->Set(*token_, [weak](Link::RtcPeer::PipePtr pipe) {
      if (auto self = weak.lock()) self->OnPipe(WrapDataChannel(std::move(pipe)));
      else pipe->Dispose();
    });
  }
  if (!udp_) return;
  std::weak_ptr<Watcher> weak = shared_from_this();
  udpInfo_ = udp_->StunFound.connect([weak](const Link::Endpoint4& e) {
    if (auto self = weak.lock()) self->SendUdpInfo(e);
  });
  if (auto e = udp_->StunEndpoint()) SendUdpInfo(*e);
}

void LinkWatch::Watcher::SendUdpInfo(const Link::Endpoint4& endpoint) {
  queue_.Post({{W::Type, W::UdpEndpoint}, {W::Address, endpoint.AddressText()}, {W::Port, endpoint.port}}, false);
}

void LinkWatch::Watcher::AddCandidates(const Json& message) {
  if (!udp_) return;
  std::vector<Link::Endpoint4> points;
  auto add = [&](const Json& address, const Json& port) {
    if (!address.is_string() || !port.is_number_integer()) return;
    const int p = port.get<int>();
    if (p < 1 || p > 65535) return;
    if (auto e = Link::Endpoint4::Parse(address.get<std::string>(), p)) points.push_back(*e);
  };
  const Json port = message.value(W::Port, Json());
  if (auto it = message.find(W::Candidates); it != message.end() && it->is_array())
    for (const auto& a : *it) add(a, port);
  add(message.value(W::ExtraAddress, Json()), message.value(W::ExtraPort, Json()));
  std::string list;
  for (const auto& e : points) list += (list.empty() ? "" : ", ") + e.ToString();
  Log(Name() + ": UDP candidates " + (list.empty() ? "(none)" : list));
  if (!points.empty()) udp_->Punch(points);
}

Json LinkWatch::Watcher::Pong(const Json& value) {
  Json m{{W::Type, W::Pong}, {W::Value, value}};
  if (token_) m[W::LastFrame] = lastFrameIndex_.load();
  return m;
}

void LinkWatch::Watcher::OnPipe(std::shared_ptr<WatchPipe> pipe) {
  std::shared_ptr<WatchPipe> previous;
  {
    std::lock_guard hold(pipeLock_);
    previous = std::exchange(pipe_, pipe);
  }
  if (previous && previous != pipe) previous->Dispose();
  Log(Name() + ": data channel attached");
  std::weak_ptr<Watcher> weak = shared_from_this();
  std::weak_ptr<WatchPipe> weakPipe = pipe;
  pipe->OnClosed([weak, weakPipe] {
    auto self = weak.lock();
    auto p = weakPipe.lock();
    if (!self || !p) return;
    bool current = false;
    {
      std::lock_guard hold(self->pipeLock_);
      if (self->pipe_ == p) {
        self->pipe_.reset();
        current = true;
      }
    }
    if (current) {
      Log(self->Name() + ": data channel closed");
      self->KeyAction();
    }
  });
  KeyAction();
}

void LinkWatch::Watcher::StartSender() {
  std::lock_guard hold(doneLock_);
  senderStarted_ = true;
  sender_ = std::thread([self = shared_from_this()] {
    pthread_setname_np(pthread_self(), "watch-sender");
    self->Run();
  });
  sender_.detach();
}

bool LinkWatch::Watcher::WaitSender(int64_t ms) {
  std::unique_lock hold(doneLock_);
  if (!senderStarted_) return true;
  return doneCv_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return senderDone_; });
}

void LinkWatch::Watcher::SendOnLink(const std::vector<uint8_t>& frame, bool key, int64_t stamp) {
  std::vector<uint8_t> chunk;
  size_t off = 0;
  do {
    const size_t n = std::min(MaxChunk, frame.size() - off);
    const bool last = off + n == frame.size();
    chunk.resize(W::ChunkHeader + n);
    chunk[0] = static_cast<uint8_t>((key ? W::ChunkKey : 0) | (last ? W::ChunkLast : 0));
    for (int i = 0; i < 8; ++i) chunk[1 + i] = static_cast<uint8_t>(static_cast<uint64_t>(stamp) >> (56 - 8 * i));
    std::memcpy(chunk.data() + W::ChunkHeader, frame.data() + off, n);
    PL::Send(*link_, PL::KindRaw, chunk);
    off += n;
  } while (off < frame.size());
}

void LinkWatch::Watcher::SendSound(const std::vector<uint8_t>& packet, Path path,
                                   const std::shared_ptr<WatchPipe>& pipe) {
  if (!SoundDatagrams || path == Path::Link || packet.size() >= SoundDatagramBelow) {
    std::vector<uint8_t> chunk(W::ChunkHeader + packet.size(), 0xFF);
    chunk[0] = W::SoundChunk;
    std::memcpy(chunk.data() + W::ChunkHeader, packet.data(), packet.size());
    PL::Send(*link_, PL::KindRaw, chunk);
    return;
  }
  std::vector<uint8_t> d(5 + packet.size() + previousSound_.size());
  d[0] = W::SoundDatagram;
  d[1] = static_cast<uint8_t>(soundSequence_ >> 8);
  d[2] = static_cast<uint8_t>(soundSequence_);
  d[3] = static_cast<uint8_t>(packet.size() >> 8);
  d[4] = static_cast<uint8_t>(packet.size());
  std::memcpy(d.data() + 5, packet.data(), packet.size());
  if (!previousSound_.empty()) std::memcpy(d.data() + 5 + packet.size(), previousSound_.data(), previousSound_.size());
  ++soundSequence_;
  if (path == Path::Udp) udp_->Send(d.data(), d.size());
  else pipe->Send(d.data(), d.size());
  previousSound_ = packet;
}

void LinkWatch::Watcher::Run() {
  int64_t periodStart = Sys::TickMs(), frames = 0, bytes = 0, datagramBytes = 0, drops = 0, queueDrops = queue_.Dropped();
  try {
    for (;;) {
      auto item = queue_.TryTake(TakeWaitMs);
      const int64_t now = Sys::TickMs();
      if (now - periodStart >= StatsMs) {
        const int64_t q = queue_.Dropped();
        Log(Name() + ": " + std::to_string(frames) + " frames, " + std::to_string(bytes * 8 / std::max<int64_t>(1, now - periodStart)) +
            " kbit/s over " + (lastPath_ == Path::Udp ? "UDP" : lastPath_ == Path::Pipe ? "the data channel" : "the link") +
            (datagramBytes > 0 ? ", " + std::to_string(datagramBytes / 1024) + " KB as datagrams, " + std::to_string(drops) + " dropped" : "") +
            ", queue drops " + std::to_string(q - queueDrops));
        periodStart = now, frames = 0, bytes = 0, datagramBytes = 0, drops = 0, queueDrops = q;
      }
      if (!item) {
        if (queue_.IsDrained()) break;
        continue;
      }
      if (item->Message) {
        Json m = std::move(*item->Message);
        if (m.value(W::Type, "") == W::Format) m[W::Generation] = ++generation_;
        PL::SendJson(*link_, m);
        continue;
      }
      if (!item->Data) continue;
      std::shared_ptr<WatchPipe> pipe;
      {
        std::lock_guard hold(pipeLock_);
        pipe = pipe_;
      }
      Path path = Path::Link;
      if (udp_ && udp_->IsAlive()) path = Path::Udp;
      else if (pipe && pipe->IsOpen()) path = Path::Pipe;
      if (path != lastPath_) {
        if (lastPath_ != Path::None) KeyAction();
        Log(Name() + ": video now over " + (path == Path::Udp ? "UDP" : path == Path::Pipe ? "the data channel" : "the link"));
        lastPath_ = path;
      }
      const auto& data = *item->Data;
      if (item->Stamp == -1) {
        SendSound(data, path, pipe);
        continue;
      }
      ++frames;
      bytes += static_cast<int64_t>(data.size());
      if (path == Path::Link) {
        SendOnLink(data, item->Key, item->Stamp);
        continue;
      }
      if (dropping_ && !item->Key) {
        ++frameIndex_;
        ++drops;
        continue;
      }
      if (path == Path::Udp || pipe->Buffered() <= PipeBacklogBytes) {
        dropping_ = false;
        const uint32_t index = frameIndex_++;
        if (path == Path::Udp)
          datagramBytes += udp_->SendFrame(data.data(), data.size(), item->Key, generation_, index,
                                           static_cast<uint64_t>(item->Stamp), ParityPercent);
        else
          datagramBytes += Link::WatchQueue::SendFrame(data.data(), data.size(), item->Key, generation_, index,
                                                       static_cast<uint64_t>(item->Stamp), ParityPercent,
                                                       scratch_.data(), scratch_.size(),
                                                       [&pipe](const uint8_t* d, size_t n) { pipe->Send(d, n); });
        lastFrameIndex_ = index;
      } else {
        ++frameIndex_;
        ++drops;
        dropping_ = true;
        KeyAction();
      }
    }
  } catch (const std::exception& e) {
    Log(Name() + ": sending failed: " + e.what());
  }
  EndSender();
}

void LinkWatch::Watcher::EndSender() {
  queue_.Close();
  if (link_) link_->Dispose();
  DisposeTransports();
  {
    std::lock_guard hold(doneLock_);
    senderDone_ = true;
  }
  doneCv_.notify_all();
}

void LinkWatch::Watcher::Close(const std::string& reason) {
  if (closed_.exchange(true)) return;
  Log(Name() + ": watching ends (" + reason + ")");
  queue_.Post({{W::Type, W::Bye}, {W::Reason, reason}}, false);
  queue_.Close();
  std::weak_ptr<Watcher> weak = weak_from_this();
  auto link = link_;
  closeTimer_ = Sys::GetClock().Schedule(CloseDelayMs, 0, [weak, link] {
    if (link) link->Dispose();
    if (auto self = weak.lock()) self->DisposeTransports();
  });
}

void LinkWatch::Watcher::DisposeTransports() {
  if (transportsDisposed_.exchange(true)) return;
  if (token_) channels_->Remove(*token_);
  std::shared_ptr<WatchPipe> pipe;
  {
    std::lock_guard hold(pipeLock_);
    pipe = std::move(pipe_);
    pipe_.reset();
  }
  if (pipe) pipe->Dispose();
  udpInfo_.disconnect();
  if (udp_) udp_->Dispose();
}

}  // namespace Pylonar::Companion
