// The end-to-end key windows that the sync dialog and the waiting views embed or open. The key
// windows (main/ui/keys) override these; what stands in here leaves the panels out, makes the
// key-pending panel a plain status box, and lets an identity confirmation say that it cannot be
// made here (and confirm nothing).
#pragma once

#include <functional>
#include <optional>

#include <QString>

class QWidget;

namespace Pylonar::UI {

class Modal;

class E2eWindows {
 public:
  virtual ~E2eWindows() = default;

  // The panel the sync dialog shows while this PC's key is pending.
  virtual QWidget* KeyPendingPanel(QWidget* owner, Modal* dialog);
  // The end-to-end card of the sync page, or null.
  virtual QWidget* KeyCard(QWidget* owner, Modal* dialog);
  virtual void Recovery(QWidget* owner, QWidget* parent, bool flag);
  virtual QWidget* WipePanel(QWidget* owner, QWidget* parent, bool compact, QWidget* buttons);
  virtual QWidget* KeyPanel();
  // Confirms the person at this PC; `done` runs once on the UI thread.
  virtual void ConfirmIdentity(QWidget* owner, const QString& reason, std::function<void(bool)> done);

  // The caption with the code, or a waiting text without one.
  static QWidget* CodeLine(const std::optional<QString>& code, const QString& caption);
};

}  // namespace Pylonar::UI
