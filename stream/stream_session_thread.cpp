// The session thread: start-up and its end, the capture loop and rebuilds, and the set of live
// sessions.
#include <pthread.h>

#include <algorithm>
#include <set>

#include "stream/side_encoder.h"
#include "stream/stream_session.h"
#include "stream/stream_sys.h"

namespace Pylonar::Stream {
namespace {

// Guards g_live. The set holds bare addresses that are compared and not followed, so IsLive may be
// given a null pointer or one whose session is gone.
std::mutex g_liveMutex;
std::set<const StreamSession*> g_live;

}  // namespace

bool IsLive(const StreamSession* s) {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  return g_live.count(s) != 0;
}

size_t LiveCount() {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  return g_live.size();
}

// Runs start-up, the loop and the clean-up in that order, and wakes waiters on lifeCv_ twice: once
// when the outcome of start-up is known, once when ThreadEnd has finished.
void StreamSession::ThreadMain() {
  pthread_setname_np(pthread_self(), "qvs-capture");
  bool ok = false;
  try {
    ok = StartUp();
  } catch (const std::exception& e) {
    status_.SetError(ErrorText("did not start", Fail));
  }
  {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    // Both flags change under one lock, so a waiter that sees startSignalled_ also reads the final
    // started_. The signal is given after a failed start too, or the waiter would never be
    // released.
    started_ = ok;
    startSignalled_ = true;
  }
  lifeCv_.notify_all();
  if (ok) {
    try {
      Loop();
    } catch (const std::exception&) {
      status_.SetError(ErrorText("encoder", Fail));
    }
  }
  // Also runs after a failed start, which may have left the capture or the conversion set up.
  ThreadEnd();
  {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    threadDone_ = true;
  }
  lifeCv_.notify_all();
}

bool StreamSession::StartUp() {
  status_.MarkStart();
  // The second attempt is for HDR: a failure with HDR on switches it off and tries again, a
  // failure without it returns false at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool ok = false;
    Code c = capture_.Setup();
    // Each step runs only if the one before it succeeded, so the error text names the first step
    // that failed.
    if (Failed(c)) {
      status_.SetError(ErrorText("screen capture", c));
    } else if (Failed(c = capture_.SetupConversion())) {
      status_.SetError(ErrorText(settings_.hdr.load() ? "HDR conversion" : "color conversion", c));
    } else if (Failed(c = SetupEncoder())) {
      const char* what = settings_.codec == Codec::Av1    ? "AV1 encoder"
                         : settings_.codec == Codec::Hevc ? (settings_.hdr.load() ? "HEVC Main10 encoder" : "HEVC encoder")
                                                          : "H.264 encoder";
      status_.SetError(ErrorText(what, c));
    } else {
      ok = true;
    }
    if (ok) {
      // The session joins the set before ThreadMain signals the start, so a caller woken by that
      // signal already finds it live.
      std::lock_guard<std::mutex> lock(g_liveMutex);
      g_live.insert(this);
      inLive_ = true;
      return true;
    }
    if (!settings_.hdr.load()) return false;
    // HDR could not be used: the reason goes into the HDR text and the start-up runs again
    // without it.
    status_.ErrorToHdrText();
    encoder_.Teardown();
    capture_.TeardownConversion();
    // Must be off before the next pass, since the same setting decides whether a further failure
    // ends start-up.
    settings_.hdr.store(false);
  }
  return false;
}

Code StreamSession::SetupEncoder() {
  Code c = encoder_.Setup();
  if (Failed(c)) return c;
  frames_.Reset();
  return Ok;
}

void StreamSession::ThreadEnd() {
  status_.SetState(SessionState::Ended);
  // A session whose start failed was never inserted, and inLive_ stays false for it. Leaving the
  // set comes before the teardown below, so a session in the set has not yet had its encoder or
  // capture taken down here.
  if (inLive_) {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.erase(this);
    inLive_ = false;
  }
  SideDetach(this);
  encoder_.EndThread();
  encoder_.Teardown();
  capture_.TeardownConversion();
  capture_.Close();
}

// ---------------------------------------------------------------- capture loop

bool StreamSession::Rebuild() {
  const auto [w, h] = requests_.TakeSize();
  status_.SetState(SessionState::Reopening);
  encoder_.Teardown();
  capture_.TeardownConversion();
  int32_t ow, oh;
  // The output size is worked out anew from the request and the capture size, and stored before
  // the conversion and the encoder are set up again.
  ComputeOutputSize(w, h, capture_.Width(), capture_.Height(), settings_.allMonitors, settings_.codec, ow, oh);
  settings_.outW = ow;
  settings_.outH = oh;
  Code c = capture_.SetupConversion();
  if (Failed(c)) {
    status_.SetError(ErrorText("color conversion", c));
    return false;
  }
  c = SetupEncoder();
  if (Failed(c)) {
    status_.SetError(ErrorText("encoder", c));
    return false;
  }
  capture_.ForgetPicture();
  // A key frame can be decoded without earlier ones, which the stream needs after a change of
  // size.
  requests_.AskKey();
  // Waits for a fresh picture before the loop resumes. A stop request also ends this wait; the
  // method still returns true and Loop then leaves by its own check.
  while (!requests_.Stopping() && !capture_.Acquire(-1)) {
  }
  status_.SetState(SessionState::Running);
  return true;
}

void StreamSession::Loop() {
  status_.SetState(SessionState::WaitingFirst);
  while (!requests_.Stopping() && !capture_.Acquire(-1)) {
  }
  if (requests_.Stopping()) return;
  status_.MarkFirstPicture();
  status_.SetState(SessionState::Running);
  while (!requests_.Stopping() && !encoder_.Lost()) {
    // A pending size is handled before pacing, and the continue tests for a stop or a lost encoder
    // again before anything is captured.
    if (requests_.SizePending()) {
      if (!Rebuild()) return;
      continue;
    }
    pace_.NextPicture(pacer_.WaitToCapture(pace_));
    // The stop request is read again after the wait and after the pacing step, so one that came in
    // meanwhile prevents another encode.
    if (requests_.Stopping()) break;
    pacer_.Step(pace_);
    if (requests_.Stopping()) break;
    frames_.Encode();
  }
}

}  // namespace Pylonar::Stream
