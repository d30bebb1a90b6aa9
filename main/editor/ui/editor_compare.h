// The editor window's comparison: a second text beside the document (what was saved, another
// file of the same place, or text pasted in), with the strip of its commands under the header
// and the differences carried over from the right. It drives the page through its window.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QString>

class QLabel;
class QMenu;
class QWidget;

namespace Pylonar::Editor {

class EditorWindow;

class EditorCompare {
 public:
  explicit EditorCompare(EditorWindow& window);
  EditorCompare(const EditorCompare&) = delete;
  EditorCompare& operator=(const EditorCompare&) = delete;

  // The strip of the comparison's commands, shown while one is open (a child of the window).
  QWidget* Strip() const { return strip_; }
  // The header's menu: what to compare with, and the end while a comparison is open.
  QMenu* Menu();
  void With(const std::string& text, const QString& label, bool editable);
  // Another file of the server (none: the person picks it).
  void WithFile(std::optional<std::string> path);
  std::optional<std::string> PickRemoteFile();
  void PickLocalAndCompare();
  void End();
  // A new load ended the page's comparison.
  void Forget();
  bool Open() const { return open_; }
  QString Count() const;

  // The open-file dialog for comparing with another local file (none: cancelled); tests set it.
  std::function<std::optional<std::string>(const QString& title, const QString& folder)> PickLocalFile;

 private:
  void BuildStrip();

  EditorWindow& window_;
  QWidget* strip_ = nullptr;
  QLabel* count_ = nullptr;
  bool open_ = false;
};

}  // namespace Pylonar::Editor
