#include "main/serve/stream/lane_host.h"

#include "platform/json_fields.h"
#include "main/base/sealing.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/link/link_errors.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace PL = Link::PylonarLink;
namespace P = StreamProtocol;

bool JsonQueue::TryAdd(nlohmann::json j, size_t refuseAt) {
  {
    std::lock_guard<std::mutex> hold(m_);
    if (done_ || q_.size() >= refuseAt) return false;
    q_.push_back(std::move(j));
  }
  cv_.notify_one();
  return true;
}

size_t JsonQueue::Size() {
  std::lock_guard<std::mutex> hold(m_);
  return q_.size();
}

std::optional<nlohmann::json> JsonQueue::Take() {
  std::unique_lock<std::mutex> hold(m_);
  cv_.wait(hold, [&] { return done_ || !q_.empty(); });
  if (q_.empty()) return std::nullopt;
  auto j = std::move(q_.front());
  q_.pop_front();
  return j;
}

void JsonQueue::Complete() {
  {
    std::lock_guard<std::mutex> hold(m_);
    done_ = true;
  }
  cv_.notify_all();
}

LaneHost::LaneHost(std::shared_ptr<Link::RawVideo> raw, PL::ChannelPtr link, Link::LogSink log)
    : raw_(std::move(raw)), link_(std::move(link)), log_(std::move(log)), start_(Sys::TickMs()) {
  lanes_ = std::make_shared<Link::StreamLane>(
      [this] { return (Sys::TickMs() - start_) * 1000; },
      [this](uint64_t n, const std::vector<uint8_t>& p) {
        if (active_) raw_->SendLane(n, p.data(), p.size());
      },
      [this](const std::string& text) {
        auto j = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(text);
        if (j.is_object()) outgoing_.Add(std::move(j));
      },
      [this](int, const std::string& text) {
        auto j = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(text);
        if (j.is_object()) Incoming.Add(std::move(j));
      },
      [this] { return active_ && raw_->IsAlive(); });
  lanes_->SetChanged([this] {
    {
      std::lock_guard<std::mutex> hold(wakeLock_);
      woken_ = true;
    }
    wake_.notify_one();
  });
  drain_ = std::thread([this] { DrainLoop(); });
  pacing_ = std::thread([this] { PacingLoop(); });
}

LaneHost::~LaneHost() {
  Dispose();
  if (receive_.joinable()) {
    link_->Dispose();
    receive_.join();
  }
}

void LaneHost::Send(int lane, const nlohmann::json& message, std::optional<std::string> key) {
  if (active_)
    lanes_->Put(lane, PL::JsonText(message), std::move(key));
  else
    outgoing_.Add(message);
}

void LaneHost::StartReceive() { receive_ = std::thread([this] { ReceiveLoop(); }); }

void LaneHost::Dispose() {
  if (stopped_.exchange(true)) return;
  active_ = false;
  raw_->AttachLane(nullptr, 0);
  outgoing_.Complete();
  {
    std::lock_guard<std::mutex> hold(wakeLock_);
    woken_ = true;
  }
  wake_.notify_all();
  if (drain_.joinable()) drain_.join();
  if (pacing_.joinable()) pacing_.join();
}

void LaneHost::ReceiveLoop() {
  try {
    while (auto m = PL::ReceiveJson(*link_)) {
      if (!m->is_object()) continue;
      int lane = 0;
      uint32_t seq = 0;
      bool empty = false;
      if (Link::StreamLane::ParseHeader(*m, lane, seq, empty)) {
        lanes_->AcknowledgeFallback(*m);
        continue;
      }
      const auto t = m->find(P::Type);
      if (t != m->end() && t->is_string() && *t == P::LanesRequest) {
        const auto f = m->find(P::On);
        const bool set = f != m->end() && ((f->is_boolean() && f->get<bool>()) || (f->is_number() && f->get<double>() == 1.0));
        if (set) Reset();
      }
      Incoming.Add(std::move(*m));
    }
  } catch (const Link::IoError&) {
  } catch (const std::exception& e) {
    Log(std::string("lanes: reading ended: ") + e.what());
  }
  Incoming.Complete();
}

void LaneHost::Reset() {
  const uint32_t previous = epoch_.load();
  const uint32_t epoch = (previous + 1) & 0xFFFFFF;
  epoch_ = epoch;
  lanes_->WithLock([&] {
    lanes_->ClearAll();
    lanes_->MarkAll();
    const auto key = raw_->AttachLane(lanes_, epoch);
    nlohmann::json reply = {{P::Type, P::LanesReply},
                            {P::Epoch, epoch},
                            {P::Key, Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()))}};
    outgoing_.Add(std::move(reply));
    active_ = true;
  });
  Log("lanes: epoch " + std::to_string(epoch));
  if (previous != 0 && StallFn) StallFn();
  {
    std::lock_guard<std::mutex> hold(wakeLock_);
    woken_ = true;
  }
  wake_.notify_one();
}

void LaneHost::DrainLoop() {
  while (auto m = outgoing_.Take()) {
    try {
      PL::SendJson(*link_, *m);
    } catch (...) {
    }
  }
}

void LaneHost::PacingLoop() {
  int64_t nextStats = Sys::TickMs() + 5000;
  bool stall = false;
  while (!stopped_ && !raw_->Disposed()) {
    try {
      const int64_t due = active_ ? lanes_->Tick() : INT64_MAX;
      const int64_t now = Sys::TickMs();
      if (now >= nextStats) nextStats = now + 5000;
      if (active_ && LastInputFn) {
        if (now - LastInputFn() <= 1500) {
          stall = false;
        } else if (!stall) {
          stall = true;
          if (StallFn) StallFn();
        }
      }
      int64_t wait = 250;
      if (due != INT64_MAX) wait = std::clamp<int64_t>((due - (now - start_) * 1000 + 999) / 1000, 0, 250);
      if (wait < 1) continue;
      std::unique_lock<std::mutex> hold(wakeLock_);
      wake_.wait_for(hold, std::chrono::milliseconds(wait), [&] { return woken_; });
      woken_ = false;
    } catch (...) {
    }
  }
  outgoing_.Complete();
}

}  // namespace Pylonar::Companion
