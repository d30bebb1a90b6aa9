#include "main/kit/motion.h"

#include <map>
#include <memory>
#include <set>

#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QPainter>
#include <QWidget>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {
namespace {

// A scaled picture of the element, shown over it while a scale animates.
class ScaleCover : public QWidget {
 public:
  ScaleCover(QWidget* el, RelPoint origin) : QWidget(el->parentWidget()), pic_(el->grab()), origin_(origin) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(el->geometry());
    raise();
    show();
  }
  double scale = 1, opacity = 1;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(opacity);
    double ox = width() * origin_.x, oy = height() * origin_.y;
    p.translate(ox, oy);
    p.scale(scale, scale);
    p.translate(-ox, -oy);
    p.drawPixmap(QRectF(0, 0, width(), height()), pic_, QRectF(pic_.rect()));
  }

 private:
  QPixmap pic_;
  RelPoint origin_;
};

// What the element looked like before the first of overlapping animations.
struct Run {
  QPoint savedPos;
  bool hadEffect = false;
};

struct Anim {
  QPointer<QWidget> el;
  std::shared_ptr<Run> run;
  std::function<void()> done;
  double o0, o1, s0, s1, x0, x1, y0, y1;
  int ms;
  bool easeOut, finished = false;
  std::optional<int64_t> start;
  RelPoint origin;
  QPointer<ScaleCover> cover;
  UiTimer frames, safety;
  Motion::Shown shown;
};

std::map<QWidget*, std::shared_ptr<Run>>& Runs() {
  static auto* m = new std::map<QWidget*, std::shared_ptr<Run>>();
  return *m;
}
std::map<QWidget*, std::shared_ptr<Anim>>& Current() {
  static auto* m = new std::map<QWidget*, std::shared_ptr<Anim>>();
  return *m;
}
std::set<std::shared_ptr<Anim>>& Live() {
  static auto* s = new std::set<std::shared_ptr<Anim>>();
  return *s;
}

void Watch(QWidget* el) {
  static std::set<QWidget*>* watched = new std::set<QWidget*>();
  if (!watched->insert(el).second) return;
  QObject::connect(el, &QObject::destroyed, [el] {
    Runs().erase(el);
    Current().erase(el);
    watched->erase(el);
  });
}

double CurrentOpacity(QWidget* el) {
  if (el->isWindow()) return el->windowOpacity();
  if (auto* e = qobject_cast<QGraphicsOpacityEffect*>(el->graphicsEffect())) return e->opacity();
  return 1.0;
}

void SetOpacity(QWidget* el, double o) {
  if (el->isWindow()) {
    el->setWindowOpacity(o);
    return;
  }
  auto* e = qobject_cast<QGraphicsOpacityEffect*>(el->graphicsEffect());
  if (!e) {
    e = new QGraphicsOpacityEffect(el);
    el->setGraphicsEffect(e);
  }
  e->setOpacity(o);
}

void Apply(Anim& a, double t) {
  QWidget* el = a.el;
  if (!el) return;
  double e = Motion::Ease(std::clamp(t, 0.0, 1.0), a.easeOut);
  a.shown.opacity = a.o0 + (a.o1 - a.o0) * e;
  a.shown.scale = a.s0 + (a.s1 - a.s0) * e;
  a.shown.x = a.x0 + (a.x1 - a.x0) * e;
  a.shown.y = a.y0 + (a.y1 - a.y0) * e;
  if (a.cover) {
    SetOpacity(el, 0.0);
    a.cover->scale = a.shown.scale;
    a.cover->opacity = a.shown.opacity;
    a.cover->move(a.run->savedPos + QPoint(int(std::lround(a.shown.x)), int(std::lround(a.shown.y))));
    a.cover->update();
  } else {
    SetOpacity(el, a.shown.opacity);
  }
  el->move(a.run->savedPos + QPoint(int(std::lround(a.shown.x)), int(std::lround(a.shown.y))));
}

void Finish(const std::shared_ptr<Anim>& a) {
  if (a->finished) return;
  a->finished = true;
  a->frames.Stop();
  a->safety.Stop();
  if (a->cover) a->cover->deleteLater();
  a->cover = nullptr;
  QWidget* el = a->el;
  if (el) {
    auto it = Runs().find(el);
    if (it != Runs().end() && it->second == a->run) {
      Runs().erase(it);
      Current().erase(el);
      if (a->o1 >= 1.0) {
        el->move(a->run->savedPos);
        if (el->isWindow()) el->setWindowOpacity(1.0);
        else if (!a->run->hadEffect) el->setGraphicsEffect(nullptr);
        else SetOpacity(el, 1.0);
      } else {
        Apply(*a, 1.0);
      }
    }
  }
  auto keep = a;  // the done callback may start a new animation of the element
  Live().erase(a);
  if (keep->done) keep->done();
}

void Frame(const std::shared_ptr<Anim>& a) {
  if (a->finished) return;
  QWidget* el = a->el;
  if (!el) return Finish(a);
  auto it = Runs().find(el);
  if (it == Runs().end() || it->second != a->run) return Finish(a);
  QWidget* win = el->window();
  // A hidden or minimised window draws no frames; the safety timer ends the animation.
  if (!win->isVisible() || win->isMinimized()) return;
  int64_t now = Sys::TickMs();
  if (!a->start) a->start = now;
  double t = double(now - *a->start) / std::max(1, a->ms);
  if (t >= 1) return Finish(a);
  Apply(*a, t);
}

}  // namespace

