// The metro design's pictures: a line with its station marks in the preview tile, a train that
// runs into the last station of the connecting scene every four seconds, station marks as step
// markers, and a station sign in the title row naming the saved host connected to last. The
// shared line colour and the destination live in UI::MetroArt (main/designs/connecting).
#pragma once

#include <cstdint>
#include <vector>

#include <QPointF>
#include <QSizeF>
#include <QString>

#include "main/designs/art/canvas.h"

class QWidget;

namespace Pylonar::Hosts {
class Host;
}

namespace Pylonar::Designs {

class MetroArt {
 public:
  static constexpr uint32_t LineA = 0xFF2F9E6Eu, LineB = 0xFFE8A317u, BadgeColour = 0xFF2F9E6Eu;
  static constexpr uint32_t IdleRing = 0xFF9AA4AEu, CarBody = 0xFFF2F4F6u, CarEdge = 0xFF5A6570u;
  static constexpr uint32_t CarWindow = 0xFF3C4A58u, SignBoard = 0xFF22303Cu, Label = 0xFF8A96A3u;
  // The second station's name, the third's when nothing is being connected, the sign's name
  // with no host connected yet, and the badge's letter.
  static constexpr const char* MiddleStation = "Pylonar";
  static constexpr const char* FallbackStation = "Remote PC";
  static constexpr const char* BadgeText = "P";

  static void DrawMini(Canvas& c, QSizeF size);
  // In the 220-unit space; t in seconds since the scene started.
  static void DrawConnectScene(Canvas& c, double t, bool terminal);
  static void DrawStepMark(Canvas& c, QPointF centre, int step, int current, double t);
  // One car of length l pointing right, top left at (x, y).
  static void DrawTrain(Canvas& c, QPointF topLeft, double length, uint32_t stripe, double opacity);
  // A white disc with a ring; active marks have their ring in the colour and an inner dot.
  static void DrawMark(Canvas& c, QPointF centre, double radius, uint32_t colour, bool active, double opacity);
  // The car's left edge in the scene at t: in from −168 on an ease-out curve, standing at 128
  // from 2.6 s, every 4 s.
  static double TrainX(double t);
  static double TrainOpacity(double t);
  // The saved host connected to last (not one that borrows another host); ties keep the
  // list's order. The fallback text when there is none.
  static QString SignName(const std::vector<Hosts::Host>& hosts);
  // The station sign naming the last connected host of the program's vault.
  static std::vector<QWidget*> TitleMarks();
  static QWidget* LineBadge(double size);
};

}  // namespace Pylonar::Designs
