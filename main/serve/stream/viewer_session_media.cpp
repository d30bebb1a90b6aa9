// A viewer session's intake of encoded frames, sender, monitor, sound and pointer.
#include "main/serve/stream/viewer_session.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <openssl/rand.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/serve/stream/host_stats.h"
#include "main/serve/stream/lane_host.h"
#include "main/serve/stream/rate_control.h"
#include "main/serve/stream/rfi_map.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/link/link_errors.h"
#include "main/link/rtc_peer.h"
#include "main/link/rtc_services.h"
#include "main/link/udp/link_probe.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/watch_queue.h"
#include "main/service_link/console_session.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

using namespace StreamSupport;

// ---------------------------------------------------------------------------------------------
// Intake (the encoder's thread, under frameLock_).

void ViewerSession::MarkLongTermSlot(int32_t flags, int64_t id) {
  // Bit 0x4 says the frame was stored in a long-term slot and bit 0x8 picks the slot: 0x4 alone
  // means slot 0, 0xC means slot 1, and 0x8 without 0x4 does nothing.
  if ((flags & 0x4) == 0) return;
  std::lock_guard<std::mutex> hold(refLock_);
  const int slot = (flags & 0x8) != 0 ? 1 : 0;
  intake_.ltr.Mark(slot, id);
}

// Takes one encoded frame and either queues it for SendLoop or drops it. A delta frame builds on
// earlier ones, so once one is dropped the rest must go too until a key frame, and most of the
// state here serves that rule.
void ViewerSession::Intake(const uint8_t* data, int32_t n, int32_t f, int64_t t) {
  const bool key = (f & 1) != 0;
  const int64_t time = t / 10;
  void* s = encoder_;
  if (paused_) {
    // Forgetting the key makes the stream start afresh after the pause, with the key frame that
    // Resume asks for.
    intake_.keySinceFormat = false;
    return;
  }
  if (!key) {
    // The slot has new content but the frame has no sequence number yet, so it is marked with -1.
    // SendLoop marks it again with the real number when it sends the frame as datagrams.
    MarkLongTermSlot(f & 0x2C, -1);
  } else {
    std::lock_guard<std::mutex> hold(refLock_);
    // A key frame starts a new chain of references, so the slots recorded before it no longer
    // count.
    intake_.ltr.Reset();
  }
  if (queues_.Completed() || s == nullptr) return;
  // The tap gets the frame before the congestion rules below, so frames dropped for the viewer
  // still reach it.
  if (auto tap = Tap(); tap && n > 0 && tap->WantsMain()) tap->ForwardFrame(data, static_cast<size_t>(n), key, time);
  ++counters_.framesIn;
  counters_.gotFrame = true;
  const int32_t w = N::qvs_width(s), h = N::qvs_height(s);
  const bool c444 = setup_.possible444 && N::qvs_is_444(s) != 0;
  // A new size or chroma format makes earlier frames useless as a base. The format has to be
  // announced again, and nothing is sent until a key frame in the new format.
  if (w != intake_.frameW || h != intake_.frameH || c444 != intake_.c444) {
    intake_.frameW = w;
    intake_.frameH = h;
    intake_.c444 = c444;
    intake_.keySinceFormat = false;
    intake_.formatAnnounced = false;
    if (auto tap = Tap()) {
      int32_t fps, kbps;
      {
        std::lock_guard<std::mutex> hold(rateLock_);
        fps = rate_.EffectiveFps();
        kbps = rate_.EncoderKbps();
      }
      tap->SetFormat(w, h, false, fps, kbps, c444);
    }
  }
  if (!intake_.formatAnnounced) {
    // Frames carry this number too, which ties each to its format message. A failed announcement
    // is tried again on the next frame under a fresh number, so numbers may be skipped.
    ++intake_.generation;
    Json fm = {{P::Type, P::Format},        {P::Width, w},           {P::Height, h},
               {P::CaptureWidth, capture_.width}, {P::CaptureHeight, capture_.height}, {P::Generation, intake_.generation},
               {P::HdrWish, false},         {P::Chroma444, c444}};
    StreamItem it;
    // The message travels in the video queue as an item with its own Send, which puts it ahead of
    // the frames it describes.
    it.Time = StreamItem::ControlTime;
    it.Send = [this, fm] { SendJson(fm); };
    if (!queues_.TryAdd(StreamQueues::Video, std::move(it))) {
      ++counters_.dropped;
      N::qvs_keyframe(s);
      return;
    }
    intake_.formatAnnounced = true;
  }
  if (!intake_.keySinceFormat && !key) return;
  intake_.keySinceFormat = true;
  const int64_t now = Now();
  int32_t current;
  bool fixed;
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    // The cap on the opening rate is lifted by the first frame to get here after its time is up.
    // The flag is cleared first, so that EncoderKbps is worked out without it.
    if (rate_.StartCap && now >= rate_.StartCapUntil) {
      rate_.StartCap = false;
      N::qvs_bitrate(s, rate_.EncoderKbps());
      N::qvs_keyframe(s);
    }
    current = rate_.CurrentKbps;
    fixed = rate_.FixedRate;
  }
  // A third of a second of video in bytes: at 24000 kbit/s the limit is 1,000,000 bytes.
  // Congestion begins above it and ends below a quarter of it, here 250,000, so the state does not
  // flicker around one value.
  const int64_t limit = static_cast<int64_t>(current) * 1000 / 24;
  const int64_t q = queuedBytes_;
  if (q > limit) {
    if (!intake_.congested) {
      intake_.congested = true;
      ++counters_.cuts;
      // The rate falls to two thirds, for example from 24000 to 16000, at most once in 500 ms. A
      // fixed rate is left alone, but the key frame is still requested, as the deltas dropped
      // below break the chain.
      if (!fixed && now - intake_.lastCutAt >= 500) {
        intake_.lastCutAt = now;
        std::lock_guard<std::mutex> hold(rateLock_);
        rate_.LowerTo(2 * rate_.CurrentKbps / 3, now);
        N::qvs_bitrate(s, rate_.EncoderKbps());
      }
      N::qvs_keyframe(s);
    }
    // Key frames pass even when congested, because they are what lets the picture recover.
    if (!key) {
      ++counters_.dropped;
      intake_.dropUntilKey = true;
      return;
    }
  } else if (intake_.congested && q < limit / 4) {
    intake_.congested = false;
  }
  if (intake_.dropUntilKey && !key) {
    ++counters_.dropped;
    return;
  }
  intake_.dropUntilKey = false;
  StreamItem it;
  it.Data = std::make_shared<std::vector<uint8_t>>(data, data + n);
  it.Key = key;
  it.Time = time;
  it.Generation = intake_.generation;
  // Only the long-term slot bits and 0x20 go along, for SendLoop to use.
  it.Flags = f & 0x2C;
  it.HostMicros = N::qvs_last_host_us(s);
  it.Queued = PerfCounter();
  if (queues_.TryAdd(StreamQueues::Video, std::move(it))) {
    // Counted only once the queue has accepted the frame. SendLoop subtracts the size of each
    // video frame it takes, sent or not, so the figure stays the amount waiting.
    queuedBytes_ += n;
    if (key) {
      ++counters_.keyFrames;
      counters_.keyBytes += n;
    }
  } else {
    ++counters_.dropped;
    // A refused frame leaves a gap like any other drop, so the deltas after it are held back until
    // the requested key frame.
    intake_.dropUntilKey = true;
    N::qvs_keyframe(s);
  }
}

