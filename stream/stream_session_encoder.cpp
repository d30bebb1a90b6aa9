// The encoder rules of a session: which encoder, its settings from the session's state, rate
// changes and refusals, and what each frame asks of the encoder (key, long-term references,
// invalidation) with the hardware failure streaks; and the encode thread of the software
// encoders.
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "stream/side_encoder.h"
#include "stream/stream_session.h"
#include "stream/stream_sys.h"

namespace Pylonar::Stream {
namespace {

bool StartsWithZero(const char* env) {
  bool set = false;
  std::string v = Sys::EnvText(env, 7, &set);
  return set && !v.empty() && v[0] == '0';
}

}  // namespace

ConfigInput StreamSession::MakeConfigInput() {
  ConfigInput in;
  in.outWidth = outW_.load();
  in.outHeight = outH_.load();
  in.use444 = use444_.load();
  in.frameRate = fps_.load();
  in.bitRate = bitRate_.load();
  in.codec = codec_;
  in.hdr = hdr_.load();
  in.flags = flags_.load();
  in.intraRefreshEnvOff = StartsWithZero("PYLONAR_INTRA_REFRESH");
  in.invalidationWanted = rfiWanted_;
  in.optionText = optionText_;
  return in;
}

void StreamSession::TeardownEncoder() {
  WaitEncoded();
  encoder_.reset();
  slot_ = -1;
  hardware_.store(false);
}

Code StreamSession::ChooseEncoder() {
  ConfigInput in = MakeConfigInput();
  EncoderConfig cfg = MakeEncoderConfig(in);
  {
    std::lock_guard<std::mutex> lock(configMutex_);
    lastConfig_ = cfg;
  }
  std::string reason;
  const char* streamingReasons[2] = {"NVENC failed while streaming", "AMF failed while streaming"};
  for (int slot = 0; slot < 2; ++slot) {
    if (codec_ == Codec::Av1) break;
    HardwareSlot hs = GetHardwareSlot(static_cast<SlotId>(slot));
    if (!hs.present || !hs.open || !hs.present(codec_)) continue;
    bool off = slot == 0 ? (StartsWithZero("PYLONAR_NVENC") || Sys::DevFlag("nvenc_off.txt"))
                         : ([] {
                             std::string e = Sys::EnvText("PYLONAR_ENCODER", 7);
                             for (auto& ch : e) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                             return e == "mf";
                           }() || Sys::DevFlag("amf_off.txt"));
    if (off) {
      reason = slot == 0 ? "NVENC off" : "AMF off";
      continue;
    }
    if (failedWhileStreaming_.load()) {
      reason = streamingReasons[slot];
      continue;
    }
    std::string why;
    std::unique_ptr<VideoEncoder> enc = hs.open(cfg, in.flags, why);
    if (!enc) {
      if (!why.empty()) reason = why.substr(0, 191);
      continue;
    }
    encoder_ = std::move(enc);
    slot_ = slot;
    hardware_.store(true);
    char name[256];
    char what[64];
    if (hdr_.load()) std::snprintf(what, sizeof what, " Main10");
    else if (use444_.load()) std::snprintf(what, sizeof what, " 4:4:4 (%d\xC3\x97%d)", cfg.width, cfg.height);
    else what[0] = '\0';
    if (slot == 0)
      std::snprintf(name, sizeof name, "NVENC %s%s P%d", codec_ == Codec::Hevc ? "HEVC" : "H.264", what, cfg.preset);
    else
      std::snprintf(name, sizeof name, "AMF %s%s%s", codec_ == Codec::Hevc ? "HEVC" : "H.264",
                    hdr_.load() ? " Main10" : cfg.h264High ? " High" : "", use444_.load() && !hdr_.load() ? what : "");
    std::lock_guard<std::mutex> lock(textMutex_);
    encoderName_ = name;
    return Ok;
  }
  Code code = Ok;
  std::unique_ptr<VideoEncoder> enc = OpenSoftwareEncoder(cfg, in.flags, code);
  if (!enc) return Failed(code) ? code : Fail;
  encoder_ = std::move(enc);
  slot_ = -1;
  hardware_.store(encoder_->Hardware());
  std::string name = encoder_->Name();
  if (!reason.empty()) name = (name + " [" + reason + "]").substr(0, 255);
  std::lock_guard<std::mutex> lock(textMutex_);
  encoderName_ = name;
  return Ok;
}

Code StreamSession::SetupEncoder() {
  rfiWanted_ = InvalidationDepthWanted(flags_.load());
  rfiRequest_.store(-1);
  Code c = ChooseEncoder();
  if (Failed(c) && use444_.load()) {
    // The encoder refused the doubled picture: drop 4:4:4 and choose once more.
    TeardownEncoder();
    Drop444Converters();
    use444_ = false;
    c = ChooseEncoder();
  }
  if (Failed(c)) return c;
  encoderOpens_.fetch_add(1);
  refreshPeriod_ = encoder_->IntraRefreshPeriod();
  int32_t ltr = encoder_->LtrCount();
  ltrAvailable_ = ltr > 1;
  ltrSpan_ = encoder_->LtrSpan();
  ltrCounter_ = 0;
  ltrUse_.store(-1);
  int32_t kept = encoder_->InvalidationDepth();
  rfiDepth_ = kept;
  rfi_.Reset(kept);
  qpCeiling_ = LastConfig().qpCeiling;
  refusals_ = 0;
  consecutiveFailures_ = 0;
  for (auto& e : ring_) e = RingEntry{};
  std::lock_guard<std::mutex> lock(textMutex_);
  codecReport_ = encoder_->CodecReport().substr(0, 255);
  return Ok;
}

void StreamSession::ReconfigureRate(int32_t qp) {
  if (!encoder_) return;
  const uint32_t flags = flags_.load();
  if (qp >= 0) {
    qpCeiling_ = qp;
  } else if ((flags & AdaptiveRate) && !(flags & StillMode)) {
    qpCeiling_ = AdaptiveQpCeiling(MakeConfigInput());
  }
  ConfigInput in = MakeConfigInput();
  EncoderConfig cfg = MakeEncoderConfig(in, (flags & StillMode) ? -1 : qpCeiling_.load());
  {
    std::lock_guard<std::mutex> lock(configMutex_);
    lastConfig_ = cfg;
  }
  Code c = encoder_->Reconfigure(cfg);
  lastReconfigureTick_ = Sys::TickMs();
  int32_t before = refusals_;
  if (Failed(c)) ++refusals_;
  else refusals_ = 0;
  if (!Failed(c) && before == 0) {
    std::lock_guard<std::mutex> lock(textMutex_);
    codecReport_ = encoder_->CodecReport().substr(0, 255);
    return;
  }
  std::string report = encoder_->CodecReport();
  if (Failed(c)) {
    char tail[64];
    std::snprintf(tail, sizeof tail, ", new rate refused (%d)", static_cast<int>(c));
    report += tail;
    if (refusals_ >= 3) {
      refusals_ = 0;
      RequestResize(outW_.load(), outH_.load());
    }
  }
  std::lock_guard<std::mutex> lock(textMutex_);
  codecReport_ = report.substr(0, 255);
}

void StreamSession::EncodeFrame() {
  if (!encoder_) return;
  if (!WaitEncoded()) throw std::runtime_error("encoder");
  const uint32_t flags = flags_.load();
  const bool hw = slot_ >= 0;
  const int64_t tick = Sys::TickMs();
  if (hw && tick - lastDevCheck_ >= 2000) {
    lastDevCheck_ = tick;
    simulatedFailure_ = Sys::DevFlag("nvenc_fail.txt");
    if (InvalidationDepthWanted(flags) != rfiWanted_) RequestResize(outW_.load(), outH_.load());
    std::string opt = Sys::DevFileText("nvenc_ab.txt", 63);
    if (opt != optionText_) {
      optionText_ = opt;
      RequestResize(outW_.load(), outH_.load());
    }
  }
  if (slot_ == 0 && refusals_ > 0 && tick - lastReconfigureTick_ >= 1000) ReconfigureRate(qpCeiling_.load());

  int32_t kbps = pendingBitRate_.exchange(0);
  if (kbps > 0) {
    bitRate_.store(kbps);
    ReconfigureRate(-1);
  }

  bool key = keyRequest_.exchange(false);
  bool quality = qualityKeyPending_;
  qualityKeyPending_ = false;
  if (quality && key && (flags & IdleSharpen) && !(flags & StillMode) && !(flags & AdaptiveRate)) {
    ReconfigureRate(20);
    qualityKeyInForce_ = true;
  } else if (qualityKeyInForce_) {
    ReconfigureRate(26);
    qualityKeyInForce_ = false;
  }

  FrameControl ctl;
  int32_t frameFlags = 0;
  if (ltrAvailable_.load() || key) {
    if (key) {
      ltrCounter_ = 0;
      ltrUse_.store(-1);
    } else {
      int32_t use = ltrUse_.exchange(-1);
      if (use >= 0) {
        ctl.ltrUse = use;
        frameFlags = FrameRecovery;
      } else {
        int32_t fps = fps_.load();
        int32_t every = fps < 12 ? 5 : fps / 2;
        // Both slots alternate, so the older mark is two intervals back; a lost frame and the
        // frames until the recovery also take room in the decoder's buffer.
        if (ltrSpan_ > 0) every = std::clamp(ltrSpan_ / 5, 1, every);
        if (++ltrCounter_ >= every) {
          ltrCounter_ = 0;
          ctl.ltrMark = ltrSlot_;
          frameFlags = ltrSlot_ == 0 ? FrameLtr0 : FrameLtr1;
          ltrSlot_ ^= 1;
        }
      }
    }
  }
  if (rfi_.Kept() > 0) {
    int64_t req = rfiRequest_.exchange(-1);
    auto result = rfi_.Step(req, key, [this](int64_t ts) { return encoder_->Invalidate(ts); });
    if (result == InvalidationHistory::Result::Recovery) frameFlags |= FrameRecovery;
    if (result == InvalidationHistory::Result::KeyFrame) {
      key = true;
      frameFlags = 0;
    }
  }
  ctl.key = key;

  // Submission.
  const int64_t freq = Sys::Frequency();
  const int64_t now = Sys::Counter();
  const bool newPicture = pacer_.HasNewPicture();
  if (newPicture) {
    stages_.Add(3, now - captureTime_, freq);
  }
  pacer_.RecordSubmission(newPicture, now);
  pacer_.MarkSubmittedPicture();
  prevCaptureTime_ = captureTime_;
  int32_t fps = fps_.load();
  ctl.timestamp = timestamp_;
  timestamp_ += 10'000'000 / (fps < 1 ? 60 : fps);

  RingEntry& slot = ring_[ringNext_];
  ringNext_ = (ringNext_ + 1) % 16;
  slot.timestamp = ctl.timestamp;
  slot.submit = now;
  slot.capture = newPicture ? captureTime_ : now;
  slot.flags = frameFlags;

  if (!hw) {
    EncodeLater(ctl, slot);
    SideSignal(this);
    return;
  }
  const EncoderPicture& pic = converters_[latest_].Output();
  Code c = simulatedFailure_ ? Fail : encoder_->Encode(pic, ctl, [this](const EncodedPacket& p) { Deliver(p); });
  SideSignal(this);
  if (!Failed(c)) {
    consecutiveFailures_ = 0;
    if (streaks_.load() > 0 && Sys::TickMs() - lastStreakTick_ >= 60'000) streaks_.store(0);
    return;
  }
  slot.submit = 0;
  keyRequest_.store(true);
  if (encoder_->DeviceLost()) {
    SetError(ErrorText("GPU lost", c));
    fatal_ = true;
    return;
  }
  if (++consecutiveFailures_ < 3) return;
  consecutiveFailures_ = 0;
  int64_t t = Sys::TickMs();
  bool second = streaks_.load() > 0 && t - lastStreakTick_ < 60'000;
  streaks_.fetch_add(1);
  if (second) failedWhileStreaming_.store(true);
  lastStreakTick_ = t;
  RequestResize(outW_.load(), outH_.load());
}

// ---------------------------------------------------------------- encode thread

void StreamSession::EncodeLater(const FrameControl& ctl, RingEntry& slot) {
  inFlight_ = latest_;
  const EncoderPicture* picture = &converters_[latest_].Output();
  encodeWorker_.Hand([this, picture, ctl, &slot] {
    const bool ok = !Failed(encoder_->Encode(*picture, ctl, [this](const EncodedPacket& p) { Deliver(p); }));
    if (!ok) slot.submit = 0;  // a refused software frame is simply not encoded
    return ok;
  });
}

bool StreamSession::WaitEncoded() {
  const std::optional<EncodeWorker::Result> result = encodeWorker_.Wait();
  if (!result) return false;
  if (result->done && result->ok) {
    consecutiveFailures_ = 0;
    if (streaks_.load() > 0 && Sys::TickMs() - lastStreakTick_ >= 60'000) streaks_.store(0);
  }
  return true;
}

void EncodeWorker::Hand(std::function<bool()> encode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    encode_ = std::move(encode);
    busy_ = true;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { Main(); });
  else cv_.notify_all();
}

void EncodeWorker::Main() {
  pthread_setname_np(pthread_self(), "qvs-encode");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return busy_ || quit_; });
    if (!busy_) return;
    std::function<bool()> encode = std::move(encode_);
    lock.unlock();
    bool ok = false, threw = false;
    try {
      ok = encode();
    } catch (...) {
      threw = true;
    }
    lock.lock();
    busy_ = false;
    done_ = true;
    ok_ = ok;
    threw_ = threw_ || threw;
    cv_.notify_all();
  }
}

std::optional<EncodeWorker::Result> EncodeWorker::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return !busy_; });
  if (threw_) return std::nullopt;
  return Result{std::exchange(done_, false), ok_};
}

void EncodeWorker::End() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace Pylonar::Stream
