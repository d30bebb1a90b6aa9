/*
 * Carries records from the library's callback thread to the UI thread and sends orders back to the
 * library. A registry maps each session's user pointer to state shared with the link, so a late
 * callback finds either a live link or nothing. Picture updates collect in a map per window and
 * leave through one posted Flush, while every other record is copied and posted on its own. Orders
 * go straight to the library and return false, or do nothing, when the surface has no session.
 */
#include "main/rdp/remoteapp/rail_link.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

#include "main/base/app.h"
#include "main/rdp/free_rdp_native.h"
#include "main/rdp/ui/free_rdp_surface.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Rdp {

using N = FreeRdpNative;

// What the library's thread touches: the handlers, the dirty map and its flag, under one lock.
struct RailLink::Shared {
  std::mutex lock;
  RailLink* link = nullptr;  // null once the link is gone
  std::function<void(const RailMsg&)> onMessage;
  std::function<void(const std::vector<RailWindowUpdate>&)> onFrames;
  std::map<uint32_t, RailWindowUpdate> dirty;
  // True from the moment a flush is posted until Flush runs, so a burst of updates queues one
  // flush.
  bool flushPosted = false;
};

namespace {

// The links by the user pointer of their session's callbacks.
std::mutex registryLock;
// The values are void pointers because Shared is private to RailLink and cannot be named here.
// Callers hold registryLock for as long as they use the map.
std::map<const void*, std::shared_ptr<void>>& Registry() {
  static std::map<const void*, std::shared_ptr<void>> registry;
  return registry;
}

// The smallest rectangle that covers both: {0,0,10,10} and {20,5,10,10} give {0,0,30,15}.
RailRect Union(RailRect a, RailRect b) {
  const int32_t x0 = std::min(a.X, b.X), y0 = std::min(a.Y, b.Y);
  const int32_t x1 = std::max(a.X + a.Width, b.X + b.Width), y1 = std::max(a.Y + a.Height, b.Y + b.Height);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

RailLink::RailLink(FreeRdpSurface* surface) : surface_(surface), shared_(std::make_shared<Shared>()) {
  shared_->link = this;
}

RailLink::~RailLink() {
  {
    // Taking this lock waits for a Take that OnRail is still running; afterwards no callback can
    // reach the link. The two locks are taken one after the other and never nested, here as in
    // OnRail.
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->link = nullptr;
  }
  std::lock_guard<std::mutex> hold(registryLock);
  // Erases by value, so entries from earlier StartRail calls under other user pointers go too.
  for (auto it = Registry().begin(); it != Registry().end();) {
    it = it->second == shared_ ? Registry().erase(it) : std::next(it);
  }
}

bool RailLink::StartRail(std::function<void(const RailMsg&)> onMessage,
                         std::function<void(const std::vector<RailWindowUpdate>&)> onFrames) {
  if (!HasSession()) return false;
  {
    // The handlers and the registry entry must be in place before qv_on_rail, because the first
    // record can arrive on another thread as soon as the callback is set.
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->onMessage = std::move(onMessage);
    shared_->onFrames = std::move(onFrames);
  }
  {
    std::lock_guard<std::mutex> hold(registryLock);
    Registry()[surface_->NativeUser()] = shared_;
  }
  try {
    if (!N::qv_on_rail(surface_->NativeSession(), &RailLink::OnRail)) return false;
    return N::qv_rail_hold_start(surface_->NativeSession(), true);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("RemoteApp: the RDP library has no RemoteApp bridge: ") + e.what());
    return false;
  }
}

void RailLink::OnRail(void* user, const void* record) {
  if (record == nullptr) return;
  std::shared_ptr<Shared> shared;
  {
    std::lock_guard<std::mutex> hold(registryLock);
    auto it = Registry().find(user);
    if (it == Registry().end()) return;
    // The copied pointer keeps the shared state alive after the registry lock is released.
    shared = std::static_pointer_cast<Shared>(it->second);
  }
  std::lock_guard<std::mutex> hold(shared->lock);
  // The lock stays held during Take so that the link cannot be destroyed under it. Take must
  // therefore not lock the same mutex again.
  if (shared->link != nullptr) shared->link->Take(*static_cast<const RailRecord*>(record));
}

void RailLink::Take(const RailRecord& r) {
  if (r.Kind == RailMsg::SurfaceUpdated) {
    // Called with the shared lock held (from OnRail) or by a test on the UI thread.
    RailWindowUpdate u{r.WindowId, {r.SurfaceX(), r.SurfaceY(), r.SurfaceWidth(), r.SurfaceHeight()},
                       r.PictureWidth(), r.PictureHeight()};
    auto it = shared_->dirty.find(u.WindowId);
    // Rectangles are merged only while the picture keeps its size. After a size change the old
    // rectangle belongs to another picture, so the new update replaces it.
    if (it != shared_->dirty.end() && it->second.Width == u.Width && it->second.Height == u.Height) {
      it->second.Rect = Union(it->second.Rect, u.Rect);
    } else {
      shared_->dirty[u.WindowId] = u;
    }
    if (shared_->flushPosted) return;
    shared_->flushPosted = true;
    std::weak_ptr<Shared> weak = shared_;
    UI::UiTimer::Post([weak] {
      auto s = weak.lock();
      if (!s) return;
      RailLink* link = nullptr;
      {
        std::lock_guard<std::mutex> hold(s->lock);
        link = s->link;
      }
      // Called after the lock is released, since Flush takes it again.
      if (link != nullptr) link->Flush();
    });
    return;
  }
  // The shared pointer lets the posted function be copied without copying the pixels.
  auto msg = std::make_shared<RailMsg>(RailMsg::FromRecord(r));
  std::weak_ptr<Shared> weak = shared_;
  UI::UiTimer::Post([weak, msg] {
    auto s = weak.lock();
    if (!s) return;
    std::function<void(const RailMsg&)> handler;
    {
      std::lock_guard<std::mutex> hold(s->lock);
      if (s->link == nullptr) return;
      handler = s->onMessage;
    }
    // Runs outside the lock, so the handler may take its time without blocking the library's
    // thread.
    if (handler) handler(*msg);
  });
}

void RailLink::Flush() {
  std::vector<RailWindowUpdate> updates;
  std::function<void(const std::vector<RailWindowUpdate>&)> handler;
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    // Cleared in the same locked step that empties the map: an update that comes later posts a new
    // flush and is not lost.
    shared_->flushPosted = false;
    for (auto& [id, u] : shared_->dirty) updates.push_back(u);
    shared_->dirty.clear();
    handler = shared_->onFrames;
  }
  if (updates.empty() || !HasSession() || !handler) return;
  // Counts delivered flushes, not windows or rectangles.
  ++frames_;
  handler(updates);
}

