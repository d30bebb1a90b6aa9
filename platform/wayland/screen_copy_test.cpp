// Which shared-memory offers of the compositor a screen copy takes: the buffer is made from
// the offer's stride and height and read as rows of 4-byte pixels of the offer's width, so an
// offer whose format, size or stride does not fit that is refused before any buffer is made.
#include "platform/wayland/screen_copy.h"

#include <gtest/gtest.h>
#include <wayland-client-protocol.h>

#include <cstdint>

namespace Pylonar::Platform::Wayland {
namespace {

TEST(ScreenCopyOffer, OnlyOffersWhoseRowsHoldTheirWidthInA32BitFormatAreTaken) {
  constexpr uint32_t Side = 16384;
  struct Case {
    const char* what;
    uint32_t format, width, height, stride;
    bool usable;
  } cases[] = {
      {"XRGB", WL_SHM_FORMAT_XRGB8888, 1920, 1080, 7680, true},
      {"ARGB", WL_SHM_FORMAT_ARGB8888, 1920, 1080, 7680, true},
      {"XBGR", WL_SHM_FORMAT_XBGR8888, 1920, 1080, 7680, true},
      {"ABGR", WL_SHM_FORMAT_ABGR8888, 1920, 1080, 7680, true},
      {"16-bit format", WL_SHM_FORMAT_RGB565, 1920, 1080, 7680, false},
      {"24-bit format", WL_SHM_FORMAT_RGB888, 1920, 1080, 7680, false},
      {"10-bit format", WL_SHM_FORMAT_XRGB2101010, 1920, 1080, 7680, false},
      {"rows of the width", WL_SHM_FORMAT_XRGB8888, 1920, 1080, 1920 * 4, true},
      {"rows a byte short", WL_SHM_FORMAT_XRGB8888, 1920, 1080, 1920 * 4 - 1, false},
      {"rows of 3 bytes a pixel", WL_SHM_FORMAT_XRGB8888, 1920, 1080, 1920 * 3, false},
      {"padded rows", WL_SHM_FORMAT_XRGB8888, 1920, 1080, 8192, true},
      {"the widest stride", WL_SHM_FORMAT_XRGB8888, 1920, 1080, Side * 8, true},
      {"a stride past it", WL_SHM_FORMAT_XRGB8888, 1920, 1080, Side * 8 + 1, false},
      {"one pixel", WL_SHM_FORMAT_XRGB8888, 1, 1, 4, true},
      {"no width", WL_SHM_FORMAT_XRGB8888, 0, 1080, 7680, false},
      {"no height", WL_SHM_FORMAT_XRGB8888, 1920, 0, 7680, false},
      {"the widest", WL_SHM_FORMAT_XRGB8888, Side, 1, Side * 4, true},
      {"a pixel wider", WL_SHM_FORMAT_XRGB8888, Side + 1, 1, (Side + 1) * 4, false},
      {"the tallest", WL_SHM_FORMAT_XRGB8888, 1, Side, 4, true},
      {"a row taller", WL_SHM_FORMAT_XRGB8888, 1, Side + 1, 4, false},
      // A width whose row in bytes wraps a 32-bit number would look short enough for any stride.
      {"a wrapping width", WL_SHM_FORMAT_XRGB8888, 0x40000001u, 1, 4, false},
      {"a wrapping height", WL_SHM_FORMAT_XRGB8888, 1, 0xFFFFFFFFu, 4, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScreenCopy::Usable(c.format, c.width, c.height, c.stride), c.usable) << c.what;
}

}  // namespace
}  // namespace Pylonar::Platform::Wayland
