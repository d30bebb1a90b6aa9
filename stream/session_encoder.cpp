/*
 * Picks and opens an encoder, feeds it the capture's pictures and reacts when it refuses a rate or
 * a frame. Setup comes first, then BeforeFrame and Encode for the frames; WaitEncoded must come
 * before the session thread touches the encoder again, and Teardown does that itself. slot_
 * decides the path: from 0 up the picture is encoded in place, below 0 it goes to the worker.
 * Trouble is not repaired on the spot but turned into a request for a new encoder, which leads
 * back through Choose. Names, reports and the last configuration sit behind mutexes for readers on
 * other threads.
 */
#include "stream/session_encoder.h"

#include <pthread.h>

#include <cctype>
#include <cstdio>
#include <utility>

#include "platform/text.h"
#include "stream/stream_sys.h"

namespace Pylonar::Stream {
namespace {

// An unset or empty variable does not count, and just the first character is looked at: "0" and
// "01" do, "off" does not.
bool StartsWithZero(const char* env) {
  bool set = false;
  std::string v = Sys::EnvText(env, 7, &set);
  return set && !v.empty() && v[0] == '0';
}

}  // namespace

ConfigInput SessionEncoder::MakeConfigInput() {
  const SessionSettings& st = n_.settings;
  ConfigInput in;
  in.outWidth = st.outW.load();
  in.outHeight = st.outH.load();
  in.use444 = st.use444.load();
  in.frameRate = st.fps.load();
  in.bitRate = st.bitRate.load();
  in.codec = st.codec;
  in.hdr = st.hdr.load();
  in.flags = st.flags.load();
  in.intraRefreshEnvOff = StartsWithZero("PYLONAR_INTRA_REFRESH");
  in.invalidationWanted = rfiWanted_;
  in.optionText = optionText_;
  return in;
}

void SessionEncoder::Teardown() {
  // The job on the worker uses encoder_ through this object, so the encoder may not be reset while
  // that job runs.
  WaitEncoded();
  encoder_.reset();
  slot_ = -1;
  hardware_.store(false);
}

// Tries slot 0, then slot 1, then software. `reason` keeps the last skip or failure and ends up in
// brackets after the software encoder's name; a slot that is absent or cannot do the codec leaves
// no reason.
Code SessionEncoder::Choose() {
  const SessionSettings& st = n_.settings;
  ConfigInput in = MakeConfigInput();
  EncoderConfig cfg = MakeEncoderConfig(in);
  {
    std::lock_guard<std::mutex> lock(configMutex_);
    lastConfig_ = cfg;
  }
  std::string reason;
  const char* streamingReasons[2] = {"NVENC failed while streaming", "AMF failed while streaming"};
  for (int slot = 0; slot < 2; ++slot) {
    if (st.codec == Codec::Av1) break;
    HardwareSlot hs = GetHardwareSlot(static_cast<SlotId>(slot));
    if (!hs.present || !hs.open || !hs.present(st.codec)) continue;
    bool off = slot == 0 ? (StartsWithZero("PYLONAR_NVENC") || Sys::DevFlag("nvenc_off.txt"))
                         : ([] {
                             return Pylonar::Sys::AsciiLower(Sys::EnvText("PYLONAR_ENCODER", 7)) == "mf";
                           }() || Sys::DevFlag("amf_off.txt"));
    if (off) {
      reason = slot == 0 ? "NVENC off" : "AMF off";
      continue;
    }
    // Set by Encode after a second failure streak and not cleared again, so both hardware slots
    // stay skipped for the life of this object.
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
    const bool hdr = st.hdr.load(), use444 = st.use444.load();
    char name[256];
    char what[64];
    // HDR wins over 4:4:4 in the name. A 4:4:4 H.264 stream configured as 1920 by 2160 with preset
    // 4 reads "NVENC H.264 4:4:4 (1920×2160) P4".
    if (hdr) std::snprintf(what, sizeof what, " Main10");
    else if (use444) std::snprintf(what, sizeof what, " 4:4:4 (%d\xC3\x97%d)", cfg.width, cfg.height);
    else what[0] = '\0';
    if (slot == 0)
      std::snprintf(name, sizeof name, "NVENC %s%s P%d", st.codec == Codec::Hevc ? "HEVC" : "H.264", what, cfg.preset);
    else
      std::snprintf(name, sizeof name, "AMF %s%s%s", st.codec == Codec::Hevc ? "HEVC" : "H.264",
                    hdr ? " Main10" : cfg.h264High ? " High" : "", use444 && !hdr ? what : "");
    std::lock_guard<std::mutex> lock(textMutex_);
    name_ = name;
    return Ok;
  }
  Code code = Ok;
  std::unique_ptr<VideoEncoder> enc = OpenSoftwareEncoder(cfg, in.flags, code);
  if (!enc) return Failed(code) ? code : Fail;
  encoder_ = std::move(enc);
  // The slot stays -1 even when this encoder reports itself as hardware, so its pictures still go
  // through the worker.
  slot_ = -1;
  hardware_.store(encoder_->Hardware());
  std::string name = encoder_->Name();
  if (!reason.empty()) name = (name + " [" + reason + "]").substr(0, 255);
  std::lock_guard<std::mutex> lock(textMutex_);
  name_ = name;
  return Ok;
}

Code SessionEncoder::Setup() {
  SessionSettings& st = n_.settings;
  rfiWanted_ = InvalidationDepthWanted(st.flags.load());
  n_.requests.ClearInvalidation();
  Code c = Choose();
  if (Failed(c) && st.use444.load()) {
    // The encoder refused the doubled picture: drop 4:4:4 and choose once more.
    Teardown();
    n_.capture.Drop444();
    // Cleared before choosing again, because MakeConfigInput reads it for the new configuration.
    st.use444 = false;
    c = Choose();
  }
  if (Failed(c)) return c;
  opens_.fetch_add(1);
  refreshPeriod_ = encoder_->IntraRefreshPeriod();
  n_.requests.Offer(encoder_->LtrCount() > 1, encoder_->InvalidationDepth());
  qpCeiling_ = LastConfig().qpCeiling;
  refusals_ = 0;
  consecutiveFailures_ = 0;
  SetReport(encoder_->CodecReport());
  return Ok;
}

void SessionEncoder::SetReport(const std::string& report) {
  std::lock_guard<std::mutex> lock(textMutex_);
  codecReport_ = report.substr(0, 255);
}

void SessionEncoder::AskNewEncoder() { n_.requests.Resize(n_.settings.outW.load(), n_.settings.outH.load()); }

void SessionEncoder::Reconfigure(int32_t qp) {
  if (!encoder_) return;
  const uint32_t flags = n_.settings.flags.load();
  if (qp >= 0) {
    qpCeiling_ = qp;
  } else if ((flags & AdaptiveRate) && !(flags & StillMode)) {
    qpCeiling_ = AdaptiveQpCeiling(MakeConfigInput());
  }
  ConfigInput in = MakeConfigInput();
  // Still mode passes -1 in place of the ceiling, while qpCeiling_ keeps its value for later.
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
  // A success after a refusal falls through instead and stores a fresh report, which drops the
  // "new rate refused" ending.
  if (!Failed(c) && before == 0) {
    SetReport(encoder_->CodecReport());
    return;
  }
  std::string report = encoder_->CodecReport();
  if (Failed(c)) {
    char tail[64];
    std::snprintf(tail, sizeof tail, ", new rate refused (%d)", static_cast<int>(c));
    report += tail;
    if (refusals_ >= 3) {
      refusals_ = 0;
      AskNewEncoder();
    }
  }
  SetReport(report);
}

void SessionEncoder::BeforeFrame() {
  const int64_t tick = Sys::TickMs();
  if (slot_ >= 0 && tick - lastDevCheck_ >= 2000) {
    lastDevCheck_ = tick;
    simulatedFailure_ = Sys::DevFlag("nvenc_fail.txt");
    if (InvalidationDepthWanted(n_.settings.flags.load()) != rfiWanted_) AskNewEncoder();
    std::string opt = Sys::DevFileText("nvenc_ab.txt", 63);
    if (opt != optionText_) {
      // Stored before asking, so the next check sees no difference and one edit asks for one new
      // encoder, which gets the text through MakeConfigInput.
      optionText_ = opt;
      AskNewEncoder();
    }
  }
  // Tries at most once a second with the same ceiling. A rate refused at 0 s and again at 1 s and
  // 2 s reaches three refusals, and Reconfigure asks for a new encoder.
  if (slot_ == 0 && refusals_ > 0 && tick - lastReconfigureTick_ >= 1000) Reconfigure(qpCeiling_.load());

  int32_t kbps = n_.requests.TakeBitRate();
  if (kbps > 0) {
    // The rate is stored first, since Reconfigure builds both the adaptive ceiling and the
    // configuration from the settings.
    n_.settings.bitRate.store(kbps);
    Reconfigure(-1);
  }
}

void SessionEncoder::Encode(const FrameControl& ctl, std::function<void()> refused, PacketSink deliver) {
  if (slot_ < 0) {
    // The pointer may outlive this call because HandLatest steers new pictures into the other
    // converter; the frame control is copied into the job for the same reason.
    const EncoderPicture* picture = &n_.capture.HandLatest();
    worker_.Hand([this, picture, ctl, refused = std::move(refused), deliver = std::move(deliver)] {
      const bool ok = !Failed(encoder_->Encode(*picture, ctl, deliver));
      if (!ok) refused();  // a refused software frame is simply not encoded
      return ok;
    });
    return;
  }
  const EncoderPicture& pic = n_.capture.Latest();
  // A simulated failure never reaches the encoder but takes the same path as a real one.
  Code c = simulatedFailure_ ? Fail : encoder_->Encode(pic, ctl, deliver);
  if (!Failed(c)) {
    NoteEncoded();
    return;
  }
  refused();
  n_.requests.AskKey();
  if (encoder_->DeviceLost()) {
    n_.status.SetError(ErrorText("GPU lost", c));
    lost_ = true;
    return;
  }
  // Three failures in a row make a streak and ask for a new encoder. If another three follow 20 s
  // later, that is a second streak within 60 s and hardware is given up; 60 s or more later it
  // counts as a first one again.
  if (++consecutiveFailures_ < 3) return;
  consecutiveFailures_ = 0;
  int64_t t = Sys::TickMs();
  bool second = streaks_.load() > 0 && t - lastStreakTick_ < 60'000;
  streaks_.fetch_add(1);
  if (second) failedWhileStreaming_.store(true);
  lastStreakTick_ = t;
  AskNewEncoder();
}

void SessionEncoder::NoteEncoded() {
  consecutiveFailures_ = 0;
  if (streaks_.load() > 0 && Sys::TickMs() - lastStreakTick_ >= 60'000) streaks_.store(0);
}

bool SessionEncoder::WaitEncoded() {
  const std::optional<EncodeWorker::Result> result = worker_.Wait();
  if (!result) return false;
  // `done` is true once per picture, so waiting twice does not count it twice. Counting here keeps
  // the failure counters on the session thread.
  if (result->done && result->ok) NoteEncoded();
  return true;
}

std::string SessionEncoder::Name() {
  std::lock_guard<std::mutex> lock(textMutex_);
  return name_;
}

int32_t SessionEncoder::Refresh(char* text, int32_t length) {
  std::lock_guard<std::mutex> lock(textMutex_);
  CopyText(name_.empty() ? "?" : name_, text, length);
  return refreshPeriod_.load();
}

int32_t SessionEncoder::CodecReport(char* text, int32_t length) {
  if (!text || length < 1) return 0;
  std::lock_guard<std::mutex> lock(textMutex_);
  CopyText(codecReport_, text, length);
  // The length is that of the whole stored report, whatever room the caller gave.
  return static_cast<int32_t>(codecReport_.size());
}

EncoderConfig SessionEncoder::LastConfig() {
  std::lock_guard<std::mutex> lock(configMutex_);
  return lastConfig_;
}

// ---------------------------------------------------------------- encode thread

void EncodeWorker::Hand(std::function<bool()> encode) {
  {
    // The previous picture must have been waited for: a running encode clears busy_ when it ends,
    // and a job handed over meanwhile would be passed over.
    std::lock_guard<std::mutex> lock(mutex_);
    encode_ = std::move(encode);
    busy_ = true;
  }
  // The thread starts with the first job, which it finds through busy_ without being notified.
  if (!thread_.joinable()) thread_ = std::thread([this] { Main(); });
  else cv_.notify_all();
}

void EncodeWorker::Main() {
  pthread_setname_np(pthread_self(), "qvs-encode");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return busy_ || quit_; });
    // A job handed over before End is still encoded; the thread leaves once none is waiting.
    if (!busy_) return;
    std::function<bool()> encode = std::move(encode_);
    // Encoding without the lock lets Wait and End take the mutex meanwhile.
    lock.unlock();
    bool ok = false, threw = false;
    try {
      ok = encode();
    } catch (...) {
      // An exception leaving the thread would end the process; it is kept as a flag that stays
      // set, so every later Wait returns nothing.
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
  // Without a job there was never a thread, and nothing to join.
  if (thread_.joinable()) thread_.join();
}

}  // namespace Pylonar::Stream
