// The sound of a remote session: capture (the whole system, one process, or everything but
// this program) or a test tone, encoded as Opus for an Opus sink or else as AAC, sent as
// binary audio frames, with an audio message before the first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"

namespace Pylonar::Web {

class WebAudioNative;

// Linear resampling of 16-bit stereo to 48 000 Hz over buffers of any length, as a capture on a
// busy machine hands them (one frame, a few, or thousands). The place of the next output frame
// is kept in input frames from the first frame of the next buffer; one that falls between two
// buffers is drawn between the last frame of the one before, kept here, and the next's first.
class SoundResampler {
 public:
  explicit SoundResampler(int32_t fromRate = 48000) { Reset(fromRate); }
  void Reset(int32_t fromRate);
  // Appends the output frames (interleaved) that `frames` input frames complete to `out` and
  // gives their count; it reads `samples` only within its 2 x `frames` values.
  size_t Push(const int16_t* samples, int32_t frames, std::vector<int16_t>& out);

 private:
  double step_ = 1;
  double pos_ = 0;  // never below -1, the last frame of the buffer before
  int16_t last_[2] = {0, 0};
};

class SessionSound {
 public:
  using Json = nlohmann::json;
  using TextSender = std::function<bool(const Json&)>;
  using BytesSender = std::function<bool(const uint8_t*, size_t)>;

  static constexpr size_t MaxOpusFrame = 1100;
  static constexpr size_t MaxAacFrame = 8192;

  SessionSound(TextSender text, BytesSender bytes);
  ~SessionSound();
  SessionSound(const SessionSound&) = delete;
  SessionSound& operator=(const SessionSound&) = delete;

  // Set by the owner before the sound starts.
  bool TestTone = false;
  bool ExcludeOwnSound = false;
  uint32_t TargetProcessId = 0;

  void Set(bool on);
  void SetOpusSink(BytesSender sink);
  bool Running();
  // Stops the sound for good.
  void Stop();

  static bool AacAvailable();
  // The audio library's binding (tests point it at another file).
  static WebAudioNative& Native();
  // A type-215 frame: the current Opus packet, with the previous one behind it while the
  // whole frame stays within 1 100 bytes.
  static std::vector<uint8_t> MakeOpusFrame(uint16_t sequence, const std::vector<uint8_t>& packet,
                                            const std::vector<uint8_t>& previous);

 private:
  void StartAudio();
  void StopAudio();
  void OnPcm(const int16_t* samples, int32_t frames);
  void OnAacPacket(const uint8_t* data, int32_t length);
  void EncodeOpus(const int16_t* samples, int32_t frames);
  void RunTone();
  void LogStats();
  static void PcmThunk(void* user, const int16_t* samples, int32_t frames);
  static void AacThunk(void* user, const uint8_t* data, int32_t length);
  int32_t AacRate() const { return rate_ == 44100 || rate_ == 48000 ? rate_ : 48000; }
  bool SendText(const Json& message) { return text_ && text_(message); }

  TextSender text_;
  BytesSender bytes_;
  std::atomic<bool> stopped_{false};

  // Under mu_.
  std::recursive_mutex mu_;
  void* capture_ = nullptr;  // the library's handle, or &toneMark_ in test-tone mode
  int toneMark_ = 0;
  void* aac_ = nullptr;
  void* opus_ = nullptr;
  BytesSender opusSink_;
  int32_t rate_ = 48000;
  SoundResampler resampler_;
  std::vector<int16_t> resampled_;
  std::vector<uint8_t> aacFrame_;
  std::vector<uint8_t> opusPull_;
  std::vector<uint8_t> previousOpus_;
  uint16_t opusSequence_ = 0;
  int64_t aacStampUs_ = 0;
  std::atomic<int64_t> packets_{0};
  std::unique_ptr<Sys::Timer> statsTimer_;
  int statsTicks_ = 0;
  int64_t loggedFrames_ = -1, loggedPackets_ = -1;
  std::thread tone_;
};

}  // namespace Pylonar::Web
