// The metro design's small pieces: the line bar along the saved-computers list (one colour
// shared by every bar, taken from the first entry built after start) and the destination its
// connecting scene names after the session being opened. UI thread only.
#pragma once

#include <boost/signals2/signal.hpp>
#include <QColor>
#include <QPointF>
#include <QString>
#include <QWidget>

namespace Pylonar::UI {

class MetroArt {
 public:
  // The title of the last connecting card (the last station of the metro scene).
  static QString& Destination();
  static QColor DefaultLineColour() { return QColor::fromRgba(0xFF2F9E6Eu); }
  // The colour every line bar is drawn in.
  static QColor LineColour();
  // Whether the next SetLineColour takes its colour: set at start, and by the design when the
  // line colour must be taken again.
  static bool& LineColourPending();
  // Takes the colour when one is pending; otherwise does nothing.
  static void SetLineColour(QColor colour);
  // Raised when the line colour changed (the bars repaint).
  static boost::signals2::signal<void()>& LineChanged();

  // The control with the line bar before it (6 wide centred 18 from the left when wide, else
  // 7 wide centred 29 from the left); the bar runs the item's full height so neighbours join.
  static QWidget* RailItem(QWidget* control, bool wide);
};

}  // namespace Pylonar::UI
