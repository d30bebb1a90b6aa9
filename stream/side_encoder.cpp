#include "stream/side_encoder.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "stream/stream_sys.h"

namespace Pylonar::Stream {
namespace {

// What the parent and the side's source share: the side input (a copy of the parent's
// picture) under the side input mutex, and the side event.
struct SideInput {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<uint8_t> bgra;
  int32_t width = 0, height = 0;
  bool have = false;
  bool event = false;
  bool closed = false;
  StreamSession* session = nullptr;  // the side itself, once started
  CaptureKind kind = CaptureKind::Duplication;
  Rect monitor;
};

struct Link {
  StreamSession* parent = nullptr;
  StreamSession* side = nullptr;
  std::shared_ptr<SideInput> input;
  int64_t lastSignal = 0;
};

// The side registry; lock order: this mutex, then a side input mutex.
std::mutex g_sideMutex;
std::vector<Link> g_links;
// Sides that are open (linked or not), so that a side is never made a parent.
std::vector<const StreamSession*> g_sides;

class SideSource final : public CaptureSource {
 public:
  explicit SideSource(std::shared_ptr<SideInput> in) : in_(std::move(in)) {}
  CaptureKind Kind() const override { return in_->kind; }
  Code Setup(bool, CaptureInfo& info) override {
    info.width = in_->width;
    info.height = in_->height;
    info.monitor = in_->monitor;
    return Ok;
  }
  // Waits for the parent's signal in steps of 200 ms until the side is closed or stopped: a
  // side encodes only what its parent submitted.
  bool Acquire(int32_t, const std::function<bool(const SourcePicture&)>& convert) override {
    std::unique_lock<std::mutex> lock(in_->mutex);
    for (;;) {
      if (in_->cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return in_->event || in_->closed; })) break;
      if (in_->session && in_->session->Requests().Stopping()) return false;
    }
    if (in_->closed) return false;
    in_->event = false;
    if (!in_->have) return false;
    SourcePicture pic;
    pic.data = in_->bgra.data();
    pic.stride = in_->width * 4;
    pic.width = in_->width;
    pic.height = in_->height;
    return convert(pic);
  }

 private:
  std::shared_ptr<SideInput> in_;
};

Link* FindByParent(const StreamSession* parent) {
  for (auto& l : g_links)
    if (l.parent == parent) return &l;
  return nullptr;
}

}  // namespace

StreamSession* SideOpen(StreamSession* parent, int32_t width, int32_t height, int32_t frameRate, int32_t bitRate,
                        int32_t codec, uint32_t flags, FrameFn callback, void* user, std::string& error) {
  if (!parent || !callback) {
    error = "unsupported";
    return nullptr;
  }
  auto input = std::make_shared<SideInput>();
  {
    std::lock_guard<std::mutex> lock(g_sideMutex);
    if (std::find(g_sides.begin(), g_sides.end(), parent) != g_sides.end()) {
      error = "unsupported";
      return nullptr;
    }
    if (!IsLive(parent) || parent->Condition().State() == SessionState::Ended) {
      error = "not running";
      return nullptr;
    }
    if (parent->IsHdr(nullptr, 0)) {
      error = "hdr";
      return nullptr;
    }
    if (flags & Chroma444) {
      error = "444";
      return nullptr;
    }
    if (parent->Capturing().Kind() == CaptureKind::Push) {
      error = "push";
      return nullptr;
    }
    if (FindByParent(parent)) {
      error = "busy";
      return nullptr;
    }
    input->width = parent->Capturing().Width();
    input->height = parent->Capturing().Height();
    input->kind = parent->Capturing().Kind();
    input->monitor = parent->Capturing().Monitor();
  }
  input->bgra.assign(static_cast<size_t>(input->width) * input->height * 4, 0);

  StartParams p;
  p.target = 0;
  p.width = width;
  p.height = height;
  p.frameRate = frameRate < 1 ? 60 : frameRate;
  p.bitRate = bitRate < 1 ? 8000 : bitRate;
  p.codec = codec == 1 || codec == 2 ? codec : 0;
  // Still mode and the idle sharpening never apply to a side.
  p.flags = flags & 0xEE0;
  p.callback = callback;
  p.user = user;
  char text[256] = {};
  StreamSession* side = StreamSession::Start(p, std::make_unique<SideSource>(input), text, sizeof text);
  if (!side) {
    error = text[0] ? text : "did not start";
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> in(input->mutex);
    input->session = side;
  }
  {
    std::lock_guard<std::mutex> lock(g_sideMutex);
    if (IsLive(parent) && !FindByParent(parent)) {
      g_links.push_back(Link{parent, side, input, 0});
      g_sides.push_back(side);
      return side;
    }
  }
  error = "the stream ended meanwhile";
  {
    std::lock_guard<std::mutex> in(input->mutex);
    input->closed = true;
  }
  input->cv.notify_all();
  StreamSession::Stop(side);
  return nullptr;
}

