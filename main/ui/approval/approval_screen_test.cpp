// The approval windows on a real X display with a window manager: each grab is the screen's
// size and not blank, and the QR code shown on screen reads back as its payload.
#include <gtest/gtest.h>

#include "main/kit/screen_test_support.h"
#include "testsupport/wait_limit.h"

namespace Pylonar {
namespace {

TEST(ApprovalOnScreen, EveryWindowIsShownAndTheQrCodeReadsBack) {
  std::string skip =
      Tests::RunDemoOnScreen(PYLONAR_APPROVAL_DEMO, PYLONAR_SHOTS, {"approval-pc", "approval-web", "unlock-list", "qr-sign-in"});
  if (!skip.empty()) GTEST_SKIP() << skip;
  if (::testing::Test::HasFailure()) return;
  if (!Tests::FindTool("zbarimg")) GTEST_SKIP() << "needs zbarimg (zbar-tools) to read the QR code back";
  auto read = Sys::RunProcess({"zbarimg", "--quiet", "--raw", std::string(PYLONAR_SHOTS) + "/qr-sign-in.png"},
                              {.timeoutMs = Tests::Scaled(30000)});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(read.out, "pylonar://pair/Q7T2-M8KD-ZP4R\n");
}

}  // namespace
}  // namespace Pylonar
