// Checks of what a grabbed picture shows, for screenshot tests: not one flat colour, the size
// it must have, the colour that fills a region.
#pragma once

#include <filesystem>

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>

#include <gtest/gtest.h>

namespace Pylonar::Tests {

// Fails when every pixel has the same colour (a window that never painted, a black grab).
::testing::AssertionResult NotBlank(const QImage& img);

// The colour most pixels of `area` have (every second pixel is counted, alpha ignored).
QRgb DominantColour(const QImage& img, const QRect& area);

// Fails unless the dominant colour of `area` lies within `tolerance` of `colour` on each channel.
::testing::AssertionResult RegionIs(const QImage& img, const QRect& area, QColor colour, int tolerance = 12);

// Fails unless a widget's grab has the widget's size (device pixels aside) and is not blank.
::testing::AssertionResult Grabbed(const QImage& img, QSize widgetSize);

// Loads a written picture and fails unless it has `size` (when valid) and is not blank; the
// picture is left in `out` for further checks.
::testing::AssertionResult PictureFile(const std::filesystem::path& path, QSize size = {}, QImage* out = nullptr);

}  // namespace Pylonar::Tests
