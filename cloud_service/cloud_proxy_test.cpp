// Two instances behind HAProxy that sends the PROXY protocol, as docs/cloud-service.md shows
// it: each client's limits are its own, a header from an address that is not listed is never
// believed, and an IPv6 client is one /64.
#include <arpa/inet.h>

#include "cloud_service/log.h"
#include "cloud_service/test_support.h"
#include "testsupport/helpers.h"
#include "testsupport/ports.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

// The PROXY protocol's header (version 2, a TCP connection) naming `source` as the client.
std::string ProxyHeader(const std::string& source, const std::string& destination) {
  std::string out("\r\n\r\n\0\r\nQUIT\n", 12);
  const bool v6 = source.find(':') != std::string::npos;
  out += '\x21';
  out += v6 ? '\x21' : '\x11';
  const uint16_t size = v6 ? 36 : 12;
  out += static_cast<char>(size >> 8);
  out += static_cast<char>(size & 0xff);
  unsigned char address[16];
  for (const std::string& a : {source, destination}) {
    EXPECT_EQ(1, inet_pton(v6 ? AF_INET6 : AF_INET, a.c_str(), address)) << a;
    out.append(reinterpret_cast<const char*>(address), v6 ? 16 : 4);
  }
  out += std::string("\x30\x39\x20\xfb", 4);  // ports 12345 and 8443
  return out;
}

// The balancer's address, listed in trusted_proxies; the clients come from 127.0.0.1 and
// 127.0.0.2.
constexpr const char* Balancer = "127.0.0.3";

class CloudProxy : public CloudFixture {
 protected:
  void SetUp() override {
    settings_ = {{"trusted_proxies", Balancer}, {"rate_limit_per_minute", "20"}};
    CloudFixture::SetUp();
    service2_ = std::make_unique<CloudService::Service>(MakeConfig(), CloudService::OpenStore(database_));
    server2_ = std::make_unique<CloudService::Server>(*service2_);
    std::string why;
    ASSERT_TRUE(server2_->Start(&why)) << why;
  }
  void TearDown() override {
    haproxy_.reset();
    server2_.reset();
    service2_.reset();
    CloudFixture::TearDown();
  }
  // HAProxy in TCP mode before both instances, round robin, sending the PROXY protocol from
  // the balancer's address; its port.
  uint16_t StartBalancer() {
    const auto dir = MakeTempDir("haproxy");
    haproxy_ = std::make_unique<ChildProcess>();
    return StartOnFreeTcpPort([&](uint16_t p) {
      const std::string server = std::string(" send-proxy-v2 source ") + Balancer + "\n";
      const auto config = WriteFile(dir / "haproxy.cfg",
                                    "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 120s\n  timeout server 120s\n"
                                    "frontend cloud\n  bind 127.0.0.1:" + std::to_string(p) + "\n  default_backend instances\n"
                                    "backend instances\n  balance roundrobin\n"
                                    "  server a 127.0.0.1:" + std::to_string(server_->Port()) + server +
                                    "  server b 127.0.0.1:" + std::to_string(server2_->Port()) + server);
      *haproxy_ = ChildProcess({*FindTool("haproxy"), "-db", "-f", config.string()});
      return WaitForChildPort(*haproxy_, p);
    });
  }
  HttpResult SignInAt(uint16_t port, const std::string& email, const std::string& password, const CallFrom& from) {
    return Call(port, ca_.caFile.string(), "POST", "/v1/identity/signin", json{{"email", email}, {"password", password}}.dump(), {}, from);
  }
  std::unique_ptr<CloudService::Service> service2_;
  std::unique_ptr<CloudService::Server> server2_;
  std::unique_ptr<ChildProcess> haproxy_;
};

// Twenty wrong sign-ins on each instance from one client use up that client's tries alone: another client
// behind the same balancer still signs in, on whichever instance it lands.
TEST_P(CloudProxy, BehindTheBalancerOneClientsWrongSignInsDoNotLockOutAnother) {
  PYLONAR_REQUIRE_TOOL("haproxy");
  service_->AddAccount("owner@example.test", "correct horse battery");
  const uint16_t port = StartBalancer();
  ASSERT_NE(0, port) << haproxy_->Log();
  const CallFrom stranger{"127.0.0.1", ""}, owner{"127.0.0.2", ""};
  // Unknown addresses each, so that only the per-address limit counts them. Each instance keeps
  // its own counts and the balancer hands the stranger's connections to the two in turn: the
  // stranger is held everywhere once two tries in a row are refused.
  int refusedInARow = 0, tries = 0;
  for (; refusedInARow < 2 && tries < 2 * 20 + 4; ++tries) {
    const int status =
        SignInAt(port, "nobody" + std::to_string(tries) + "@example.test", "wrong password", stranger).status;
    ASSERT_TRUE(status == 400 || status == 429) << tries << ": " << status;
    if (status == 400) {
      refusedInARow = 0;
      continue;
    }
    EXPECT_GE(tries, 20) << "refused before an instance's twenty tries were spent";
    ++refusedInARow;
  }
  ASSERT_EQ(2, refusedInARow) << "the stranger was not held on both instances after " << tries << " tries";
  EXPECT_EQ(429, SignInAt(port, "owner@example.test", "correct horse battery", stranger).status);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(200, SignInAt(port, "owner@example.test", "correct horse battery", owner).status) << "landing " << i;
}

