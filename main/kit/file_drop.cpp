/*
 * Turns desktop drags over a widget into two callbacks, by way of an event filter that the widget
 * owns. Enter, move and drop events are consumed when they carry at least one local file;
 * otherwise they pass on to the widget's own handling. Attach installs the filter and Wired reads
 * the mark it leaves.
 */
#include "main/kit/file_drop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QObject>
#include <QUrl>
#include <QWidget>

namespace Pylonar::UI {

namespace {
constexpr const char* WiredProperty = "pylonarFileDrop";

// Web links are skipped: a drag of one link and /tmp/a yields just /tmp/a.
std::vector<std::string> LocalPaths(const QMimeData* mime) {
  std::vector<std::string> out;
  if (!mime || !mime->hasUrls()) return out;
  for (const QUrl& u : mime->urls())
    if (u.isLocalFile() && !u.toLocalFile().isEmpty()) out.push_back(u.toLocalFile().toStdString());
  return out;
}

class DropFilter : public QObject {
 public:
  DropFilter(QWidget* owner, std::function<void(bool)> hover, std::function<void(const std::vector<std::string>&)> drop)
      : QObject(owner), hover_(std::move(hover)), drop_(std::move(drop)) {}

  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // Enter and move events both derive from QDropEvent, so one cast serves both.
        auto* d = static_cast<QDropEvent*>(e);
        if (LocalPaths(d->mimeData()).empty()) return false;
        d->setDropAction(Qt::CopyAction);
        d->accept();
        if (hover_) hover_(true);
        return true;
      }
      case QEvent::DragLeave:
        if (hover_) hover_(false);
        return false;
      case QEvent::Drop: {
        auto* d = static_cast<QDropEvent*>(e);
        auto paths = LocalPaths(d->mimeData());
        if (paths.empty()) return false;
        d->setDropAction(Qt::CopyAction);
        d->accept();
        // Qt sends no DragLeave after a drop, so the hover ends here.
        if (hover_) hover_(false);
        if (drop_) drop_(paths);
        return true;
      }
      default:
        return false;
    }
  }

 private:
  std::function<void(bool)> hover_;
  std::function<void(const std::vector<std::string>&)> drop_;
};
}  // namespace

bool FileDrop::Attach(QWidget* control, std::function<void(bool)> hover,
                      std::function<void(const std::vector<std::string>&)> drop) {
  if (!control || Wired(control)) return false;
  control->setProperty(WiredProperty, true);
  control->setAcceptDrops(true);
  // As the control's child the filter dies with it; whatever the callbacks capture must live that
  // long.
  control->installEventFilter(new DropFilter(control, std::move(hover), std::move(drop)));
  return true;
}

bool FileDrop::Wired(const QWidget* control) { return control && control->property(WiredProperty).toBool(); }

}  // namespace Pylonar::UI
