#include "main/link/udp/stream_lane.h"

#include <algorithm>
#include <stdexcept>

namespace Pylonar::Link {
namespace {

constexpr int64_t Max64 = INT64_MAX;
constexpr size_t MaxOutstanding = 512;
constexpr size_t MaxWaiting = 256;
constexpr size_t MaxInFlight = 4096;
constexpr int64_t AckDelayUs = 5000;
constexpr int64_t CarryAfterUs = 3000;

void Be32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

uint32_t Get32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

size_t WireSize(const StreamLane::Msg& m) { return 8 + (m.Payload ? m.Payload->size() : 0); }

}  // namespace

StreamLane::StreamLane(Clock clock, DatagramSender datagram, FallbackSender fallback, Delivery delivery, PathTest path)
    : clock_(std::move(clock)),
      datagram_(std::move(datagram)),
      fallback_(std::move(fallback)),
      delivery_(std::move(delivery)),
      path_(std::move(path)) {
  MarkAllLocked();
  ClearAllLocked();
}

int64_t StreamLane::ResendBase() const {
  if (srtt_ < 0) return 50'000;
  return std::clamp<int64_t>(srtt_ + 4 * rttVar_ + 5000, 20'000, 250'000);
}

int64_t StreamLane::Expiry() const {
  if (srtt_ < 0) return 100'000;
  return std::clamp<int64_t>(2 * srtt_ + 4 * rttVar_ + 10'000, 100'000, 400'000);
}

int64_t StreamLane::FallbackHold() const {
  if (srtt_ < 0) return 1'000'000;
  return std::clamp<int64_t>(3 * srtt_, 150'000, 1'000'000);
}

bool StreamLane::UseFallback(int64_t now) { return now < fallbackUntil_ || !(path_ && path_()); }

void StreamLane::SendFallback(const Msg& m) {
  nlohmann::ordered_json o;
  o[LaneKey] = m.Lane;
  o[SequenceKey] = m.Sequence;
  bool members = false;
  if (m.Payload) {
    auto parsed = nlohmann::ordered_json::parse(m.Payload->begin(), m.Payload->end(), nullptr, false);
    if (parsed.is_object()) {
      for (auto& [k, v] : parsed.items())
        if (k != LaneKey && k != SequenceKey && k != NoPayloadKey) o[k] = v;
      members = true;
    }
  }
  if (!members) o[NoPayloadKey] = true;
  ++fallbackSends_;
  if (fallback_) fallback_(o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void StreamLane::Put(int lane, const std::string& text, std::optional<std::string> key) {
  std::lock_guard l(lock_);
  if (lane < 0 || lane >= Lanes) throw std::out_of_range("lane number out of range");
  const int64_t now = clock_();
  auto m = std::make_shared<Msg>();
  m->Lane = lane;
  m->Sequence = nextSend_[lane]++;
  m->Key = std::move(key);
  m->Payload = std::vector<uint8_t>(text.begin(), text.end());
  m->Created = now;
  ++put_;
  if (m->Payload->size() > MaxPayload) {
    SendFallback(*m);
    return;
  }
  if (m->Key) {
    for (auto it = outstanding_.rbegin(); it != outstanding_.rend(); ++it) {
      Msg& o = **it;
      if (o.Lane != lane) continue;
      if (!o.Key) break;
      if (*o.Key == *m->Key && !o.Superseded) {
        o.Superseded = true;
        o.Payload.reset();
        ++superseded_;
      }
    }
  }
  if (UseFallback(now)) {
    m->LastSent = now;
    m->SendCount = 1;
    BuildPacket(now, m, false);
    SendFallback(*m);
    ++inFallbackMode_;
    return;
  }
  if (outstanding_.size() >= MaxOutstanding) {
    for (const auto& o : outstanding_) SendFallback(*o);
    outstanding_.clear();
    fallbackUntil_ = now + 1'000'000;
  }
  m->LastSent = now;
  m->SendCount = 1;
  outstanding_.push_back(m);
  BuildPacket(now, m, true);
}

void StreamLane::BuildPacket(int64_t now, const MsgPtr& fresh, bool tracked) {
  std::vector<MsgPtr> list;
  size_t size = 11;
  if (fresh) {
    list.push_back(fresh);
    size += WireSize(*fresh);
  }
  for (const auto& o : outstanding_) {
    if (o == fresh || o->SendCount > 1 || now - o->LastSent < CarryAfterUs) continue;
    if (size + WireSize(*o) > MaxPacket) break;
    size += WireSize(*o);
    o->LastSent = now;
    ++o->SendCount;
    ++resends_;
    list.push_back(o);
  }
  SendPacket(now, list, tracked || list.size() > 1);
}

void StreamLane::SendPacket(int64_t now, const std::vector<MsgPtr>& msgs, bool tracked) {
  const uint64_t pn = ++lastPacket_;
  std::vector<uint8_t> p;
  p.reserve(MaxPacket);
  Be32(p, static_cast<uint32_t>(largestReceived_));
  Be32(p, static_cast<uint32_t>(receivedMask_));
  const int64_t delay = largestReceived_ == 0 ? 0 : std::clamp<int64_t>((now - largestReceivedTime_) / 8, 0, 65535);
  p.push_back(static_cast<uint8_t>(delay >> 8));
  p.push_back(static_cast<uint8_t>(delay));
  p.push_back(static_cast<uint8_t>(msgs.size()));
  for (const auto& m : msgs) {
    const bool none = !m->Payload;
    p.push_back(static_cast<uint8_t>(m->Lane));
    p.push_back(none ? 1 : 0);
    Be32(p, m->Sequence);
    const size_t n = none ? 0 : m->Payload->size();
    p.push_back(static_cast<uint8_t>(n >> 8));
    p.push_back(static_cast<uint8_t>(n));
    if (!none) p.insert(p.end(), m->Payload->begin(), m->Payload->end());
  }
  if (!msgs.empty()) {
    inFlight_[pn] = Flight{tracked ? msgs : std::vector<MsgPtr>{}, now};
    if (inFlight_.size() > MaxInFlight) {
      for (auto it = inFlight_.begin(); it != inFlight_.end();) {
        if (it->second.SentAt < now - 2'000'000) it = inFlight_.erase(it);
        else ++it;
      }
    }
  }
  ackDue_ = Max64;
  if (datagram_) datagram_(pn, p);
  if (changed_) changed_();
}

void StreamLane::Ack(uint64_t n, int64_t now, int64_t delay, bool sample) {
  auto it = inFlight_.find(n);
  if (it == inFlight_.end()) return;
  Flight f = std::move(it->second);
  inFlight_.erase(it);
  if (sample) {
    const int64_t rtt = std::max<int64_t>(0, now - (f.SentAt + delay));
    if (srtt_ < 0) {
      srtt_ = rtt;
      rttVar_ = rtt / 2;
    } else {
      rttVar_ = (3 * rttVar_ + std::abs(srtt_ - rtt)) / 4;
      srtt_ = (rtt + 7 * srtt_) / 8;
    }
    maxRttMs_ = std::max<int32_t>(maxRttMs_, static_cast<int32_t>(std::min<int64_t>(rtt / 1000, INT32_MAX)));
  }
  for (const auto& m : f.Msgs) outstanding_.remove(m);
}

bool StreamLane::Receive(uint64_t a, const uint8_t* d, size_t n) {
  std::lock_guard l(lock_);
  if (n < 11 || a == 0) return false;
  const int64_t now = clock_();
  uint64_t& L = largestReceived_;
  uint64_t& M = receivedMask_;
  if (a > L) {
    const uint64_t gap = a - L;
    M = gap < 64 ? ((M << gap) | (L > 0 ? uint64_t{1} << (gap - 1) : 0)) : 0;
    L = a;
    largestReceivedTime_ = now;
  } else if (a == L || L - a > 64 || (M & (uint64_t{1} << (L - a - 1)))) {
    return false;
  } else {
    M |= uint64_t{1} << (L - a - 1);
  }
  const uint32_t g = Get32(d);
  if (g != 0) {
    uint64_t pn = (lastPacket_ & ~uint64_t{0xFFFFFFFF}) | g;
    if (pn > lastPacket_ && pn >= (uint64_t{1} << 32)) pn -= uint64_t{1} << 32;
    const uint32_t mask = Get32(d + 4);
    const int64_t delay = int64_t{static_cast<uint16_t>((d[8] << 8) | d[9])} * 8;
    Ack(pn, now, delay, true);
    for (uint64_t i = 0; i < 32; ++i)
      if ((mask >> i) & 1 && i + 1 < pn) Ack(pn - 1 - i, now, 0, false);
  }
  const int count = d[10];
  size_t at = 11;
  int read = 0;
  for (int i = 0; i < count; ++i) {
    if (n - at < 8) return false;
    const int lane = d[at];
    const bool none = d[at + 1] & 1;
    const uint32_t seq = Get32(d + at + 2);
    const size_t len = (size_t{d[at + 6]} << 8) | d[at + 7];
    if (lane >= Lanes || n - at - 8 < len) return false;
    ++byDatagram_;
    std::optional<std::vector<uint8_t>> payload;
    if (!none) payload = std::vector<uint8_t>(d + at + 8, d + at + 8 + len);
    at += 8 + len;
    ++read;
    Accept(lane, seq, std::move(payload));
  }
  if (read > 0) {
    if (a == L && !(M & 1) && L > 1) SendPacket(now, {}, false);
    else ackDue_ = std::min(ackDue_, now + AckDelayUs);
    if (changed_) changed_();
  }
  return true;
}

void StreamLane::Accept(int lane, uint32_t s, std::optional<std::vector<uint8_t>> payload) {
  uint32_t& e = nextReceive_[lane];
  auto& waiting = waiting_[lane];
  if (s < e || waiting.count(s)) {
    ++duplicates_;
    return;
  }
  if (s == e) {
    if (payload && delivery_) delivery_(lane, std::string(payload->begin(), payload->end()));
    ++e;
    for (auto it = waiting.find(e); it != waiting.end(); it = waiting.find(e)) {
      auto p = std::move(it->second);
      waiting.erase(it);
      if (p && delivery_) delivery_(lane, std::string(p->begin(), p->end()));
      ++e;
    }
    return;
  }
  if (waiting.size() >= MaxWaiting) return;
  waiting.emplace(s, std::move(payload));
}

void StreamLane::Acknowledge(int lane, uint32_t sequence, std::optional<std::string> text) {
  std::lock_guard l(lock_);
  if (lane < 0 || lane >= Lanes) return;
  ++byFallback_;
  std::optional<std::vector<uint8_t>> payload;
  if (text) payload = std::vector<uint8_t>(text->begin(), text->end());
  Accept(lane, sequence, std::move(payload));
}

bool StreamLane::ParseHeader(const nlohmann::json& message, int& lane, uint32_t& sequence, bool& noPayload) {
  lane = -1;
  sequence = 0;
  noPayload = false;
  if (!message.is_object()) return false;
  auto l = message.find(LaneKey), s = message.find(SequenceKey);
  if (l == message.end() || s == message.end()) return false;
  if (!l->is_number_integer() || !s->is_number_integer()) return false;
  const auto lv = l->get<int64_t>(), sv = s->get<int64_t>();
  if (lv < INT32_MIN || lv > INT32_MAX || sv < 0 || sv > UINT32_MAX) return false;
  lane = static_cast<int>(lv);
  sequence = static_cast<uint32_t>(sv);
  noPayload = message.contains(NoPayloadKey);
  return true;
}

bool StreamLane::AcknowledgeFallback(const nlohmann::json& message) {
  int lane;
  uint32_t seq;
  bool none;
  if (!ParseHeader(message, lane, seq, none)) return false;
  if (lane < 0) return true;
  if (none) {
    Acknowledge(lane, seq, std::nullopt);
    return true;
  }
  nlohmann::json rest = message;
  rest.erase(LaneKey);
  rest.erase(SequenceKey);
  rest.erase(NoPayloadKey);
  Acknowledge(lane, seq, rest.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return true;
}

int64_t StreamLane::Tick() {
  std::lock_guard l(lock_);
  const int64_t now = clock_();
  const int64_t base = ResendBase(), expiry = Expiry();
  int64_t next = Max64;
  std::vector<MsgPtr> due;
  for (auto it = outstanding_.begin(); it != outstanding_.end();) {
    Msg& m = **it;
    if (now - m.Created >= expiry) {
      SendFallback(m);
      ++expiries_;
      if (!m.Superseded) {
        if (now - lastExpiry_ < 1'000'000) fallbackUntil_ = now + FallbackHold();
        lastExpiry_ = now;
      }
      it = outstanding_.erase(it);
      continue;
    }
    const int64_t interval = std::min<int64_t>(base << std::min(m.SendCount - 1, 4), 250'000);
    next = std::min(next, m.Created + expiry);
    if (now - m.LastSent < interval) next = std::min(next, m.LastSent + interval);
    else due.push_back(*it);
    ++it;
  }
  if (!due.empty()) {
    std::vector<std::vector<MsgPtr>> packets(1);
    size_t size = 11;
    for (const auto& m : due) {
      if (!packets.back().empty() && size + WireSize(*m) > MaxPacket) {
        packets.emplace_back();
        size = 11;
      }
      packets.back().push_back(m);
      size += WireSize(*m);
      const int old = m->SendCount;
      m->LastSent = now;
      ++m->SendCount;
      ++resends_;
      next = std::min(next, now + std::min<int64_t>(base << std::min(old, 4), 250'000));
    }
    for (const auto& p : packets) SendPacket(now, p, true);
  } else if (now >= ackDue_) {
    SendPacket(now, {}, false);
  }
  return std::min(ackDue_, next);
}

std::optional<std::string> StreamLane::Take() {
  std::lock_guard l(lock_);
  if (put_ == 0 && byDatagram_ == 0 && byFallback_ == 0) return std::nullopt;
  const int64_t rtt = srtt_ < 0 ? -1 : (srtt_ + 500) / 1000;
  std::string s = "lanes: rtt " + std::to_string(rtt) + " ms, max " + std::to_string(maxRttMs_) + " ms, put " +
                  std::to_string(put_) + ", resent " + std::to_string(resends_) + ", superseded " +
                  std::to_string(superseded_) + ", fallback " + std::to_string(fallbackSends_) + ", expired " +
                  std::to_string(expiries_) + ", sent in fallback mode " + std::to_string(inFallbackMode_) +
                  ", received " + std::to_string(byDatagram_) + " by datagram and " + std::to_string(byFallback_) +
                  " by link, duplicates " + std::to_string(duplicates_) + ", " +
                  (UseFallback(clock_()) ? "on the link" : "on datagrams");
  put_ = resends_ = superseded_ = fallbackSends_ = duplicates_ = byDatagram_ = byFallback_ = maxRttMs_ = expiries_ =
      inFallbackMode_ = 0;
  return s;
}

int64_t StreamLane::RttMs() {
  std::lock_guard l(lock_);
  return srtt_ < 0 ? -1 : (srtt_ + 500) / 1000;
}

void StreamLane::WithLock(const std::function<void()>& action) {
  std::lock_guard l(lock_);
  action();
}

void StreamLane::MarkAllLocked() {
  for (auto& s : nextSend_) s = 1;
  outstanding_.clear();
  inFlight_.clear();
  lastPacket_ = 0;
  fallbackUntil_ = 0;
}

void StreamLane::ClearAllLocked() {
  for (auto& s : nextReceive_) s = 1;
  for (auto& w : waiting_) w.clear();
  largestReceived_ = 0;
  receivedMask_ = 0;
  largestReceivedTime_ = 0;
  ackDue_ = Max64;
}

void StreamLane::MarkAll() {
  std::lock_guard l(lock_);
  MarkAllLocked();
}

void StreamLane::ClearAll() {
  std::lock_guard l(lock_);
  ClearAllLocked();
}

void StreamLane::SetChanged(std::function<void()> hook) {
  std::lock_guard l(lock_);
  changed_ = std::move(hook);
}

size_t StreamLane::Outstanding() {
  std::lock_guard l(lock_);
  return outstanding_.size();
}

bool StreamLane::UsingFallback() {
  std::lock_guard l(lock_);
  return UseFallback(clock_());
}

}  // namespace Pylonar::Link
