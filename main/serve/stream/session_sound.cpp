/*
 * Feeds the session's Sound queue from a native capture callback, as Opus packets or raw PCM
 * blocks. Start opens the capture, announces the format through Format and starts the watch
 * thread, where Loop polls the device's rate and calls Format again when it changes. Pcm handles
 * the captured blocks, and lock_ keeps the Opus encoder from being replaced or closed while it
 * uses it. The session's cancel must fire before Join or Stop, since Loop ends only when its wait
 * returns false.
 */
#include "main/serve/stream/session_sound.h"

#include <pthread.h>

#include "main/serve/stream/viewer_session.h"

namespace Pylonar::Companion {

using namespace StreamSupport;

void SessionSound::OnPcmFn(void* user, const int16_t* pcm, int32_t frames) {
  try {
    static_cast<SessionSound*>(user)->Pcm(pcm, frames);
  } catch (...) {
  }
}

void SessionSound::Start(const Json& request) {
  const bool viewerOnly = ExplicitFalse(request, P::SoundHere);
  opusWanted_ = Get<bool>(request, P::OpusWish, false);
  datagrams_ = opusWanted_ && Get<bool>(request, P::SoundDatagrams, false);
  int32_t rate = 0;
  capture_ = N::qva_start2(&SessionSound::OnPcmFn, this, &rate, viewerOnly ? 1 : 0);
  if (capture_ == nullptr) {
    Log("sound did not start; streaming without sound");
    return;
  }
  Log("sound: " + LinkStream::DescribeAudio(capture_) + " at " + std::to_string(rate) + " Hz");
  // Zero lets Format accept the first valid rate. If the device has none yet, Format returns
  // without a reply and Loop announces the rate once there is one.
  announcedRate_ = 0;
  Format(rate);
  thread_ = std::thread([this] { Loop(); });
}

void SessionSound::Format(int32_t r) {
  if (r <= 0 || r == announcedRate_) return;
  announcedRate_ = r;
  if (opusWanted_) {
    // Opened outside the lock, so that Pcm waits only for the swap.
    N::Opus o = N::qvo_open(r, 128);
    const int32_t preskip = o != nullptr ? N::qvo_preskip(o) : 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (opus_ != nullptr) N::qvo_close(opus_);
      opus_ = o;
    }
    if (o != nullptr) {
      Log("Opus at " + std::to_string(r) + " Hz");
      if (auto tap = links_.tap()) tap->SetAudioFormat(preskip);
      // Opus timing is defined at 48 kHz, so a 44100 Hz capture is still announced as 48000; the
      // PCM reply further down gives the device's own rate.
      links_.reply(Json{{P::Type, P::Sound}, {P::Rate, 48000}, {P::Codec, P::OpusName}, {P::PreSkip, preskip}});
      return;
    }
    opusWanted_ = false;
    Log("no Opus encoder; sound goes as PCM");
  }
  links_.reply(Json{{P::Type, P::Sound}, {P::Rate, r}});
}

void SessionSound::Loop() {
  pthread_setname_np(pthread_self(), "stream-sound");
  int64_t noRateSince = -1;
  bool noSoundSent = false;
  for (int pass = 1; links_.cancel->WaitReal(1000); ++pass) {
    try {
      const int32_t r = N::qva_rate(capture_);
      if (r > 0) {
        if (r != announcedRate_) {
          Log("sound rate now " + std::to_string(r));
          Format(r);
        }
        noRateSince = -1;
      } else if (noRateSince < 0) {
        // The wait is timed from the first pass without a rate, and a valid rate resets it to -1.
        noRateSince = Now();
      } else if (!noSoundSent && Now() - noRateSince > 4000) {
        noSoundSent = true;
        Log("no sound device");
        links_.reply(Json{{P::Type, P::NoSound}});
      }
      if (pass % 10 == 0) Log("sound: " + LinkStream::DescribeAudio(capture_));
    } catch (const std::exception& e) {
      Log(std::string("sound task: ") + e.what());
    }
  }
}

void SessionSound::Pcm(const int16_t* pcm, int32_t frames) {
  StreamQueues& queues = *links_.queues;
  if (queues.Completed() || links_.paused->load()) return;
  const size_t backlog = queues.Count(StreamQueues::Sound);
  // Drops new sound rather than let the delay grow: with 12 items waiting a block still goes in,
  // with 13 it does not.
  if (backlog > 12) return;
  if (opusWanted_) {
    std::lock_guard<std::mutex> hold(lock_);
    if (opus_ == nullptr) return;
    const int64_t t0 = PerfCounter();
    N::qvo_push(opus_, pcm, frames);
    uint8_t out[1500];
    int32_t n;
    // One push may yield no packet or several; each becomes its own queue item.
    while ((n = N::qvo_pull(opus_, out, sizeof out)) >= 1) {
      times_.AddEncode(PerfCounter() - t0);
      StreamItem it;
      it.Data = std::make_shared<std::vector<uint8_t>>(out, out + n);
      if (auto tap = links_.tap(); tap && tap->WantsAudio()) tap->ForwardAudio(*it.Data);
      it.Time = StreamItem::SoundTime;
      it.Queued = PerfCounter();
      queues.TryAdd(StreamQueues::Sound, std::move(it));
    }
    return;
  }
  StreamItem it;
  const auto* b = reinterpret_cast<const uint8_t*>(pcm);
  // Four bytes a frame, two 16-bit samples, so 480 frames copy 1920 bytes.
  it.Data = std::make_shared<std::vector<uint8_t>>(b, b + static_cast<size_t>(frames) * 4);
  it.Time = StreamItem::SoundTime;
  it.Queued = PerfCounter();
  queues.TryAdd(StreamQueues::Sound, std::move(it));
}

void SessionSound::Join() {
  if (thread_.joinable()) thread_.join();
}

void SessionSound::Stop() {
  // The watch thread reads capture_, so it must end before the capture is stopped.
  Join();
  if (capture_ != nullptr) {
    Log("sound: " + LinkStream::DescribeAudio(capture_));
    N::qva_stop(capture_);
    capture_ = nullptr;
  }
  std::lock_guard<std::mutex> hold(lock_);
  if (opus_ != nullptr) N::qvo_close(opus_);
  opus_ = nullptr;
}

}  // namespace Pylonar::Companion