// The same for support codes: a client's twenty wrong codes bring it to its limit, where even
// the right code is refused to it, while the helped PC behind the same balancer joins.
TEST_P(CloudProxy, BehindTheBalancerOneClientsWrongSupportCodesLeaveTheHelpedPcsRightCode) {
  PYLONAR_REQUIRE_TOOL("haproxy");
  const TestDevice helper = SignIn("helper@example.test", "browser");
  auto made = Api("POST", "/support/rooms", json{{"role", "helper"}, {"name", ""}, {"mode", "full"}}.dump(), {{"Authorization", "Bearer " + helper.idToken}});
  ASSERT_EQ(200, made.status) << made.body;
  const std::string code = made.Json().value("code", "");
  const uint16_t port = StartBalancer();
  ASSERT_NE(0, port) << haproxy_->Log();
  auto join = [&](const std::string& tried, const CallFrom& from) {
    return Call(port, ca_.caFile.string(), "POST", "/v1/support/rooms/join", json{{"code", tried}, {"role", "host"}, {"name", "Desk"}}.dump(), {}, from);
  };
  const CallFrom stranger{"127.0.0.1", ""}, helped{"127.0.0.2", ""};
  for (int i = 0, tried = 0; tried < 20; ++i) {
    char wrong[16];
    std::snprintf(wrong, sizeof wrong, "%09d", i);
    if (wrong == code) continue;
    ASSERT_EQ(404, join(wrong, stranger).status) << tried;
    ++tried;
  }
  auto refused = join(code, stranger);
  EXPECT_EQ(429, refused.status) << refused.body;
  auto joined = join(code, helped);
  EXPECT_EQ(200, joined.status) << joined.body;
}

// Only a listed balancer's header is read: the same header from the next address over (or
// from the client itself) closes the connection and changes nothing of who it counts as,
// and the log says what to set. From the listed address the header names the client.
TEST_P(CloudProxy, AHeaderFromAnAddressThatIsNotListedIsNeverBelieved) {
  std::vector<std::string> warnings;
  std::mutex mu;
  CloudService::Log::SetLevel("info");  // as a test before may have left it higher
  CloudService::Log::Watch([&](CloudService::Log::Level level, const std::string& text) {
    std::lock_guard lock(mu);
    if (level == CloudService::Log::Level::Warn) warnings.push_back(text);
  });
  const uint16_t port = server_->Port();
  const std::string header = ProxyHeader("10.20.30.40", "127.0.0.1");
  // The client at 127.0.0.1 spends its tries.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(400, SignInAt(port, "n" + std::to_string(i) + "@example.test", "wrong", {"127.0.0.1", ""}).status);
  ASSERT_EQ(429, SignInAt(port, "n@example.test", "wrong", {"127.0.0.1", ""}).status);
  for (const char* from : {"127.0.0.1", "127.0.0.4", "127.0.0.2"}) {
    SCOPED_TRACE(from);
    EXPECT_ANY_THROW(SignInAt(port, "n@example.test", "wrong", {from, header}));
  }
  EXPECT_EQ(429, SignInAt(port, "n@example.test", "wrong", {"127.0.0.1", ""}).status) << "still counted as itself";
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(1u, warnings.size()) << "said once";
    EXPECT_NE(std::string::npos, warnings[0].find("trusted_proxies")) << warnings[0];
  }
  CloudService::Log::Watch(nullptr);
  // From the balancer's address the header counts; without one its connection is closed.
  EXPECT_EQ(400, SignInAt(port, "n@example.test", "wrong", {Balancer, header}).status);
  EXPECT_ANY_THROW(SignInAt(port, "n@example.test", "wrong", {Balancer, ""}));
}

// An IPv6 client holds its whole /64: twenty addresses of one /64 share its limit, and the
// neighbouring /64 of the same /63 is another client.
TEST_P(CloudProxy, AnIpv6ClientIsCountedByItsSlash64) {
  const uint16_t port = server_->Port();
  auto from = [&](const std::string& address) { return CallFrom{Balancer, ProxyHeader(address, "2001:db8::1")}; };
  for (int i = 0; i < 20; ++i) {
    char address[64];
    std::snprintf(address, sizeof address, "2001:db8:0:1:%x::%x", (i * 4099) & 0xffff, i + 1);
    ASSERT_EQ(400, SignInAt(port, "v" + std::to_string(i) + "@example.test", "wrong", from(address)).status) << address;
  }
  EXPECT_EQ(429, SignInAt(port, "v@example.test", "wrong", from("2001:db8:0:1:ffff:ffff:ffff:ffff")).status);
  EXPECT_EQ(400, SignInAt(port, "v@example.test", "wrong", from("2001:db8:0:0:ffff:ffff:ffff:ffff")).status) << "the /63 neighbour";
  EXPECT_EQ(400, SignInAt(port, "v@example.test", "wrong", from("2001:db8:0:2::1")).status);
  // IPv4 mapped into IPv6 is the IPv4 client.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(400, SignInAt(port, "m" + std::to_string(i) + "@example.test", "wrong", from("::ffff:10.1.2.3")).status);
  EXPECT_EQ(429, SignInAt(port, "m@example.test", "wrong", {Balancer, ProxyHeader("10.1.2.3", "10.0.0.1")}).status);
}

INSTANTIATE_TEST_SUITE_P(Postgres, CloudProxy, ::testing::Values("postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
