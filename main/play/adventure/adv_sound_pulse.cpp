// The adventure's sounds on Linux: effects through a PulseAudio stream of their own, music
// decoded by FFmpeg from the pack's Ogg files (only the Ogg container with Vorbis or Opus is
// opened) and played over and over through a second stream. Built as the sound module, which
// the program opens on the first sound (adv_sound_system.cpp), so FFmpeg is not loaded before.
#include <pulse/error.h>
#include <pulse/simple.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "main/play/adventure/adv_sound.h"
#include "main/play/adventure/adv_sound_module.h"

namespace Pylonar::Play {

namespace {

// Music is resampled to this rate in stereo, so one stream format serves whatever the file holds.
constexpr int MusicRate = 44100;

struct WavInfo {
  int rate = 0, channels = 0, bits = 0;
  size_t begin = 0, size = 0;
};

// Finds the format and the sample range by walking the chunks; false unless a usable format comes
// before the data. For a built-in effect the walk goes from 12 ("fmt ") to 36 (LIST) to 64 (data),
// so begin is 72.
bool ReadWav(const std::string& w, WavInfo& info) {
  if (w.size() < 12 || w.compare(0, 4, "RIFF") != 0 || w.compare(8, 4, "WAVE") != 0) return false;
  size_t at = 12;
  while (at + 8 <= w.size()) {
    uint32_t size;
    std::memcpy(&size, w.data() + at + 4, 4);
    if (w.compare(at, 4, "fmt ") == 0 && at + 24 <= w.size()) {
      uint16_t ch, bits;
      uint32_t rate;
      std::memcpy(&ch, w.data() + at + 10, 2);
      std::memcpy(&rate, w.data() + at + 12, 4);
      std::memcpy(&bits, w.data() + at + 22, 2);
      info.channels = ch;
      info.rate = static_cast<int>(rate);
      info.bits = bits;
    } else if (w.compare(at, 4, "data") == 0) {
      info.begin = at + 8;
      // A size larger than the image is cut to what is there, so the range stays inside the
      // string.
      info.size = std::min<size_t>(size, w.size() - info.begin);
      return info.rate > 0 && info.channels > 0 && (info.bits == 16 || info.bits == 8);
    }
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return false;
}

// Two threads do the playing: one lives as long as the object and plays effects, the other lives
// as long as a track. lock_ guards next_ and quit_; the music thread is told to end through
// stopMusic_ alone.
class PulseOut final : public AdvSoundOut {
 public:
  explicit PulseOut(SoundLogFn log) : log_(log), effects_([this] { EffectLoop(); }) {}
  ~PulseOut() override {
    CloseMusic();
    {
      // Set under the lock so that the effect thread cannot miss it between testing its condition
      // and going to sleep. Both threads must be joined before their members go away.
      std::lock_guard g(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    effects_.join();
  }

  void PlayEffect(std::shared_ptr<const std::string> wav) override {
    {
      std::lock_guard g(lock_);
      // There is one slot and no queue: an effect still waiting is replaced, and the one being
      // written stops when EffectLoop sees next_ filled.
      next_ = std::move(wav);
    }
    wake_.notify_all();
  }

  int OpenMusic(const std::filesystem::path& file) override {
    CloseMusic();
    AVFormatContext* format = nullptr;
    // A trial opening on the caller's thread, so that a missing or unsuitable file gives an error
    // code at once. The music thread opens the file again for itself.
    const int err = OpenOgg(file, &format);
    if (err != 0) return err;
    avformat_close_input(&format);
    // Only after CloseMusic has joined the old thread; cleared earlier, the flag could be missed
    // and that thread would play on.
    stopMusic_ = false;
    music_ = std::thread([this, file] { MusicLoop(file); });
    return 0;
  }

  void CloseMusic() override {
    // The loops test this flag between packets and frames, so the join waits for the write in
    // progress and the clean-up. With no track running there is nothing to join.
    stopMusic_ = true;
    if (music_.joinable()) music_.join();
  }

 private:
  // On success the caller owns *out and must close it; on failure nothing is left open.
  static int OpenOgg(const std::filesystem::path& file, AVFormatContext** out) {
    const AVInputFormat* ogg = av_find_input_format("ogg");
    if (!ogg) return AVERROR_DEMUXER_NOT_FOUND;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", "ogg", 0);
    av_dict_set(&options, "codec_whitelist", "vorbis,opus", 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int err = avformat_open_input(out, file.c_str(), ogg, &options);
    // FFmpeg takes the options it knows out of the dictionary and leaves the others, so the rest
    // is freed on success and failure alike.
    av_dict_free(&options);
    if (err < 0) return err;
    if (avformat_find_stream_info(*out, nullptr) < 0) {
      avformat_close_input(out);
      return AVERROR_INVALIDDATA;
    }
    return 0;
  }

  void EffectLoop() {
    pa_simple* stream = nullptr;
    WavInfo open{};
    for (;;) {
      std::shared_ptr<const std::string> wav;
      {
        std::unique_lock g(lock_);
        wake_.wait(g, [this] { return quit_ || next_; });
        if (quit_) break;
        // Taking the effect empties the slot, so a filled next_ from here on means a newer one.
        // The lock is released before any sound is written, which keeps PlayEffect from waiting on
        // the sound server.
        wav = std::move(next_);
      }
      WavInfo info;
      if (!ReadWav(*wav, info)) continue;
      // The stream is kept between effects and made anew only when the format changes. If that
      // fails, stream is null and the next effect tries again.
      if (!stream || info.rate != open.rate || info.channels != open.channels || info.bits != open.bits) {
        if (stream) pa_simple_free(stream);
        pa_sample_spec format{info.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE, static_cast<uint32_t>(info.rate),
                            static_cast<uint8_t>(info.channels)};
        int error = 0;
        stream = pa_simple_new(nullptr, "Pylonar", PA_STREAM_PLAYBACK, nullptr, "adventure effect", &format, nullptr,
                               nullptr, &error);
        if (!stream) {
          if (log_) log_((std::string("Adventure: no sound stream: ") + pa_strerror(error)).c_str());
          continue;
        }
        open = info;
      }
      // Written in small blocks, so that a newer effect cuts this one off.
      const size_t block = static_cast<size_t>(info.rate * info.channels * (info.bits / 8) / 50);
      int error = 0;
      for (size_t at = 0; at < info.size; at += block) {
        {
          std::lock_guard g(lock_);
          if (quit_ || next_) break;
        }
        const size_t n = std::min(block, info.size - at);
        if (pa_simple_write(stream, wav->data() + info.begin + at, n, &error) < 0) break;
      }
      bool cut;
      {
        std::lock_guard g(lock_);
        cut = quit_ || next_;
      }
      // Flushing drops what the server still holds, so the newer effect starts promptly; draining
      // lets an uncut one sound to its end.
      if (cut) pa_simple_flush(stream, &error);
      else pa_simple_drain(stream, &error);
    }
    if (stream) pa_simple_free(stream);
  }

  void MusicLoop(std::filesystem::path file) {
    pa_sample_spec format{PA_SAMPLE_S16LE, MusicRate, 2};
    int error = 0;
    pa_simple* stream =
        pa_simple_new(nullptr, "Pylonar", PA_STREAM_PLAYBACK, nullptr, "adventure music", &format, nullptr, nullptr, &error);
    if (!stream) return;
    // The stream stays open from one pass to the next. A pass that wrote no sound ends the loop,
    // which would otherwise spin on a file that cannot be played.
    while (!stopMusic_ && PlayOnce(file, stream)) {
    }
    pa_simple_flush(stream, &error);
    pa_simple_free(stream);
  }

  // One pass over the track; false when it cannot be played (again).
  bool PlayOnce(const std::filesystem::path& file, pa_simple* stream) {
    AVFormatContext* format = nullptr;
    if (OpenOgg(file, &format) != 0) return false;
    bool played = false;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // Without an audio stream or a decoder, codec and ctx stay null and control falls through to
    // the clean-up below, whose free functions accept null pointers.
    const AVCodec* codec = index >= 0 ? avcodec_find_decoder(format->streams[index]->codecpar->codec_id) : nullptr;
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const bool allowed = codec && (codec->id == AV_CODEC_ID_VORBIS || codec->id == AV_CODEC_ID_OPUS);
    if (allowed && ctx && avcodec_parameters_to_context(ctx, format->streams[index]->codecpar) >= 0 &&
        avcodec_open2(ctx, codec, nullptr) >= 0) {
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, MusicRate, &ctx->ch_layout, ctx->sample_fmt,
                              ctx->sample_rate, 0, nullptr) >= 0 &&
          swr_init(swr) >= 0) {
        std::vector<uint8_t> out;
        while (!stopMusic_ && av_read_frame(format, packet) >= 0) {
          if (packet->stream_index == index && avcodec_send_packet(ctx, packet) >= 0) {
            // A packet may give no frame or several, so frames are taken until the decoder wants
            // more input.
            while (!stopMusic_ && avcodec_receive_frame(ctx, frame) >= 0) {
              // An upper bound that includes samples the resampler still holds; n is the real
              // count. 960 frames at 48000 Hz become about 882 at 44100 Hz, at 4 bytes each (two
              // channels of 16 bits).
              const int room = swr_get_out_samples(swr, frame->nb_samples);
              out.resize(static_cast<size_t>(room) * 4);
              uint8_t* dst = out.data();
              const int n = swr_convert(swr, &dst, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
              int error = 0;
              if (n > 0 && pa_simple_write(stream, out.data(), static_cast<size_t>(n) * 4, &error) >= 0) played = true;
            }
          }
          // av_read_frame hands over a new reference each time, so it is released even for packets
          // of other streams.
          av_packet_unref(packet);
        }
      }
    }
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&format);
    return played;
  }

  SoundLogFn log_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::shared_ptr<const std::string> next_;
  bool quit_ = false;
  std::atomic<bool> stopMusic_{false};
  std::thread music_;
  // Declared last because its thread starts in the constructor and uses the lock, the condition
  // and the slot, which must exist by then.
  std::thread effects_;
};

}  // namespace

}  // namespace Pylonar::Play

// C linkage keeps the name as MakeSoundOutExport spells it, and the visibility attribute exports
// it even from a build that hides symbols. The caller must delete the result; log is called from
// the effect thread and must stay valid as long as the output lives.
extern "C" __attribute__((visibility("default"))) Pylonar::Play::AdvSoundOut* pylonar_make_sound_out(
    Pylonar::Play::SoundLogFn log) {
  return new Pylonar::Play::PulseOut(log);
}
