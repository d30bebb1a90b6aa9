// Where a picture of w x h lands in an area of W x H, centred and scaled to fit (the stream
// views and the support helper's picture).
#pragma once

#include <algorithm>

namespace Pylonar::UI {

struct VideoRect {
  double scale = 1, left = 0, top = 0, width = 0, height = 0;
  bool Empty() const { return width <= 0 || height <= 0; }
};

inline VideoRect FitVideo(double areaW, double areaH, int pictureW, int pictureH) {
  VideoRect r;
  if (pictureW <= 0 || pictureH <= 0 || areaW <= 0 || areaH <= 0) return r;
  r.scale = std::min(areaW / pictureW, areaH / pictureH);
  r.width = pictureW * r.scale;
  r.height = pictureH * r.scale;
  r.left = (areaW - r.width) / 2;
  r.top = (areaH - r.height) / 2;
  return r;
}

}  // namespace Pylonar::UI
