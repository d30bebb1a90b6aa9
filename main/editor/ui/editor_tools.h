// The editor window's tools: the tools menu (JSON and XML layout, the YAML check), the settings
// and language menus, and the row of server commands suggested after a save. The window owns
// one (`EditorWindow::Tools()`) and hands it itself and where the document came from; UI thread
// only.
#pragma once

#include <functional>
#include <string>

#include <QList>
#include <QString>

#include "main/editor/ui/editor_window.h"

class QHBoxLayout;
class QMenu;
class QToolButton;
class QWidget;

namespace Pylonar::Editor {

class EditorTools {
 public:
  EditorTools(EditorWindow& window, EditorOrigin origin);
  EditorTools(const EditorTools&) = delete;
  EditorTools& operator=(const EditorTools&) = delete;

  // The menus, made anew each time they open.
  QMenu* ToolsMenu();
  QMenu* SettingsMenu();
  QMenu* LanguageMenu();
  // Runs `transform` over the page's text and tells its outcome in the status line.
  void ApplyTransform(std::function<std::string(const std::string&)> transform, const QString& name);
  void CheckYamlNow();
  // The row of suggested commands (a child of the window, for its status bar).
  QWidget* Chips() const { return chips_; }
  // Fills the row for the file's kind, where the window came from a terminal; empties it.
  void ShowCommands(bool show);
  QList<QToolButton*> CommandChips() const;

 private:
  EditorWindow& window_;
  const EditorOrigin origin_;
  QWidget* chips_;
  QHBoxLayout* chipsRow_;
};

}  // namespace Pylonar::Editor
