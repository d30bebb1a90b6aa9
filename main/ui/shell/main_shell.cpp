/*
 * Passes the program's shell calls on to the main window, turning UTF-8 strings into Qt strings.
 * The window is held by a guarded pointer, so after its destruction showing and notifying do
 * nothing and the visibility query answers false.
 */
#include "main/ui/shell/main_shell.h"

#include <QDesktopServices>
#include <QUrl>

#include "main/kit/look.h"

namespace Pylonar::UI {

void MainShell::Show() {
  if (w_) w_->BringToFront();
}

bool MainShell::IsVisible() { return w_ && w_->isVisible(); }

void MainShell::Notify(const std::string& text, const std::string& glyph, const std::string& actionLabel,
                       std::function<void()> action, int durationMs) {
  if (!w_) return;
  std::optional<ToastHost::Action> a;
  // A toast gets its action only when both a callback and a label are given.
  if (action && !actionLabel.empty()) a = ToastHost::Action{QString::fromStdString(actionLabel), std::move(action)};
  w_->Notify(QString::fromStdString(text), QString::fromStdString(glyph), std::move(a),
             durationMs > 0 ? durationMs : ToastHost::DefaultMs);
}

std::string MainShell::CurrentDesign() { return Look::Current()->Design(); }

void MainShell::OpenFolder(const std::string& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

}  // namespace Pylonar::UI
