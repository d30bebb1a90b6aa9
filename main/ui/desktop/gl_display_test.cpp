// The software-only GL display check against a private Xvfb, which offers no direct rendering.
#include "main/ui/desktop/gl_display.h"

#include <gtest/gtest.h>

#include "testsupport/helpers.h"

namespace Pylonar::UI {
namespace {

TEST(GlDisplay, AVirtualDisplayDrawsInSoftwareAndAMissingOneDoesNotCount) {
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("640x480x24", &why)) GTEST_SKIP() << why;
  EXPECT_TRUE(SoftwareOnlyGlDisplay(x.Name()));
  x.Stop();
  EXPECT_FALSE(SoftwareOnlyGlDisplay(x.Name()));
}

}  // namespace
}  // namespace Pylonar::UI
