#include "platform/x11idle/idle.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {

TEST(X11Idle, NoDisplayCountsAsActive) {
  ::unsetenv("DISPLAY");
  EXPECT_EQ(Sys::IdleMilliseconds(), 0u);
  EXPECT_FALSE(Sys::TryIdleMilliseconds().has_value()) << "unknown, not active";
}

// The connection follows the DISPLAY: one set after a first reading without it is read.
TEST(X11Idle, ADisplayGivenLaterIsRead) {
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("640x480x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(Sys::TryIdleMilliseconds().has_value());
  ::setenv("DISPLAY", x.Name().c_str(), 1);
  EXPECT_TRUE(Sys::TryIdleMilliseconds().has_value());
}

// A display whose server has gone reads as unknown; the process goes on.
TEST(X11Idle, AServerThatWentAwayReadsAsUnknown) {
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("640x480x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  ::setenv("DISPLAY", x.Name().c_str(), 1);
  ASSERT_TRUE(Sys::TryIdleMilliseconds().has_value());
  x.Stop();
  EXPECT_FALSE(Sys::TryIdleMilliseconds().has_value());
  EXPECT_EQ(Sys::IdleMilliseconds(), 0u);
}

// Real input through xdotool sets the idle time back near zero; without input it grows.
TEST(X11Idle, InputResetsTheIdleTime) {
  PYLONAR_REQUIRE_TOOL("xdotool");
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("640x480x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  ::setenv("DISPLAY", x.Name().c_str(), 1);
  // Idle time grows while nobody touches the server (Xvfb counts from its start).
  ASSERT_TRUE(Tests::WaitUntil([] { return Sys::IdleMilliseconds() >= 600; }, 10000));
  uint32_t before = Sys::IdleMilliseconds();
  auto r = Sys::RunProcess({"xdotool", "mousemove", "200", "150"}, {.timeoutMs = Tests::Scaled(10000)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  uint32_t after = Sys::IdleMilliseconds();
  ASSERT_TRUE(Sys::TryIdleMilliseconds().has_value());
  EXPECT_LT(after, 500u);
  EXPECT_LT(after, before);
  r = Sys::RunProcess({"xdotool", "key", "shift"}, {.timeoutMs = Tests::Scaled(10000)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_LT(Sys::IdleMilliseconds(), 500u);
}

}  // namespace Pylonar
