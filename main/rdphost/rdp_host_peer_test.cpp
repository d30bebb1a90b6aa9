// The host against real peers: the system's shadow server on a private Xvfb display,
// started by the host itself (the direct way), a device-link pair over loopback, and the
// project's own RDP client on the device's side reaching the server through the link.
//
// The server lets in only this PC's user with that user's password, checked by PAM. The test
// runs as root and gives root a known password inside a mount namespace of its own (a copy
// of the shadow file bound over the real one there), so the machine's accounts are never
// touched.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "main/link/bridge.h"
#include "main/link/messages.h"
#include "main/link/test_util.h"
#include "main/rdphost/pylonar_rdp.h"
#include "main/service_link/console_guard.h"
#include "main/service_link/keep_awake.h"
#include "platform/shadow/shadow_server.h"
#include "rdp/shadow_peer_test_support.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::RdpHost {
namespace {

namespace fs = std::filesystem;
using Tests::Link::Handshake;
using Tests::Link::Listener;

constexpr const char* Password = "secret123";
// SHA-512 crypt of Password.
constexpr const char* PasswordHash =
    "$6$pylonartest$Pqxse2hnjeO2j.0XehigBmb5g2R9wrJcDc3fyKLNlSlhIIrE7ArllL6BgMl/usLd4li/cefNI3.n762QUAYru1";

size_t Threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Gives root the test password in a mount namespace of this process alone. Empty when it
// worked, else why not.
std::string PrivateRootPassword() {
  if (::geteuid() != 0) return "needs root (PAM checks the server user's password)";
  if (Threads() != 1) return "needs to run alone in its process (ctest runs each test so)";
  if (::unshare(CLONE_NEWNS) != 0) return "cannot make a mount namespace";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "cannot make the mounts private";
  std::ifstream in("/etc/shadow");
  std::stringstream out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("root:", 0) == 0) {
      auto rest = line.substr(5);
      line = std::string("root:") + PasswordHash + rest.substr(rest.find(':'));
    }
    out << line << "\n";
  }
  fs::path copy = Tests::MakeTempDir("shadow-file") / "shadow";
  Tests::WriteFile(copy, out.str());
  ::chmod(copy.c_str(), 0600);
  if (::mount(copy.c_str(), "/etc/shadow", nullptr, MS_BIND, nullptr) != 0) return "cannot bind the test shadow file";
  return {};
}

bool ShowsTestPicture(RdpSession* s, int64_t ms) {
  return Tests::WaitUntil(
      [&] {
        auto frame = Tests::CopyDesktop(s);
        return !frame.empty() && Tests::Near(Tests::PixelAt(frame, 120, 120), Tests::TestWindow::Green) &&
               Tests::Near(Tests::PixelAt(frame, 410, 310), Tests::TestWindow::Red);
      },
      ms);
}

struct SessionFree {
  void operator()(RdpSession* s) const {
    qv_disconnect(s);
    qv_free(s);
  }
};

