/*
 * Hands each encoded frame to the friends' own lanes, as datagrams or as chunks, and keeps per
 * friend what was sent, acknowledged and lost. Two kinds of lock split the state: `mu_` covers the
 * list of friends and the kept stream information, and each friend's own mutex covers its slots,
 * loss figures and datagram lane. The list is replaced, not changed, so the send thread walks a
 * snapshot while friends join and leave. Frame passes through SendTo for each friend; Acknowledge
 * and Loss bring the answers back, and Hold reads them to judge a reference.
 */
#include "main/webremote/friends/friend_frames.h"

#include "main/link/udp/watch_queue.h"

namespace Pylonar::Web {

// The returned pointer keeps the list and its states alive, so a caller may go on using a friend
// that Remove has just taken out.
FriendFrames::List FriendFrames::Lanes() const {
  std::lock_guard lock(mu_);
  return lanes_;
}

std::shared_ptr<FriendFrames::State> FriendFrames::Find(int number) const {
  for (const List lanes = Lanes(); const auto& s : *lanes)
    if (s->number == number) return s;
  return nullptr;
}

// The replace handler swaps invalid UTF-8 for a substitute character; with the default one, dump
// would throw.
bool FriendFrames::SendJson(const Lane& lane, const Json& m) {
  const std::string text = m.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::vector<uint8_t> frame;
  frame.reserve(text.size() + 1);
  frame.push_back(WebRemote::Session::JsonFrame);
  frame.insert(frame.end(), text.begin(), text.end());
  return lane.send && lane.send(frame);
}

// The new state starts as waiting, so the friend's first frame is a key frame. A friend with the
// same number is left out of the new list, and its counters and slots go with it.
void FriendFrames::Add(int number, Lane lane) {
  auto state = std::make_shared<State>();
  state->number = number;
  state->lane = std::move(lane);
  std::lock_guard lock(mu_);
  // Under the lock, so that a new stream's information cannot pass this friend by.
  if (info_) SendJson(state->lane, *info_);
  auto next = std::make_shared<std::vector<std::shared_ptr<State>>>();
  for (const auto& s : *lanes_)
    if (s->number != number) next->push_back(s);
  next->push_back(std::move(state));
  lanes_ = std::move(next);
}

void FriendFrames::Remove(int number) {
  std::lock_guard lock(mu_);
  auto next = std::make_shared<std::vector<std::shared_ptr<State>>>();
  for (const auto& s : *lanes_)
    if (s->number != number) next->push_back(s);
  lanes_ = std::move(next);
}

void FriendFrames::SetDatagrams(int number, DatagramLane lane) {
  auto s = Find(number);
  if (!s) return;
  std::lock_guard lock(s->mu);
  s->datagrams = std::move(lane);
  // Its frames change lanes with the next key frame.
  s->waiting = true;
}

// The token ties the close to its channel: a late close of an older channel must not clear the
// lane of a newer one.
void FriendFrames::ClearDatagrams(int number, const void* token) {
  auto s = Find(number);
  if (!s) return;
  std::lock_guard lock(s->mu);
  if (!token || s->datagrams.token != token) return;
  s->datagrams = {};
  s->waiting = true;
}

void FriendFrames::Info(const Json& info) {
  std::lock_guard lock(mu_);
  // Stream information carries its epoch; other messages (a target's status) only pass.
  if (info.is_object() && info.contains(EpochKey)) info_ = info;
  for (const auto& s : *lanes_) SendJson(s->lane, info);
}

// State is copied out and written back in short locked steps and the sending itself runs unlocked,
// so an acknowledgement or a loss report need not wait for a slow channel.
bool FriendFrames::SendTo(State& s, const WebRemote::Session::SendItem& item, const WebRemote::Session::Datagrams* game) {
  DatagramLane datagrams;
  int32_t parity;
  {
    std::lock_guard lock(s.mu);
    // A key frame empties both reference slots and ends the wait. The buffer check below can set
    // the wait again: with 400000 bytes queued, above the ceiling of 393216, even the key frame is
    // skipped and another one is needed.
    if (item.key) {
      s.slot = {-1, -1};
      s.waiting = false;
    }
    if (game) datagrams = s.datagrams;
    parity = s.loss.Parity();
  }
  const bool asDatagrams = datagrams.send != nullptr;
  const auto& buffered = asDatagrams ? datagrams.buffered : s.lane.buffered;
  bool waiting;
  {
    std::lock_guard lock(s.mu);
    if (buffered && buffered() > ChannelCeiling) s.waiting = true;
    waiting = s.waiting;
  }
  int64_t bytes = 0;
  bool sent = !waiting;
  if (sent && asDatagrams) {
    if (s.scratch.empty()) s.scratch.resize(DatagramScratch);
    // A datagram the channel refuses is lost like one lost on the way: the parity and the
    // friend's own loss reports see to it.
    bytes = Link::WatchQueue::SendFrame(
        item.payload.data(), item.payload.size(), item.key, game->epoch, game->number,
        static_cast<uint64_t>(item.timestamp), parity, s.scratch.data(), s.scratch.size(),
        [&datagrams](const uint8_t* d, size_t n) { datagrams.send(d, n); }, game->flags);
  } else if (sent) {
    // The sequence counts chunked frames that were begun, so skipped frames leave no gap in it.
    ++s.sequence;
    for (const auto& chunk : Video::Chunks(item.payload.data(), item.payload.size(), s.sequence, item.timestamp, item.key)) {
      if (!s.lane.send || !s.lane.send(chunk)) {
        sent = false;
        break;
      }
      bytes += static_cast<int64_t>(chunk.size());
    }
  }
  std::lock_guard lock(s.mu);
  // A frame cut short leaves the friend's decoder nothing to build on until a key frame.
  if (!sent) s.waiting = true;
  if (game && (item.flags & PacketMarked)) {
    // Flags 0x4 name slot 0 and 0xC slot 1. A marked frame that was not sent writes -1, so an
    // older reference is not taken for the new one.
    const int i = (item.flags & PacketSlot1) ? 1 : 0;
    s.slot[i] = sent ? int64_t{game->number} : -1;
    s.acked[i] = false;
    s.reliable[i] = !asDatagrams;
  }
  s.figures.bytes += bytes;
  if (!sent) ++s.figures.skipped;
  else if (asDatagrams) ++s.figures.datagramFrames;
  else ++s.figures.frames;
  return sent;
}

// A failing friend does not stop the loop, so the others still get the frame. The result stays
// true with each frame until the waiting friend has taken a key frame.
bool FriendFrames::Frame(const WebRemote::Session::SendItem& item, const WebRemote::Session::Datagrams* game) {
  bool wantKey = false;
  for (const List lanes = Lanes(); const auto& s : *lanes)
    if (!SendTo(*s, item, game)) wantKey = true;
  return wantKey;
}

void FriendFrames::Acknowledge(int number, int64_t frame) {
  auto s = Find(number);
  // An empty slot holds -1, so a negative number must not get through to the comparison.
  if (!s || frame < 0) return;
  std::lock_guard lock(s->mu);
  for (int i = 0; i < 2; ++i)
    if (s->slot[i] == frame) s->acked[i] = true;
}

Video::LossAdapter::Outcome FriendFrames::Loss(int number, const Video::LossReport& report, int64_t now) {
  auto s = Find(number);
  if (!s) return {};
  std::lock_guard lock(s->mu);
  return s->loss.Report(report, now);
}

// With no friends, or with all of them waiting, the answer is true. If slot 0 should hold frame
// 120, a friend who got 120 in chunks passes at once, one who got it as datagrams passes after its
// acknowledgement, and one whose slot still says 90 makes the answer false.
bool FriendFrames::Hold(int slot, int64_t frame) const {
  if (slot < 0 || slot > 1) return false;
  for (const List lanes = Lanes(); const auto& s : *lanes) {
    std::lock_guard lock(s->mu);
    // A friend waiting for a key frame decodes nothing a reference could save.
    if (s->waiting) continue;
    if (s->slot[slot] != frame || !(s->acked[slot] || s->reliable[slot])) return false;
  }
  return true;
}

size_t FriendFrames::Count() const { return Lanes()->size(); }

bool FriendFrames::TakesDatagrams(int number) const {
  auto s = Find(number);
  if (!s) return false;
  std::lock_guard lock(s->mu);
  return s->datagrams.send != nullptr;
}

std::optional<FriendFrames::Figures> FriendFrames::FiguresOf(int number) const {
  auto s = Find(number);
  if (!s) return std::nullopt;
  std::lock_guard lock(s->mu);
  return s->figures;
}

std::optional<int32_t> FriendFrames::ParityOf(int number) const {
  auto s = Find(number);
  if (!s) return std::nullopt;
  std::lock_guard lock(s->mu);
  return s->loss.Parity();
}

}  // namespace Pylonar::Web
