#include "platform/systemd/session_watch.h"

#include <stdlib.h>
#include <systemd/sd-bus.h>

#include <atomic>

#include <gtest/gtest.h>

#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Sys {
namespace {
namespace fs = std::filesystem;

// A private bus that plays the system bus, with a stand-in for logind that may own its name.
class PrivateBus {
 public:
  PrivateBus() {
    fs::path dir = Tests::MakeTempDir("bus");
    socket_ = dir / "system_bus_socket";
    fs::path config = Tests::WriteFile(dir / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" + socket_.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)");
    daemon_ = Tests::ChildProcess({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string()});
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket_.string()).c_str(), 1);
    // The socket file appears at bind, a moment before the daemon listens: ready once a
    // connection goes through.
    ready_ = Tests::WaitUntil(
        [&] {
          if (!fs::exists(socket_)) return false;
          sd_bus* probe = nullptr;
          int r = ::sd_bus_open_system(&probe);
          if (probe != nullptr) ::sd_bus_flush_close_unref(probe);
          return r >= 0;
        },
        10000);
  }
  bool Ready() const { return ready_; }
  std::string Log() const { return daemon_.Log(); }

 private:
  fs::path socket_;
  Tests::ChildProcess daemon_;
  bool ready_ = false;
};

// One connection to the private bus that sends logind's signals, under the given name or
// none.
struct Sender {
  explicit Sender(const char* name) {
    EXPECT_GE(sd_bus_open_system(&bus), 0);
    if (name != nullptr) {
      EXPECT_GE(sd_bus_request_name(bus, name, 0), 0);
    }
  }
  ~Sender() { sd_bus_flush_close_unref(bus); }
  void SessionNew() {
    EXPECT_GE(sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "SessionNew", "so",
                                 "3", "/org/freedesktop/login1/session/_33"),
              0);
    sd_bus_flush(bus);
  }
  sd_bus* bus = nullptr;
};

TEST(SessionWatchTest, LogindSignalsReachTheCallbackAndOthersDoNot) {
  PYLONAR_REQUIRE_TOOL("dbus-daemon");
  PrivateBus bus;
  ASSERT_TRUE(bus.Ready()) << bus.Log();
  std::atomic<int> changes{0};
  Tests::EventCount counted;  // raised after each count
  SessionWatch watch([&] {
    ++changes;
    counted.Add();
  });
  ASSERT_TRUE(watch.Watching());

  {
    Sender impostor(nullptr);  // not logind: ignored
    impostor.SessionNew();
  }
  Sender logind("org.freedesktop.login1");
  logind.SessionNew();
  ASSERT_TRUE(counted.WaitUntil([&] { return changes.load() >= 1; }, 5000));
  counted.WaitFor(2, 200);  // room for a late second count
  EXPECT_EQ(changes.load(), 1) << "the signal of another sender counted too";
}

TEST(SessionWatchTest, NoSystemBusWatchesNothing) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (Tests::TestRoot() / "none").string()).c_str(), 1);
  SessionWatch watch([] {});
  EXPECT_FALSE(watch.Watching());
}

}  // namespace
}  // namespace Pylonar::Sys
