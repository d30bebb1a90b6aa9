// Typing into an X program on sway, through XWayland, for a minute: every line typed by place
// arrives in an xterm, and every request reaches the compositor through the devices the first
// one made (a sink that made them anew would no longer reach sway's clients).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "main/serve/input/local_input.h"
#include "main/serve/input/typed_text_test_support.h"
#include "main/serve/input/xwayland_xterm_test_support.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/wayland_session.h"

namespace Pylonar::Companion {
namespace {

TEST(XWaylandTyping, AnXtermOnSwayTakesEveryLineTypedForAMinute) {
  PYLONAR_REQUIRE_TOOL("xterm");
  Tests::WaylandSession session(800, 600);
  if (!session.Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session.Error();
  if (session.XDisplay().empty()) GTEST_SKIP() << "sway started no XWayland";
  session.Enter();
  XLocalInput in({.sink = MakeSessionSink()});
  Tests::XWaylandXterm term;
  ASSERT_TRUE(Tests::StartXWaylandXterm(session, "xwayland", term));
  const std::filesystem::path& typed = term.typed;
  const std::vector<Tests::Stroke> line = {{'H', true}, {'E'}, {'L'}, {'L'}, {'O'}, {0x20}, {'W'}, {'O'}, {'R'}, {'L'}, {'D'}};
  const std::string text = "Hello world\r";
  const int64_t start = Sys::SystemClock().TickMs();
  size_t lines = 0;
  while (Sys::SystemClock().TickMs() - start < 60'000 && lines < 100000) {
    Tests::TypeByPlace(in, line);
    ASSERT_GT(in.LastResult(), 0) << "line " << lines << ": the compositor took no keys";
    ++lines;
    std::error_code ec;
    ASSERT_TRUE(Tests::WaitUntil([&] { return std::filesystem::file_size(typed, ec) >= lines * text.size(); }))
        << "line " << lines << " never arrived";
  }
  std::string expected;
  for (size_t i = 0; i < lines; ++i) expected += text;
  EXPECT_EQ(Tests::ReadFile(typed), expected);
  std::printf("%zu lines typed into XWayland's xterm in 60 s\n", lines);
}

}  // namespace
}  // namespace Pylonar::Companion
