#include "main/ui/tray/stall_watch.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "main/base/app.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace {
constexpr const char* Untitled = "(untitled)";
constexpr const char* KeyJoin = " = ";
constexpr const char* ListJoin = "; ";

struct Shown {
  std::string title;
  int left = 0, top = 0, right = 0, bottom = 0;
  bool visible = false, enabled = true;
};

struct Registry {
  std::mutex mu;
  std::map<const QWidget*, Shown> windows;
  std::vector<const QWidget*> order;
};
Registry& Windows() {
  static auto* r = new Registry;  // outlives every window and the watchdog thread
  return *r;
}

StallWatch::Core* g_core = nullptr;
std::atomic<bool> g_started{false};

void Record(QWidget* w) {
  Shown s;
  std::string t = w->windowTitle().toStdString();
  if (t.size() > StallWatch::MaxTitle) t.resize(StallWatch::MaxTitle);
  s.title = t;
  QRect g = w->frameGeometry();
  s.left = g.left();
  s.top = g.top();
  s.right = g.right() + 1;
  s.bottom = g.bottom() + 1;
  s.visible = w->isVisible();
  s.enabled = w->isEnabled();
  auto& r = Windows();
  std::lock_guard<std::mutex> lock(r.mu);
  if (!r.windows.count(w)) r.order.push_back(w);
  r.windows[w] = s;
}

void Forget(const QObject* w) {
  auto& r = Windows();
  std::lock_guard<std::mutex> lock(r.mu);
  r.windows.erase(static_cast<const QWidget*>(w));
  r.order.erase(std::remove(r.order.begin(), r.order.end(), static_cast<const QWidget*>(w)), r.order.end());
}

// Counts one watched window's events and keeps its registry entry.
class Counter : public QObject {
 public:
  explicit Counter(QWidget* w) : QObject(w), window_(w) {
    w->installEventFilter(this);
    connect(w, &QObject::destroyed, [w] { Forget(w); });
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o != window_ || !g_core) return false;
    const char* what = nullptr;
    switch (e->type()) {
      case QEvent::LayoutRequest: what = " layout"; break;
      case QEvent::Move: what = " moved"; break;
      case QEvent::Resize: what = " resized"; break;
      case QEvent::ScreenChangeInternal: what = " screens changed"; break;
      case QEvent::WindowStateChange: what = ".WindowState"; break;
      case QEvent::ActivationChange: what = ".IsActive"; break;
      default: break;
    }
    if (what) g_core->Count(StallWatch::Describe(window_) + what);
    switch (e->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::WindowTitleChange:
      case QEvent::EnabledChange:
        Record(window_);
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QWidget* window_;
};

// Watches every window that is shown, and carries the heartbeat onto the UI thread.
class Hub : public QObject {
 public:
  static constexpr QEvent::Type BeatEvent = static_cast<QEvent::Type>(QEvent::User + 917);

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && o->isWidgetType()) {
      auto* w = static_cast<QWidget*>(o);
      if (w->isWindow()) StallWatch::Watch(w);
    }
    return false;
  }
  bool event(QEvent* e) override {
    if (e->type() == BeatEvent) {
      if (g_core) g_core->Beat();
      return true;
    }
    return QObject::event(e);
  }
};
QPointer<Hub> g_hub;
std::atomic<bool> g_posting{true};
}  // namespace

std::string StallWatch::Seconds(int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
  return buf;
}

StallWatch::Core::Core(Clock now, Log log, std::function<std::string()> topWindows)
    : now_(std::move(now)), log_(std::move(log)), topWindows_(std::move(topWindows)), lastBeat_(now_()) {}

void StallWatch::Core::Beat() {
  int64_t now = now_();
  int64_t away = now - lastBeat_.load();
  if (away > StallMs) log_(RecoveryPrefix + Seconds(away));
  lastBeat_.exchange(now);
  std::lock_guard<std::mutex> lock(mu_);
  snapshot_ = counts_;
}

void StallWatch::Core::Count(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  ++counts_[key];
}

void StallWatch::Core::Pass() {
  try {
    int64_t now = now_();
    int64_t gap = now - lastBeat_.load();
    if (gap < StallMs) {
      reportedAt_.reset();
      reports_ = 0;
      return;
    }
    if (reportedAt_ && now - *reportedAt_ < ReportEveryMs) return;
    if (reports_ >= MaxReports) return;
    reportedAt_ = now;
    ++reports_;
    std::vector<std::pair<std::string, int64_t>> busy;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const auto& [key, count] : counts_) {
        auto it = snapshot_.find(key);
        int64_t delta = count - (it == snapshot_.end() ? 0 : it->second);
        if (delta > 0) busy.emplace_back(key, delta);
      }
    }
    std::stable_sort(busy.begin(), busy.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (busy.size() > MaxKeys) busy.resize(MaxKeys);
    std::string list;
    for (const auto& [key, delta] : busy) {
      if (!list.empty()) list += ListJoin;
      list += key + KeyJoin + std::to_string(delta);
    }
    log_(ReportPrefix + Seconds(gap) + ", busy: " + (list.empty() ? std::string("(nothing counted)") : list));
    if (reports_ == 1) log_(WindowsPrefix + (topWindows_ ? topWindows_() : std::string()));
  } catch (...) {
    // The watchdog keeps going whatever one pass met.
  }
}

std::string StallWatch::Describe(QWidget* window) {
  std::string title = window ? window->windowTitle().toStdString() : std::string();
  if (title.empty()) title = Untitled;
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(window) & 0xFFFF));
  return title + " #" + hex;
}

std::string StallWatch::TopWindows() {
  auto& r = Windows();
  std::lock_guard<std::mutex> lock(r.mu);
  std::string out;
  for (const QWidget* w : r.order) {
    const Shown& s = r.windows.at(w);
    if (!s.visible) continue;
    if (!out.empty()) out += ListJoin;
    out += "'" + s.title + "' at " + std::to_string(s.left) + "," + std::to_string(s.top) + "," +
           std::to_string(s.right) + "," + std::to_string(s.bottom) + (s.enabled ? "" : " (disabled)");
  }
  return out.empty() ? std::string("(none)") : out;
}

void StallWatch::Watch(QWidget* window) {
  if (!window || window->property(WatchedProperty).toBool()) return;
  window->setProperty(WatchedProperty, true);
  new Counter(window);
  Record(window);
}

bool StallWatch::Started() { return g_started.load(); }

void StallWatch::Start() {
  if (g_started.exchange(true)) return;
  auto* app = QCoreApplication::instance();
  if (!app) return;
  g_core = new Core([] { return Sys::TickMs(); }, [](const std::string& line) { Base::App::Log(line); },
                    [] { return TopWindows(); });
  auto* hub = new Hub;
  hub->setParent(app);
  g_hub = hub;
  app->installEventFilter(hub);
  QObject::connect(app, &QCoreApplication::aboutToQuit, [] { g_posting = false; });
  std::thread([hub] {
    pthread_setname_np(pthread_self(), ThreadName);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(BeatMs));
      if (!g_posting.load()) return;
      // Posting never blocks; the event runs after input and painting.
      QCoreApplication::postEvent(hub, new QEvent(Hub::BeatEvent), Qt::LowEventPriority);
      g_core->Pass();
    }
  }).detach();
}

}  // namespace Pylonar::UI
