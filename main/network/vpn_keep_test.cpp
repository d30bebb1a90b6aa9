// Route keeping's client against a fake service on a Unix socket under a private service
// root: the request bytes, every answer kind (also in pieces), the address cap, the periodic
// refresh, failures, and a server of the wrong owner.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <poll.h>

#include "main/base/prefs.h"
#include "main/network/lan_finder_netns.h"
#include "main/base/platform_hooks.h"
#include "main/releases/release_check_test_server.h"
#include "main/network/vpn_keep.h"
#include "main/network/vpn_keep_fake.h"
#include "platform/process.h"
#include "platform/unix_socket/unix_socket.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/counting_clock.h"

namespace Pylonar::Network {
namespace {
namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

using Tests::RouteKeeping::FakeService;
using Tests::RouteKeeping::Kept;
using Tests::RouteKeeping::Whole;

// Route keeping's pool threads may still run a kicked sync when a test ends, so what its neighbours
// touch lives for the whole process.
std::atomic<int> g_changed{0};
std::mutex g_logMu;
std::vector<std::string> g_log;

class VpnKeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = Tests::MakeTempDir("service-root");
    ::setenv("PYLONAR_SERVICE_ROOT", root_.c_str(), 1);
    fs::create_directories(root_ / "etc/pylonar");
    Tests::WriteFile(root_ / VpnKeep::ParametersFile, R"({"AppPath":"/x","VpnKeep":1})");
    VpnKeep::SetServiceOwner(::geteuid());
    Base::Prefs::SetBool(VpnKeep::EnabledKey, true);
    VpnKeep::FollowSwitch();
    Base::Platform::SetLog([](std::string_view line) {
      std::lock_guard lock(g_logMu);
      g_log.emplace_back(line);
    });
    changes_ = VpnKeep::Changed().connect([] { ++g_changed; });
  }
  void TearDown() override {
    changes_.disconnect();
    Base::Platform::SetLog(nullptr);
  }

  fs::path root_;
  std::atomic<int>& changed_ = g_changed;
  boost::signals2::scoped_connection changes_;
};

TEST_F(VpnKeepTest, KeptAnswerInPiecesIsReadWhole) {
  FakeService service(root_);
  service.Push({{Bytes{VpnKeep::AnswerKept, 1}, Bytes{7, 0, 0}, Bytes{0, 192, 168, 1, 20}}});
  auto release = VpnKeep::Keep([] { return std::vector<std::string>{"203.0.113.9"}; }, false);
  VpnKeep::Refresh();
  EXPECT_TRUE(VpnKeep::Ready().wait_for(std::chrono::seconds(0)) == std::future_status::ready);
  EXPECT_TRUE(VpnKeep::Active());
  EXPECT_TRUE(VpnKeep::Pinned());
  EXPECT_EQ(VpnKeep::InterfaceIndex(), 7);
  ASSERT_TRUE(VpnKeep::LocalAddress());
  EXPECT_EQ(Sys::FormatIpv4(*VpnKeep::LocalAddress()), "192.168.1.20");
  EXPECT_EQ(changed_, 1);
  ASSERT_GE(service.Count(), 1u);
  EXPECT_EQ(service.Requests()[0], (Bytes{0x52, 1, 203, 0, 113, 9}));
  release.Dispose();
}

TEST_F(VpnKeepTest, EveryAnswerKind) {
  struct Case {
    const char* what;
    FakeService::Reply reply;
    bool active, wanted, unkept;
  };
  for (const Case& c : {Case{"kept, not pinned", Whole(Kept(false, 3, {10, 0, 0, 2})), true, true, false},
                        Case{"switched off in the service", Whole({VpnKeep::AnswerOff}), false, false, false},
                        Case{"a VPN that cannot be kept out", Whole({VpnKeep::AnswerUnkept}), false, true, true},
                        Case{"no physical default route", Whole({VpnKeep::AnswerNoRoute}), false, true, false},
                        Case{"nothing at all", {}, false, true, false}}) {
    SCOPED_TRACE(c.what);
    FakeService service(root_);
    service.Push(c.reply);
    VpnKeep::Refresh();
    EXPECT_EQ(VpnKeep::Active(), c.active);
    EXPECT_EQ(VpnKeep::VpnUnkeptNow(), c.unkept);
    size_t before = service.Count();
    EXPECT_EQ(before, 1u);
    // While not wanted (switched off in the service) a sync sends nothing.
    VpnKeep::Sync();
    EXPECT_EQ(service.Count(), c.wanted ? before + 1 : before);
    service.Stop();
  }
}

