#include "main/webremote/game/game_mode.h"

#include <algorithm>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "platform/clock.h"

namespace Pylonar::Web::Game {
namespace {

void Log(const std::string& line) { Base::App::Log("web game: " + line); }

}  // namespace

GameMode::GameMode(GameSession session, std::shared_ptr<GameEncoder> encoder)
    : s_(std::move(session)), encoder_(std::move(encoder)) {}

bool GameMode::Active() {
  if (!on_) return false;
  if (!Call(s_.videoChannelOpen) && !Call(s_.primaryGone)) return false;
  return !Call(s_.relayed) && !Call(s_.supportSession) && !Call(s_.gatewayOpen);
}

uint32_t GameMode::StreamFlags() {
  if (!Active()) return 0;
  return FlagLowLatency | (referenceCapable_ && !Call(s_.hasFriends) ? FlagReferences : 0);
}

int32_t GameMode::TargetFrameRate() { return Active() && refreshHz_ >= 100 && !overload_ ? 120 : 60; }

int32_t GameMode::BitrateCeiling() {
  std::string quality;
  {
    std::lock_guard lock(wordsMu_);
    quality = quality_;
  }
  int32_t kbps = 0;
  if (quality == HighWord) kbps = highRate_ ? 50'000 : 30'000;
  else if (quality == LowWord) kbps = 8'000;
  else kbps = highRate_ ? 30'000 : 20'000;
  return TargetFrameRate() > 60 ? kbps * 4 / 3 : kbps;
}

void GameMode::Set(bool on, bool fastPathWanted) {
  std::unique_lock lock(setMu_);
  fastWanted_ = fastPathWanted;
  waitsForChannel_ = false;
  if (on) {
    const char* reason = nullptr;
    if (!Call(s_.playSession) && !Call(s_.settingOn)) reason = SettingOff;
    else if (Call(s_.relayed)) reason = RelayedLink;
    else if (Call(s_.supportSession) || Call(s_.gatewayOpen)) reason = NotHere;
    else if (!Call(s_.videoChannelOpen)) reason = NoVideoChannel;
    if (reason) {
      on_ = false;
      // Held, not refused: the page hears the answer once the channel has opened.
      if (reason == NoVideoChannel) {
        waitsForChannel_ = true;
        Log("game mode waits for the video channel");
        return;
      }
      Log(std::string("game mode refused (") + reason + ")");
      lock.unlock();
      if (s_.queue) s_.queue(Json{{"type", NoticeType}, {OnKey, false}, {ReasonKey, reason}});
      return;
    }
  }
  if (on == on_.load()) return;
  on_ = on;
  lock.unlock();
  if (!on) {
    if (s_.releaseButtons) s_.releaseButtons();
    if (s_.stopPads) s_.stopPads();
  }
  Log(std::string("game mode ") + (on ? "on" : "off"));
  if (s_.restart) s_.restart();
}

void GameMode::VideoChannelOpened() {
  {
    std::lock_guard lock(setMu_);
    if (!waitsForChannel_) return;
  }
  Log("the video channel came after game mode was asked for");
  Set(true, fastWanted_.load());
}

void GameMode::CheckEncoderLoad() {
  if (fps_ <= 60 || !encoder_ || !encoder_->HasStream()) return;
  const auto t = encoder_->EncodeUs();
  if (!t) return;
  if (*t > OverloadUs) ++overloadCount_;
  else overloadCount_ = 0;
  if (overloadCount_ < 2) return;
  overload_ = true;
  overloadCount_ = 0;
  Log("encoder too slow for " + std::to_string(fps_.load()) + " fps (" + std::to_string(*t / 1000) +
      " ms a frame), 60 fps from now on");
  fps_ = 60;
  encoder_->SetFps(60);
  const int32_t ceiling = BitrateCeiling();
  if (encoder_->Bitrate() > ceiling) encoder_->SetBitrate(ceiling);
}

bool GameMode::AfterStreamStart(bool secureFrames) {
  const bool active = Active();
  if (active && referenceCapable_ && encoder_ && encoder_->HasStream())
    Log(std::string("long-term references ") + (encoder_->UsesReferences() ? "in use" : "not kept by the encoder"));
  return active && fastWanted_ && !secureFrames;
}

void GameMode::SetViewerCodecs(const Json& list, bool restartIfChanged) {
  std::vector<std::string> words;
  if (list.is_array())
    for (const auto& e : list)
      if (e.is_string() && (e == HevcWord || e == Av1Word)) words.push_back(e.get<std::string>());
  bool changed = false;
  {
    std::lock_guard lock(wordsMu_);
    changed = words != codecs_;
    codecs_ = words;
  }
  if (!changed || !restartIfChanged || !on_) return;
  std::string joined;
  for (const auto& w : words) joined += (joined.empty() ? "" : ", ") + w;
  Log("viewer codecs " + (joined.empty() ? std::string("none beyond H.264") : joined));
  if (s_.restart) s_.restart();
}

std::vector<std::string> GameMode::ViewerCodecs() {
  std::lock_guard lock(wordsMu_);
  return codecs_;
}

void GameMode::FilterByFriendCodecs(std::vector<std::string>& list, const std::vector<std::vector<std::string>>& friends) {
  for (const auto& f : friends)
    std::erase_if(list, [&f](const std::string& w) { return std::find(f.begin(), f.end(), w) == f.end(); });
}

void GameMode::SetViewerCaps(int32_t refreshHz, bool highRate, std::string quality, bool referenceCapable) {
  refreshHz_ = std::clamp(refreshHz, 30, 240);
  highRate_ = highRate;
  referenceCapable_ = referenceCapable;
  std::lock_guard lock(wordsMu_);
  quality_ = std::move(quality);
}

void GameMode::MarkReference(int32_t packetFlags, int64_t frame, bool primaryTakes) {
  if (!(packetFlags & PacketMarked)) return;
  std::lock_guard lock(refMu_);
  const int i = packetFlags & PacketSlot1 ? 1 : 0;
  slot_[i] = frame;
  acked_[i] = false;
  primaryHas_[i] = primaryTakes;
}

void GameMode::ResetReferences() {
  std::lock_guard lock(refMu_);
  slot_ = {-1, -1};
  acked_ = {false, false};
  primaryHas_ = {false, false};
}

void GameMode::DropReference(int32_t packetFlags) {
  if (!(packetFlags & PacketMarked)) return;
  std::lock_guard lock(refMu_);
  const int i = packetFlags & PacketSlot1 ? 1 : 0;
  slot_[i] = -1;
  acked_[i] = false;
  primaryHas_[i] = false;
}

void GameMode::AcknowledgeReference(int64_t frame) {
  if (frame < 0) return;
  std::lock_guard lock(refMu_);
  for (int i = 0; i < 2; ++i)
    if (slot_[i] == frame) acked_[i] = true;
}

void GameMode::Recover() {
  const int64_t now = Sys::TickMs();
  if (now - lastRecovery_ < RecoverEveryMs) return;
  lastRecovery_ = now;
  std::array<int64_t, 2> frames;
  std::array<bool, 2> primaryHolds;
  {
    std::lock_guard lock(refMu_);
    frames = slot_;
    for (int i = 0; i < 2; ++i) primaryHolds[i] = primaryHas_[i] && acked_[i];
  }
  // The others are asked outside the reference lock; the newer slot wins.
  const bool primaryLeft = Call(s_.primaryGone);
  int slot = -1;
  int64_t best = -1;
  for (int i = 0; i < 2; ++i) {
    if (frames[i] < 0 || frames[i] <= best || (!primaryLeft && !primaryHolds[i])) continue;
    if (s_.othersHold && !s_.othersHold(i, frames[i])) continue;
    slot = i;
    best = frames[i];
  }
  if (!encoder_ || !encoder_->HasStream()) return;
  if (slot >= 0) {
    encoder_->UseReference(slot);
    ++byReference_;
    // Predicting from a reference forgets every picture after it, the other slot's newer mark
    // too: a later recovery must not predict from it.
    std::lock_guard lock(refMu_);
    for (int i = 0; i < 2; ++i)
      if (slot_[i] > best) {
        slot_[i] = -1;
        acked_[i] = false;
        primaryHas_[i] = false;
      }
  } else {
    ++byKeyFrame_;
    encoder_->KeyFrame();
  }
}

std::pair<int64_t, int64_t> GameMode::TakeRecoveries() { return {byReference_.exchange(0), byKeyFrame_.exchange(0)}; }

}  // namespace Pylonar::Web::Game
