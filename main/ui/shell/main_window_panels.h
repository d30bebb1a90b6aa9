// The session area of the main window with the two places where the current session may put
// a panel of its own: at its right and below it, each behind a splitter and hidden while it
// holds nothing shown. UI thread only.
#pragma once

class QSplitter;
class QWidget;

namespace Pylonar::UI {

class MainWindowPanels {
 public:
  // Made in `column`; Outer() goes into its layout.
  explicit MainWindowPanels(QWidget* column);

  QWidget* Outer() const;
  // Where the sessions' contents go.
  QWidget* ContentHost() const { return contentHost_; }
  QWidget* Place(bool bottom) const { return bottom ? bottom_ : right_; }
  // Shows each place that holds a shown widget, `rightWidth` wide or `bottomHeight` high, and
  // hides the others.
  void Fit(int rightWidth, int bottomHeight);

 private:
  QSplitter* splitH_ = nullptr;
  QSplitter* splitV_ = nullptr;
  QWidget* contentHost_ = nullptr;
  QWidget* right_ = nullptr;
  QWidget* bottom_ = nullptr;
};

}  // namespace Pylonar::UI