TEST_F(VpnKeepTest, RequestCarriesAtMost32KeepableAddressesOnce) {
  FakeService service(root_);
  service.Push(Whole(Kept(false, 2, {10, 0, 0, 2})));
  std::vector<std::string> many = {"::1", "127.0.0.1", "2001:db8::1", "not an address", "198.51.100.1", "198.51.100.1"};
  for (int i = 2; i <= 41; ++i) many.push_back("198.51.100." + std::to_string(i));
  auto a = VpnKeep::Keep([many] { return many; }, false);
  auto b = VpnKeep::Keep([]() -> std::vector<std::string> { throw std::runtime_error("provider fails"); }, false);
  VpnKeep::Refresh();
  auto reqs = service.Requests();
  ASSERT_FALSE(reqs.empty());
  const Bytes& req = reqs.back();
  ASSERT_EQ(req.size(), 2u + 4u * 32u);
  EXPECT_EQ(req[1], 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(req[2 + 4 * i + 3], i + 1) << i;  // .1 to .32 in order
  a.Dispose();
  b.Dispose();
}

TEST_F(VpnKeepTest, TimerSyncsEvery60SecondsAndStopSendsOneEmptyRequest) {
  Tests::ScopedFakeClock clock;
  Tests::CountingClock counting(*clock);
  FakeService service(root_);
  service.Push(Whole(Kept(true, 2, {10, 0, 0, 2})));
  VpnKeep::Refresh();
  ASSERT_EQ(service.Count(), 1u);
  const uint64_t fired = counting.Runs();
  clock->Advance(59999);
  EXPECT_EQ(counting.Runs(), fired) << "no sync falls due before the minute";
  EXPECT_EQ(service.Count(), 1u);
  clock->Advance(1);
  EXPECT_TRUE(service.asked.WaitUntil([&] { return service.Count() == 2; }));
  clock->Advance(60000);
  EXPECT_TRUE(service.asked.WaitUntil([&] { return service.Count() == 3; }));

  Base::Prefs::SetBool(VpnKeep::EnabledKey, false);
  VpnKeep::Refresh();
  ASSERT_EQ(service.Count(), 4u);
  EXPECT_EQ(service.Requests().back(), (Bytes{0x52, 0}));
  EXPECT_FALSE(VpnKeep::Active());
  const uint64_t stopped = counting.Runs();
  clock->Advance(180000);
  EXPECT_EQ(counting.Runs(), stopped) << "the sync timer ended with keeping";
  EXPECT_EQ(service.Count(), 4u);
  EXPECT_EQ(changed_, 2);
}

TEST_F(VpnKeepTest, ThirdFailedExchangeEndsKeeping) {
  {
    FakeService service(root_);
    service.Push(Whole(Kept(false, 2, {10, 0, 0, 2})));
    VpnKeep::Refresh();
  }
  ASSERT_TRUE(VpnKeep::Active());
  ASSERT_EQ(changed_, 1);
  VpnKeep::Sync();
  VpnKeep::Sync();
  EXPECT_TRUE(VpnKeep::Active());
  VpnKeep::Sync();
  EXPECT_FALSE(VpnKeep::Active());
  EXPECT_EQ(changed_, 2);
  // The next good exchange (after a refresh) restores it.
  FakeService service(root_);
  service.Push(Whole(Kept(false, 2, {10, 0, 0, 2})));
  VpnKeep::Refresh();
  EXPECT_TRUE(VpnKeep::Active());
}

TEST_F(VpnKeepTest, ServerOfAnotherOwnerGetsNothing) {
  FakeService service(root_);
  service.Push(Whole(Kept(false, 2, {10, 0, 0, 2})));
  VpnKeep::SetServiceOwner(::geteuid() + 1);
  VpnKeep::Refresh();
  EXPECT_FALSE(VpnKeep::Active());
  // Refresh talks to the service on the caller's thread: had it sent anything, it would be counted.
  EXPECT_EQ(service.Count(), 0u);
}

// The same rule with the real owner check: the fake service runs as nobody through setpriv,
// and the client insists on root.
TEST_F(VpnKeepTest, ServerRunningAsAnotherUserIsRefusedBeforeAnyRequest) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the fake service as another user";
  PYLONAR_REQUIRE_TOOL("setpriv");
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "needs /usr/bin/python3 for the fake service";
  fs::create_directories(root_ / "run/pylonar");
  fs::permissions(root_ / "run/pylonar", fs::perms::all);
  fs::permissions(root_, fs::perms::all);
  for (fs::path p = root_.parent_path(); p != p.root_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  const fs::path sock = root_ / "run/pylonar/Pylonar-Net";
  const fs::path got = root_ / "run/pylonar/received";
  // The service says it is ready once it listens: the socket's file exists from the bind on,
  // and a connection before the listen would be refused.
  const fs::path ready = root_ / "run/pylonar/listening";
  std::string script =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\ns.bind(sys.argv[1])\ns.listen(1)\n"
      "import os\nos.chmod(sys.argv[1],0o666)\nopen(sys.argv[3],'w').write('1')\n"
      "c,_=s.accept()\nc.settimeout(2)\n"
      "try:\n  d=c.recv(100)\nexcept Exception:\n  d=b''\n"
      "open(sys.argv[2],'w').write(str(len(d)))\n";
  Tests::ChildProcess fake({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", script,
                            sock.string(), got.string(), ready.string()});
  ASSERT_TRUE(Tests::WaitUntil([&] { return fs::exists(ready) && !Tests::ReadFile(ready).empty(); }, 10000)) << fake.Log();
  VpnKeep::SetServiceOwner(0);
  VpnKeep::Refresh();
  EXPECT_FALSE(VpnKeep::Active());
  ASSERT_TRUE(Tests::WaitUntil([&] { return fs::exists(got) && !Tests::ReadFile(got).empty(); }, 10000)) << fake.Log();
  EXPECT_EQ(Tests::ReadFile(got), "0");
}

TEST_F(VpnKeepTest, ReleaseAndKeptStreamCountOnce) {
  auto r = VpnKeep::Keep([] { return std::vector<std::string>{}; }, false);
  EXPECT_EQ(VpnKeep::ProviderCount(), 1u);
  r.Dispose();
  r.Dispose();
  EXPECT_EQ(VpnKeep::ProviderCount(), 0u);

  Sys::Ipv4 a = *Sys::ParseIpv4("198.51.100.7");
  auto s1 = std::make_unique<VpnKeep::KeptStream>(Sys::Socket(), a);
  auto s2 = std::make_unique<VpnKeep::KeptStream>(Sys::Socket(), a);
  EXPECT_EQ(VpnKeep::OpenStreamCount(a), 2u);
  s1->Dispose();
  s1->Dispose();
  EXPECT_EQ(VpnKeep::OpenStreamCount(a), 1u);
  s1.reset();
  s2.reset();
  EXPECT_EQ(VpnKeep::OpenStreamCount(a), 0u);
}

TEST_F(VpnKeepTest, ActiveKeepingBindsSocketsAndRewritesIceUrls) {
  FakeService service(root_);
  int lo = static_cast<int>(::if_nametoindex("lo"));
  service.Push(Whole(Kept(false, static_cast<uint32_t>(lo), {127, 0, 0, 1})));
  // Not active: nothing changes.
  EXPECT_EQ(VpnKeep::ResolveIceUrl("stun:198.51.100.3:3478").second, std::nullopt);
  VpnKeep::Refresh();
  ASSERT_TRUE(VpnKeep::Active());

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  VpnKeep::Bind(fd);
  char dev[IF_NAMESIZE] = {};
  socklen_t len = sizeof dev;
  ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, dev, &len), 0);
  EXPECT_STREQ(dev, "lo");
  ::close(fd);

  auto plain = VpnKeep::ResolveIceUrl("stun:198.51.100.3:3478");
  EXPECT_EQ(plain.first, "stun:198.51.100.3:3478");
  ASSERT_TRUE(plain.second);
  auto cred = VpnKeep::ResolveIceUrlWithCredentials("turn:user@198.51.100.4?transport=udp");
  EXPECT_EQ(cred.first, "turn:user@198.51.100.4?transport=udp");
  EXPECT_EQ(Sys::FormatIpv4(*cred.second), "198.51.100.4");
  EXPECT_EQ(VpnKeep::ResolveIceUrlWithCredentials("turn:198.51.100.4").second, std::nullopt);
  EXPECT_EQ(VpnKeep::ResolveIceUrl("turn:198.51.100.4").second, std::nullopt);

  // A kept connection counts while it is open; the first connect to an address syncs first.
  Sys::Socket server(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t sl = sizeof sa;
  ::getsockname(server.Fd(), reinterpret_cast<sockaddr*>(&sa), &sl);
  ::listen(server.Fd(), 4);
  size_t before = service.Count();
  {
    auto stream = VpnKeep::Connect("127.0.0.1", ntohs(sa.sin_port));
    ASSERT_TRUE(stream.kept);
    EXPECT_EQ(VpnKeep::OpenStreamCount(*Sys::ParseIpv4("127.0.0.1")), 1u);
    EXPECT_EQ(service.Count(), before + 1);
  }
  EXPECT_EQ(VpnKeep::OpenStreamCount(*Sys::ParseIpv4("127.0.0.1")), 0u);
}

