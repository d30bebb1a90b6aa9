#include "service/frame_capture.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "service/helper_test_sessions.h"
#include "service/test_screen.h"

namespace Pylonar::Service {
namespace {

int32_t I32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return static_cast<int32_t>(v);
}

std::string Pixel(const std::string& reply, int32_t x, int32_t y) {
  int32_t w = I32(reply, 0);
  return reply.substr(8 + (static_cast<size_t>(y) * w + x) * 4, 3);
}

// Without a screen, only a helper started by hand with the test switch answers the test
// picture, and its counter moves by 8 per frame; everyone else answers 8 zero bytes.
TEST(FrameCaptureTest, WithoutAScreenOnlyAHandStartedTestHelperAnswersTheTestPicture) {
  struct Case {
    const char* name;
    bool privileged;
    const char* testSwitch;
    bool picture;
  } cases[] = {
      {"hand-started, switch set", false, "1", true},
      {"hand-started, switch empty", false, "", false},
      {"privileged, switch set", true, "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("PYLONAR_HELPER_TEST", c.testSwitch, 1);
    Tests::LogRecord log;
    FrameCapture capture(":8791", c.privileged, log.Fn());
    std::string first = capture.SendFrame();
    std::string second = capture.SendFrame();
    if (!c.picture) {
      EXPECT_EQ(first, std::string(8, '\0'));
      EXPECT_EQ(log.Count("frame-fail screen-null 1"), 2u);
      continue;
    }
    ASSERT_EQ(first.size(), 8u + 1280u * 720u * 4u);
    EXPECT_EQ(I32(first, 0), 1280);
    EXPECT_EQ(I32(first, 4), 720);
    EXPECT_EQ(first.substr(8, 4), std::string("\x08\x08\x00\xff", 4));
    EXPECT_EQ(second.substr(8, 4), std::string("\x10\x10\x00\xff", 4));
    // Row 2, column 3 of the second picture: 16 + 3, 16 + 2, 2 + 3.
    EXPECT_EQ(Pixel(second, 3, 2), std::string("\x13\x12\x05", 3));
  }
  ::unsetenv("PYLONAR_HELPER_TEST");
}

TEST(FrameCaptureTest, CursorBlendsWithItsAlphaAndIsCutAtTheEdges) {
  // A 2 x 2 picture of grey 100; a 2 x 2 cursor placed at (1, -1): only its lower left
  // pixel lands, on the picture's pixel (1, 0).
  std::vector<uint8_t> px(2 * 2 * 4, 100);
  const uint32_t cursor[4] = {0xffffffff, 0xffffffff, 0x80400000, 0xff0000ff};
  DrawCursor(px.data(), 2, 2, cursor, 2, 2, 1, -1);
  // Premultiplied half-transparent red 0x40: 0x40 + 100 * 127 / 255 = 64 + 49.
  EXPECT_EQ(px[4 + 2], 64 + 49);
  EXPECT_EQ(px[4 + 0], 49);
  EXPECT_EQ(px[0], 100) << "pixels the cursor does not cover stay";
  EXPECT_EQ(px[8], 100);
}

// The real screen of an Xvfb display: its picture, with the pointer drawn in where it is.
TEST(FrameCaptureTest, AFrameIsTheScreenWithTheCursor) {
  Tests::ColourScreen screen;
  std::string why;
  if (!screen.Start(&why)) GTEST_SKIP() << why;
  using S = Tests::ColourScreen;
  Tests::LogRecord log;
  FrameCapture capture(screen.Name(), true, log.Fn());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::string f = capture.SendFrame();
    ASSERT_EQ(f.size(), 8u + S::Width * S::Height * 4u);
    EXPECT_EQ(I32(f, 0), S::Width);
    EXPECT_EQ(I32(f, 4), S::Height);
    const auto* px = reinterpret_cast<const uint8_t*>(f.data() + 8);
    EXPECT_EQ(S::Pixel(px, 5, 5), S::ColourBytes);
    EXPECT_EQ(S::Pixel(px, S::Width - 1, S::Height - 1), S::ColourBytes);
    EXPECT_GT(S::CursorPixels(px), 10) << "the cursor is drawn around the pointer";
  }
  EXPECT_EQ(log.Count("shm-on 0"), 1u);
  EXPECT_EQ(capture.FailureCount(), 0);

  // The display goes away: the helper answers the failure and lives on.
  screen.Stop();
  EXPECT_EQ(capture.SendFrame(), std::string(8, '\0'));
  EXPECT_EQ(capture.SendFrame(), std::string(8, '\0'));
}

}  // namespace
}  // namespace Pylonar::Service
