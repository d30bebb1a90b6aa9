// Test side of the helper's session: a message pipe pair standing in for the WebRTC peers
// (one channel per side; what one end sends, the other's handler gets), a peer that hands out
// the helper's end, and a frame cut into the support channel's video parts.
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/remote/support/helper_peer.h"
#include "main/remote/support/helper_protocol.h"
#include "main/remote/support/support_helper.h"
#include "main/link/pipe.h"
#include "testsupport/events.h"

namespace Pylonar::Companion {

// The session's start and flags as the tests set them.
struct SupportHelperTestAccess {
  static void Begin(SupportHelper& h, std::shared_ptr<HelperPeer> peer, std::shared_ptr<HelperChannel> channel, bool relayed) {
    h.Begin(std::move(peer), std::move(channel), relayed);
  }
  static void Relayed(SupportHelper& h, bool on) { h.State().Relayed = on; }
  static void FullControl(SupportHelper& h) { h.State().ViewOnly = false; }
};

}  // namespace Pylonar::Companion

namespace Pylonar::Tests::HelperPipes {

namespace C = Companion::ChannelProtocol;
using Companion::HelperChannel;
using Companion::HelperPeer;
using nlohmann::json;
using Bytes = std::vector<uint8_t>;

struct PipeEnd;
struct PipePair {
  std::shared_ptr<PipeEnd> helper, host;
};

// `delivered` is raised after each message this end receives is kept, and when it closes.
struct PipeEnd final : HelperChannel, Link::IPipe {
  std::mutex m;
  EventCount delivered;
  std::weak_ptr<PipeEnd> other;
  std::function<void(Bytes)> handler;
  std::deque<Bytes> queued;
  std::function<void()> closed;
  std::vector<Bytes> got;  // kept when no handler is set
  std::atomic<bool> isClosed{false};

  bool Send(const uint8_t* data, size_t n) override {
    auto peer = other.lock();
    if (isClosed || !peer) return false;
    peer->Deliver(Bytes(data, data + n));
    return true;
  }
  int64_t BufferedAmount() override { return 0; }
  void SetHandler(std::function<void(Bytes)> h) override {
    std::deque<Bytes> first;
    {
      std::lock_guard lock(m);
      handler = h;
      first.swap(queued);
    }
    for (auto& b : first) h(std::move(b));
  }
  void SetClosed(std::function<void()> c) override {
    std::lock_guard lock(m);
    closed = std::move(c);
  }
  void Deliver(Bytes b) {
    std::function<void(Bytes)> h;
    {
      std::lock_guard lock(m);
      got.push_back(b);
      if (!handler) queued.push_back(std::move(b));
      else h = handler;
    }
    delivered.Add();
    if (h) h(std::move(b));
  }
  void Dispose() override {
    if (isClosed.exchange(true)) return;
    delivered.Add();
    std::function<void()> c;
    {
      std::lock_guard lock(m);
      c = closed;
    }
    if (c) c();
    if (auto peer = other.lock()) peer->Dispose();
  }
  // The JSON messages this end received from a helper (bare objects).
  std::vector<json> Json() {
    std::lock_guard lock(m);
    std::vector<json> out;
    for (auto& b : got)
      if (!b.empty() && b[0] == '{') out.push_back(json::parse(b.begin(), b.end()));
    return out;
  }
  std::vector<json> OfType(const std::string& type) {
    std::vector<json> out;
    for (auto& j : Json())
      if (j.value("type", "") == type) out.push_back(j);
    return out;
  }
  // The host's messages to the helper.
  void SendJson(const json& j) {
    std::string t = j.dump();
    Bytes b{C::JsonKind};
    b.insert(b.end(), t.begin(), t.end());
    Send(b.data(), b.size());
  }
  // The host's file messages: an offer, a chunk of its data, its end.
  void OfferFile(uint32_t id, int64_t size, const std::string& name) {
    SendJson({{"type", C::FileOffer}, {"id", id}, {"name", name}, {"size", size}});
  }
  void SendChunk(uint32_t id, const std::string& data) {
    Bytes b{C::HostChunkKind, static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
            static_cast<uint8_t>(id)};
    b.insert(b.end(), data.begin(), data.end());
    Send(b.data(), b.size());
  }
  void EndFile(uint32_t id) { SendJson({{"type", C::FileEnd}, {"id", id}}); }
  // IPipe (the host side's serving takes the pipe as a byte pipe).
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void*, size_t) override {}
  void Flush() override {}
  void KeepOpen() override {}
  bool IsClosed() override { return isClosed; }
  bool IsDataChannel() const override { return true; }
};

inline PipePair MakePair() {
  PipePair p{std::make_shared<PipeEnd>(), std::make_shared<PipeEnd>()};
  p.helper->other = p.host;
  p.host->other = p.helper;
  return p;
}

struct TestPeer final : HelperPeer {
  std::shared_ptr<PipeEnd> end;
  bool fails = false, relayed = false;
  std::atomic<int64_t> awaited{0};
  std::string remote;
  std::atomic<bool> disposed{false};
  EventCount disposing;  // raised once disposed
  std::string Offer() override { return "offer-sdp"; }
  void SetRemote(const std::string& a) override { remote = a; }
  std::shared_ptr<HelperChannel> AwaitPipe(int64_t ms) override {
    awaited = ms;
    if (fails) throw std::runtime_error("the channel did not open");
    return end;
  }
  bool IsRelayed() override { return relayed; }
  std::string SelectedPair() override { return "host <-> host"; }
  void Dispose() override {
    disposed = true;
    disposing.Add();
  }
};

// One frame as `parts` video parts.
inline std::vector<Bytes> Parts(const Bytes& frame, bool key, uint32_t number, int parts) {
  std::vector<Bytes> out;
  size_t step = (frame.size() + parts - 1) / parts;
  for (int i = 0; i < parts; ++i) {
    Bytes b(C::VideoHeader);
    b[0] = C::VideoKind;
    b[1] = (key ? C::KeyFlag : 0) | (i == 0 ? C::FirstFlag : 0) | (i == parts - 1 ? C::LastFlag : 0);
    for (int k = 0; k < 4; ++k) b[2 + k] = static_cast<uint8_t>(number >> (24 - 8 * k));
    size_t from = std::min(frame.size(), i * step), to = std::min(frame.size(), from + step);
    b.insert(b.end(), frame.begin() + from, frame.begin() + to);
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace Pylonar::Tests::HelperPipes