bool Motion::Enabled() { return Base::Prefs::GetBool(SettingKey, true); }

void Motion::SetEnabled(bool on) {
  try {
    Base::Prefs::SetBool(SettingKey, on);
  } catch (const std::exception& e) {
    Base::App::Log("motion setting not saved: " + std::string(e.what()));
  }
}

void Motion::Animate(QWidget* el, int ms, double o0, double o1, double s0, double s1, double x0, double x1, double y0,
                     double y1, bool easeOut, std::function<void()> done, std::optional<RelPoint> origin) {
  if (!el) {
    if (done) done();
    return;
  }
  Watch(el);
  auto a = std::make_shared<Anim>();
  a->el = el;
  a->done = std::move(done);
  a->o0 = o0, a->o1 = o1, a->s0 = s0, a->s1 = s1, a->x0 = x0, a->x1 = x1, a->y0 = y0, a->y1 = y1;
  a->ms = ms;
  a->easeOut = easeOut;
  a->origin = origin.value_or(RelPoint{});
  a->run = std::make_shared<Run>();
  if (auto it = Runs().find(el); it != Runs().end()) {
    *a->run = *it->second;
  } else {
    a->run->savedPos = el->pos();
    a->run->hadEffect = el->graphicsEffect() != nullptr;
  }
  Runs()[el] = a->run;
  if (auto old = Current().find(el); old != Current().end()) {
    if (old->second->cover) old->second->cover->deleteLater();
    old->second->cover = nullptr;
  }
  Current()[el] = a;
  Live().insert(a);
  bool shown = el->window()->isVisible();
  if ((s0 != 1 || s1 != 1) && !el->isWindow() && el->parentWidget() && shown) a->cover = new ScaleCover(el, a->origin);
  a->shown.running = true;
  Apply(*a, 0);
  if (!shown) return Finish(a);
  std::weak_ptr<Anim> w = a;
  a->frames.Start(FrameMs, FrameMs, [w] {
    if (auto s = w.lock()) Frame(s);
  });
  a->safety.Start(ms + SafetyMs, 0, [w] {
    if (auto s = w.lock()) Finish(s);
  });
}

void Motion::Enter(QWidget* el, double rise, std::function<void()> done) {
  if (!Enabled()) {
    if (done) done();
    return;
  }
  Animate(el, 200, 0, 1, 0.96, 1.0, 0, 0, rise, 0, true, std::move(done));
}

void Motion::Exit(QWidget* el, std::function<void()> done, double drop) {
  if (!Enabled()) {
    if (done) done();
    return;
  }
  double from = el ? StateOf(el).opacity : 1.0;
  Animate(el, 140, from, 0, 1.0, 0.97, 0, 0, 0, drop, false, std::move(done));
}

void Motion::SlideIn(QWidget* el, double shift) {
  if (Enabled()) Animate(el, 180, 0, 1, 1, 1, shift, 0, 0, 0, true);
}

void Motion::PopIn(QWidget* el, RelPoint origin) {
  if (Enabled()) Animate(el, 150, 0, 1, 0.94, 1.0, 0, 0, 0, 0, true, {}, origin);
}

void Motion::FadeIn(QWidget* el, int ms) {
  if (Enabled()) Animate(el, ms, 0, 1, 1, 1, 0, 0, 0, 0, true);
}

Motion::Shown Motion::StateOf(QWidget* el) {
  if (auto it = Current().find(el); it != Current().end()) return it->second->shown;
  Shown s;
  if (el) s.opacity = CurrentOpacity(el);
  return s;
}

namespace {
class MenuPop : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show)
      if (auto* m = qobject_cast<QMenu*>(o)) Motion::PopIn(m, RelPoint{0, 0});
    return false;
  }
};
}  // namespace

void Motion::Menus() {
  static bool done = false;
  if (done || !qApp) return;
  done = true;
  qApp->installEventFilter(new MenuPop(qApp));
}

// ---- WindowMotion ----

WindowMotion::WindowMotion(QWidget* window, std::function<QWidget*()> content, double rise)
    : QObject(window), window_(window), content_(std::move(content)), rise_(rise) {
  window->installEventFilter(this);
}

bool WindowMotion::eventFilter(QObject* o, QEvent* e) {
  if (o == window_ && e->type() == QEvent::Show && !static_cast<QShowEvent*>(e)->spontaneous()) {
    QWidget* c = content_ ? content_() : nullptr;
    if (!c) {
      Shown();
    } else {
      QPointer<WindowMotion> self(this);
      Motion::Enter(c, rise_, [self] {
        if (self) self->Shown();
      });
    }
  } else if (o == window_ && e->type() == QEvent::Hide && state_ == ClosePending) {
    state_ = Closed;
  }
  return false;
}

bool WindowMotion::AnimateClose(QCloseEvent* e) {
  QWidget* w = window_;
  QWidget* c = content_ ? content_() : nullptr;
  if (!w || !e->isAccepted() || QCoreApplication::closingDown() || !Motion::Enabled() ||
      !w->isVisible() || w->isMinimized() || !c) {
    state_ = Closed;
    return false;
  }
  e->ignore();
  state_ = ClosePending;
  c->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  QPointer<WindowMotion> self(this);
  Motion::Exit(
      c,
      [self] {
        if (self && self->state_ == ClosePending && self->window_) self->window_->close();
      },
      4);
  return true;
}

}  // namespace Pylonar::UI
