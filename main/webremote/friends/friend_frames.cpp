#include "main/webremote/friends/friend_frames.h"

#include "main/webremote/video/video_rules.h"

namespace Pylonar::Web {

FriendFrames::List FriendFrames::Lanes() const {
  std::lock_guard lock(mu_);
  return lanes_;
}

bool FriendFrames::SendJson(const Lane& lane, const Json& m) {
  const std::string text = m.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::vector<uint8_t> frame;
  frame.reserve(text.size() + 1);
  frame.push_back(WebRemote::Session::JsonFrame);
  frame.insert(frame.end(), text.begin(), text.end());
  return lane.send && lane.send(frame);
}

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

void FriendFrames::Info(const Json& info) {
  std::lock_guard lock(mu_);
  // Stream information carries its epoch; other messages (a target's status) only pass.
  if (info.is_object() && info.contains(EpochKey)) info_ = info;
  for (const auto& s : *lanes_) SendJson(s->lane, info);
}

bool FriendFrames::Frame(const WebRemote::Session::SendItem& item) {
  bool wantKey = false;
  for (const auto& s : *Lanes()) {
    const bool full = s->lane.buffered && s->lane.buffered() > ChannelCeiling;
    if (full || (!item.key && !s->keySeen)) {
      s->keySeen = false;
      wantKey = true;
      std::lock_guard lock(s->figuresMu);
      ++s->figures.skipped;
      continue;
    }
    s->keySeen = true;
    ++s->sequence;
    int64_t bytes = 0;
    bool sent = true;
    for (const auto& chunk : Video::Chunks(item.payload.data(), item.payload.size(), s->sequence, item.timestamp, item.key)) {
      if (!s->lane.send || !s->lane.send(chunk)) {
        sent = false;
        break;
      }
      bytes += static_cast<int64_t>(chunk.size());
    }
    // A frame cut short leaves the friend's decoder nothing to build on until a key frame.
    if (!sent) {
      s->keySeen = false;
      wantKey = true;
    }
    std::lock_guard lock(s->figuresMu);
    s->figures.bytes += bytes;
    ++(sent ? s->figures.frames : s->figures.skipped);
  }
  return wantKey;
}

size_t FriendFrames::Count() const { return Lanes()->size(); }

std::optional<FriendFrames::Figures> FriendFrames::FiguresOf(int number) const {
  for (const auto& s : *Lanes())
    if (s->number == number) {
      std::lock_guard lock(s->figuresMu);
      return s->figures;
    }
  return std::nullopt;
}

}  // namespace Pylonar::Web
