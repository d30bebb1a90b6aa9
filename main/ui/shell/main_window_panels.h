// The main column of the main window: the session bar (filled by a session's toolbar), the band
// above the session (filled by the split's broadcast bar), the session area with the home page
// and the sessions' contents, the drop marker over a content, and the two places where the
// current session may put a panel of its own: at its right and below it, each behind a
// splitter and hidden while it holds nothing shown. UI thread only.
#pragma once

#include "main/kit/ui_timer.h"

class QGridLayout;
class QSplitter;
class QWidget;

namespace Pylonar::UI {

class MainWindowPanels {
 public:
  static constexpr int DropMarkerMs = 500;

  // Made in `body`; Column() goes into its layout.
  explicit MainWindowPanels(QWidget* body);

  QWidget* Column() const { return column_; }
  // The bar above the session (hidden until a session toolbar fills it).
  QWidget* SessionBar() const { return sessionBar_; }
  // The band above the session that the split's broadcast bar fills (hidden while empty).
  QWidget* TopPanelHost() const { return topPanelHost_; }
  // Where the sessions' contents go (one over the other in Grid()).
  QWidget* ContentHost() const { return contentHost_; }
  QGridLayout* Grid() const { return grid_; }
  // The places at the right of and below the session area where the current session may put
  // a panel of its own: the session adds its widget to the place's layout and takes it back.
  QWidget* Place(bool bottom) const { return bottom ? bottom_ : right_; }
  // Shows each place that holds a shown widget, `rightWidth` wide or `bottomHeight` high, and
  // hides the others.
  void Fit(int rightWidth, int bottomHeight);

  // The page shown while no tab is current; `home` replaces it (shown when `shown`).
  QWidget* HomePane() const { return homePane_; }
  void SetHomePane(QWidget* home, bool shown);
  // Marks `content` (a content of the session area) as the target of a drop for a moment;
  // none hides the marker.
  void ShowDropMarker(QWidget* content);
  QWidget* DropMarker() const { return dropMarker_; }

 private:
  QWidget* column_ = nullptr;
  QWidget* sessionBar_ = nullptr;
  QWidget* topPanelHost_ = nullptr;
  QSplitter* splitH_ = nullptr;
  QSplitter* splitV_ = nullptr;
  QWidget* contentHost_ = nullptr;
  QGridLayout* grid_ = nullptr;
  QWidget* homePane_ = nullptr;
  QWidget* right_ = nullptr;
  QWidget* bottom_ = nullptr;
  QWidget* dropMarker_ = nullptr;
  UiTimer dropMarkerTimer_;
};

}  // namespace Pylonar::UI
