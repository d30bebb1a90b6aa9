// Capture of what the PC plays, delivered as 16-bit stereo PCM on a thread of the capture's
// own, through PulseAudio (also served by PipeWire's PulseAudio server):
// - system loopback: the default sink's monitor at the sink's rate, reopened when the default
//   sink changes; optionally with a virtual speaker made the default for the capture's length;
// - process capture: the sink inputs of one process tree (or of every process but that tree),
//   each recorded through its own monitor stream and mixed, at 48 000 Hz.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Pylonar::Stream {

using PcmFn = void (*)(void* user, const int16_t* samples, int32_t frames);

// The texts in a sink's description that make it a virtual speaker, in order of preference.
extern const char* const VirtualSpeakerNames[5];
// The position of the first preference name that `description` contains (case-sensitive), or -1.
int VirtualSpeakerRank(const std::string& description);

// One float sample of a device as the 16-bit sample delivered: clamped to -1..1, times 32767,
// truncated.
int16_t FloatToPcm(float v);
// Converts `frames` interleaved float frames of `channels` channels to stereo 16-bit:
// left = channel 0, right = channel 1 (channel 0 again for a mono device); `silent` gives zeros.
void ConvertToStereo(const float* in, int channels, size_t frames, bool silent, int16_t* out);

// True when `pid` is `root` or one of its descendants (walks the parents through /proc).
bool InProcessTree(uint32_t pid, uint32_t root);

enum class CaptureKind { System, ExceptProcess, OnlyProcess };

class AudioCapture {
 public:
  struct Options {
    CaptureKind kind = CaptureKind::System;
    bool phoneOnly = false;
    uint32_t pid = 0;
  };
  // Starts the capture thread and waits up to 5000 ms for it; null when it could not work.
  static AudioCapture* Start(PcmFn callback, void* user, const Options& options, int32_t* rate);
  // Stops and joins the thread (which undoes changes to the sinks), then frees the capture.
  static void Stop(AudioCapture* c);

  int32_t Rate() const { return rate_.load(); }
  // The device name (or the description of a process capture, or the info text) as UTF-8.
  std::string Info(int32_t* reopens, int64_t* frames);
  // Takes and clears the delay statistics: the sample count, the average and the maximum.
  int32_t TakeDelay(int32_t* averageUs, int32_t* maxUs);

 private:
  AudioCapture() = default;
  void RunSystem();
  void RunProcess();
  void AddDelay(int64_t us);
  void SetText(std::string* field, const std::string& value);

  PcmFn callback_ = nullptr;
  void* user_ = nullptr;
  Options options_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex startedMu_;
  bool started_ = false;
  std::atomic<bool> running_{false};
  std::atomic<int32_t> rate_{0};

  std::mutex textMu_;
  std::string deviceText_;   // identifier (sink name) or process description
  std::string deviceName_;   // the open sink's description
  std::string infoText_;
  bool deviceOpen_ = false;

  std::atomic<int32_t> reopens_{0};
  std::atomic<int64_t> delivered_{0};
  std::atomic<int64_t> delaySum_{0};
  std::atomic<int32_t> delayCount_{0};
  std::atomic<int32_t> delayMax_{0};

  friend struct AudioCaptureThread;
};

// The name of the default sink, or empty when it cannot be read.
bool DefaultOutput(std::string* id);
// Restores `id` as the default sink: -1 no server, 0 nothing done (empty, unknown or unusable
// sink), 1 restored, 2 already the default, 3 the current default is an ordinary sink (kept).
int RestoreDefaultOutput(const std::string& id);

// UTF-16 <-> UTF-8 for the exports.
std::string Utf16ToUtf8(const uint16_t* s);
// Writes `s` into a zero-terminated UTF-16 buffer of `length` units (cut when too long).
void Utf8ToUtf16(const std::string& s, uint16_t* out, int32_t length);

}  // namespace Pylonar::Stream