// ---------------------------------------------------------------------------------------------
// Sender.

bool ViewerSession::DatagramPathLive(std::shared_ptr<Link::RtcPeer::MessagePipe>* pipe) {
  // With a live raw path the function returns before the pipe is looked up and leaves the caller's
  // pointer untouched. A caller therefore has to check the pipe before using it.
  if (raw_ && raw_->IsAlive()) return true;
  auto open = pipe_.Open();
  if (pipe) *pipe = open;
  return open != nullptr;
}

// Tells whether the bytes sent so far are no longer ahead of schedule, with rate in bytes per
// millisecond. Example: 50,000 bytes at 6250 should take 8 ms, so after 7 ms it is too early and
// after 7.6 ms the next part may go.
bool ViewerSession::PaceDue(double sent, double rate, double start, bool& pacing) {
  if (!pacing) return true;
  const double e = ElapsedMs();
  if (sent / rate - (e - start) < 0.5) return true;
  int32_t current;
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    current = rate_.CurrentKbps;
  }
  // When more than a sixth of a second of video waits, 500,000 bytes at 24000 kbit/s, spreading
  // this frame would only delay the others. Pacing is then switched off for the rest of the frame.
  if (queuedBytes_ > static_cast<int64_t>(current) * 1000 / 48) {
    pacing = false;
    return true;
  }
  return false;
}

