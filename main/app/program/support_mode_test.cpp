// The support mode's instance rule in one process: the lock taken once stays with this
// process, so a second take fails as a later launch's would; that launch's arguments reach the
// listener whole, the listener survives a bad client, and with nobody listening the launch
// warns and ends.
#include "main/app/program/support_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "main/serve/support/support_args.h"
#include "platform/unix_socket/unix_socket.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

TEST(SupportMode, ALaterLaunchHandsItsArgumentsToTheRunningWindowAndEnds) {
  const std::filesystem::path runtime = std::filesystem::temp_directory_path() / ("support-mode-" + std::to_string(::getpid()));
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  std::vector<std::string> warnings;
  auto warn = [&](const std::string& text) { warnings.push_back(text); };
  SupportMode::Timing timing;
  timing.retryMs = 10;

  std::mutex m;
  std::vector<SupportMode::Args> received;
  ASSERT_TRUE(SupportMode::SingleInstance({"--support"}, timing, warn));
  SupportMode::Listener listener;
  Tests::EventCount arrived;
  listener.Start([&](SupportMode::Args args) {
    {
      std::lock_guard lock(m);
      received.push_back(std::move(args));
    }
    arrived.Add();
  }, timing);
  auto count = [&] {
    std::lock_guard lock(m);
    return received.size();
  };

  // A client that sends a length beyond the limit is dropped; the next launch still arrives.
  // The socket's file is there a moment before it takes connections (it is opened up once it
  // has its owner): the bad client connects once the listener listens.
  {
    Sys::UnixStream bad;
    ASSERT_TRUE(Tests::WaitUntil([&] {
      bad = Sys::UnixStream::Connect(SupportMode::SocketPath().string(), 2000);
      return bad.Valid();
    })) << "the listener never took a connection";
    ASSERT_TRUE(bad.WriteAll(std::string("\xff\xff\xff\xff", 4), 2000));
  }
  const SupportMode::Args later{"--support", "--code", "123456789", "", "a\nb"};
  EXPECT_FALSE(SupportMode::SingleInstance(later, timing, warn));
  ASSERT_TRUE(arrived.WaitUntil([&] { return count() == 1; }));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(received[0], later);
    EXPECT_EQ(Companion::SupportArgs::CodeFromArgs(received[0]), "123456789");
  }
  EXPECT_TRUE(warnings.empty());

  // Nobody listens: the launch warns and ends.
  listener.Stop();
  EXPECT_FALSE(SupportMode::SingleInstance({"--support"}, timing, warn));
  EXPECT_EQ(warnings.size(), 1u);
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace Pylonar
