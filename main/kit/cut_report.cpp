#include "main/kit/cut_report.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "main/base/platform_hooks.h"

namespace Pylonar::UI::CutReport {

namespace {

// Push buttons and line edits are Qt's own: one filter on the application looks at each after
// it painted. Installed with the first report, when the application exists.
class ControlWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Paint || !watched->isWidgetType()) return false;
    // Looked at once the control has painted: its geometry is what the person sees.
    QPointer<QWidget> w(static_cast<QWidget*>(watched));
    if (auto* b = qobject_cast<QPushButton*>(w.data())) Button(b);
    else if (auto* l = qobject_cast<QLineEdit*>(w.data())) Watermark(l);
    return false;
  }

 private:
  static void Button(QPushButton* b) {
    if (b->text().isEmpty() || !b->isVisible()) return;
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    const QRect box = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    const QString shown = QString(b->text()).remove(QLatin1Char('&'));
    int needed = int(std::ceil(QFontMetricsF(b->font()).horizontalAdvance(shown)));
    if (!b->icon().isNull()) needed += b->iconSize().width() + 4;
    if (needed > box.width()) Tell(b, shown, needed, box.width(), "wide in the button's");
  }
  static void Watermark(QLineEdit* l) {
    if (l->placeholderText().isEmpty() || !l->text().isEmpty() || !l->isVisible()) return;
    QStyleOptionFrame opt;
    opt.initFrom(l);
    opt.lineWidth = l->hasFrame() ? l->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, l) : 0;
    QRect box = l->style()->subElementRect(QStyle::SE_LineEditContents, &opt, l);
    const QMargins m = l->textMargins();
    box = box.marginsRemoved(m);
    // What Qt keeps beside the text inside the contents (the cursor's room on each side).
    const int room = box.width() - 4;
    const int needed = int(std::ceil(QFontMetricsF(l->font()).horizontalAdvance(l->placeholderText())));
    if (needed > room) Tell(l, l->placeholderText(), needed, room, "wide in the field's");
  }
};

void Watch() {
  static bool installed = false;
  if (installed || !qApp) return;
  installed = true;
  qApp->installEventFilter(new ControlWatch(qApp));
}

}  // namespace

bool On() {
  const bool on = std::getenv("PYLONAR_REPORT_CUT_TEXTS") != nullptr;
  if (on) Watch();
  return on;
}

void Tell(const QWidget* owner, const QString& text, int needed, int has, const char* how, const std::string& cutBy) {
  // Once per widget and text; a widget gone frees its place for the next at that address.
  static std::set<std::pair<const QWidget*, QString>> told;
  const auto first = told.lower_bound({owner, QString()});
  const bool known = first != told.end() && first->first == owner;
  if (!told.emplace(owner, text).second) return;
  if (owner && !known)
    QObject::connect(owner, &QObject::destroyed, qApp, [owner] {
      for (auto it = told.lower_bound({owner, QString()}); it != told.end() && it->first == owner;) it = told.erase(it);
    });
  const QWidget* window = owner ? owner->window() : nullptr;
  Base::Platform::Log("Text cut: \"" + text.toStdString() + "\" in '" +
                      (window ? window->windowTitle().toStdString() : std::string()) + "' (" + std::to_string(needed) +
                      " px " + how + " " + std::to_string(has) + cutBy + ")");
}

void Painted(QPainter& p, const QWidget* owner, const QRectF& box, int flags, const QString& text) {
  p.drawText(box, flags, text);
  if (!On() || text.isEmpty()) return;
  const QRectF needed = QFontMetricsF(p.font(), p.device()).boundingRect(box, flags, text);
  QRectF shown = box;
  if (owner) shown &= p.transform().inverted().mapRect(QRectF(owner->rect()));
  if (needed.width() > shown.width() + 0.5) Tell(owner, text, int(std::ceil(needed.width())), int(shown.width()), "wide in");
  // A line's height counts its leading, of which a pixel may go unseen.
  else if (needed.height() > shown.height() + 1)
    Tell(owner, text, int(std::ceil(needed.height())), int(shown.height()), "high in");
}

}  // namespace Pylonar::UI::CutReport
