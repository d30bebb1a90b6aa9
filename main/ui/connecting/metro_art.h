// The metro design's small pieces: the line bar of the saved-computers rail (one colour
// shared by every bar), station cards and pills, the station mark its painters draw, and the
// destination its connecting scene names after the session being opened. UI thread only.
#pragma once

#include <boost/signals2/signal.hpp>
#include <QColor>
#include <QPointF>
#include <QString>
#include <QWidget>

class QPainter;

namespace Pylonar::UI {

class MetroArt {
 public:
  // The title of the last connecting card (the last station of the metro scene).
  static QString& Destination();
  static QColor DefaultLineColour() { return QColor::fromRgba(0xFF2F9E6Eu); }
  // The colour every line bar is drawn in.
  static QColor LineColour();
  // Set by the design when the line colour must be taken again.
  static bool& LineColourPending();
  // Takes the colour when one is pending; otherwise does nothing.
  static void SetLineColour(QColor colour);
  // Raised when the line colour changed (the bars repaint).
  static boost::signals2::signal<void()>& LineChanged();

  // The control with the line bar before it (6 wide centred 18 from the left when wide, else
  // 7 wide centred 29 from the left); the bar runs the item's full height so neighbours join.
  static QWidget* RailItem(QWidget* control, bool wide);
  // The control on a card-tone card with corner 5.
  static QWidget* StationCard(QWidget* control);
  // A band-tone (selected) or card-tone pill that takes no pointer input.
  static QWidget* Pill(bool selected, double radius);
  // One station mark: a white disc with a ring, and an inner disc for the current station.
  static void DrawMark(QPainter& p, QPointF centre, double r, QColor line, bool current, double opacity);
};

}  // namespace Pylonar::UI
