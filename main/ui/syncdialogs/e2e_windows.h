// The end-to-end key windows that the sync dialog and the waiting views embed or open. The key
// windows (main/ui/keys) fill these slots; while a slot is empty the panel is left out, the
// key-pending panel is a plain status box, and an identity confirmation says that it cannot be
// made here (and confirms nothing).
#pragma once

#include <functional>
#include <optional>

#include <QString>

class QWidget;

namespace Pylonar::UI {

class Modal;

class E2eWindows {
 public:
  // The panel the sync dialog shows while this PC's key is pending.
  static inline std::function<QWidget*(QWidget* owner, Modal* dialog)> KeyPendingPanelSlot;
  // The end-to-end card of the sync page, or null.
  static inline std::function<QWidget*(QWidget* owner, Modal* dialog)> KeyCardSlot;
  static inline std::function<void(QWidget* owner, QWidget* parent, bool flag)> RecoverySlot;
  static inline std::function<QWidget*(QWidget* owner, QWidget* parent, bool compact, QWidget* buttons)> WipePanelSlot;
  static inline std::function<QWidget*()> KeyPanelSlot;
  // Confirms the person at this PC; `done` runs once on the UI thread.
  static inline std::function<void(QWidget* owner, const QString& reason, std::function<void(bool)> done)>
      ConfirmIdentitySlot;

  static QWidget* KeyPendingPanel(QWidget* owner, Modal* dialog);
  static QWidget* KeyCard(QWidget* owner, Modal* dialog);
  static void Recovery(QWidget* owner, QWidget* parent, bool flag);
  static QWidget* WipePanel(QWidget* owner, QWidget* parent, bool compact, QWidget* buttons);
  static QWidget* KeyPanel();
  // The caption with the code, or a waiting text without one.
  static QWidget* CodeLine(const std::optional<QString>& code, const QString& caption);
  static void ConfirmIdentity(QWidget* owner, const QString& reason, std::function<void(bool)> done);
};

}  // namespace Pylonar::UI
