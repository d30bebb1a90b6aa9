/*
 * Feeds encoded units to the player on one decode thread and gets the stream going again after a
 * loss or an error. Push queues a unit; the thread takes it out, restarts the decoder if that is
 * due and hands the unit to the player, whose result picks the next step. waitKey_ is the gate
 * both sides share: a lost unit, a restart request or a decode error closes it, and a key frame
 * taken by the thread opens it. The thread starts at the first show, because the player needs the
 * native window, and the destructor joins it.
 */
#include "main/remote/viewer/ui/pc_stream_presenter.h"

#include <pthread.h>

#include <map>

#include <QResizeEvent>
#include <QWindow>

#include "main/base/app.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_protocol.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {
using N = ScreenStreamNative;
namespace P = StreamProtocol;
void Log(const std::string& line) { Base::App::Log("Stream presenter: " + line); }

// Held during the probe as well, so two threads asking about the same codec do not both ask the
// player.
std::mutex gCanLock;
std::map<std::string, bool>& CanCache() {
  static std::map<std::string, bool> cache;
  return cache;
}
}  // namespace

PcStreamPresenter::PlayerCalls PcStreamPresenter::LibraryCalls() {
  PlayerCalls c;
  c.open = [](uint64_t w, char* e, int32_t n) { return N::qvp_open(w, e, n); };
  c.codec = [](void* p, int32_t i) { N::qvp_codec(p, i); };
  c.restart = [](void* p) { return N::qvp_restart(p); };
  c.decode = [](void* p, const uint8_t* d, int32_t n, int64_t t) { return N::qvp_decode(p, d, n, t); };
  c.flush = [](void* p) { N::qvp_flush(p); };
  c.resize = [](void* p, int32_t w, int32_t h) { N::qvp_resize(p, w, h); };
  c.info = [](void* p, char* t, int32_t n) { return N::qvp_info(p, t, n); };
  c.width = [](void* p) { return N::qvp_width(p); };
  c.height = [](void* p) { return N::qvp_height(p); };
  c.presented = [](void* p) { return N::qvp_presented(p); };
  c.close = [](void* p) { N::qvp_close(p); };
  return c;
}

