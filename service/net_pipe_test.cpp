// The Net socket: a real socket under the test root, the request forms and their limits,
// the client check.
#include "service/net_pipe.h"

#include <net/if.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "service/net_test_netns.h"
#include "service/parameters.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Service {
namespace {

class NetPipeTest : public testing::Test {
 protected:
  void SetUp() override {
    PYLONAR_ENTER_NETNS();
    routes_ = MakeKernelRoutes([](const std::string&) { return false; });
    keeper_ = std::make_unique<RouteKeeper>(*routes_, log_.Fn());
  }
  void Serve(bool allowClient = true) {
    NetPipeConfig c;
    c.ioTimeoutMs = 300;
    c.clientAllowed = [this, allowClient](pid_t pid) {
      asked_ = pid;
      return allowClient;
    };
    server_ = std::make_unique<NetPipeServer>(c, *keeper_, log_.Fn());
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  // Sends `request` and reads until the server closes.
  std::string Ask(const std::string& request) {
    auto s = Sys::UnixStream::Connect(NetPipePath(), 2000);
    EXPECT_TRUE(s.Valid());
    if (!request.empty()) s.WriteAll(request, 2000);
    std::string got;
    char c;
    while (s.ReadExact(&c, 1, 5000)) got += c;
    return got;
  }

  Tests::RecordingLog log_;
  std::unique_ptr<NetRoutes> routes_;
  std::unique_ptr<RouteKeeper> keeper_;
  std::unique_ptr<NetPipeServer> server_;
  pid_t asked_ = -1;
};

TEST_F(NetPipeTest, RequestsAndTheirLimits) {
  Serve();
  EXPECT_EQ(NetIoTimeoutMs, 2000);
  EXPECT_EQ(Ask("V"), std::string(1, '\x02'));
  EXPECT_EQ(asked_, ::getpid());
  EXPECT_EQ(Ask(""), "") << "silence ends the connection without a reply";
  EXPECT_EQ(Ask("X"), "");
  EXPECT_EQ(Ask(std::string("R\x21") + std::string(33 * 4, '\x08')), "") << "33 addresses";
  EXPECT_EQ(Ask(std::string("R\x02") + std::string(5, '\x08')), "") << "short";
  // No base here (no default route): 'n'; with n > 0 and route keeping not allowed: 'o'.
  EXPECT_EQ(Ask(std::string("R\x00", 2)), "n");
  EXPECT_EQ(Ask(std::string("R\x01\x08\x08\x08\x08", 6)), "o");
  ASSERT_TRUE(WriteParamDword("VpnKeep", 1));
  EXPECT_EQ(Ask(std::string("R\x01\x08\x08\x08\x08", 6)), "n");
  Tests::Ip({"link", "add", "vpn0", "type", "veth", "peer", "name", "vpn0p"});
  Tests::Ip({"link", "set", "vpn0", "up"});
  Tests::Ip({"link", "set", "vpn0p", "up"});
  Tests::Ip({"addr", "add", "10.8.0.2/24", "dev", "vpn0"});
  ASSERT_TRUE(Tests::WaitUntil([&] { return routes_->InterfaceUp(if_nametoindex("vpn0")); }));
  Tests::Ip({"route", "add", "default", "via", "10.8.0.1", "dev", "vpn0"});
  EXPECT_EQ(Ask(std::string("R\x00", 2)), "h") << "a default route is up, but it is no physical one";
  EXPECT_EQ(log_.Count("vpnkeep-register " + std::to_string(::getpid())), 1u) << log_.All();
}

TEST_F(NetPipeTest, ARefusedClientGetsNoByteAndOneLinePerMinute) {
  Tests::ScopedFakeClock clock;
  Serve(false);
  EXPECT_EQ(Ask("V"), "");
  EXPECT_EQ(Ask("V"), "");
  clock->Advance(NetRefusedLogMs);
  EXPECT_EQ(Ask("V"), "");
  EXPECT_EQ(log_.Count("vpnkeep-client-refused " + std::to_string(::getpid())), 2u) << log_.All();
}

TEST(NetPipeClient, OnlyTheRecordedProgramPasses) {
  EXPECT_FALSE(ClientIsApp(::getpid())) << "no AppPath";
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  ASSERT_TRUE(WriteParam("AppPath", self));
  if (TrustedAppPath().empty()) GTEST_SKIP() << "the test program's folder is writable by others here";
  EXPECT_TRUE(ClientIsApp(::getpid()));
  Tests::ChildProcess other({"sleep", "30"});
  ASSERT_TRUE(other.Running());
  EXPECT_FALSE(ClientIsApp(other.Pid()));
}

}  // namespace
}  // namespace Pylonar::Service
