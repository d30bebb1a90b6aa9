// The LAN announcement seen by avahi-browse: avahi-daemon runs with its own system bus in a
// network namespace of the test's own that has only the loopback interface, so no mDNS
// packet leaves the test.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/serve/listener/host.h"
#include "main/serve/listener/host_test_neighbours.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using namespace ::Pylonar::Companion;

constexpr const char* Secret = "account-link-secret";

class PrivateAvahi {
 public:
  // Empty when it runs, else why it cannot run here.
  std::string Start() {
    for (const char* tool : {"avahi-daemon", "dbus-daemon", "avahi-browse", "unshare", "ip"})
      if (!FindTool(tool)) return std::string(tool) + " is not installed";
    dir_ = std::filesystem::temp_directory_path() / ("pylonar-avahi-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    bus_ = (dir_ / "bus").string();
    std::ofstream(dir_ / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=)" << bus_ << R"(</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/></policy>
</busconfig>)";
    std::ofstream(dir_ / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                                          "[wide-area]\nenable-wide-area=no\n"
                                          "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    // Its own network namespace (loopback only) and a private run folder for the daemon's
    // pid file; the shell ends both daemons when it is told to end.
    const std::string script =
        "ip link set lo up || exit 3; mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon || exit 4; "
        "dbus-daemon --nofork --config-file='" + (dir_ / "bus.conf").string() + "' & D=$!; "
        "i=0; while [ ! -S '" + bus_ + "' ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; "
        "DBUS_SYSTEM_BUS_ADDRESS='unix:path=" + bus_ + "' avahi-daemon -f '" + (dir_ / "avahi.conf").string() +
        "' --no-drop-root --no-chroot --no-rlimits --no-proc-title & A=$!; "
        "trap 'kill $A; wait $A; kill $D; wait $D; exit 0' TERM; wait";
    daemons_ = ChildProcess({"unshare", "-n", "-m", "sh", "-c", script});
    if (!daemons_.Started()) return "unshare could not start";
    if (!WaitUntil([&] { return daemons_.Log().find("Server startup complete") != std::string::npos || !daemons_.Running(); }, 15000) ||
        daemons_.Log().find("Server startup complete") == std::string::npos)
      return "avahi-daemon did not start here (no network namespaces or mounts for this user?): " + daemons_.Log();
    return {};
  }
  ~PrivateAvahi() {
    daemons_.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Address() const { return "unix:path=" + bus_; }

 private:
  std::filesystem::path dir_;
  std::string bus_;
  ChildProcess daemons_;
};

// avahi-browse's resolved lines for the host's service type, parsed form.
std::string Browse(const std::string& bus) {
  Sys::ProcessOptions o;
  o.timeoutMs = Tests::Scaled(10'000);
  o.env = {{"DBUS_SYSTEM_BUS_ADDRESS", bus}};
  return Sys::RunProcess({"avahi-browse", "-r", "-t", "-p", CompanionHost::ServiceType}, o).out;
}

TEST(CompanionAnnouncement, AvahiBrowseSeesTheHostWithItsIdAndToken) {
  PrivateAvahi avahi;
  if (auto why = avahi.Start(); !why.empty()) GTEST_SKIP() << why;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", avahi.Address().c_str(), 1);
  ScopedCompanionHostNeighbours neighbours;  // with the system's responder
  neighbours->isSignedIn = [] { return true; };
  neighbours->linkSecret = [] { return std::optional<std::string>(Secret); };
  Base::Prefs::SetBool(CompanionHost::HostSwitchKey, true);
  neighbours.host->Refresh();
  ASSERT_TRUE(neighbours.host->IsRunning());
  const std::string port = ";" + std::to_string(neighbours.host->Port()) + ";";
  std::string seen;
  EXPECT_TRUE(WaitUntil([&] {
    seen = Browse(avahi.Address());
    return seen.find(port) != std::string::npos;
  }, 15000)) << seen;
  EXPECT_NE(seen.find("\"id=" + neighbours.host->HostId() + "\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("\"kind=pc\""), std::string::npos) << seen;
  const auto at = seen.find("\"token=");
  ASSERT_NE(at, std::string::npos) << seen;
  const std::string token = seen.substr(at + 7, 32);
  std::array<uint8_t, 8> nonce{};
  const auto n = Link::PylonarLink::FromHex(token.substr(0, 16));
  std::copy(n.begin(), n.end(), nonce.begin());
  EXPECT_EQ(HostCrypto::AccountToken(HostCrypto::AccountKeyFrom(Secret), neighbours.host->HostId(), nonce), token);

  // Stopping the host withdraws the service.
  Base::Prefs::SetBool(CompanionHost::HostSwitchKey, false);
  neighbours.host->Refresh();
  EXPECT_TRUE(WaitUntil([&] { return Browse(avahi.Address()).find(port) == std::string::npos; }, 15000));
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace Pylonar::Tests