// The cloud calls' HTTP clients on the route-keeping handler: while keeping is active, a new
// connection's address is synced first and counted while the pooled connection lives.
TEST_F(VpnKeepTest, HttpClientOnTheHandlerKeepsItsConnections) {
  FakeService service(root_);
  service.Push(Whole(Kept(false, static_cast<uint32_t>(::if_nametoindex("lo")), {127, 0, 0, 1})));
  VpnKeep::Refresh();
  ASSERT_TRUE(VpnKeep::Active());
  // The client speaks only https: a loopback TLS server with a certificate of a private CA.
  PYLONAR_REQUIRE_TOOL("openssl");
  Tests::TestCa ca;
  std::string why;
  if (!ca.Make(&why)) GTEST_SKIP() << "openssl could not make the test CA: " << why;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  ASSERT_TRUE(ctx && SSL_CTX_use_certificate_chain_file(ctx.get(), ca.certFile.c_str()) == 1 &&
              SSL_CTX_use_PrivateKey_file(ctx.get(), ca.keyFile.c_str(), SSL_FILETYPE_PEM) == 1);
  Sys::Socket server(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t sl = sizeof sa;
  ::getsockname(server.Fd(), reinterpret_cast<sockaddr*>(&sa), &sl);
  ::listen(server.Fd(), 4);
  std::thread serve([&] {
    Sys::Socket c(::accept(server.Fd(), nullptr, nullptr));
    timeval tv{5, 0};
    ::setsockopt(c.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
    SSL_set_fd(ssl.get(), c.Fd());
    if (SSL_accept(ssl.get()) != 1) return;
    std::string buf;
    char chunk[1024];
    for (;;) {
      int n = SSL_read(ssl.get(), chunk, sizeof chunk);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
      for (size_t end; (end = buf.find("\r\n\r\n")) != std::string::npos;) {
        buf.erase(0, end + 4);
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        if (SSL_write(ssl.get(), answer.data(), static_cast<int>(answer.size())) <= 0) return;
      }
    }
  });
  const Sys::Ipv4 loopback = *Sys::ParseIpv4("127.0.0.1");
  size_t before = service.Count();
  {
    HttpClient client(VpnKeep::NewHandler(), HttpOptions{.caFile = ca.caFile.string()});
    std::string url = "https://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/";
    EXPECT_EQ(client.Get(url).body, "ok");
    EXPECT_EQ(service.Count(), before + 1);  // the first connect to the address synced first
    EXPECT_EQ(VpnKeep::OpenStreamCount(loopback), 1u);
    EXPECT_EQ(client.Get(url).body, "ok");
    EXPECT_EQ(service.Count(), before + 1);
  }
  EXPECT_EQ(VpnKeep::OpenStreamCount(loopback), 0u);
  serve.join();
}

// Binding in a PC with two ways out: a "VPN" link that carries the default route and the
// physical link. The same address answers on both sides; a kept connection leaves through
// the physical interface that the service named, an ordinary one through the VPN.
TEST_F(VpnKeepTest, KeptConnectionsLeaveThroughThePhysicalInterface) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  PYLONAR_REQUIRE_TOOL("ip");
  Tests::TestNetns ns;
  std::string why;
  if (!ns.Setup(61, false, why)) GTEST_SKIP() << why;
  const std::string vpn = "plfvpn" + std::to_string(::getpid()), vpnA = "plfva" + std::to_string(::getpid()),
                    vpnB = "plfvb" + std::to_string(::getpid());
  struct Gone {
    std::string name;
    ~Gone() { Sys::RunProcess({"ip", "netns", "del", name}, {.timeoutMs = Tests::Scaled(10000)}); }
  } gone{vpn};
  auto ip = [](std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    auto r = Sys::RunProcess(args, {.timeoutMs = Tests::Scaled(10000)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.exitCode == 0;
  };
  const std::string target = "198.51.100.10";
  ASSERT_TRUE(ip({"netns", "add", vpn}) && ip({"link", "add", vpnA, "netns", ns.pc, "type", "veth", "peer", "name", vpnB, "netns", vpn}) &&
              ip({"-n", ns.pc, "addr", "add", "10.99.0.2/24", "dev", vpnA}) && ip({"-n", vpn, "addr", "add", "10.99.0.1/24", "dev", vpnB}) &&
              ip({"-n", ns.pc, "link", "set", vpnA, "up"}) && ip({"-n", vpn, "link", "set", vpnB, "up"}) &&
              ip({"-n", ns.pc, "route", "add", "default", "via", "10.99.0.1", "metric", "10"}) &&
              ip({"-n", ns.pc, "route", "add", "default", "via", ns.net + "1", "dev", ns.pcIf, "metric", "500"}) &&
              ip({"-n", ns.lan, "addr", "add", target + "/32", "dev", "lo"}) && ip({"-n", vpn, "addr", "add", target + "/32", "dev", "lo"}) &&
              ip({"-n", ns.lan, "route", "add", "default", "via", ns.net + "20"}) && ip({"-n", vpn, "route", "add", "default", "via", "10.99.0.2"}));

  // Each side accepts one connection at a time and says which side it is.
  std::atomic<bool> stop{false};
  Tests::EventCount ready;
  auto side = [&](const char* name) {
    return [&, name] {
      Sys::Socket s(::socket(AF_INET, SOCK_STREAM, 0));
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(7001);
      sa.sin_addr.s_addr = Sys::ParseIpv4(target)->be;
      if (::bind(s.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s.Fd(), 4) != 0) return;
      ready.Add();
      while (!stop) {
        pollfd p{s.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        Sys::Socket c(::accept(s.Fd(), nullptr, nullptr));
        c.WriteAll(name, 3, 1000);
      }
    };
  };
  std::thread lanSide = Tests::TestNetns::StartIn(ns.lan, side("lan"));
  std::thread vpnSide = Tests::TestNetns::StartIn(vpn, side("vpn"));
  ASSERT_TRUE(ready.WaitFor(2, 20000));

  FakeService service(root_);
  std::string plainSide, keptSide;
  ASSERT_TRUE(Tests::TestNetns::RunIn(ns.pc, [&] {
    auto read = [&](VpnKeep::Stream s) {
      char b[3] = {};
      Sys::Socket& sock = s.kept ? s.kept->Socket() : s.plain;
      return sock.ReadExact(b, 3, 3000) ? std::string(b, 3) : std::string("none");
    };
    plainSide = read(VpnKeep::Connect(target, 7001));
    service.Push(Whole(Kept(true, ::if_nametoindex(ns.pcIf.c_str()), {10, 77, 61, 20})));
    VpnKeep::Refresh();
    if (VpnKeep::Active()) keptSide = read(VpnKeep::Connect(target, 7001));
  }));
  stop = true;
  lanSide.join();
  vpnSide.join();
  EXPECT_EQ(plainSide, "vpn");
  EXPECT_EQ(keptSide, "lan");
}

TEST_F(VpnKeepTest, SwitchingOnRunsTheCommandAndRereadsTheSwitch) {
  Tests::WriteFile(root_ / VpnKeep::ParametersFile, R"({"VpnKeep":0})");
  EXPECT_FALSE(VpnKeep::ServiceSwitchOn());
  EXPECT_EQ(VpnKeep::WithInstallOption({"install"}), (std::vector<std::string>{"install", "vpnkeep"}));
  EXPECT_FALSE(VpnKeep::SwitchOnInService({"false"}));
  const std::string params = (root_ / VpnKeep::ParametersFile).string();
  EXPECT_TRUE(VpnKeep::SwitchOnInService({"sh", "-c", "printf '{\"VpnKeep\":1}' > \"$0\"", params}));
  EXPECT_EQ(VpnKeep::WithInstallOption({"install"}), (std::vector<std::string>{"install"}));
  Tests::WriteFile(root_ / VpnKeep::ParametersFile, R"({"VpnKeep":"1"})");
  EXPECT_FALSE(VpnKeep::ServiceSwitchOn());
}

}  // namespace
}  // namespace Pylonar::Network
