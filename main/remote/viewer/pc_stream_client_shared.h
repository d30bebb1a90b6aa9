// What the stream client's files share: its log line, thread names, lenient fields of the
// host's messages, and the lanes that carry its control messages over the UDP path.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/sealing.h"
#include "main/link/link.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/stream_lane.h"
#include "main/serve/stream/stream_protocol.h"

namespace Pylonar::Companion {

namespace StreamClientDetail {

namespace PL = Link::PylonarLink;
namespace P = StreamProtocol;
using Json = nlohmann::json;
using Base::Lang;

inline void Log(const std::string& line) { Base::App::Log("Stream client: " + line); }

class AnswerTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline void Name(const char* name) { pthread_setname_np(pthread_self(), name); }

// A field of the wanted JSON kind, the fallback when it is missing; a field of another kind
// fails (the message is skipped, or the start fails).
template <typename T>
T Field(const Json& m, const char* key, T fallback) {
  const auto it = m.find(key);
  if (it == m.end() || it->is_null()) return fallback;
  return it->get<T>();
}

inline std::string TypeOf(const Json& m) {
  return Base::JsonFields::Text(m, P::Type);
}

inline bool IsUsableToken(const std::string& t) {
  if (t.size() < 16 || t.size() > 64) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// Messages that may be lost under congestion.
inline bool IsDroppable(const std::string& type) { return type == P::RelativeMove || type == P::CumulativeMove; }

inline void Join(std::thread& t) {
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

}  // namespace StreamClientDetail

// Only the stream client's own files include this header.
using namespace StreamClientDetail;

// The lanes: control messages over the UDP path, acknowledged and in order.

class ClientLane {
  using Json = nlohmann::json;
 public:
  // `clockMs` is the client's clock: the lanes' resends and expiries follow it.
  ClientLane(std::shared_ptr<Link::RawVideoClient> raw, std::function<int64_t()> clockMs,
             std::function<void(Json)> giveBack, std::function<void(const Json&)> deliver)
      : raw_(std::move(raw)), clock_(std::move(clockMs)), start_(clock_()) {
    lanes_ = std::make_shared<Link::StreamLane>(
        [this] { return (clock_() - start_) * 1000; },
        [this](uint64_t n, const std::vector<uint8_t>& p) {
          if (laneOpen_) raw_->SendLane(n, p.data(), p.size());
        },
        [giveBack](const std::string& text) {
          auto j = ::Pylonar::Base::JsonFields::Read<Json>(text);
          if (j.is_object()) giveBack(std::move(j));
        },
        [deliver](int, const std::string& text) {
          auto j = ::Pylonar::Base::JsonFields::Read<Json>(text);
          if (j.is_discarded()) {
            Log("a lane message does not parse");
            return;
          }
          if (!j.is_object()) return;
          try {
            deliver(j);
          } catch (const std::exception& e) {
            Log(std::string("a lane message failed: ") + e.what());
          }
        },
        [this] { return laneOpen_.load() && raw_->IsAlive(); });
    lanes_->SetChanged([this] { Wake(); });
    pump_ = std::thread([this] {
      Name("stream-lanes");
      Pump();
    });
  }
  ~ClientLane() {
    Dispose();
    Join(pump_);
  }

  void Open(Json firstMessage, const std::function<void(Json)>& onOpened) {
    firstMessage[P::On] = true;
    lanes_->WithLock([&] {
      laneOpen_ = false;
      raw_->AttachLane(nullptr, 0, {});
      lanes_->MarkAll();
      ++openings_;
      onOpened(firstMessage);
      active_ = true;
    });
  }

  void OnControl(const Json& m) {
    int64_t id = 0;
    std::array<uint8_t, 32> key{};
    try {
      id = Field<int64_t>(m, P::Epoch, 0);
      const auto k = Base::Sealing::Base64Decode(Field<std::string>(m, P::Key, ""));
      if (k && k->size() == key.size()) std::memcpy(key.data(), k->data(), key.size());
      else id = 0;
    } catch (const std::exception&) {
      id = 0;
    }
    lanes_->WithLock([&] {
      ++answers_;
      lanes_->ClearAll();
      if (answers_ >= openings_ && id > 0) {
        raw_->AttachLane(lanes_, static_cast<uint32_t>(id), key);
        laneOpen_ = true;
        Log("lanes open under " + std::to_string(id));
      }
    });
    Wake();
  }

  bool TryReceive(const Json& m) {
    int lane = 0;
    uint32_t seq = 0;
    bool empty = false;
    if (!Link::StreamLane::ParseHeader(m, lane, seq, empty)) return false;
    lanes_->AcknowledgeFallback(m);
    return true;
  }

  struct Class {
    bool Lane = false;
    int Number = 0;
    std::optional<std::string> Key;
  };
  static Class Classify(const Json& m) {
    const std::string t = TypeOf(m);
    if (t == P::ReferenceAck || t == P::KeyFrame || t == P::Invalidate || t == P::StatsReport) return {true, 0, {}};
    // Typed text shares the keys' lane: it stays in order with the keys around it.
    if (t == P::SequencedButton || t == P::SequencedKey || t == P::Text || t == P::RelativeMove || t == P::Wheel)
      return {true, 1, {}};
    if (t == P::Pointer) {
      const auto a = m.find(P::Action);
      const bool move = a == m.end() || (a->is_string() && a->get<std::string>() == "move");
      if (!move) return {true, 1, {}};
      return {true, 1, m.contains(P::PopupOf) ? std::string(P::PopupOf) : std::string(P::Pointer)};
    }
    if (t == P::CumulativeMove) return {true, 1, std::string(P::CumulativeMove)};
    return {};
  }

  bool Active() const { return active_.load(); }
  bool LaneOpen() const { return laneOpen_.load(); }
  void Put(const Class& c, const Json& m) { lanes_->Put(c.Number, PL::JsonText(m), c.Key); }
  size_t Outstanding() { return lanes_->Outstanding(); }
  int32_t RttMs() { return laneOpen_ ? static_cast<int32_t>(lanes_->RttMs()) : -1; }

  void Dispose() {
    if (closed_.exchange(true)) return;
    laneOpen_ = false;
    raw_->AttachLane(nullptr, 0, {});
    Wake();
    Join(pump_);
  }

 private:
  void Wake() {
    {
      std::lock_guard<std::mutex> hold(wakeLock_);
      woken_ = true;
    }
    wake_.notify_one();
  }
  void Pump() {
    int64_t nextLog = clock_() + 5000;
    while (!closed_ && !raw_->Disposed()) {
      const int64_t due = lanes_->Tick();
      const int64_t now = clock_();
      if (now >= nextLog) {
        nextLog = now + 5000;
        if (laneOpen_) Log("lanes: " + std::to_string(lanes_->Outstanding()) + " outstanding");
      }
      int64_t wait = std::min<int64_t>(250, nextLog - now);
      // The lanes' next due time in microseconds of their clock (the largest value when
      // nothing is outstanding), rounded up to whole milliseconds.
      if (due >= 0 && due != INT64_MAX) {
        const int64_t left = due - (now - start_) * 1000;
        wait = std::min<int64_t>(wait, left / 1000 + (left % 1000 > 0 ? 1 : 0));
      }
      if (wait < 1) continue;
      std::unique_lock<std::mutex> hold(wakeLock_);
      wake_.wait_for(hold, std::chrono::milliseconds(wait), [&] { return woken_; });
      woken_ = false;
    }
  }

  std::shared_ptr<Link::RawVideoClient> raw_;
  std::function<int64_t()> clock_;
  std::shared_ptr<Link::StreamLane> lanes_;
  int64_t start_;
  std::atomic<bool> laneOpen_{false}, closed_{false}, active_{false};
  int openings_ = 0, answers_ = 0;
  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool woken_ = false;
  std::thread pump_;
};

}  // namespace Pylonar::Companion
