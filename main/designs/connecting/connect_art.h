// What the connecting visuals ask of the design painters: which designs have a style art or
// a second seasonal renderer, their connecting scenes and step markers, the figures of the
// animal and sky arts, and the world trip's next travel mode. The designs' area installs its
// painters with ConnectArt::Install; until then (and for anything a design leaves out) the
// base class draws the default: the default rocket scene, the star marker and plain figures.
// UI thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QString>

class QPainter;

namespace Pylonar::UI {

// One step marker of the design-art row: centre, step index, the current step, the colours.
struct StepMarkArgs {
  std::string design;
  QPointF centre;
  int index = 0;
  int current = 0;
  QColor accent, dim;
  double age = 0;  // seconds since the steps control was built
};

// One front scene: the seconds since the panel was built, the terminal flag and offset (16.5
// with the terminal, else 0), the top of the middle animation (34 scene units) and the
// seconds since the connection succeeded (-1 before).
struct SceneArgs {
  std::string design;
  double t = 0;
  bool terminal = false;
  double lift = 0;
  double top = 34;
  double clockSeconds = -1;
};

class ConnectArt {
 public:
  virtual ~ConnectArt() = default;

  // The installed painters, else the defaults.
  static ConnectArt& Current();
  static void Install(std::shared_ptr<ConnectArt> art);

  // The design has a style art (its scene replaces the middle animation).
  virtual bool HasStyleArt(const std::string&) { return false; }
  // The second seasonal renderer covers the design.
  virtual bool SeasonCovers(const std::string&) { return false; }

  // The front scene of a style-art, sprite or seasonal design, in scene units (220 across).
  // False when the design draws none; the panel then draws the default rocket scene.
  virtual bool DrawConnectScene(QPainter&, const SceneArgs&) { return false; }
  // A design's step marker at natural size; false gives the star marker.
  virtual bool DrawStepMark(QPainter&, const StepMarkArgs&) { return false; }
  // The route design's route under its markers.
  virtual void DrawRoute(QPainter& p, const std::vector<QPointF>& centres, const QColor& colour);

  // Figures of the animal and sky arts.
  virtual void DrawPeeking(QPainter& p, QPointF centre, double size, double tilt, double earSwing);
  virtual void DrawSeated(QPainter& p, QPointF feet, double size, QColor main, QColor second, double wag,
                          double opacity, bool tail);
  virtual void DrawFace(QPainter& p, QPointF centre, double size, double blink, double tilt);
  // palette 0 is the first wing palette, 1 the second; flap 0.08..1.
  virtual void DrawWinged(QPainter& p, QPointF centre, double size, int palette, double flap, double tilt,
                          double opacity);
  virtual void DrawWeather(QPainter& p, QPointF centre, double size, QColor colour, double offset, double opacity);
  // angle 0 points up.
  virtual void DrawRocket(QPainter& p, QPointF centre, double size, double angle, double flame, double opacity);
  virtual void DrawYarnBall(QPainter& p, QPointF centre, double radius, double turn);
  virtual QColor YarnColor() { return QColor(0xFFF28CB1u); }

  // The world trip: when a new travel mode is due, draws it and returns its translated name.
  virtual std::optional<QString> TravelStep() { return std::nullopt; }
};

}  // namespace Pylonar::UI
