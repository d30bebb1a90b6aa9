// Sound clips that a device sends, played on this PC through the sound server (PulseAudio
// or PipeWire's PulseAudio service). Sending the clip that is playing stops it; another clip
// ends the one before. Each clip is kept once in a cache folder of the data folder, named by
// its digest.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Pylonar::Media {

// One open clip on the sound server: what the playback asks of the output.
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Opens the clip file; true when it can be played.
  virtual bool Open(const std::filesystem::path& file) = 0;
  // Starts the opened clip; returns at once.
  virtual bool Play() = 0;
  // Stops and forgets the clip (nothing when none is open).
  virtual void Close() = 0;
};

// The output through the sound server: the clip is decoded (WAV, Ogg, FLAC, MP3) and written
// to a playback stream on a thread of its own.
std::unique_ptr<SoundOutput> NewPulseOutput();

// One clip at a time: whoever plays a device's clips holds one.
class SoundPlayback {
 public:
  static constexpr const char* CacheFolderName = "sounds";
  static constexpr const char* WaveExtension = ".wav";
  static constexpr const char* OggExtension = ".ogg";
  static constexpr const char* DefaultExtension = ".mp3";

  // Plays through `output` (the sound server's: NewPulseOutput()).
  explicit SoundPlayback(std::unique_ptr<SoundOutput> output);
  SoundPlayback(const SoundPlayback&) = delete;
  SoundPlayback& operator=(const SoundPlayback&) = delete;

  // Plays the clip, or stops it when it is the one playing. Never throws; failures are logged.
  void PlaySound(const std::string& bytes);
  // The cache file of a clip: the first 16 upper-case hex digits of its SHA-1 and an
  // extension chosen from its first bytes.
  static std::filesystem::path CachePath(const std::string& bytes);
  static std::string ExtensionOf(const std::string& bytes);
  // The clip that is playing, none when none is.
  std::optional<std::filesystem::path> CurrentSound();

 private:
  std::mutex lock_;
  std::optional<std::filesystem::path> current_;
  const std::unique_ptr<SoundOutput> output_;
};

}  // namespace Pylonar::Media