void ViewerSession::PaceWait(double sent, double rate, double start, bool& pacing) {
  while (!PaceDue(sent, rate, start, pacing)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The sender thread: takes queued items in turn until the queue ends, and picks for each the
// datagram path or the reliable channel. Control items run their own Send and skip everything
// below.
void ViewerSession::SendLoop() {
  pthread_setname_np(pthread_self(), "stream-send");
  // Room for the 9-byte header and the largest chunk, 0x30000 bytes.
  std::vector<uint8_t> buffer(0x30009);
  std::vector<uint8_t> scratch(1048);
  uint16_t soundSeq = 0;
  std::vector<uint8_t> previousSound;
  bool bigLogged = false;
  try {
    while (auto item = queues_.Take()) {
      if (item->Send) {
        item->Send();
        continue;
      }
      const size_t len = item->Size();
      const bool video = item->Time >= 0;
      if (video) {
        latency_.Add(item->HostMicros, item->Queued);
        queuedBytes_ -= static_cast<int64_t>(len);
      } else if (item->Time == StreamItem::SoundTime) {
        sound_.Sent(item->Queued);
      }
      int32_t fps;
      {
        std::lock_guard<std::mutex> hold(rateLock_);
        fps = rate_.Fps;
      }
      const int32_t b = EncoderKbps();
      // Big means over 16 KiB and over three average frames, with that second bound held to 48
      // KiB. At 5000 kbit/s and 60 frames a second the bound is 31,250 bytes; at 20000 it would be
      // 125,000 and becomes 49,152. The division needs a frame rate above 0.
      const bool big = video && len > 16384 &&
                       static_cast<int64_t>(len) > std::min<int64_t>(static_cast<int64_t>(b) * 3000 / 8 / fps, 49152);
      if (big || (video && item->Key)) counters_.lastBigOrKeyAt = Now();
      // Bytes per millisecond: fast enough to finish in 70 ms, but no slower than 2.5 times the
      // encoder's rate. At 20000 kbit/s that floor is 6250, so 100,000 bytes take 16 ms, while
      // 700,000 bytes go at 10,000 and take the full 70.
      const double rate = std::max(static_cast<double>(len) / 70.0, b * 5 * 0.0625);
      const double start = ElapsedMs();
      if (big) {
        ++counters_.bigFrames;
        if (!bigLogged) {
          bigLogged = true;
          Log("big frames above " + std::to_string(std::min<int64_t>(static_cast<int64_t>(b) * 3000 / 8 / fps, 49152) / 1024) +
              " KiB are paced over 70 ms");
        }
      }
      std::shared_ptr<Link::RtcPeer::MessagePipe> pipe;
      const bool path = DatagramPathLive(&pipe);
      const bool datagramVideo = video && path;
      // When video moves between the datagram path and the channel, rate control is told first and
      // the encoder's rate is then worked out again.
      if (video && datagramVideo != datagramPath_) {
        datagramPath_ = datagramVideo;
        {
          std::lock_guard<std::mutex> hold(rateLock_);
          rate_.DatagramPath = datagramVideo;
        }
        const int32_t kbps = EncoderKbps();
        WithEncoder([kbps](void* s) { N::qvs_bitrate(s, kbps); });
      }
      const bool useRaw = raw_ && raw_->IsAlive();
      if (!datagramVideo) {
        if (!video && sound_.Datagrams() && path && len < 1200) {
          // A sound datagram holds a marker, a 16-bit sequence number, the length of the current
          // packet, that packet and then the one before it. The loss of one datagram can thus be
          // made good from the next. The length marks where the older packet begins.
          std::vector<uint8_t> d(5 + len + previousSound.size());
          d[0] = P::SoundDatagramMarker;
          d[1] = static_cast<uint8_t>(soundSeq >> 8);
          d[2] = static_cast<uint8_t>(soundSeq);
          d[3] = static_cast<uint8_t>(len >> 8);
          d[4] = static_cast<uint8_t>(len);
          std::copy(item->Data->begin(), item->Data->end(), d.begin() + 5);
          std::copy(previousSound.begin(), previousSound.end(), d.begin() + 5 + static_cast<std::ptrdiff_t>(len));
          // A failed sound datagram is given up. Without this catch the exception would reach the
          // outer handler and end the whole sender.
          try {
            if (useRaw)
              raw_->Send(d.data(), d.size());
            else if (pipe)
              pipe->Send(d);
          } catch (...) {
          }
          counters_.sentBytes += static_cast<int64_t>(d.size());
          previousSound.assign(item->Data->begin(), item->Data->end());
          ++soundSeq;
          continue;
        }
        const size_t chunk = big ? 16384 : 0x30000;
        bool pacing = big;
        size_t offset = 0;
        // The loop runs at least once, so an empty item still goes out as a bare header. Each
        // chunk of a key frame has the key flag, the final chunk of a video frame has the last
        // flag, and the time is written with its highest byte first.
        do {
          const size_t c = std::min(chunk, len - offset);
          if (pacing) PaceWait(static_cast<double>(offset), rate, start, pacing);
          uint8_t flags = P::ChunkSound;
          if (video) flags = static_cast<uint8_t>((item->Key ? P::ChunkKey : 0) | (offset + c >= len ? P::ChunkLast : 0));
          buffer[0] = flags;
          const uint64_t stamp = static_cast<uint64_t>(item->Time);
          for (int i = 0; i < 8; ++i) buffer[1 + i] = static_cast<uint8_t>(stamp >> (56 - 8 * i));
          if (c > 0) std::memcpy(buffer.data() + 9, item->Data->data() + offset, c);
          PL::Send(*channel_, 2, buffer.data(), 9 + c);
          counters_.sentBytes += static_cast<int64_t>(9 + c);
          offset += c;
        } while (offset < len);
        continue;
      }
      // Datagram video.
      static thread_local int32_t frameSeq = 0;
      // The frame is withheld during a probe but still uses up a number, so the viewer can see the
      // gap, and rfi_ still learns which number belongs to which time.
      if (counters_.probing) {
        rfi_.Add(frameSeq, item->Time);
        ++frameSeq;
        ++counters_.skipped;
        continue;
      }
      static thread_local bool waitKey = false;
      // Once a frame has been skipped, the deltas after it refer to a picture the viewer lacks, so
      // they are skipped too until a key frame comes.
      if (waitKey && !item->Key) {
        rfi_.Add(frameSeq, item->Time);
        ++frameSeq;
        ++counters_.skipped;
        continue;
      }
      waitKey = false;
      // About 60 ms of video, at least 64 KiB: 150,000 bytes at 20000 kbit/s. A pipe holding more
      // than that gets no further frame, since it would only arrive late. The raw path is not
      // measured this way.
      const int64_t budget = std::max<int64_t>(static_cast<int64_t>(b) * 1000 / 8 * 60 / 1000, 65536);
      if (useRaw || (pipe && pipe->BufferedAmount() <= budget)) {
        int32_t fec;
        {
          std::lock_guard<std::mutex> hold(rateLock_);
          fec = rate_.FecPercent;
        }
        // Parity adds bytes to the frame, so the pace rises with it: 20 percent parity gives 1.2
        // times the rate, and the frame takes no longer than planned.
        const double drate = (fec + 100) * rate / 100;
        double sent = 0;
        bool pacing = big;
        // Now the frame has its number, which replaces the -1 set by Intake, so a later
        // acknowledgement can be matched to the slot.
        MarkLongTermSlot(item->Flags, frameSeq);
        rfi_.Add(frameSeq, item->Time);
        // The bits are renumbered for the wire: 0x4 becomes 2 and 0x20 becomes 4, so 0x24 is sent
        // as 6. The slot choice in 0x8 is not passed on.
        const uint8_t dflags = static_cast<uint8_t>(((item->Flags & 0x4) ? 2 : 0) | ((item->Flags & 0x20) ? 4 : 0));
        if (useRaw) {
          // Sealed in batches; a paced frame's datagrams go out as one batch per burst the
          // pacing lets through.
          sent = static_cast<double>(raw_->SendFrame(
              item->Data->data(), len, item->Key, item->Generation, static_cast<uint32_t>(frameSeq),
              static_cast<uint64_t>(item->Time), fec, dflags,
              [&](int64_t before, const std::function<void()>& handOn) {
                // If it is too early for more, the datagrams gathered so far are handed on before
                // the wait, so they do not sit in the batch while the thread sleeps.
                if (PaceDue(static_cast<double>(before), drate, start, pacing)) return;
                handOn();
                PaceWait(static_cast<double>(before), drate, start, pacing);
              }));
        } else {
          auto send = [&](const uint8_t* d, size_t dn) {
            if (pacing) PaceWait(sent, drate, start, pacing);
            pipe->Send(d, dn);
            sent += static_cast<double>(dn);
          };
          Link::WatchQueue::SendFrame(item->Data->data(), len, item->Key, item->Generation,
                                      static_cast<uint32_t>(frameSeq), static_cast<uint64_t>(item->Time), fec,
                                      scratch.data(), scratch.size(), send, dflags);
        }
        counters_.sentBytes += static_cast<int64_t>(sent);
        counters_.datagramBytes += static_cast<int64_t>(sent);
        // Set only for frames really sent. Invalidation and the stats reply rely on it, so skipped
        // numbers must not move it.
        counters_.lastSentSeq = frameSeq;
        ++frameSeq;
      } else {
        rfi_.Add(frameSeq, item->Time);
        ++frameSeq;
        ++counters_.skipped;
        // Reached when the pipe is too full, or when the raw path died between the two checks and
        // no pipe was fetched.
        waitKey = true;
        WithEncoder([](void* s) { N::qvs_keyframe(s); });
      }
    }
  } catch (const std::exception& e) {
    Log(std::string("sender ended: ") + e.what());
    // Without a sender the session has no use, so the channel is closed as well.
    channel_->Dispose();
  }
}

// ---------------------------------------------------------------------------------------------
// Monitor.

void ViewerSession::GpuScale(int32_t frames, bool congestion) {
  // The display may be resized only if it is a virtual one made for the session, and not once the
  // session has stopped.
  if (!switches_ || !switches_->VirtualDisplay() || stopped_) return;
  if (!gpuOpened_) {
    // Opened on the first eligible tick and tried only once. The full size is remembered now, so
    // that later steps are worked out from it and not from an already reduced display.
    gpuOpened_ = true;
    gpuLoad_ = n_.gpuLoad ? n_.gpuLoad() : GpuLoad::Open();
    gpuDeviceW_ = setup_.displayW > 0 ? setup_.displayW : setup_.width;
    gpuDeviceH_ = setup_.displayH > 0 ? setup_.displayH : setup_.height;
  }
  if (!gpuLoad_ || gpuDeviceW_ <= 0 || gpuDeviceH_ <= 0) return;
  const auto [known, percent] = gpuLoad_->Sample();
  bool down = false;
  std::optional<std::pair<int32_t, int32_t>> size;
  {
    std::lock_guard<std::mutex> hold(rateLock_);
    const bool calm = !congestion && !rate_.LatencyRising;
    size = rate_.GpuStep(Now(), calm, known ? std::optional<int>(percent) : std::nullopt, frames, gpuDeviceW_,
                         gpuDeviceH_, &down);
  }
  if (!size) return;
  Log("GPU load " + std::to_string(percent) + " %: the display goes to " + std::to_string(size->first) + "x" +
      std::to_string(size->second));
  // The viewer is told only when the resize succeeded and went downwards. The notice is queued, so
  // that it leaves from the sender thread.
  if (!switches_->Resize(size->first, size->second, size->first, size->second) || !down) return;
  StreamItem it;
  it.Time = StreamItem::ControlTime;
  it.Send = [this] { SendJson(Json{{P::Type, P::Notice}, {P::Kind, P::QualityReduced}, {P::Reason, GpuReason}}); };
  queues_.TryAdd(StreamQueues::Pointer, std::move(it));
}

// Wakes every two seconds, logs the stream's figures and lets rate control adjust the encoder. An
// exception costs one round, not the thread.
void ViewerSession::MonitorLoop() {
  pthread_setname_np(pthread_self(), "stream-monitor");
  int64_t heldLast = 0;
  while (cancel_.WaitReal(2000)) {
    try {
      // Reading and zeroing in one step means nothing counted by other threads is lost, and each
      // figure covers one round of about two seconds.
      const int32_t frames = counters_.framesIn.exchange(0), drops = counters_.dropped.exchange(0), cuts = counters_.cuts.exchange(0),
                    keys = counters_.keyFrames.exchange(0), bigs = counters_.bigFrames.exchange(0), skipped = counters_.skipped.exchange(0);
      const int64_t sent = counters_.sentBytes.exchange(0), keyBytes = counters_.keyBytes.exchange(0),
                    dgram = counters_.datagramBytes.exchange(0), recoveries = counters_.ltrRecoveries.exchange(0);
      counters_.droppedTotal += drops;
      int32_t changed = -1;
      int64_t held = 0;
      std::string diag;
      {
        std::lock_guard<std::mutex> hold(encoderLock_);
        changed = N::Changed(encoder_);
        const int64_t h = N::Held(encoder_);
        // The encoder's count is cumulative, so the difference is taken. A value below the last
        // one means the count began again, and then it is used as it stands: 500 followed by 30
        // gives 30.
        held = h >= heldLast ? h - heldLast : h;
        heldLast = h;
        if (frames == 0) diag = N::Diag(encoder_);
      }
      int32_t current, enc, fec;
      {
        std::lock_guard<std::mutex> hold(rateLock_);
        current = rate_.CurrentKbps;
        enc = rate_.EncoderKbps();
        fec = rate_.FecPercent;
      }
      // Bytes over two seconds become kbit/s by times 8 over 2000: 5,000,000 bytes are 20,000
      // kbit/s. The changed count is halved and rounded up, and -1 stays -1 for unknown.
      Log("frames " + std::to_string(frames) + " changed/s " + std::to_string(changed < 0 ? -1 : (changed + 1) / 2) +
          " held " + std::to_string(held) + " dropped " + std::to_string(drops) + " sent " +
          std::to_string(sent * 8 / 2000) + " kbit/s cuts " + std::to_string(cuts) + " rate " +
          std::to_string(current) + "/" + std::to_string(enc) + " keys " + std::to_string(keys) + " (" +
          std::to_string(keyBytes / 1024) + " KiB) big " + std::to_string(bigs) + " recoveries " +
          std::to_string(recoveries) + " queue " + std::to_string(queues_.Count(StreamQueues::Video)) + " parity " +
          std::to_string(fec) + " datagrams " + std::to_string(dgram / 1024) + " KiB skipped " +
          std::to_string(skipped) + " · " + RfiMap::Status(encoder_));
      if (!diag.empty() && diag != N::NoDiag) Log("encoder: " + diag);
      // Viewer silence.
      if (counters_.reportsArrive && Now() - counters_.lastMessageAt > 7000) {
        Log("the viewer went silent");
        channel_->Dispose();
        return;
      }
      bool congested;
      {
        // The flag is copied out and frameLock_ released before rateLock_ is taken. Intake runs
        // under frameLock_ and takes rateLock_ inside it, so nesting them the other way round here
        // could deadlock.
        std::lock_guard<std::mutex> hold(frameLock_);
        congested = intake_.congested;
      }
      RateControl::TickOutcome out;
      {
        std::lock_guard<std::mutex> hold(rateLock_);
        out = rate_.Tick(Now(), cuts > 0 || congested, setup_.width > 0 ? setup_.width : intake_.frameW, setup_.height > 0 ? setup_.height : intake_.frameH);
        enc = rate_.EncoderKbps();
      }
      GpuScale(frames + static_cast<int32_t>(std::min<int64_t>(held, 100000)), cuts > 0 || congested);
      if (out.qualityNotice) {
        StreamItem it;
        it.Time = StreamItem::ControlTime;
        it.Send = [this] { SendJson(Json{{P::Type, P::Notice}, {P::Kind, P::QualityReduced}}); };
        queues_.TryAdd(StreamQueues::Pointer, std::move(it));
      }
      int32_t eff;
      {
        std::lock_guard<std::mutex> hold(rateLock_);
        eff = rate_.EffectiveFps();
      }
      WithEncoder([&](void* s) {
        if (out.rateChanged) N::qvs_bitrate(s, enc);
        if (out.fpsChanged) N::qvs_fps(s, eff);
        if (out.resize) N::qvs_resize(s, out.resize->first, out.resize->second);
      });
      // The second figure is the number of frames due in a two-second round, 120 at 60 frames a
      // second.
      if (auto tap = Tap()) tap->Tick(frames, 2 * static_cast<int64_t>(eff), cuts, drops);
      if (console_.BecameRemote([this](const Json& m) { SendJson(m); })) {
        // A short wait before closing gives the message just sent time to reach the viewer.
        cancel_.WaitReal(300);
        channel_->Dispose();
      }
      if (switches_ && !stopped_) switches_->CheckSecureDesktop();
      if (out.fpsChanged) Log("frame rate now " + std::to_string(eff));
      if (out.resize) Log("picture now " + std::to_string(out.resize->first) + "x" + std::to_string(out.resize->second));
    } catch (const std::exception& e) {
      Log(std::string("monitor: ") + e.what());
    }
  }
}

}  // namespace Pylonar::Companion