TEST(RdpHostPeer, ADeviceReachesTheServerThroughTheLinkOnlyWithThisUsersPassword) {
  PYLONAR_REQUIRE_TOOL("Xvfb");
  if (!Sys::FindShadowServer()) GTEST_SKIP() << "needs freerdp-shadow-cli (root-owned), which is not installed";
  if (auto why = PrivateRootPassword(); !why.empty()) GTEST_SKIP() << why;

  Tests::XvfbDisplay xvfb;
  std::string why;
  ASSERT_TRUE(xvfb.Start("640x480x24", &why)) << why;
  Tests::TestWindow window;
  ASSERT_TRUE(window.Open(xvfb.Name()));
  fs::path home = Tests::MakeTempDir("home");
  ::setenv("DISPLAY", xvfb.Name().c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);

  std::mutex mu;
  std::vector<std::string> log;
  // Raised after each line the host logs and each change it announces; outlives the host.
  Tests::EventCount changed;
  PylonarRdpNeighbours parts = MakeNeighbours(nullptr, std::make_shared<ServiceLink::ConsoleGuard>(), std::make_shared<ServiceLink::PowerRequest>());
  parts.setting = [](const std::string&, bool def) { return def; };
  parts.serviceUsable = [] { return false; };
  parts.serviceInstalled = [] { return false; };
  parts.sessionDisconnected = [] { return false; };
  parts.lockWorkStation = [&] {
    std::lock_guard hold(mu);
    log.push_back("lock");
    return true;
  };
  parts.log = [&](const std::string& line) {
    {
      std::lock_guard hold(mu);
      log.push_back(line);
    }
    changed.Add();
  };
  PylonarRdp host(parts);
  std::vector<std::pair<bool, std::string>> changes;
  host.Changed.connect([&](bool on, const std::string& name) {
    {
      std::lock_guard hold(mu);
      changes.emplace_back(on, name);
    }
    changed.Add();
  });

  // One device session: the request over the link, then a local listener on the device's
  // side whose one connection is bridged into the link, and the RDP client on it.
  struct Device {
    Tests::Link::LinkedPair pair;
    std::future<bool> handled;
    std::future<bool> bridged;
    std::unique_ptr<RdpSession, SessionFree> session;
    Tests::SessionRecorder rec;
  };
  auto open = [&](Device& d, const char* user, const char* password, nlohmann::json& reply) {
    d.pair = Handshake("account-secret", "Phone", "Desk PC", "phone-id", "pc-id");
    nlohmann::json request = {{Link::Msg::Type, Link::Msg::Desktop}, {"width", 640}, {"height", 480}, {"scale", 100}};
    auto server = d.pair.Server;
    d.handled = std::async(std::launch::async, [&host, server, request] { return host.Handle(server, request); });
    auto answer = Link::PylonarLink::ReceiveJson(*d.pair.Client);
    ASSERT_TRUE(answer.has_value());
    reply = *answer;
    if (reply.value(Link::Msg::Type, "") != Link::Msg::Ok) return;
    auto listener = std::make_shared<Listener>();
    auto client = d.pair.Client;
    d.bridged = std::async(std::launch::async, [listener, client] {
      auto accepted = listener->Accept();
      return Link::PylonarLink::Bridge(client, accepted);
    });
    d.session.reset(qv_new(Tests::SessionRecorder::OnEvent, Tests::SessionRecorder::OnFrame, &d.rec));
    ASSERT_NE(d.session, nullptr);
    RdpSession* s = d.session.get();
    qv_on_cert(s, Tests::SessionRecorder::OnCert);
    qv_set(s, "ServerHostname", "127.0.0.1");
    qv_set(s, "ServerPort", std::to_string(listener->Port()).c_str());
    qv_set(s, "Username", user);
    qv_set(s, "Password", password);
    qv_set(s, "DesktopWidth", "640");
    qv_set(s, "DesktopHeight", "480");
    // The device side takes one connection: no reconnects behind the test's back.
    qv_set(s, "AutoReconnectionEnabled", "false");
    ASSERT_EQ(qv_connect(s), 1);
  };

  {
    Device wrong;
    nlohmann::json reply;
    open(wrong, "root", "not-the-password", reply);
    ASSERT_EQ(reply.value(Link::Msg::Type, ""), Link::Msg::Ok) << reply.dump();
    EXPECT_EQ(reply.value(PylonarRdp::ModeKey, ""), PylonarRdp::ModeDirect);
    EXPECT_EQ(reply.value(PylonarRdp::DisplayKey, ""), PylonarRdp::DisplayNone);
    EXPECT_EQ(Sys::LoopbackListenerUid(host.Port()), ::getuid()) << "the server listens on 127.0.0.1 as this user";
    // The server drops the connection once PAM refused the password.
    EXPECT_TRUE(wrong.rec.heard.WaitUntil([&] { return wrong.rec.HasEvent(3) || wrong.rec.HasEvent(6); }, 30000));
    EXPECT_TRUE(changed.WaitUntil([&] { return !host.HasConnections(); }, 10000)) << "a wrong password is turned away";
    EXPECT_FALSE(ShowsTestPicture(wrong.session.get(), 500));
    wrong.session.reset();
    EXPECT_TRUE(wrong.handled.get());
  }

  Device right;
  nlohmann::json reply;
  open(right, "root", Password, reply);
  ASSERT_EQ(reply.value(Link::Msg::Type, ""), Link::Msg::Ok) << reply.dump();
  const uint16_t port = host.Port();
  ASSERT_TRUE(right.rec.WaitEvent(1, 40000)) << "not connected";
  EXPECT_TRUE(ShowsTestPicture(right.session.get(), 20000)) << "the device sees this PC's screen";
  EXPECT_TRUE(host.HasConnections());
  right.session.reset();
  EXPECT_TRUE(right.handled.get());
  EXPECT_FALSE(host.HasConnections());
  // The idle stop (1.5 s after an orderly end, 10 s after a broken one) ends the server; it
  // logs the stop while it holds the host's lock, and the session's lock after.
  EXPECT_TRUE(changed.WaitUntil([&] { return !host.IsRunning(); }, 15000));
  EXPECT_FALSE(Sys::LoopbackListenerUid(port).has_value());
  EXPECT_TRUE(changed.WaitUntil(
      [&] {
        std::lock_guard hold(mu);
        return std::find(log.begin(), log.end(), "lock") != log.end();
      },
      15000))
      << "the session is locked after RDP";
  std::lock_guard hold(mu);
  ASSERT_GE(changes.size(), 4u);
  EXPECT_EQ(changes.front(), std::make_pair(true, std::string("Phone")));
  EXPECT_EQ(changes.back(), std::make_pair(false, std::string("Phone")));
  for (const auto& line : log) EXPECT_EQ(line.find(Password), std::string::npos) << line;
}

}  // namespace
}  // namespace Pylonar::RdpHost
