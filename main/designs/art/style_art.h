// The design dispatcher: the one place the program asks which painter draws a design's
// backdrop, small backdrop, connecting scene and step markers, which title marks it puts
// beside the product name and how it styles that name. Each design is one row of the table in
// style_art.cpp (see docs/designs.md); painters above this library add theirs with Register.
// A hook a design leaves empty draws nothing. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QSizeF>

#include "main/designs/connecting/connect_art.h"

class QLabel;
class QWidget;

namespace Pylonar::Designs {

class Canvas;

struct DesignHooks {
  std::function<void(Canvas&, QSizeF, bool light)> backdrop, mini;
  std::function<void(Canvas&, const UI::SceneArgs&)> scene;
  std::function<void(Canvas&, const UI::StepMarkArgs&)> stepMark;
  std::function<std::vector<QWidget*>()> titleMarks;
  std::function<void(QLabel&, bool light)> styleTitle;
  // What holds the title text in the row, when not the text itself.
  std::function<QWidget*(QLabel*)> wrapTitle;
};

class StyleArt {
 public:
  // Style designs are the sixteen painted designs; Direct ones (the pixel and seasonal
  // designs) are asked first by the same callers and never count for Has.
  enum class Route { Style, Direct };

  // The title font of the ink and Dan designs, the note design's highlighter colour, the CRT
  // design's title colour and its glow.
  static constexpr const char* TitleFamily = "DejaVu Serif";
  static constexpr uint32_t NoteBand = 0xFFFFD84Au, CrtTitle = 0xFF9CFF9Cu, CrtGlow = 0xFF33FF66u;

  // One of the sixteen painted designs.
  static bool Has(const std::string& design);
  // Any design of the table, direct ones too.
  static bool Knows(const std::string& design);
  // Whether its painter gives a backdrop; read by tests (the backdrop layer only draws).
  static bool HasBackdrop(const std::string& design);
  static bool HasMini(const std::string& design);
  static bool HasScene(const std::string& design);

  // Each is true when the design's painter drew.
  static bool DrawBackdrop(Canvas& c, QSizeF size, const std::string& design, bool light);
  static bool DrawMini(Canvas& c, QSizeF size, const std::string& design, bool light);
  static bool DrawConnectScene(Canvas& c, const UI::SceneArgs& a);
  static bool DrawStepMark(Canvas& c, const UI::StepMarkArgs& a);
  // New title marks of a painted design; the blueprint design's for any other identifier.
  static std::vector<QWidget*> TitleMarksOf(const std::string& design);
  // What the title row shows after the name: a painted design's marks, a direct design's own,
  // nothing for the rest.
  static std::vector<QWidget*> MarksFor(const std::string& design);
  // The name in the design's own font, band or glow (in the current look's mode); changes
  // nothing for other designs and resets nothing.
  static void StyleTitle(QLabel& title, const std::string& design);
  // The title text as the row holds it (wrapped by the camp design).
  static QWidget* TitleHolder(QLabel* title, const std::string& design);

  // Adds a design or fills hooks of one it has; the hooks given replace the design's, empty
  // ones keep them. Returns the hooks it had.
  static DesignHooks Register(const std::string& design, Route route, DesignHooks hooks);
  // Puts a design's hooks back as they were (tests that lent a design fake painters).
  static void Restore(const std::string& design, DesignHooks hooks);
};

}  // namespace Pylonar::Designs
