#include "main/link/udp/video_assembler.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

#include "main/link/udp/watch_queue.h"
#include "platform/clock.h"

namespace Pylonar::Link {
namespace {

constexpr size_t MaxPartials = 64;
constexpr int64_t MaxHeldBytes = 0x2000000;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::string VideoAssembler::Frame::ToString() const {
  std::ostringstream o;
  o << "Frame { Id = " << Id << ", Key = " << (Key ? "true" : "false") << ", Tag = " << Tag << ", Stamp = " << Stamp
    << ", Data = " << Data.size() << " bytes, Flags = " << Flags << " }";
  return o.str();
}

std::ostream& operator<<(std::ostream& os, const VideoAssembler::Frame& f) { return os << f.ToString(); }

VideoAssembler::VideoAssembler(std::function<void(const Frame&)> onFrame, std::function<void()> requestKey,
                               std::function<int64_t()> clock, std::function<void()> onLoss)
    : onFrame_(std::move(onFrame)),
      requestKey_(std::move(requestKey)),
      clock_(clock ? std::move(clock) : std::function<int64_t()>([] { return Sys::TickMs(); })),
      onLoss_(std::move(onLoss)) {
  lastKeyRequest_ = clock_();
  delivered_.fill(-1);
}

bool VideoAssembler::WasDelivered(int64_t id) const { return delivered_[static_cast<size_t>(id) % DeliveredRing] == id; }

bool VideoAssembler::IsResume(const Partial& p, bool nextKnown) const {
  return p.Key || (nextKnown && (p.Flags & 4));
}

void VideoAssembler::Push(const uint8_t* d, size_t n) {
  using namespace FrameWire;
  std::lock_guard l(lock_);
  if (n <= HeaderSize || d[0] != Magic) {
    ++malformed_;
    return;
  }
  const uint8_t flags = d[1], tag = d[2], blockIndex = d[3];
  const int64_t id = Be32(d + 4);
  const uint64_t stamp = (uint64_t{Be32(d + 8)} << 32) | Be32(d + 12);
  const uint32_t length = Be32(d + 16);
  const uint8_t blockCount = d[20], k = d[21], m = d[22], index = d[23];
  if (length < 1 || length > MaxFrame || k == 0 || int{k} + m > 255 || index >= k + m || blockIndex >= blockCount) {
    ++malformed_;
    return;
  }
  ++datagrams_;
  if (next_ >= 0 && id < next_) {
    // The rest of a frame that was shown already is spare parity; only a datagram of a frame
    // that was given up on came too late.
    if (WasDelivered(id)) ++spare_;
    else ++late_;
    return;
  }
  auto it = partials_.find(id);
  if (it == partials_.end()) {
    Partial p;
    p.Id = id;
    p.Key = flags & 1;
    p.Tag = tag;
    p.Stamp = stamp;
    p.Length = length;
    p.Flags = flags;
    p.ChunkCount = (length + MaxChunk - 1) / MaxChunk;
    p.ChunkSize = (length + p.ChunkCount - 1) / p.ChunkCount;
    if (blockCount != (p.ChunkCount + MaxBlockChunks - 1) / MaxBlockChunks) {
      ++malformed_;
      return;
    }
    p.Blocks.resize(blockCount);
    p.Arrival = clock_();
    it = partials_.emplace(id, std::move(p)).first;
  }
  Partial& p = it->second;
  if (p.Length != length || p.Blocks.size() != blockCount || p.Completed) return;
  const uint32_t expectedK = std::min<uint32_t>(MaxBlockChunks, p.ChunkCount - MaxBlockChunks * blockIndex);
  if (expectedK != k) {
    ++malformed_;
    return;
  }
  auto& slot = p.Blocks[blockIndex];
  if (!slot) {
    Block b;
    b.K = k;
    b.M = m;
    b.Chunks.resize(size_t{k} + m);
    slot = std::move(b);
  }
  Block& block = *slot;
  if (block.M != m || block.Completed || block.Chunks[index]) return;
  size_t expectedLen = p.ChunkSize;
  if (index < k) {
    const int64_t start = int64_t{p.ChunkSize} * (int64_t{MaxBlockChunks} * blockIndex + index);
    expectedLen = static_cast<size_t>(std::min<int64_t>(p.ChunkSize, int64_t{length} - start));
  }
  const size_t payload = n - HeaderSize;
  if (payload != expectedLen) {
    ++malformed_;
    return;
  }
  block.Chunks[index] = std::vector<uint8_t>(d + HeaderSize, d + n);
  p.ReceivedBytes += static_cast<int64_t>(payload);
  ++block.Received;
  if (block.Received >= block.K) {
    int missing = 0;
    for (int i = 0; i < block.K; ++i)
      if (!block.Chunks[static_cast<size_t>(i)]) ++missing;
    if (WatchQueue::Decode(block.Chunks, block.K, p.ChunkSize)) {
      if (missing > 0) ++rebuiltBlocks_;
      statChunks_ += block.K;
      statRebuilt_ += missing;
      block.Completed = true;
      if (++p.CompletedBlocks == static_cast<int>(p.Blocks.size())) {
        std::vector<uint8_t> data(length);
        size_t at = 0;
        for (auto& b : p.Blocks) {
          for (int i = 0; i < b->K && at < length; ++i) {
            const auto& c = *b->Chunks[static_cast<size_t>(i)];
            const size_t take = std::min(c.size(), size_t{length} - at);
            std::memcpy(data.data() + at, c.data(), take);
            at += take;
          }
        }
        p.Completed = std::move(data);
        p.CompletionTime = clock_();
        p.ReceivedBytes = length;
        p.Blocks.clear();
      }
    }
  }
  // Bound the backlog.
  for (;;) {
    int64_t held = 0;
    for (const auto& [_, q] : partials_) held += q.ReceivedBytes;
    if (partials_.size() <= MaxPartials && held <= MaxHeldBytes) break;
    SkipTo(partials_.begin()->first + 1);
  }
  Deliver();
}

void VideoAssembler::SkipTo(int64_t target) {
  if (partials_.empty() && next_ < 0) return;
  const int64_t base = next_ >= 0 ? next_ : partials_.begin()->first;
  int64_t incomplete = 0;
  for (auto it = partials_.begin(); it != partials_.end() && it->first < target;) {
    if (!it->second.Completed) ++incomplete;
    it = partials_.erase(it);
  }
  if (next_ < 0) return;
  const int64_t lost = std::max(incomplete, std::min<int64_t>(std::max<int64_t>(target - base, 0), 1000));
  lostFrames_ += lost;
  statLost_ += lost;
  next_ = target;
  if (waitingForKey_) return;
  waitingForKey_ = true;
  auto at = partials_.find(target);
  if (at != partials_.end() && at->second.Completed && (at->second.Key || (at->second.Flags & 4))) return;
  lastKeyRequest_ = clock_();
  lostTo_ = target;
  lostFrom_ = base;
  if (onLoss_) onLoss_();
  else if (requestKey_) requestKey_();
}

void VideoAssembler::DeliverOne(std::map<int64_t, Partial>::iterator it) {
  const Partial& p = it->second;
  Frame f{p.Id, p.Key, p.Tag, static_cast<int64_t>(p.Stamp), {}, p.Flags};
  if (p.Completed) {
    f.Data.swap(*it->second.Completed);
    delivered_[static_cast<size_t>(f.Id) % DeliveredRing] = f.Id;
  }
  partials_.erase(it);
  next_ = f.Id + 1;
  if (onFrame_) onFrame_(f);
}

void VideoAssembler::Deliver() {
  while (!partials_.empty()) {
    const bool nextKnown = next_ >= 0;
    if (!nextKnown || waitingForKey_) {
      auto found = partials_.end();
      for (auto it = partials_.begin(); it != partials_.end(); ++it)
        if (it->second.Completed && IsResume(it->second, nextKnown)) {
          found = it;
          break;
        }
      if (found != partials_.end()) {
        partials_.erase(partials_.begin(), found);
        waitingForKey_ = false;
        DeliverOne(found);
        continue;
      }
      int64_t limit = std::numeric_limits<int64_t>::max();
      for (const auto& [id, p] : partials_)
        if (IsResume(p, nextKnown)) {
          limit = id;
          break;
        }
      for (auto it = partials_.begin(); it != partials_.end() && it->first < limit;) {
        if (it->second.Completed) it = partials_.erase(it);
        else ++it;
      }
      return;
    }
    auto first = partials_.begin();
    if (first->first < next_) {
      partials_.erase(first);
      continue;
    }
    if (first->first == next_ && first->second.Completed) {
      DeliverOne(first);
      continue;
    }
    std::vector<std::map<int64_t, Partial>::iterator> done;
    for (auto it = partials_.begin(); it != partials_.end(); ++it)
      if (it->first > next_ && it->second.Completed) done.push_back(it);
    if (done.empty()) return;
    auto resume = std::find_if(done.begin(), done.end(), [&](auto& it) { return IsResume(it->second, true); });
    if (resume == done.end() && done.size() == 1 && clock_() - done[0]->second.CompletionTime < GapWaitMs) return;
    SkipTo(resume != done.end() ? (*resume)->first : done[0]->first);
  }
}

void VideoAssembler::Tick() {
  std::lock_guard l(lock_);
  const int64_t now = clock_();
  if (!partials_.empty()) {
    const auto& oldest = partials_.begin()->second;
    if (!oldest.Completed && now - oldest.Arrival >= GiveUpMs) SkipTo(oldest.Id + 1);
  }
  if (notedId_ >= 0 && now - notedAt_ >= NoteSentMs) {
    if (next_ >= 0 && notedId_ >= next_) SkipTo(notedId_ + 1);
    notedId_ = -1;
  }
  Deliver();
  if (waitingForKey_ && datagramTotal_ + datagrams_ > 0 && now - lastKeyRequest_ >= KeyRepeatMs) {
    lastKeyRequest_ = now;
    if (requestKey_) requestKey_();
  }
}

void VideoAssembler::NoteSent(int64_t id) {
  std::lock_guard l(lock_);
  if (id >= 0 && next_ >= 0 && id >= next_ && notedId_ < 0) {
    notedId_ = id;
    notedAt_ = clock_();
  }
}

std::tuple<int64_t, int64_t, int64_t> VideoAssembler::TakeStats() {
  std::lock_guard l(lock_);
  auto r = std::make_tuple(statChunks_, statRebuilt_, statLost_);
  statChunks_ = statRebuilt_ = statLost_ = 0;
  return r;
}

std::string VideoAssembler::Describe() {
  std::lock_guard l(lock_);
  std::string s = "datagrams " + std::to_string(datagrams_) + ", rebuilt blocks " + std::to_string(rebuiltBlocks_) +
                  ", lost frames " + std::to_string(lostFrames_);
  if (late_) s += ", late " + std::to_string(late_);
  if (malformed_) s += ", malformed " + std::to_string(malformed_);
  datagramTotal_ += datagrams_;
  datagrams_ = rebuiltBlocks_ = lostFrames_ = late_ = malformed_ = 0;
  return s;
}

int64_t VideoAssembler::LostFrom() const {
  std::lock_guard l(lock_);
  return lostFrom_;
}
int64_t VideoAssembler::LostTo() const {
  std::lock_guard l(lock_);
  return lostTo_;
}
int64_t VideoAssembler::Next() const {
  std::lock_guard l(lock_);
  return next_;
}
size_t VideoAssembler::Held() const {
  std::lock_guard l(lock_);
  return partials_.size();
}
int64_t VideoAssembler::LostFrames() const {
  std::lock_guard l(lock_);
  return lostFrames_;
}
int64_t VideoAssembler::LateDatagrams() const {
  std::lock_guard l(lock_);
  return late_;
}
int64_t VideoAssembler::SpareDatagrams() const {
  std::lock_guard l(lock_);
  return spare_;
}
int64_t VideoAssembler::MalformedDatagrams() const {
  std::lock_guard l(lock_);
  return malformed_;
}
int64_t VideoAssembler::Datagrams() const {
  std::lock_guard l(lock_);
  return datagrams_;
}
int64_t VideoAssembler::RebuiltBlocks() const {
  std::lock_guard l(lock_);
  return rebuiltBlocks_;
}

}  // namespace Pylonar::Link