void SideClose(StreamSession* side) {
  if (!side) return;
  std::shared_ptr<SideInput> input;
  {
    std::lock_guard<std::mutex> lock(g_sideMutex);
    for (auto it = g_links.begin(); it != g_links.end(); ++it) {
      if (it->side == side) {
        input = it->input;
        g_links.erase(it);
        break;
      }
    }
    auto s = std::find(g_sides.begin(), g_sides.end(), side);
    if (s == g_sides.end()) return;  // not a side (or closed already)
    g_sides.erase(s);
  }
  if (input) {
    {
      std::lock_guard<std::mutex> in(input->mutex);
      input->closed = true;
    }
    input->cv.notify_all();
  }
  StreamSession::Stop(side);
}

int32_t SideAlive(StreamSession* side) {
  if (!side) return 0;
  std::lock_guard<std::mutex> lock(g_sideMutex);
  for (const auto& l : g_links)
    if (l.side == side) return side->Requests().Stopping() ? 0 : 1;
  return 0;
}

void SideHandOff(StreamSession* parent, const SourcePicture& pic) {
  std::unique_lock<std::mutex> lock(g_sideMutex, std::try_to_lock);
  if (!lock.owns_lock() || g_links.empty()) return;
  Link* l = FindByParent(parent);
  if (!l || pic.format != PixelFormat::Bgra8) return;
  SideInput& in = *l->input;
  std::lock_guard<std::mutex> inLock(in.mutex);
  if (in.closed || pic.width != in.width || pic.height != in.height) return;
  const size_t row = static_cast<size_t>(in.width) * 4;
  for (int32_t y = 0; y < in.height; ++y)
    std::memcpy(in.bgra.data() + row * y, pic.data + static_cast<ptrdiff_t>(y) * pic.stride, row);
  in.have = true;
}

void SideSignal(StreamSession* parent) {
  std::unique_lock<std::mutex> lock(g_sideMutex, std::try_to_lock);
  if (!lock.owns_lock() || g_links.empty()) return;
  Link* l = FindByParent(parent);
  if (!l || l->side->Requests().Stopping()) return;
  SideInput& in = *l->input;
  {
    std::lock_guard<std::mutex> inLock(in.mutex);
    if (!in.have) return;
  }
  // At most at the side's own frame rate (with a tenth to spare), never faster than the parent.
  const int32_t fps = std::max(1, l->side->Settings().fps.load());
  const int64_t now = Sys::Counter();
  if (l->lastSignal != 0 && now - l->lastSignal < Sys::Frequency() / fps * 9 / 10) return;
  l->lastSignal = now;
  {
    std::lock_guard<std::mutex> inLock(in.mutex);
    in.event = true;
  }
  in.cv.notify_one();
}

void SideDetach(StreamSession* session) {
  // A parent's end unlinks its side; a side's own end (stopped some other way) unlinks it from
  // its parent, so that the parent never reaches an ended side.
  std::lock_guard<std::mutex> lock(g_sideMutex);
  g_links.erase(std::remove_if(g_links.begin(), g_links.end(),
                               [&](const Link& l) { return l.parent == session || l.side == session; }),
                g_links.end());
}

}  // namespace Pylonar::Stream