bool RailLink::HasSession() const { return surface_ != nullptr && surface_->HasSession(); }

bool RailLink::Exec(const std::string& program, const std::string& arguments) {
  return HasSession() && N::qv_rail_exec(surface_->NativeSession(), program, arguments.c_str());
}
bool RailLink::Activate(uint32_t windowId, bool enabled) {
  return HasSession() && N::qv_rail_activate(surface_->NativeSession(), windowId, enabled);
}
bool RailLink::Command(uint32_t windowId, int32_t command) {
  return HasSession() && N::qv_rail_command(surface_->NativeSession(), windowId, command);
}
bool RailLink::AppId(uint32_t windowId) {
  return HasSession() && N::qv_rail_app_id(surface_->NativeSession(), windowId);
}
bool RailLink::WorkArea(int32_t x, int32_t y, int32_t width, int32_t height) {
  // The library takes edges instead of a size: 100,50 with 800x600 is sent as 100,50,900,650.
  return HasSession() && N::qv_rail_work_area(surface_->NativeSession(), x, y, x + width, y + height);
}
bool RailLink::Language(int32_t languageId, int32_t keyboardLayout) {
  return HasSession() && N::qv_rail_language(surface_->NativeSession(), languageId, keyboardLayout);
}
bool RailLink::NotifyEvent(uint32_t windowId, uint32_t iconId, uint32_t message) {
  return HasSession() && N::qv_rail_notify_event(surface_->NativeSession(), windowId, iconId, message);
}
void RailLink::Mouse(int32_t flags, int32_t x, int32_t y, bool extended) {
  if (HasSession()) surface_->Input().SendMouse(flags, QPoint(std::max(x, 0), std::max(y, 0)), extended);
}
void RailLink::Resize(int32_t width, int32_t height, int32_t scale) {
  if (HasSession()) surface_->Resize(width, height, scale);
}
bool RailLink::Copy(uint32_t windowId, QImage& picture, RailRect rect) {
  if (!HasSession() || picture.isNull()) return false;
  // bits() detaches an image whose data is shared, so copies of the picture held elsewhere keep
  // their old content.
  return N::qv_rail_copy(surface_->NativeSession(), windowId, picture.bits(),
                         static_cast<int32_t>(picture.bytesPerLine()), picture.width(), picture.height(), rect.X,
                         rect.Y, rect.Width, rect.Height);
}
void RailLink::Key(QKeyEvent* event) {
  if (surface_ != nullptr && event != nullptr) {
    // sendEvent delivers before it returns, so the copy can live on the stack.
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->nativeScanCode(),
                   event->nativeVirtualKey(), event->nativeModifiers(), event->text(), event->isAutoRepeat());
    QCoreApplication::sendEvent(surface_, &copy);
  }
}

}  // namespace Pylonar::Rdp
