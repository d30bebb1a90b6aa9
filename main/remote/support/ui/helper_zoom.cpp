#include "main/remote/support/ui/helper_zoom.h"

#include <algorithm>
#include <cmath>

#include "main/base/lang.h"

namespace Pylonar::Companion {

namespace {

using Base::Lang;

double AxisOffset(double view, double drawn, double pan) {
  if (view >= drawn) return (view - drawn) / 2;
  const double d = view - drawn;
  return std::clamp(pan + d / 2, d, 0.0);
}

}  // namespace

void HelperZoom::SetMode(Mode mode) {
  mode_ = mode;
  factor_ = 1;
  pan_ = {};
}

void HelperZoom::AddPan(double dx, double dy) {
  pan_.X += dx;
  pan_.Y += dy;
}

HelperZoom::Layout HelperZoom::LayoutFor(Size view, Size picture, double renderScaling) const {
  if (picture.W <= 0 || picture.H <= 0 || view.W <= 0 || view.H <= 0) return {};
  const double gx = view.W / picture.W, gy = view.H / picture.H;
  double base = 1;
  switch (mode_) {
    case Mode::Fit: base = std::min(gx, gy); break;
    case Mode::Fill: base = std::max(gx, gy); break;
    case Mode::Actual: base = 1 / std::max(0.1, renderScaling); break;
  }
  Layout l;
  l.Scale = base * factor_;
  l.W = picture.W * l.Scale;
  l.H = picture.H * l.Scale;
  l.X = AxisOffset(view.W, l.W, pan_.X);
  l.Y = AxisOffset(view.H, l.H, pan_.Y);
  return l;
}

void HelperZoom::ZoomAt(double steps, Point point, Size view, Size picture, double renderScaling) {
  const Layout before = LayoutFor(view, picture, renderScaling);
  if (before.W <= 0 || before.H <= 0) return;
  const double rx = (point.X - before.X) / before.W, ry = (point.Y - before.Y) / before.H;
  factor_ = std::clamp(factor_ * std::pow(Step, steps), MinFactor, MaxFactor);
  const Layout after = LayoutFor(view, picture, renderScaling);
  pan_.X += point.X - (rx * after.W + after.X);
  pan_.Y += point.Y - (ry * after.H + after.Y);
  ClampPan(view, picture, renderScaling);
}

void HelperZoom::ClampPan(Size view, Size picture, double renderScaling) {
  const Layout l = LayoutFor(view, picture, renderScaling);
  auto clamp = [](double& pan, double v, double drawn) {
    pan = v >= drawn ? 0 : std::clamp(pan, (v - drawn) / 2, (drawn - v) / 2);
  };
  clamp(pan_.X, view.W, l.W);
  clamp(pan_.Y, view.H, l.H);
}

std::string HelperZoom::ModeName(Mode mode) {
  switch (mode) {
    case Mode::Fill: return Lang::Tr("화면 채우기");
    case Mode::Actual: return Lang::Tr("실제 크기");
    default: return Lang::Tr("창에 맞춤");
  }
}

std::string HelperZoom::Label() const {
  std::string label = ModeName(mode_);
  if (std::abs(factor_ - 1) >= 0.01) label += " · " + std::to_string(static_cast<long>(std::lround(factor_ * 100))) + "%";
  return label;
}

}  // namespace Pylonar::Companion
