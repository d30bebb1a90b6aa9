/*
 * Apply marks the widget with a dynamic property and gives it an event filter, which waits for the
 * widget to be shown as a top-level window, logs its title and retires.
 */
#include "main/ui/desktop/capture_hide.h"

#include <QEvent>
#include <QVariant>
#include <QWidget>

#include "main/base/app.h"

namespace Pylonar::UI {

namespace {
constexpr const char* HiddenProperty = "pylonarCaptureHidden";

class OnShow : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show) {
      auto* w = static_cast<QWidget*>(o);
      if (w->isWindow()) {
        Base::App::Log(std::string(CaptureHide::NotAvailableLine) + w->windowTitle().toStdString());
        // Deferred because the filter is still running; removing it at once keeps a second show
        // from logging again.
        deleteLater();
        o->removeEventFilter(this);
      }
    }
    return false;
  }
};
}  // namespace

void CaptureHide::Apply(QWidget* window) {
  if (!window) return;
  window->setProperty(HiddenProperty, true);
  window->installEventFilter(new OnShow(window));
}

bool CaptureHide::IsHidden(const QWidget* window) { return window && window->property(HiddenProperty).toBool(); }

}  // namespace Pylonar::UI