PcStreamPresenter::PcStreamPresenter(PlayerCalls calls, QWidget* parent) : QWidget(parent), calls_(std::move(calls)) {
  // A window of its own that the player draws on; Qt neither paints it nor takes its mouse.
  setAttribute(Qt::WA_NativeWindow);
  setAttribute(Qt::WA_DontCreateNativeAncestors);
  setAttribute(Qt::WA_PaintOnScreen);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

PcStreamPresenter::~PcStreamPresenter() {
  // Dispose only signals; the join below waits until the thread has stopped using the members and
  // the window.
  Dispose();
  // The player is closed before its window goes with the widget.
  if (thread_.joinable()) thread_.join();
}

int PcStreamPresenter::CodecIndex(const std::string& codec) {
  if (codec == P::Hevc) return 1;
  if (codec == P::Av1) return 2;
  // A name that is neither of the two above counts as index 0, the one H.264 has.
  return 0;
}

bool PcStreamPresenter::CanDecode(const std::string& codec) {
  if (codec == P::H264) return true;
  std::lock_guard<std::mutex> hold(gCanLock);
  auto& cache = CanCache();
  if (auto it = cache.find(codec); it != cache.end()) return it->second;
  bool can = false;
  try {
    can = N::qvp_can(CodecIndex(codec)) != 0;
  } catch (const std::exception& e) {
    Log(std::string("cannot ask the player about a codec: ") + e.what());
  }
  Log(codec + (can ? " decodes here" : " does not decode here"));
  // A probe that threw is stored as false too and is not repeated in this process.
  cache[codec] = can;
  return can;
}

void PcStreamPresenter::SetCodec(const std::string& codec) {
  const int index = CodecIndex(codec);
  // Naming the codec already in use changes nothing; a different one makes the decode thread
  // restart before its next decode.
  if (codec_.exchange(index) != index) {
    restart_ = true;
    waitKey_ = true;
  }
}

void PcStreamPresenter::KeyFrameRequest() {
  const int64_t now = Sys::TickMs();
  int64_t last = lastKeyRequest_.load();
  // The start value INT64_MIN / 2 lets the first request through without overflowing this
  // subtraction.
  if (now - last < KeyRequestGapMs) return;
  // Client threads and the decode thread both get here; of those that read the same time, one wins
  // and calls the handler.
  if (!lastKeyRequest_.compare_exchange_strong(last, now)) return;
  if (OnKeyFrameNeeded) OnKeyFrameNeeded();
}

void PcStreamPresenter::Push(const std::vector<uint8_t>& unit, bool keyFrame, int64_t timestampUs) {
  if (disposed_) return;
  if (waitKey_ && !keyFrame) {
    KeyFrameRequest();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(qLock_);
    if (completed_) return;
    if (queue_.size() < QueueSize) {
      // Microseconds become 100-nanosecond units: 1500 turns into 15000.
      queue_.push_back({unit, timestampUs * 10, keyFrame});
      qCv_.notify_one();
      return;
    }
  }
  // The queue was full and this unit is lost. Later units may build on it, so the gate closes,
  // also for units already queued that are not key frames. The queue's lock is free again before
  // the handler runs.
  waitKey_ = true;
  KeyFrameRequest();
}

void PcStreamPresenter::RequestRestart() {
  restart_ = true;
  waitKey_ = true;
  KeyFrameRequest();
}

size_t PcStreamPresenter::Queued() {
  std::lock_guard<std::mutex> hold(qLock_);
  return queue_.size();
}

void PcStreamPresenter::Dispose() {
  if (disposed_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> hold(qLock_);
    // Set under the lock so that the thread cannot test its wait condition, miss the change and
    // then sleep through the notify.
    completed_ = true;
  }
  qCv_.notify_all();
  // With no thread to report its own end, the end is reported here.
  if (!thread_.joinable()) threadEnded_ = true;
}

std::string PcStreamPresenter::DecoderInfo() const {
  std::lock_guard<std::mutex> hold(infoLock_);
  return info_;
}

void PcStreamPresenter::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  SizeWindow();
  // A thread that has ended is still joinable until the destructor, so showing the widget again
  // does not start a second one.
  if (disposed_ || thread_.joinable()) return;
  const uint64_t window = static_cast<uint64_t>(winId());
  // The pointer goes through the player's window to the surface under it, also when the
  // surface has a window of its own.
  if (QWindow* w = windowHandle()) w->setFlag(Qt::WindowTransparentForInput, true);
  thread_ = std::thread([this, window] {
    pthread_setname_np(pthread_self(), "stream-present");
    DecodeLoop(window);
  });
}

void PcStreamPresenter::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  SizeWindow();
}

void PcStreamPresenter::SizeWindow() {
  const double dpr = devicePixelRatioF();
  // Device pixels: a 640 x 360 widget at a ratio of 1.5 gives 960 x 540. The values are kept
  // because OpenPlayer needs them for a player that opens after the resize event.
  windowW_ = static_cast<int32_t>(width() * dpr);
  windowH_ = static_cast<int32_t>(height() * dpr);
  Resize(windowW_, windowH_);
}

void PcStreamPresenter::Resize(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return;
  // The decode thread clears player_ under this lock before it closes the player, so a resize
  // cannot reach a closed one.
  std::lock_guard<std::mutex> hold(playerLock_);
  if (player_ != nullptr) calls_.resize(player_, width, height);
}

std::string PcStreamPresenter::Info(void* player) {
  char text[256] = {};
  calls_.info(player, text, sizeof text);
  text[sizeof text - 1] = 0;
  std::string s(text);
  std::lock_guard<std::mutex> hold(infoLock_);
  info_ = s;
  return s;
}

void PcStreamPresenter::Fail(const std::string& text) {
  Log("cannot present: " + text);
  if (OnFailed) OnFailed(text);
}

