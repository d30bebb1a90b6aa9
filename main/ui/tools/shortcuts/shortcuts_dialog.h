// The shortcuts dialog: the command table by group, each command's keys on a button that
// records the next key press as the new gesture, a reset per changed command, and the fixed
// keys below. Rebinding to a gesture another command holds asks first and clears the other.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>

class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace Pylonar::UI {

class Modal;

class ShortcutsDialog : public QObject {
 public:
  static constexpr int Width = 640;
  static constexpr int MaxListHeight = 620;
  static constexpr int ScreenReserve = 240;

  // Builds the dialog (shown by the caller or by Show).
  static Modal* Make(QWidget* owner);
  static void Show(QWidget* owner);
  // The dialog's state object of a dialog Make built (for tests).
  static ShortcutsDialog* Of(Modal* dialog);

  // The list's height limit for a screen's available height.
  static int ListHeight(int available) { return std::min(MaxListHeight, available - ScreenReserve); }

  explicit ShortcutsDialog(Modal* dialog);
  // The command being recorded; empty when idle.
  const std::string& Recording() const { return recording_; }
  void StartRecording(const std::string& id);
  // The key button of a command (tests press it).
  QPushButton* KeyButton(const std::string& id) const;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void Rebuild();
  void EndRecording();
  // One key press while recording; true when it was taken.
  void OnKey(int key, Qt::KeyboardModifiers modifiers);

  QPointer<Modal> dialog_;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  std::string recording_;
};

}  // namespace Pylonar::UI
