// The editor window's find and go to line: the find and replace box beside the window, whose
// every change of the query goes to the page at once, and the dialog that moves to a line. The
// window owns one (`EditorWindow::Find()`) and hands it itself; UI thread only.
#pragma once

#include <functional>

#include <QPointer>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace Pylonar::Editor {

class EditorWindow;

// Find and replace beside the editor: every change of the query goes to the page at once and
// the page's count shows. Owned by its editor window.
class FindBox : public QWidget {
 public:
  static constexpr int Width = 480;
  FindBox(EditorWindow* owner, bool replace, const QString& text);
  void SetMode(bool replace, const QString& text);
  // Pushes the query; `done` gets the count.
  void Run(std::function<void(int)> done = {});
  QLineEdit* FindInput() const { return find_; }
  QLineEdit* ReplaceInput() const { return replace_; }
  QLabel* CountLabel() const { return count_; }
  QWidget* ReplaceRow() const { return replaceRow_; }
  QComboBox* Patterns() const { return patterns_; }
  QCheckBox* RegexBox() const { return regex_; }
  void Next(bool back);
  void ReplaceOne();
  void ReplaceAll();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void Place();
  EditorWindow* owner_;
  QLineEdit* find_ = nullptr;
  QLineEdit* replace_ = nullptr;
  QCheckBox* case_ = nullptr;
  QCheckBox* word_ = nullptr;
  QCheckBox* regex_ = nullptr;
  QLabel* count_ = nullptr;
  QWidget* replaceRow_ = nullptr;
  QComboBox* patterns_ = nullptr;
};

class EditorFind {
 public:
  explicit EditorFind(EditorWindow& window) : window_(window) {}
  EditorFind(const EditorFind&) = delete;
  EditorFind& operator=(const EditorFind&) = delete;

  // Opens the box (or brings it forward) with the page's selection as the query.
  void Show(bool replace);
  // Pushes a query to the page; `done` gets the count (-1: not a valid pattern).
  void Search(const QString& find, const QString& replace, bool caseSensitive, bool wholeWord, bool regexp,
              std::function<void(int)> done);
  FindBox* Box() const { return box_; }
  void GoToLine();

 private:
  EditorWindow& window_;
  QPointer<FindBox> box_;
};

}  // namespace Pylonar::Editor