// Reports its own failure through Fail, so the caller has only to end the thread. OnFailed
// therefore runs on the decode thread.
bool PcStreamPresenter::OpenPlayer(uint64_t window) {
  char error[256] = {};
  void* p = nullptr;
  try {
    p = calls_.open(window, error, sizeof error);
  } catch (const std::exception& e) {
    Fail(e.what());
    return false;
  }
  if (p == nullptr) {
    error[sizeof error - 1] = 0;
    Fail(error[0] ? error : "the player did not open");
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(playerLock_);
    player_ = p;
  }
  Resize(windowW_, windowH_);
  return true;
}

void PcStreamPresenter::DecodeLoop(uint64_t window) {
  if (!OpenPlayer(window)) {
    threadEnded_ = true;
    return;
  }
  void* player = player_;
  Log("player open: " + Info(player));
  try {
    for (;;) {
      Unit u;
      {
        std::unique_lock<std::mutex> lock(qLock_);
        qCv_.wait(lock, [&] { return !queue_.empty() || completed_; });
        // Woken with nothing queued means completed_ is set.
        if (queue_.empty()) break;
        u = std::move(queue_.front());
        queue_.pop_front();
      }
      if (disposed_) break;
      if (waitKey_ && !u.Key) continue;
      if (u.Key) waitKey_ = false;
      // noPictureRun_ counts decodes in a row that gave 0. The 91st exceeds the limit of 90, and
      // the next unit to pass the gate restarts the decoder.
      if (restart_ || noPictureRun_ > NoPictureLimit) {
        Log(std::string("decoder restart: ") + (restart_ ? "asked" : "no picture"));
        // Cleared before codec_ is read: a SetCodec that comes in between is either picked up here
        // or sets the flag again for the next unit.
        restart_ = false;
        noPictureRun_ = 0;
        calls_.codec(player, codec_);
        if (calls_.restart(player) == 0) {
          Fail("the decoder did not restart: " + Info(player));
          break;
        }
        // A restarted decoder has no earlier pictures to build on, so anything but a key frame is
        // dropped.
        if (!u.Key) {
          waitKey_ = true;
          KeyFrameRequest();
          continue;
        }
      }
      const int32_t r = calls_.decode(player, u.Data.data(), static_cast<int32_t>(u.Data.size()), u.Stamp);
      if (r == 0) {
        ++noPictureRun_;
      } else if (r > 0) {
        noPictureRun_ = 0;
        presented_ = calls_.presented(player);
        const int32_t w = calls_.width(player), h = calls_.height(player);
        if (w >= 1 && h >= 1 && (w != videoW_ || h != videoH_)) {
          videoW_ = w;
          videoH_ = h;
          Log("picture " + std::to_string(w) + "x" + std::to_string(h) + ": " + Info(player));
          // Caught here because the outer catch would end the whole loop over a handler's error.
          try {
            if (OnVideoSize) OnVideoSize(w, h);
          } catch (const std::exception& e) {
            Log(std::string("size handler failed: ") + e.what());
          }
        }
      } else if (r == DeviceLost) {
        Log("the player lost its display; opening it again");
        {
          std::lock_guard<std::mutex> hold(playerLock_);
          player_ = nullptr;
        }
        calls_.close(player);
        // Cleared so that the close after the loop does not repeat this one if something below
        // throws.
        player = nullptr;
        if (!OpenPlayer(window)) {
          threadEnded_ = true;
          return;
        }
        player = player_;
        // Index 0 is taken as a new player's starting codec; another one has to be handed over by
        // a restart.
        if (codec_ != 0) restart_ = true;
        waitKey_ = true;
        KeyFrameRequest();
      } else {
        // The count goes on, but just the first three errors are logged.
        if (++decodeErrors_ <= 3)
          Log("decode error " + std::to_string(r) + (u.Key ? " on a key frame" : "") + ", " +
              std::to_string(u.Data.size()) + " bytes: " + Info(player));
        calls_.flush(player);
        waitKey_ = true;
        KeyFrameRequest();
      }
    }
  } catch (const std::exception& e) {
    Log(std::string("presenting stopped: ") + e.what());
  }
  {
    std::lock_guard<std::mutex> hold(playerLock_);
    player_ = nullptr;
  }
  if (player != nullptr) calls_.close(player);
  threadEnded_ = true;
}

}  // namespace Pylonar::Companion
