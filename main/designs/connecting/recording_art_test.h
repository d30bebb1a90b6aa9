// A recording stand-in for the design painters: says which test designs have a style art or
// the second seasonal renderer, and records what the connecting visuals ask it to draw.
#pragma once

#include <string>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "main/designs/connecting/connect_art.h"

namespace Pylonar::Tests {

// The widget's own drawing on a clear image (no window background).
inline QImage Clear(QWidget* w) {
  QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  w->render(&img, {}, {}, QWidget::DrawChildren);
  return img;
}

struct RecordingArt : UI::ConnectArt {
  std::string styled = "styled-test", seasonCovered = "season2-test";
  std::vector<UI::SceneArgs> scenes;
  std::vector<UI::StepMarkArgs> marks;
  std::vector<double> markScales;
  struct Rocket {
    QPointF centre;
    double size, angle, opacity;
  };
  std::vector<Rocket> rockets;
  std::vector<QPointF> seated, winged, faces;

  bool HasStyleArt(const std::string& d) override { return d == styled; }
  bool SeasonCovers(const std::string& d) override { return d == seasonCovered; }
  bool DrawConnectScene(QPainter&, const UI::SceneArgs& a) override {
    scenes.push_back(a);
    return a.design == styled;
  }
  bool DrawStepMark(QPainter& p, const UI::StepMarkArgs& a) override {
    marks.push_back(a);
    markScales.push_back(p.transform().m11());
    return true;
  }
  void DrawRocket(QPainter&, QPointF c, double size, double angle, double, double opacity) override {
    rockets.push_back({c, size, angle, opacity});
  }
  void DrawSeated(QPainter&, QPointF feet, double, QColor, QColor, double, double, bool) override {
    seated.push_back(feet);
  }
  void DrawWinged(QPainter&, QPointF c, double, int, double, double, double) override { winged.push_back(c); }
  void DrawFace(QPainter&, QPointF c, double, double, double) override { faces.push_back(c); }
};

}  // namespace Pylonar::Tests
