// Detection of this PC: name and address rules, and the RDP certificate-name probe against a
// real shadow RDP server and against small servers that answer wrongly.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cctype>
#include <chrono>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "main/network/lan_finder_netns.h"
#include "main/network/this_pc.h"
#include "platform/net_socket/net_socket.h"
#include "platform/process.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/ports.h"

namespace Pylonar::Network {
namespace {
namespace fs = std::filesystem;

// A loopback TCP server that reads the 19-byte connection request and writes `answer` (or
// nothing, keeping the connection open until it ends).
class RawServer {
 public:
  explicit RawServer(std::string answer, bool mute = false) : answer_(std::move(answer)), mute_(mute) {
    fd_ = Tests::ListenOnLoopback(port_, 4);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char req[19];
      size_t got = 0;
      while (got < sizeof req) {
        ssize_t n = ::recv(c, req + got, sizeof req - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      received_ = std::string(req, got);
      if (!mute_) ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      // Held open until the prober closes its end (after its answer or its time-out).
      for (char b; ::recv(c, &b, 1, 0) > 0;) {
      }
      ::close(c);
    });
  }
  ~RawServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int32_t Port() const { return port_; }
  std::string received_;

 private:
  std::string answer_;
  bool mute_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A connection confirm with a negotiation response of `type`, announcing `length` in the TPKT
// header.
std::string Confirm(int length, uint8_t type = 2) {
  std::string b = {3, 0, static_cast<char>(length >> 8), static_cast<char>(length & 0xFF), 0x0E, static_cast<char>(0xD0),
                   0, 0, 0, 0, 0, static_cast<char>(type), 0, 8, 0, 1, 0, 0, 0};
  return b;
}

TEST(ThisPcProbe, ReadsTheCommonNameOfARealRdpServer) {
  PYLONAR_REQUIRE_TOOL("freerdp-shadow-cli");
  PYLONAR_REQUIRE_TOOL("openssl");
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("640x480x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  Tests::ChildProcess shadow;
  const uint16_t port = Tests::StartOnFreeTcpPort([&](uint16_t p) {
    shadow = Tests::ChildProcess({"freerdp-shadow-cli", "/port:" + std::to_string(p), "/bind-address:127.0.0.1", "-auth",
                                  "/sec:tls"},
                                 {{"DISPLAY", xvfb.Name()}});
    return Tests::WaitForChildPort(shadow, p, 15000);
  });
  if (port == 0) GTEST_SKIP() << "the shadow server did not start: " << shadow.Log();
  auto name = ThisPc::ProbeRdpName("127.0.0.1", port, 2500);
  ASSERT_TRUE(name) << shadow.Log();
  // The name the server's certificate carries, as openssl reads it.
  fs::path cert = Tests::TestRoot() / "home/.config/freerdp/shadow/shadow.crt";
  ASSERT_TRUE(fs::exists(cert));
  auto r = Sys::RunProcess({"openssl", "x509", "-in", cert.string(), "-noout", "-subject", "-nameopt", "multiline"},
                           {.timeoutMs = Tests::Scaled(10000)});
  auto at = r.out.find("commonName");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string cn = r.out.substr(r.out.find('=', at) + 1);
  cn = cn.substr(cn.find_first_not_of(' '));
  cn = cn.substr(0, cn.find('\n'));
  EXPECT_EQ(*name, cn);
}

TEST(ThisPcProbe, WrongAnswersGiveNoName) {
  struct Case {
    const char* what;
    std::string answer;
  };
  for (const Case& c : {Case{"TPKT length 3", Confirm(3)}, Case{"TPKT length 600", Confirm(600)},
                        Case{"negotiation failure", Confirm(19, 3)}, Case{"short confirm", Confirm(11).substr(0, 11)},
                        Case{"not TLS after the confirm", Confirm(19) + "HTTP/1.0 400 Bad\r\n\r\n"}}) {
    SCOPED_TRACE(c.what);
    RawServer server(c.answer);
    EXPECT_EQ(ThisPc::ProbeRdpName("127.0.0.1", server.Port(), 1000), std::nullopt);
    EXPECT_EQ(server.received_, std::string("\x03\x00\x00\x13\x0E\xE0\x00\x00\x00\x00\x00\x01\x00\x08\x00\x03\x00\x00\x00", 19));
  }
  // Nothing listens.
  Tests::ClosedTcpPort closed;
  EXPECT_EQ(ThisPc::ProbeRdpName("127.0.0.1", closed.Port(), 1000), std::nullopt);
}

TEST(ThisPcProbe, SilentServerEndsAtTheTimeOut) {
  for (bool afterConfirm : {false, true}) {
    RawServer server(afterConfirm ? Confirm(19) : "", !afterConfirm);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ThisPc::ProbeRdpName("127.0.0.1", server.Port(), 700), std::nullopt);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 600);
    EXPECT_LT(ms, 5000);
  }
}

TEST(ThisPcMatches, NamesAndAddresses) {
  fs::path config = Tests::WriteFile(Tests::MakeTempDir("xrdp") / "xrdp.ini", "[Globals]\nport=3389\n[Xorg]\nport=-1\n");
  const std::string rdp = config.string();
  ASSERT_EQ(ThisPc::RdpPort(rdp), 3389);
  std::string machine = ThisPc::MachineName();
  ASSERT_FALSE(machine.empty());
  std::string upper = machine.substr(0, machine.find('.'));
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  auto host = [](Hosts::Protocol p, std::string address, int32_t port, std::string alt = "") {
    Hosts::Host h;
    h.Protocol = p;
    h.Address = std::move(address);
    h.Port = port;
    h.AltAddress = std::move(alt);
    return h;
  };
  EXPECT_TRUE(ThisPc::Matches(host(Hosts::Protocol::SSH, "127.0.0.1", 22), rdp));
  EXPECT_TRUE(ThisPc::Matches(host(Hosts::Protocol::VNC, " localhost ", 5900), rdp));
  EXPECT_TRUE(ThisPc::Matches(host(Hosts::Protocol::RDP, "127.0.0.1", 3389), rdp));
  EXPECT_TRUE(ThisPc::Matches(host(Hosts::Protocol::SSH, upper + ".example.invalid", 22), rdp));
  EXPECT_FALSE(ThisPc::Matches(host(Hosts::Protocol::SSH, "", 22, "  "), rdp));
  // This PC's name on another port than the local listener's: no match, and no probe (the
  // probe would find nothing on 3390 anyway; the time shows that none was made).
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ThisPc::Matches(host(Hosts::Protocol::RDP, machine, 3390), rdp));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));

  Tests::WriteFile(config, "[Globals]\nport=3390\n");
  EXPECT_EQ(ThisPc::RdpPort(rdp), 3390);
  EXPECT_TRUE(ThisPc::Matches(host(Hosts::Protocol::RDP, machine, 3390), rdp));
  for (const char* text : {"[Globals]\nport=tcp://:3390\n", "[Globals]\nport=0\n", "[Other]\nport=3390\n", ""}) {
    Tests::WriteFile(config, text);
    EXPECT_EQ(ThisPc::RdpPort(rdp), 3389) << text;
  }
}

