/*
 * Handles the widget side of a file panel's choice: keys, filter box, count line, scrolling and
 * row placement. Attach has to run first, because the other methods reach the widgets and the key
 * handler through the pointers it stores. The key handler is created there with the panel as
 * parent, and Press, Run and ToggleFilter pass straight on to it.
 */
#include "main/ssh/sftp/ui/pane_choice.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>

#include "main/kit/ui.h"

namespace Pylonar::Sftp {

void PaneGlue::Attach(const Parts& parts, Picker& selection, PaneKeys::Actions actions) {
  parts_ = parts;
  keys_ = new PaneKeys(parts_.panel, parts_.filter, selection, std::move(actions));
}

bool PaneGlue::Press(QKeyEvent* e) { return keys_->Press(e); }

void PaneGlue::Run(int command, Qt::KeyboardModifiers modifiers) { keys_->Run(command, modifiers); }

void PaneGlue::ToggleFilter() { keys_->ToggleFilter(); }

void PaneGlue::ClearFilter() {
  if (parts_.filter->text().isEmpty()) return;
  // Holds back the box's textChanged until this function returns, so clearing the filter does not
  // set off a redraw of its own.
  QSignalBlocker quiet(parts_.filter);
  parts_.filter->clear();
}

void PaneGlue::ShowCount(const QString& text) { parts_.count->SetFullText(text); }

void PaneGlue::Reveal(QWidget* row) { parts_.scroll->ensureWidgetVisible(row, 0, parts_.revealMargin); }

void PaneGlue::Place(QBoxLayout* layout, FileRow* row, double opacity, std::function<bool()> isChosen,
                     std::function<void(Qt::KeyboardModifiers)> click, std::function<void()> open,
                     std::function<void(QMouseEvent*)> drag, std::function<QMenu*()> menu) {
  if (opacity < 1) {
    auto* fade = new QGraphicsOpacityEffect(row);
    fade->setOpacity(opacity);
    row->setGraphicsEffect(fade);
  }
  FilePane::Wire(parts_.panel, row, std::move(isChosen), std::move(click), std::move(open), std::move(drag), [] {});
  row->setContextMenuPolicy(Qt::CustomContextMenu);
  // The menu is built at each request, so it reflects the row's state at that moment. The position
  // arrives in row coordinates, hence the mapping.
  QObject::connect(row, &QWidget::customContextMenuRequested, parts_.panel,
                   [row, menu = std::move(menu)](const QPoint& at) { menu()->popup(row->mapToGlobal(at)); });
  layout->addWidget(row);
}

}  // namespace Pylonar::Sftp
