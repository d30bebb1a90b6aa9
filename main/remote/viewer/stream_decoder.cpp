#include "main/remote/viewer/stream_decoder.h"

#include <pthread.h>

#include "main/base/app.h"
#include "main/serve/stream/screen_stream_native.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {
using N = ScreenStreamNative;
void Log(const std::string& line) { Base::App::Log("Stream decoder: " + line); }
uint64_t BigEndian(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
}  // namespace

StreamDecoder::StreamDecoder(PictureFn pictureReady, std::function<void()> keyFrameWanted,
                             std::function<int64_t()> clock)
    : pictureReady_(std::move(pictureReady)),
      keyFrameWanted_(std::move(keyFrameWanted)),
      clock_(clock ? std::move(clock) : [] { return Sys::TickMs(); }) {
  pieceBuffer_.reserve(262144);
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "stream-decode");
    Run();
  });
}

void StreamDecoder::Dispose() {
  if (disposed_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> hold(qLock_);
    completed_ = true;
    held_ = false;
  }
  qCv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::optional<std::string> StreamDecoder::ErrorText() const {
  std::lock_guard<std::mutex> hold(errorLock_);
  return errorText_;
}

void StreamDecoder::HoldForTests(bool hold) {
  {
    std::lock_guard<std::mutex> h(qLock_);
    held_ = hold;
  }
  qCv_.notify_all();
}

void StreamDecoder::RequestKeyFrame() {
  const int64_t now = clock_();
  int64_t last = lastKeyRequest_.load();
  if (now - last < KeyRequestGapMs || !lastKeyRequest_.compare_exchange_strong(last, now)) return;
  try {
    if (keyFrameWanted_) keyFrameWanted_();
  } catch (...) {
  }
}

void StreamDecoder::Push(const uint8_t* data, size_t n, bool keyFrame, int64_t timestamp) {
  if (disposed_) return;
  ++received_;
  Offer(std::vector<uint8_t>(data, data + n), keyFrame, timestamp);
}

void StreamDecoder::Offer(std::vector<uint8_t> unit, bool keyFrame, int64_t timestamp) {
  if (!waitKey_ || keyFrame) {
    std::unique_lock<std::mutex> hold(qLock_);
    if (completed_) return;
    if (queue_.size() < QueueSize) {
      queue_.push_back(Entry{std::move(unit), timestamp * 10, keyFrame, queuedSeq_++});
      // The units behind a queued key frame decode from it: they are not held back.
      if (keyFrame) waitKey_ = false;
      hold.unlock();
      qCv_.notify_one();
      return;
    }
    WaitFrom(queuedSeq_);
    hold.unlock();
    ++dropped_;
  } else {
    ++dropped_;
  }
  RequestKeyFrame();
}

void StreamDecoder::WaitFrom(uint64_t from) {
  waitFrom_ = from;
  waitKey_ = true;
}

void StreamDecoder::PushPiece(const uint8_t* piece, size_t n) {
  if (n < PieceHeader || disposed_) return;
  std::unique_lock<std::mutex> hold(pieceLock_);
  const uint8_t flags = piece[1];
  const auto id = static_cast<uint32_t>(BigEndian(piece + 2, 4));
  if ((flags & 0x2) != 0) {
    // A frame still unfinished lost its last piece: what follows needs a key frame.
    if (assembling_ && id != pieceUnitId_) {
      MarkGap();
      hold.unlock();
      RequestKeyFrame();
      hold.lock();
    }
    pieceBuffer_.clear();
    pieceUnitId_ = id;
    pieceKey_ = (flags & 0x1) != 0;
    pieceStamp_ = static_cast<int64_t>(BigEndian(piece + 6, 8));
    assembling_ = true;
  } else if (!assembling_ || id != pieceUnitId_) {
    assembling_ = false;
    MarkGap();
    hold.unlock();
    RequestKeyFrame();
    return;
  }
  pieceBuffer_.insert(pieceBuffer_.end(), piece + PieceHeader, piece + n);
  if (pieceBuffer_.size() > MaxPieced) {
    assembling_ = false;
    MarkGap();
    hold.unlock();
    RequestKeyFrame();
    return;
  }
  if ((flags & 0x4) == 0) return;
  assembling_ = false;
  ++received_;
  std::vector<uint8_t> unit(pieceBuffer_.begin(), pieceBuffer_.end());
  const bool key = pieceKey_;
  const int64_t stamp = pieceStamp_;
  hold.unlock();
  Offer(std::move(unit), key, stamp);
}

void StreamDecoder::MarkGap() {
  std::lock_guard<std::mutex> hold(qLock_);
  WaitFrom(queuedSeq_);
}

void StreamDecoder::Finish() {
  reopen_ = true;
  MarkGap();
  RequestKeyFrame();
}

bool StreamDecoder::Open(void** handle) {
  char error[256] = {};
  try {
    *handle = N::qvd_open(error, sizeof error);
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> hold(errorLock_);
    errorText_ = e.what();
    Log(e.what());
    return false;
  }
  if (*handle == nullptr) {
    std::lock_guard<std::mutex> hold(errorLock_);
    errorText_ = error;
    Log(std::string("cannot open: ") + error);
    return false;
  }
  return true;
}

void StreamDecoder::Run() {
  void* handle = nullptr;
  if (!Open(&handle)) {
    ended_ = true;
    return;
  }
  decoderOpen_ = true;
  Log("open");
  try {
    for (;;) {
      Entry e;
      {
        std::unique_lock<std::mutex> hold(qLock_);
        qCv_.wait(hold, [&] { return completed_ || (!held_ && !queue_.empty()); });
        if (completed_ || disposed_) break;
        e = std::move(queue_.front());
        queue_.pop_front();
      }
      // Units queued before the gap still decode; after it only a key frame goes on.
      const bool afterGap = e.Seq >= waitFrom_.load();
      if (waitKey_ && afterGap && !e.Key) {
        ++dropped_;
        continue;
      }
      if (e.Key && afterGap) waitKey_ = false;
      if (reopen_ || noPictureRun_ > NoPictureLimit) {
        Log(reopen_ ? "reopening after a reset" : "reopening after a stall");
        reopen_ = false;
        noPictureRun_ = 0;
        N::qvd_close(handle);
        handle = nullptr;
        if (!Open(&handle)) {
          decoderOpen_ = false;
          break;
        }
        if (!e.Key) {
          WaitFrom(e.Seq + 1);
          RequestKeyFrame();
          continue;
        }
      }
      const int32_t rc = N::qvd_decode(handle, e.Data.data(), static_cast<int32_t>(e.Data.size()), e.Stamp);
      if (rc == 0) ++noPictureRun_;
      if (rc < 0) {
        if (++decodeErrors_ <= 3)
          Log("decoding failed (" + std::to_string(rc) + ", key " + (e.Key ? "yes" : "no") + ", " +
              std::to_string(e.Data.size()) + " bytes)");
        N::qvd_flush(handle);
        WaitFrom(e.Seq + 1);
        RequestKeyFrame();
        continue;
      }
      if (rc == 0) continue;
      noPictureRun_ = 0;
      const int32_t w = N::qvd_width(handle), h = N::qvd_height(handle);
      if (w < 1 || h < 1) continue;
      if (w != width_ || h != height_) {
        width_ = w;
        height_ = h;
        Log("picture " + std::to_string(w) + "x" + std::to_string(h));
      }
      if (pictures_.fetch_add(1) == 0) Log("first picture");
      if (!pictureReady_) continue;
      try {
        pictureReady_(w, h, [handle, w, h](uint8_t* dest, int32_t stride) {
          return N::qvd_copy(handle, dest, stride, w, h) == 1;
        });
      } catch (const std::exception& ex) {
        Log(std::string("picture handler failed: ") + ex.what());
      }
    }
  } catch (const std::exception& ex) {
    Log(std::string("ended: ") + ex.what());
  }
  if (handle != nullptr) N::qvd_close(handle);
  decoderOpen_ = false;
  ended_ = true;
}

}  // namespace Pylonar::Companion
