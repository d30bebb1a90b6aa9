// Where and how large the other PC's picture is drawn in the support surface: one of three
// fitting modes, a zoom factor changed around the pointer, and a pan kept within the picture.
#pragma once

#include <string>

namespace Pylonar::Companion {

class HelperZoom {
 public:
  enum class Mode { Fit = 0, Fill = 1, Actual = 2 };
  static constexpr double Step = 1.15;
  static constexpr double MinFactor = 0.25, MaxFactor = 8;

  struct Size {
    double W = 0, H = 0;
  };
  struct Point {
    double X = 0, Y = 0;
  };
  struct Layout {
    double Scale = 1, X = 0, Y = 0, W = 0, H = 0;
  };

  void SetMode(Mode mode);
  Mode CurrentMode() const { return mode_; }
  double Factor() const { return factor_; }
  Point Pan() const { return pan_; }
  void AddPan(double dx, double dy);

  Layout LayoutFor(Size view, Size picture, double renderScaling) const;
  // Zooms by `steps` (1.15 each) keeping the picture place under `point` where it was.
  void ZoomAt(double steps, Point point, Size view, Size picture, double renderScaling);
  void ClampPan(Size view, Size picture, double renderScaling);
  // The mode's name, with the factor in percent when it is not 1.
  std::string Label() const;
  static std::string ModeName(Mode mode);

 private:
  Mode mode_ = Mode::Fit;
  double factor_ = 1;
  Point pan_;
};

}  // namespace Pylonar::Companion