// An RDP host given by an address that names nothing of this PC, whose server's certificate
// names this PC, matches through the probe. The "PC" lives in one namespace and the server at
// another address in a second one, so that no address rule can match it.
TEST(ThisPcMatches, CertificateNameOfTheServerMatches) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  PYLONAR_REQUIRE_TOOL("ip");
  PYLONAR_REQUIRE_TOOL("openssl");
  fs::path dir = Tests::MakeTempDir("cert");
  auto r = Sys::RunProcess(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       (dir / "k.pem").string(), "-out", (dir / "c.pem").string(), "-days", "2", "-subj", "/O=Test/CN=Probe-PC"},
      {.timeoutMs = Tests::Scaled(30000)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Tests::TestNetns ns;
  std::string why;
  if (!ns.Setup(51, true, why)) GTEST_SKIP() << why;
  Tests::Gate up;
  ::signal(SIGPIPE, SIG_IGN);  // the server may write its tickets after the probe has gone
  std::thread server = Tests::TestNetns::StartIn(ns.lan, [&] {
    Sys::Socket s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(3389);
    if (::bind(s.Fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s.Fd(), 2) != 0) return;
    up.Open();
    int c = ::accept(s.Fd(), nullptr, nullptr);
    char req[19];
    if (::recv(c, req, sizeof req, MSG_WAITALL) == 19) {
      std::string confirm = Confirm(19);
      ::send(c, confirm.data(), confirm.size(), MSG_NOSIGNAL);
      SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
      SSL_CTX_use_certificate_file(ctx, (dir / "c.pem").c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(ctx, (dir / "k.pem").c_str(), SSL_FILETYPE_PEM);
      SSL* ssl = SSL_new(ctx);
      SSL_set_fd(ssl, c);
      SSL_accept(ssl);
      char b;
      SSL_read(ssl, &b, 1);  // the probe sends nothing: this ends when it closes
      SSL_free(ssl);
      SSL_CTX_free(ctx);
      ERR_clear_error();
    }
    ::close(c);
  });
  ASSERT_TRUE(up.WaitFor(20000));
  ::setenv(ThisPc::ComputerNameVariable, "probe-pc", 1);
  Hosts::Host h;
  h.Protocol = Hosts::Protocol::RDP;
  h.Address = ns.net + "1";
  h.Port = 3389;
  bool matched = false;
  ASSERT_TRUE(Tests::TestNetns::RunIn(ns.pc, [&] { matched = ThisPc::Matches(h); }));
  server.join();
  ::unsetenv(ThisPc::ComputerNameVariable);
  EXPECT_TRUE(matched);
}

}  // namespace
}  // namespace Pylonar::Network
