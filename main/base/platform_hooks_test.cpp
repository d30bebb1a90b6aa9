/*
 * Checks Platform first with its defaults and then with hooks set. The hooks are static and so
 * shared by both tests, which is why the defaults test has to run before one that sets them. The
 * second test swaps in lambdas that record what reaches them.
 */
#include "main/base/platform_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {
using Pylonar::Base::Platform;

TEST(PlatformNeighbours, DefaultsDoNothingAndRunOnUiRunsAtOnce) {
  Platform::Log("nobody listens");
  Platform::Quit();
  Platform::WriteClipboardText("x");
  Platform::WriteClipboardImage({1, 2, 3});
  EXPECT_FALSE(Platform::ReadClipboardText().has_value());
  EXPECT_FALSE(Platform::ReadClipboardImage().has_value());
  EXPECT_EQ(Platform::Vault(), nullptr);
  auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  // A default-built thread id names no thread, so the match below also proves that the action ran.
  Platform::RunOnUi([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, caller);
}

TEST(PlatformNeighbours, SetHooksAreCalled) {
  std::string logged;
  Platform::SetLog([&](std::string_view t) { logged += std::string(t) + ";"; });
  Platform::Log("a");
  Platform::Log("b");
  EXPECT_EQ(logged, "a;b;");

  int posted = 0;
  std::function<void()> queued;
  // The hook keeps the action instead of running it, so `ran` stays false until the test calls
  // `queued`.
  Platform::SetRunOnUi([&](std::function<void()> f) {
    ++posted;
    queued = std::move(f);
  });
  bool ran = false;
  Platform::RunOnUi([&] { ran = true; });
  EXPECT_EQ(posted, 1);
  EXPECT_FALSE(ran);
  queued();
  EXPECT_TRUE(ran);

  Platform::SetReadClipboardText([] { return std::optional<std::string>("clip"); });
  EXPECT_EQ(Platform::ReadClipboardText(), "clip");

  // Clearing a hook restores its do-nothing default.
  Platform::SetLog(nullptr);
  Platform::Log("c");
  EXPECT_EQ(logged, "a;b;");
}

}  // namespace
