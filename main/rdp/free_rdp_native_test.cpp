#include "main/rdp/free_rdp_native.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/ports.h"

using Pylonar::Rdp::FreeRdpNative;

namespace {

// Whether the library lies beside this program (the rdp folder of the build puts it there).
bool LibraryPresent() {
  return std::filesystem::exists(Pylonar::Tests::TestProgramDir() / FreeRdpNative::LibraryFile);
}

#define REQUIRE_LIBRARY()                                                                          \
  do {                                                                                             \
    if (!LibraryPresent()) GTEST_SKIP() << FreeRdpNative::LibraryFile << " is not built in this tree"; \
  } while (0)

struct Ended {
  std::atomic<int> code{-100};
  Pylonar::Tests::EventCount heard;  // raised after each event
  static void On(void* user, int32_t kind, int32_t a, int32_t) {
    if (kind == 3) static_cast<Ended*>(user)->code = a;
    static_cast<Ended*>(user)->heard.Add();
  }
};

}  // namespace

TEST(FreeRdpNative, MissingLibraryFailsAtTheFirstCall) {
  FreeRdpNative::UseLibraryFile("libpylonar-rdp-not-here.so");
  EXPECT_THROW(FreeRdpNative::qv_new(nullptr, nullptr, nullptr), FreeRdpNative::LoadError);
  // Nothing was loaded, so every later call fails the same way.
  EXPECT_THROW(FreeRdpNative::qv_error_text(1), FreeRdpNative::LoadError);
}

TEST(FreeRdpNative, MissingExportFailsThatCallOnly) {
  REQUIRE_LIBRARY();
  // The library has no notification-area exports on Linux (the program mirrors icons itself):
  // resolving one fails, the rest works.
  EXPECT_THROW(FreeRdpNative::Resolve("qv_tray_remove"), FreeRdpNative::LoadError);
  EXPECT_NO_THROW(FreeRdpNative::qv_error_text(0));
  EXPECT_FALSE(FreeRdpNative::qv_rail_hold_start(nullptr, true));
}

TEST(FreeRdpNative, CallsReachTheLibrary) {
  REQUIRE_LIBRARY();
  Ended ended;
  FreeRdpNative::Session s = FreeRdpNative::qv_new(Ended::On, nullptr, &ended);
  ASSERT_NE(s, nullptr);
  // A user name in Korean reaches the library as UTF-8 and is accepted.
  EXPECT_TRUE(FreeRdpNative::qv_set(s, "Username", "사용자"));
  EXPECT_FALSE(FreeRdpNative::qv_set(s, "NoSuchSetting", "1"));
  // A null fingerprint passes null, which the library refuses.
  EXPECT_FALSE(FreeRdpNative::qv_cert_expect(s, "host", 3389, nullptr));
  EXPECT_TRUE(FreeRdpNative::qv_cert_expect(s, "host", 3389, std::string(64, 'a').c_str()));
  const FreeRdpNative::MonitorRecord monitors[2] = {{0, 0, 1920, 1080, 1}, {1920, 0, 1280, 1024, 0}};
  EXPECT_TRUE(FreeRdpNative::qv_monitors(s, 2, monitors));
  int64_t stats[31] = {};
  EXPECT_EQ(FreeRdpNative::qv_stats(s, stats, 31), 31);
  EXPECT_EQ(stats[19], 2);
  EXPECT_FALSE(FreeRdpNative::qv_copy(s, stats, 4, 1, 1, 0, 0, 1, 1));  // no frame yet
  FreeRdpNative::qv_clip_set(s, u"text");
  FreeRdpNative::qv_key(s, 0x1E, false, true);
  EXPECT_EQ(FreeRdpNative::qv_clip_file_size(s, 0), -1);  // no clipboard channel
  EXPECT_FALSE(FreeRdpNative::qv_error_text(0x0002000D).empty());

  // Nothing listens on this port: the session ends with a code of its own.
  EXPECT_TRUE(FreeRdpNative::qv_set(s, "ServerHostname", "127.0.0.1"));
  Pylonar::Tests::ClosedTcpPort closed;
  EXPECT_TRUE(FreeRdpNative::qv_set(s, "ServerPort", std::to_string(closed.Port())));
  ASSERT_TRUE(FreeRdpNative::qv_connect(s));
  EXPECT_TRUE(ended.heard.WaitUntil([&] { return ended.code != -100; }, 20000));
  EXPECT_NE(ended.code.load(), 0);
  FreeRdpNative::qv_free(s);
}
