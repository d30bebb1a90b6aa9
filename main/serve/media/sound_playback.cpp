/*
 * Plays one clip at a time from a cache file named after the clip's content. PlaySound stores the
 * bytes if they are new and then, under `lock_`, either stops the clip that is current or replaces
 * it. Decoding and writing to PulseAudio happen on a thread of the output's own, so PlaySound
 * returns while the clip is still sounding.
 */
#include "main/serve/media/sound_playback.h"

#include <openssl/sha.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sndfile.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "main/base/platform_hooks.h"
#include "main/base/storage.h"
#include "platform/files.h"
#include "platform/text.h"

namespace Pylonar::Media {

namespace fs = std::filesystem;
using Base::Platform;

namespace {

// Open, Play and Close must not overlap; SoundPlayback calls them under its lock. The playback
// thread gets its own copies of the file handle and channel count and shares `stop_`.
class PulseOutput final : public SoundOutput {
 public:
  ~PulseOutput() override { Close(); }

  bool Open(const fs::path& file) override {
    Close();
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) return false;
    // The upper bound also lets the channel count fit the uint8_t of the sample format in Play.
    if (info.channels < 1 || info.channels > 8 || info.samplerate < 1000 || info.samplerate > 384000) {
      sf_close(f);
      return false;
    }
    file_ = f;
    info_ = info;
    return true;
  }

  bool Play() override {
    if (!file_) return false;
    pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<uint32_t>(info_.samplerate), static_cast<uint8_t>(info_.channels)};
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "Pylonar", PA_STREAM_PLAYBACK, nullptr, "clip", &format, nullptr, nullptr, &error);
    if (!s) {
      Platform::Log(std::string("Sound: no playback stream: ") + pa_strerror(error));
      return false;
    }
    // Close, which Open calls first, left this true; unless it is reset before the thread starts,
    // the loop would end at once.
    stop_ = false;
    SNDFILE* f = file_;
    const int channels = info_.channels;
    thread_ = std::thread([this, s, f, channels] {
      std::vector<short> block(static_cast<size_t>(channels) * 1024);
      int failure = 0;
      while (!stop_) {
        // A frame is one sample for each channel: 1024 stereo frames are 2048 shorts, or 4096
        // bytes to write.
        const sf_count_t frames = sf_readf_short(f, block.data(), 1024);
        if (frames <= 0) break;
        if (pa_simple_write(s, block.data(), static_cast<size_t>(frames) * channels * sizeof(short), &failure) < 0) break;
      }
      // A stop throws away what is still queued, so the sound ends promptly; at the clip's own
      // end, draining lets the queued rest be heard.
      if (stop_)
        pa_simple_flush(s, &failure);
      else
        pa_simple_drain(s, &failure);
      pa_simple_free(s);
    });
    return true;
  }

  void Close() override {
    stop_ = true;
    // The thread reads from the file, so it must have ended before the file is closed.
    if (thread_.joinable()) thread_.join();
    if (file_) sf_close(file_);
    file_ = nullptr;
  }

 private:
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SoundOutput> NewPulseOutput() { return std::make_unique<PulseOutput>(); }

SoundPlayback::SoundPlayback(std::unique_ptr<SoundOutput> output) : output_(std::move(output)) {}

std::string SoundPlayback::ExtensionOf(const std::string& b) {
  if (b.size() > 12 && b.compare(0, 4, "RIFF") == 0) return WaveExtension;
  if (b.size() < 5) return DefaultExtension;
  if (b.compare(0, 2, "Og") == 0) return OggExtension;
  return DefaultExtension;
}

fs::path SoundPlayback::CachePath(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  const std::string name = Sys::Hex(digest, 8, true);
  return Base::Storage::DataFolder() / CacheFolderName / (name + ExtensionOf(bytes));
}

void SoundPlayback::PlaySound(const std::string& bytes) {
  try {
    const fs::path path = CachePath(bytes);
    std::error_code ec;
    // Equal bytes give an equal name, so a file already there is used again. This runs before the
    // lock is taken, so a slow write does not hold up CurrentSound.
    if (!fs::exists(path, ec)) {
      Sys::CreatePrivateDirs(path.parent_path());
      Base::Storage::WriteBytesAtomic(path, bytes);
    }
    std::lock_guard lock(lock_);
    if (!output_) return;
    if (current_ == path) {
      output_->Close();
      current_.reset();
      return;
    }
    output_->Close();
    // Cleared before the new clip is tried, so that a failed start leaves no clip named as
    // current.
    current_.reset();
    if (output_->Open(path) && output_->Play())
      current_ = path;
    else
      Platform::Log("Sound: the clip " + path.filename().string() + " could not be played");
  } catch (const std::exception& e) {
    Platform::Log(std::string("Sound: ") + e.what());
  }
}

std::optional<fs::path> SoundPlayback::CurrentSound() {
  std::lock_guard lock(lock_);
  return current_;
}

}  // namespace Pylonar::Media
