// The session's face: start and stop, and the read-outs that take more than one part. The
// session thread is in stream_session_thread.cpp.
#include "stream/stream_session.h"

#include <chrono>
#include <cstdio>
#include <unordered_map>

#include "stream/side_encoder.h"
#include "stream/stream_sys.h"

namespace Pylonar::Stream {
namespace {

// The sessions Start handed out and their owners have not stopped.
std::mutex& HandedOutMutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<const StreamSession*, std::weak_ptr<StreamSession>>& HandedOut() {
  static std::unordered_map<const StreamSession*, std::weak_ptr<StreamSession>> m;
  return m;
}

const char* KindName(int32_t k) {
  static const char* names[] = {"duplication", "wgc", "gdi", "push", "window"};
  return (k >= 0 && k <= 4) ? names[k] : "?";
}

const char* StateName(int32_t s) {
  static const char* names[] = {"setting up", "waiting for the first picture", "running",
                                "waiting for the encoder", "reopening", "ended"};
  return (s >= 0 && s <= 5) ? names[s] : "?";
}

}  // namespace

// ---------------------------------------------------------------- start and stop

StreamSession::StreamSession(const StartParams& p, std::unique_ptr<CaptureSource> source)
    : capture_({settings_, requests_, status_, stats_, stages_, pacer_,
                [this](const SourcePicture& pic) { SideHandOff(this, pic); }},
               std::move(source)),
      encoder_({settings_, requests_, status_, capture_}),
      frames_({settings_, requests_, encoder_, capture_, stats_, stages_, pacer_, [this] { SideSignal(this); }}) {
  settings_.target = p.target;
  settings_.reqW = p.width;
  settings_.reqH = p.height;
  settings_.codec = p.codec == 1 ? Codec::Hevc : p.codec == 2 ? Codec::Av1 : Codec::H264;
  settings_.flags = p.flags & 0xFFFF;  // the flags of stream_flags.h; the bits above them are unused
  settings_.want444 = (p.flags & Chroma444) != 0;
  settings_.use444 = settings_.want444;
  bool hdrBit = (p.flags & Hdr) != 0;
  bool hdr = hdrBit && settings_.codec == Codec::Hevc && !(p.flags & Chroma444) && !(p.flags & PushedFrames);
  settings_.hdr = hdr;
  if (hdrBit && !hdr) {
    status_.SetHdrText(settings_.codec != Codec::Hevc ? "not HEVC" : (p.flags & Chroma444) ? "4:4:4" : "pushed frames");
  }
  settings_.fps = p.frameRate <= 0 ? 60 : p.frameRate;
  settings_.bitRate = p.bitRate <= 0 ? 20000 : p.bitRate;
  settings_.callback = p.callback;
  settings_.user = p.user;
}

StreamSession* StreamSession::Start(const StartParams& p, std::unique_ptr<CaptureSource> source, char* error,
                                    int32_t errorLength) {
  if (!p.callback) {
    CopyText("no packet callback", error, errorLength);
    return nullptr;
  }
  std::shared_ptr<StreamSession> s(new StreamSession(p, std::move(source)));
  s->keep_ = s;

  try {
    std::shared_ptr<StreamSession> forThread = s;
    s->thread_ = std::thread([forThread]() mutable {
      forThread->ThreadMain();
      // The last reference may be this one when the caller has let go (see Stop).
      forThread.reset();
    });
  } catch (const std::exception&) {
    s->keep_.reset();
    CopyText(ErrorText("did not start", OutOfMemory), error, errorLength);
    return nullptr;
  }

  bool started = false;
  {
    std::unique_lock<std::mutex> lock(s->lifeMutex_);
    s->lifeCv_.wait_for(lock, std::chrono::milliseconds(StartWaitMs), [&] { return s->startSignalled_; });
    started = s->started_;
  }
  if (started) {
    std::lock_guard<std::mutex> lock(HandedOutMutex());
    HandedOut()[s.get()] = s;
    return s.get();
  }

  std::string text = s->status_.Error();
  CopyText(text.empty() ? "did not start" : text, error, errorLength);
  StreamSession* raw = s.get();
  s.reset();
  End(raw);
  return nullptr;
}

std::shared_ptr<StreamSession> StreamSession::Held(const StreamSession* s) {
  if (!s) return nullptr;
  std::lock_guard<std::mutex> lock(HandedOutMutex());
  const auto it = HandedOut().find(s);
  return it == HandedOut().end() ? nullptr : it->second.lock();
}

void StreamSession::Stop(StreamSession* s) {
  if (!s) return;
  {
    // A second stop, or a stop of a pointer never handed out, reaches nothing.
    std::lock_guard<std::mutex> lock(HandedOutMutex());
    if (HandedOut().erase(s) == 0) return;
  }
  End(s);
}

void StreamSession::End(StreamSession* s) {
  std::shared_ptr<StreamSession> self = s->keep_;
  s->requests_.Stop();
  bool done;
  {
    std::unique_lock<std::mutex> lock(s->lifeMutex_);
    done = s->lifeCv_.wait_for(lock, std::chrono::milliseconds(StopWaitMs), [&] { return s->threadDone_; });
  }
  if (!done) {
    // A software encoder's call is bounded (the session thread waits for the encode thread's
    // one picture at its end), so there is no transform to shut down here; give the thread a
    // last bounded wait, then leave it to end on its own.
    std::unique_lock<std::mutex> lock(s->lifeMutex_);
    done = s->lifeCv_.wait_for(lock, std::chrono::milliseconds(AbandonWaitMs), [&] { return s->threadDone_; });
  }
  s->frames_.Abandon();
  if (done) {
    if (s->thread_.joinable()) s->thread_.join();
  } else if (s->thread_.joinable()) {
    s->thread_.detach();
  }
  s->keep_.reset();
  // `self` goes last: with a detached thread the session lives until the thread ends.
}

StreamSession::~StreamSession() {
  if (thread_.joinable()) thread_.detach();  // only reached on the thread itself after a detach
}

// ---------------------------------------------------------------- read-outs

int32_t StreamSession::IsHdr(char* text, int32_t length) {
  CopyText(status_.HdrText(), text, length);
  return settings_.hdr.load() ? 1 : 0;
}

int32_t StreamSession::Diag(char* text, int32_t length) {
  if (!text || length < 1) return 0;
  char first[48];
  int64_t fp = status_.FirstPicture();
  if (fp > 0) std::snprintf(first, sizeof first, "at %llu ms", static_cast<unsigned long long>(fp));
  else std::snprintf(first, sizeof first, "none");
  ScreenBackend b = GetScreenBackend();
  int32_t monitors = b.monitorCount ? b.monitorCount() : 0;
  Rect m = capture_.Monitor();
  // The monitor as the display sees it now (pushed pictures have none: "GONE"); the capture
  // counters come from the screen source and stay 0 for the others.
  char now[96] = "GONE";
  int32_t nx = 0, ny = 0, nw = 0, nh = 0;
  const CaptureKind kind = capture_.Kind();
  const int32_t target = settings_.target;
  if (kind != CaptureKind::Push && target >= 0 && b.monitorRect && b.monitorRect(target, &nx, &ny, &nw, &nh) == 1)
    std::snprintf(now, sizeof now, "there %ldx%ld at %ld,%ld", static_cast<long>(nw), static_cast<long>(nh),
                  static_cast<long>(nx), static_cast<long>(ny));
  const CaptureCounters cc = capture_.Counters();
  char line[1024];
  std::snprintf(line, sizeof line,
                "%s, %s, %llu ms old, first picture %s; monitor %ldx%ld at %ld,%ld %s (%d monitors now); dup %s, got %u, "
                "waited %u, failed %u (last 0x%08lX), reopen failed %u (last 0x%08lX), lost %d, redraws %u, GDI first "
                "pictures %u, second looks %u, fallbacks %u (pictures %u, none %u); drawing %d, have %d; encoder asks "
                "%u, out %u",
                KindName(static_cast<int32_t>(capture_.Kind())), StateName(static_cast<int32_t>(status_.State())),
                static_cast<unsigned long long>(Sys::TickMs() - status_.StartTick()), first, static_cast<long>(m.Width()),
                static_cast<long>(m.Height()), static_cast<long>(m.left), static_cast<long>(m.top), now, monitors,
                cc.open ? "open" : "none", cc.got, cc.waited, cc.failed, static_cast<unsigned long>(cc.lastFail),
                cc.reopenFailed, static_cast<unsigned long>(cc.lastReopen), cc.lost, cc.redraws, cc.gdiFirst,
                cc.secondLooks, cc.fallbacks, cc.fallbackPictures, cc.fallbackNone, capture_.Drawing(),
                capture_.HavePicture() ? 1 : 0, stats_.Asks(), stats_.Out());
  std::string s(line);
  CopyText(s, text, length);
  return static_cast<int32_t>(s.size());
}

}  // namespace Pylonar::Stream
