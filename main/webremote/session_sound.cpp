/*
 * Captures sound or generates a tone, encodes it and hands the frames to the session's senders.
 * StartAudio opens the capture and then one encoder: Opus if there is a sink for it, AAC if there
 * is none or Opus does not open. From then on PCM reaches OnPcm, from the library's callback or
 * the tone thread, and leaves the encoder as framed packets. One recursive lock guards the
 * handles; StopAudio lets go of it while it stops the capture and joins the tone thread.
 */
#include "main/webremote/session_sound.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "main/base/app.h"
#include "main/webremote/extras_wire.h"
#include "main/webremote/web_audio_native.h"

namespace Pylonar::Web {

using W = ExtrasWire;

namespace {

void Log(const std::string& line) { Base::App::Log("web audio: " + line); }

constexpr int64_t StatsEveryMs = 10'000;
constexpr int32_t OpusKbps = 128;
// In bytes, so 96 kbit/s, where the Opus rate above is in kbit/s.
constexpr int32_t AacBytesPerSecond = 12'000;
constexpr int ToneFrames = 480;
constexpr int64_t ToneStepMs = 10;
constexpr const char* ToneSource = "test tone";

}  // namespace

WebAudioNative& SessionSound::Native() {
  // Never deleted, so the binding still exists while static objects are destroyed at exit.
  static auto* native = new WebAudioNative;
  return *native;
}

void SessionSound::PcmThunk(void* user, const int16_t* samples, int32_t frames) {
  static_cast<SessionSound*>(user)->OnPcm(samples, frames);
}
void SessionSound::AacThunk(void* user, const uint8_t* data, int32_t length) {
  static_cast<SessionSound*>(user)->OnAacPacket(data, length);
}

SessionSound::SessionSound(TextSender text, BytesSender bytes) : text_(std::move(text)), bytes_(std::move(bytes)) {
  // One type byte, eight of time stamp and the largest packet: 8 201 bytes, reused for each frame.
  aacFrame_.resize(1 + 8 + MaxAacFrame);
  opusPull_.resize(1500);
}

SessionSound::~SessionSound() { Stop(); }

void SessionSound::Stop() {
  // Set before the stop, so that a later Set(true) finds it in StartAudio and starts nothing.
  stopped_ = true;
  StopAudio();
}

void SessionSound::Set(bool on) {
  if (on)
    StartAudio();
  else
    StopAudio();
}

bool SessionSound::Running() {
  std::lock_guard lock(mu_);
  return capture_ != nullptr;
}

void SessionSound::SetOpusSink(BytesSender sink) {
  bool restart = false;
  {
    std::lock_guard lock(mu_);
    // Only gaining or losing the sink changes the choice of encoder; one sink replacing another
    // needs no restart.
    restart = static_cast<bool>(sink) != static_cast<bool>(opusSink_) && capture_ != nullptr;
    opusSink_ = std::move(sink);
  }
  if (restart) {
    StopAudio();
    StartAudio();
  }
}

bool SessionSound::AacAvailable() {
  try {
    void* aac = Native().qvaac_open(48000, 2, AacBytesPerSecond);
    if (aac == nullptr) return false;
    Native().qvaac_close(aac);
    return true;
  } catch (const std::exception& e) {
    Log(std::string("no AAC encoder: ") + e.what());
    return false;
  }
}

namespace {

// Tries the narrower capture first and falls back to the whole system when it fails or throws. A
// process id outranks `excludeOwn`, which is then ignored. An exception from the last call goes to
// the caller, StartAudio.
void* StartCapture(uint32_t pid, bool excludeOwn, WebAudioNative::PcmFn fn, void* user, int32_t* rate) {
  WebAudioNative& n = SessionSound::Native();
  if (pid == 0 && excludeOwn) {
    try {
      if (void* c = n.qva_start_except(fn, user, static_cast<uint32_t>(::getpid()), rate)) {
        Log("capturing everything but this program's sound");
        return c;
      }
      Log("capturing everything but this program's sound failed");
    } catch (const std::exception& e) {
      Log(std::string("no capture without this program: ") + e.what());
    }
  }
  if (pid != 0) {
    try {
      if (void* c = n.qva_start_process(fn, user, pid, rate)) {
        Log("capturing the sound of process " + std::to_string(pid));
        return c;
      }
      Log("capturing the sound of process " + std::to_string(pid) + " failed");
    } catch (const std::exception& e) {
      Log(std::string("no capture of one process: ") + e.what());
    }
  }
  return n.qva_start(fn, user, rate);
}

}  // namespace

void SessionSound::StartAudio() {
  std::lock_guard lock(mu_);
  if (capture_ != nullptr || stopped_) return;
  int32_t rate = 0;
  if (TestTone) {
    // The address only marks the sound as running; it is no library handle and must not reach
    // qva_stop or qva_info.
    capture_ = &toneMark_;
    rate = 48000;
  } else {
    try {
      capture_ = StartCapture(TargetProcessId, ExcludeOwnSound, &SessionSound::PcmThunk, this, &rate);
    } catch (const std::exception& e) {
      Log(std::string("no sound capture: ") + e.what());
      capture_ = nullptr;
    }
    if (capture_ == nullptr) {
      Log("the sound capture did not start");
      return;
    }
  }
  rate_ = rate <= 0 ? 48000 : rate;
  resampler_.Reset(rate_);
  statsTicks_ = 0;
  loggedFrames_ = loggedPackets_ = -1;
  // The statistics and the tone start once an encoder is open.
  auto running = [this] {
    statsTimer_ = Sys::GetClock().Schedule(StatsEveryMs, StatsEveryMs, [this] { LogStats(); });
    if (TestTone) tone_ = std::thread([this] { RunTone(); });
  };
  if (opusSink_) {
    void* opus = nullptr;
    try {
      opus = Native().qvo_open(rate_, OpusKbps);
    } catch (const std::exception& e) {
      Log(std::string("no Opus encoder: ") + e.what());
    }
    if (opus != nullptr) {
      opus_ = opus;
      previousOpus_.clear();
      opusSequence_ = 0;
      const int32_t preSkip = Native().qvo_preskip(opus);
      Log("Opus at " + std::to_string(rate_) + " Hz");
      // Sent with mu_ held, so a capture thread waits in OnPcm and this message goes before the
      // first frame. It tells 48 000 whatever the capture's rate is.
      SendText(Json{{W::KindKey, W::AudioKind},
                    {W::OnKey, true},
                    {W::RateKey, 48000},
                    {W::CodecKey, W::OpusCodecText},
                    {W::PreSkipKey, preSkip}});
      running();
      return;
    }
    Log("the Opus encoder did not open; AAC instead");
  }
  const int32_t encoderRate = AacRate();
  void* aac = nullptr;
  try {
    aac = Native().qvaac_open(encoderRate, 2, AacBytesPerSecond);
  } catch (const std::exception& e) {
    Log(std::string("no AAC encoder: ") + e.what());
  }
  if (aac != nullptr) {
    aac_ = aac;
    Log("AAC at " + std::to_string(encoderRate) + " Hz from a capture at " + std::to_string(rate_) + " Hz");
    SendText(Json{{W::KindKey, W::AudioKind}, {W::OnKey, true}, {W::RateKey, encoderRate}});
    running();
    return;
  }
  // Without an encoder the capture is undone, so Running gives false and a later start can try
  // again.
  void* capture = capture_;
  capture_ = nullptr;
  if (!TestTone) {
    try {
      Native().qva_stop(capture);
    } catch (const std::exception&) {
    }
  }
  Log("the AAC encoder did not open; no sound");
}

void SessionSound::StopAudio() {
  void* capture = nullptr;
  void* aac = nullptr;
  std::unique_ptr<Sys::Timer> timer;
  std::thread tone;
  {
    // Clearing the handles here makes RunTone end and OnPcm drop its AAC input, and a second
    // StopAudio cannot stop the same capture again.
    std::lock_guard lock(mu_);
    capture = capture_;
    capture_ = nullptr;
    aac = aac_;
    aac_ = nullptr;
    timer = std::move(statsTimer_);
    tone = std::move(tone_);
  }
  // Done outside the lock, as a PCM callback or a LogStats tick may be waiting for mu_ at this
  // moment.
  if (capture != nullptr) {
    timer.reset();
    if (capture != &toneMark_) {
      try {
        Native().qva_stop(capture);
      } catch (const std::exception&) {
      }
    }
  }
  // RunTone takes mu_ on each round, so a join under the lock could deadlock. The tone thread
  // cannot join itself and is detached instead.
  if (tone.joinable() && tone.get_id() != std::this_thread::get_id())
    tone.join();
  else if (tone.joinable())
    tone.detach();
  // The encoders are closed after the capture has stopped, and under the lock, so that no OnPcm is
  // inside one.
  std::lock_guard lock(mu_);
  if (aac != nullptr) {
    Native().qvaac_close(aac);
    Log("AAC closed");
  }
  if (opus_ != nullptr) {
    Native().qvo_close(opus_);
    opus_ = nullptr;
    Log("Opus closed");
  }
}

void SoundResampler::Reset(int32_t fromRate) {
  // Input frames per output frame: 0.5 from 24 000 Hz, 2 from 96 000 Hz.
  step_ = (fromRate > 0 ? fromRate : 48000) / 48000.0;
  pos_ = 0;
  last_[0] = last_[1] = 0;
}

// For example, from 24 000 Hz with two frames a buffer: the first call gives output at 0, 0.5 and
// 1, and pos_ becomes 1.5 - 2 = -0.5. The second starts there, halfway between last_ and its own
// first frame, and gives four.
size_t SoundResampler::Push(const int16_t* samples, int32_t frames, std::vector<int16_t>& out) {
  if (frames < 1) return 0;
  const double lastFrame = frames - 1;
  size_t made = 0;
  // Each output frame lies at pos_ + i * step_; the last one this buffer completes lies at or
  // before its last frame. The index is bounded as well, so that rounding can never reach out.
  for (double x = pos_; x <= lastFrame; x = pos_ + static_cast<double>(made) * step_) {
    const auto k = std::clamp<int64_t>(static_cast<int64_t>(std::floor(x)), -1, frames - 1);
    const double f = std::clamp(x - static_cast<double>(k), 0.0, 1.0);
    const int64_t k2 = std::min<int64_t>(k + 1, frames - 1);
    for (int ch = 0; ch < 2; ++ch) {
      const double a = k < 0 ? last_[ch] : samples[k * 2 + ch];
      out.push_back(static_cast<int16_t>(std::lround(a * (1 - f) + samples[k2 * 2 + ch] * f)));
    }
    ++made;
  }
  // Restates the place for the next buffer. It can be positive, which skips input: from 96 000 Hz,
  // three frames give output at 0 and 2 and leave 4 - 3 = 1.
  pos_ += static_cast<double>(made) * step_ - frames;
  if (pos_ < -1) pos_ = -1;
  last_[0] = samples[(frames - 1) * 2];
  last_[1] = samples[(frames - 1) * 2 + 1];
  return made;
}

// Opus gets the samples at the capture's rate, with which it was opened. AAC is fed only 44 100 or
// 48 000 Hz, so any other rate goes through the resampler first. With no encoder open the samples
// are dropped.
void SessionSound::OnPcm(const int16_t* samples, int32_t frames) {
  std::lock_guard lock(mu_);
  if (opus_ != nullptr) {
    EncodeOpus(samples, frames);
    return;
  }
  if (aac_ == nullptr || frames < 1) return;
  if (rate_ == 44100 || rate_ == 48000) {
    Native().qvaac_encode(aac_, samples, frames, &SessionSound::AacThunk, this);
    return;
  }
  resampled_.clear();
  const size_t n = resampler_.Push(samples, frames, resampled_);
  if (n == 0) return;
  Native().qvaac_encode(aac_, resampled_.data(), static_cast<int32_t>(n), &SessionSound::AacThunk, this);
}

void SessionSound::OnAacPacket(const uint8_t* data, int32_t length) {
  if (length <= 0 || length > static_cast<int32_t>(MaxAacFrame)) return;
  aacFrame_[0] = W::AacFrame;
  const uint64_t stamp = static_cast<uint64_t>(aacStampUs_);
  for (int i = 0; i < 8; ++i) aacFrame_[1 + i] = static_cast<uint8_t>(stamp >> (56 - 8 * i));
  std::memcpy(aacFrame_.data() + 9, data, static_cast<size_t>(length));
  // An AAC packet covers 1 024 samples, at 48 000 Hz 21 333 whole microseconds. StartAudio does
  // not reset the stamp, so it goes on rising across restarts.
  aacStampUs_ += 1'024'000'000 / AacRate();
  if (bytes_) bytes_(aacFrame_.data(), 9 + static_cast<size_t>(length));
  ++packets_;
}

std::vector<uint8_t> SessionSound::MakeOpusFrame(uint16_t sequence, const std::vector<uint8_t>& packet,
                                              const std::vector<uint8_t>& previous) {
  // The five bytes are the type, the sequence and the current packet's length, which shows where
  // the previous packet begins. With 600 bytes now, a previous packet of 495 still fits (1 100)
  // and one of 496 is left out.
  const bool withPrevious = packet.size() + previous.size() + 5 <= MaxOpusFrame;
  std::vector<uint8_t> frame;
  frame.reserve(5 + packet.size() + (withPrevious ? previous.size() : 0));
  frame.push_back(W::OpusFrame);
  frame.push_back(static_cast<uint8_t>(sequence >> 8));
  frame.push_back(static_cast<uint8_t>(sequence));
  frame.push_back(static_cast<uint8_t>(packet.size() >> 8));
  frame.push_back(static_cast<uint8_t>(packet.size()));
  frame.insert(frame.end(), packet.begin(), packet.end());
  if (withPrevious) frame.insert(frame.end(), previous.begin(), previous.end());
  return frame;
}

void SessionSound::EncodeOpus(const int16_t* samples, int32_t frames) {
  if (frames < 1 || !opusSink_) return;
  Native().qvo_push(opus_, samples, frames);
  // One push may complete no packet or several, so this pulls until nothing comes.
  for (;;) {
    const int32_t n = Native().qvo_pull(opus_, opusPull_.data(), static_cast<int32_t>(opusPull_.size()));
    if (n < 1) break;
    std::vector<uint8_t> packet(opusPull_.begin(), opusPull_.begin() + n);
    const auto frame = MakeOpusFrame(opusSequence_++, packet, previousOpus_);
    // Kept only after the frame is made, or the packet would be sent as its own predecessor.
    previousOpus_ = std::move(packet);
    opusSink_(frame.data(), frame.size());
    ++packets_;
  }
}

void SessionSound::RunTone() {
  std::vector<int16_t> buffer(ToneFrames * 2);
  int64_t n = 0;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (capture_ != &toneMark_ || stopped_) return;
    }
    // `n` runs on across buffers: 480 frames hold 4.4 periods of 440 Hz, so starting again at 0
    // would break the wave.
    for (int i = 0; i < ToneFrames; ++i, ++n) {
      const auto v = static_cast<int16_t>(std::sin(static_cast<double>(n) * 2 * M_PI * 440 / 48000) * 6000);
      buffer[i * 2] = buffer[i * 2 + 1] = v;
    }
    OnPcm(buffer.data(), ToneFrames);
    std::this_thread::sleep_for(std::chrono::milliseconds(ToneStepMs));
  }
}

void SessionSound::LogStats() {
  std::string source;
  int64_t frames = 0;
  std::string encoder;
  int32_t rate = 48000;
  {
    std::lock_guard lock(mu_);
    if (capture_ == nullptr) return;
    ++statsTicks_;
    if (capture_ == &toneMark_) {
      // `frames` stays 0 for the tone, so only the packet count shows that it moves.
      source = ToneSource;
    } else {
      try {
        Native().qva_info(capture_, &source, &frames);
      } catch (const std::exception&) {
      }
    }
    encoder = opus_ != nullptr ? "Opus" : "AAC";
    rate = rate_;
  }
  const int64_t packets = packets_.load();
  const bool changed = frames != loggedFrames_ || packets != loggedPackets_;
  // Logs each tick of the first minute, then once a minute and only if a count has changed: tick
  // 12, at 120 s, may log, tick 13 does not.
  if (statsTicks_ <= 6 || (statsTicks_ % 6 == 0 && changed)) {
    Log(source + ": " + std::to_string(frames / std::max(1, rate)) + " s captured, " + std::to_string(packets) +
        " packets, " + encoder);
    loggedFrames_ = frames;
    loggedPackets_ = packets;
  }
}

}  // namespace Pylonar::Web
