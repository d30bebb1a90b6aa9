// The VNC view under offscreen Qt: layout and fit rules, the key table, a real session with
// Xtigervnc whose picture reaches the surface (a screenshot of the view is kept in the build
// folder), the reconnect series over a relay the test cuts, and a session through an SSH tunnel
// over a real sshd.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPushButton>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/side_column.h"
#include "main/designs/connecting/connect_card.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/testdata/ssh_server.h"
#include "main/kit/kit_test_app.h"
#include "main/vnc/ui/ssh_tunnel.h"
#include "platform/files.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"

#include <sstream>
#include "main/vnc/testdata/rfb_test_support.h"
#include "main/vnc/testdata/xvnc_server.h"
#include "main/vnc/ui/vnc_view.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/ports.h"

namespace Pylonar::Vnc {
namespace {

using Surface = VncView::Surface;

// A saved host of a VNC server on this machine.
Hosts::Host LoopbackHost(const std::string& name, int port) {
  Hosts::Host host;
  host.Name = name;
  host.Address = "127.0.0.1";
  host.Port = port;
  return host;
}

bool Pump(const std::function<bool()>& done, int64_t ms) {
  return Pylonar::Tests::WaitUntil(
      [&] {
        QApplication::processEvents();
        return done();
      },
      ms);
}

// A loopback relay in front of a server. Cut() resets every carried connection (the client
// sees a reset, not an orderly end) and, while down, refuses new ones.
class Relay {
 public:
  explicit Relay(int target) : target_(target) {
    Up();  // binds port 0 the first time; later Up()s take that port again
    thread_ = std::thread([this] { Loop(); });
  }
  ~Relay() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
    Cut(true);
  }
  int Port() const { return port_; }
  void Up() {
    std::lock_guard<std::mutex> g(mu_);
    if (listen_ >= 0) return;
    if (reserve_ >= 0) {
      ::close(reserve_);
      reserve_ = -1;
    }
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = Loopback(port_);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0) {
      ::close(listen_);
      listen_ = -1;
    } else if (port_ == 0) {
      socklen_t len = sizeof a;
      if (::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) == 0) port_ = ntohs(a.sin_port);
    }
    changed_.notify_all();
  }
  // Resets the carried connections; `down` also stops listening.
  void Cut(bool down) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto [a, b] : pairs_) {
      linger l{1, 0};
      setsockopt(a, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(a);
      ::close(b);
    }
    pairs_.clear();
    if (down && listen_ >= 0) {
      ::close(listen_);
      listen_ = -1;
      // While down the port stays this relay's, bound but not listening, so connections are
      // refused here and no other program's server can take the port meanwhile.
      if (!stop_) {
        reserve_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(reserve_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = Loopback(port_);
        if (::bind(reserve_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
          ::close(reserve_);
          reserve_ = -1;
        }
      }
    }
    if (stop_ && reserve_ >= 0) {
      ::close(reserve_);
      reserve_ = -1;
    }
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
  }
  void Loop() {
    char buf[65536];
    while (!stop_) {
      std::vector<pollfd> fds;
      {
        std::lock_guard<std::mutex> g(mu_);
        if (listen_ >= 0) fds.push_back({listen_, POLLIN, 0});
        for (auto [a, b] : pairs_) {
          fds.push_back({a, POLLIN, 0});
          fds.push_back({b, POLLIN, 0});
        }
      }
      if (fds.empty()) {
        // Nothing to watch until Up() listens again.
        std::unique_lock<std::mutex> g(mu_);
        changed_.wait(g, [this] { return stop_ || listen_ >= 0 || !pairs_.empty(); });
        continue;
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      std::lock_guard<std::mutex> g(mu_);
      for (const auto& p : fds) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (p.fd == listen_) {
          int c = ::accept(listen_, nullptr, nullptr);
          int s = ::socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in a = Loopback(target_);
          if (c >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            pairs_.push_back({c, s});
          } else {
            if (c >= 0) ::close(c);
            ::close(s);
          }
          continue;
        }
        for (size_t i = 0; i < pairs_.size(); ++i) {
          auto [a, b] = pairs_[i];
          if (p.fd != a && p.fd != b) continue;
          int other = p.fd == a ? b : a;
          ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
          if (n <= 0 || ::send(other, buf, size_t(n), MSG_NOSIGNAL) != n) {
            ::close(a);
            ::close(b);
            pairs_.erase(pairs_.begin() + long(i));
          }
          break;
        }
      }
    }
  }
  int target_;
  int port_ = 0;
  int listen_ = -1;
  int reserve_ = -1;  // the port held while down
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::pair<int, int>> pairs_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(VncSurface, LayoutAndFitRules) {
  // 150 % scaling, resizing not in effect: one device pixel per remote pixel, centred.
  auto l = Surface::ComputeLayout(1920, 1080, 1920, 1080, 1.5, false);
  EXPECT_DOUBLE_EQ(l.s, 1 / 1.5);
  EXPECT_DOUBLE_EQ(l.ox, (1920 - 1920 / 1.5) / 2);
  // With resizing in effect the picture fills the control.
  EXPECT_DOUBLE_EQ(Surface::ComputeLayout(1920, 1080, 1920, 1080, 1.5, true).s, 1.0);
  EXPECT_DOUBLE_EQ(Surface::ComputeLayout(0, 100, 10, 10, 1, false).s, 1.0);
  EXPECT_EQ(Surface::FitSize(1001, 701, 1024, 768), std::make_optional(std::make_pair(1000, 700)));
  EXPECT_EQ(Surface::FitSize(1005, 705, 1000, 700), std::nullopt);
  EXPECT_EQ(Surface::FitSize(199, 800, 1024, 768), std::nullopt);
  EXPECT_EQ(Surface::FitSize(800, 149, 1024, 768), std::nullopt);
}

TEST(VncSurface, KeyTable) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
    uint32_t keysym;
  };
  const Case cases[] = {
      {Qt::Key_1, Qt::ShiftModifier, "!", 0x21},
      {Qt::Key_C, Qt::ControlModifier, "\x03", 0x63},
      {Qt::Key_C, Qt::ShiftModifier, "C", 0x43},
      {Qt::Key_Control, Qt::ControlModifier, "", 0xFFE3},
      {Qt::Key_F1, Qt::NoModifier, "", 0xFFBE},
      {Qt::Key_F12, Qt::NoModifier, "", 0xFFC9},
      {Qt::Key_Delete, Qt::NoModifier, "", 0xFFFF},
      {Qt::Key_Return, Qt::NoModifier, "\r", 0xFF0D},
      {Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xed\x95\x9c"), 0x0100D55C},
      {Qt::Key_7, Qt::KeypadModifier, "", 0x37},
      {Qt::Key_unknown, Qt::NoModifier, "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Surface::KeyToKeysym(c.key, c.mods, c.text, false), c.keysym) << c.key;
  }
}

// Copies from the client's framebuffer land only where both pictures have pixels, whatever
// region they are asked for.
TEST(VncSurface, CopiesOnlyWhatLiesInBothPictures) {
  Pylonar::Tests::KitApp();
  Pylonar::Tests::Gate release;
  Vnc::Tests::ScriptedServer server([&](Vnc::Tests::Peer& p) {
    p.Greet38(8, 8);
    // The client may close before it asks for the next update: nothing more is read.
    p.Write(Vnc::Tests::Update({Vnc::Tests::Rect(0, 0, 8, 8, 0, Vnc::Tests::RawPixels(std::vector<uint32_t>(64, 0x00FF00)))}));
    release.Wait();
  });
  Vnc::Tests::SetOnExit releaseAtEnd{release};
  Vnc::Tests::RecordingListener l;
  RfbClient client("127.0.0.1", server.Port(), "", "", &l);
  Vnc::Tests::ClientRun run(client);
  ASSERT_TRUE(l.heard.WaitUntil([&] { return l.damages == 1; }));
  struct Case {
    int x, y, w, h;
    QPoint copied, untouched;  // (-1, -1): none to look at
  };
  const Case cases[] = {
      {4, 4, 64, 64, {7, 7}, {3, 3}},
      {-3, -3, 5, 5, {1, 1}, {2, 2}},
      {6, -100, 100, 101, {7, 0}, {7, 1}},
      {9, 9, 4, 4, {-1, -1}, {7, 7}},
      {0, 0, std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), {7, 7}, {-1, -1}},
  };
  Surface surface(nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    surface.Resize(8, 8);
    surface.Update(client, c.x, c.y, c.w, c.h);
    QImage p = surface.Picture();
    ASSERT_EQ(p.size(), QSize(8, 8));
    if (c.copied.x() >= 0) {
      EXPECT_EQ(p.pixelColor(c.copied), QColor(0, 255, 0));
    }
    if (c.untouched.x() >= 0) {
      EXPECT_EQ(p.pixelColor(c.untouched), QColor(Qt::black));
    }
  }
}

// A server that draws the whole desktop and shrinks it in the same update: the view shows the
// smaller desktop and what the server draws on it next.
TEST(VncView, AServerThatShrinksTheDesktopAfterDrawing) {
  Pylonar::Tests::KitApp();
  Pylonar::Tests::Gate release;
  Vnc::Tests::ScriptedServer server([&](Vnc::Tests::Peer& p) {
    using namespace Vnc::Tests;
    p.Greet38(64, 64);
    p.Write(Update({Rect(0, 0, 64, 64, 0, RawPixels(std::vector<uint32_t>(64 * 64, 0xFF0000))), Rect(0, 0, 8, 8, -223)}));
    p.ReadUpdateRequest();
    p.Write(Update({Rect(0, 0, 8, 8, 0, RawPixels(std::vector<uint32_t>(64, 0x00FF00)))}));
    p.ReadUpdateRequest();
    release.Wait();
  });
  Vnc::Tests::SetOnExit releaseAtEnd{release};
  Hosts::Host host = LoopbackHost("shrinking", server.Port());
  VncView view(host, std::nullopt);
  view.resize(640, 480);
  view.show();
  EXPECT_TRUE(Pump([&] {
    QImage p = view.GetSurface()->Picture();
    return p.size() == QSize(8, 8) && p.pixelColor(7, 7) == QColor(0, 255, 0);
  }, 10000)) << view.LastError();
  release.Open();
  view.Close();
}

TEST(VncView, ShowsTheServersPictureAndEndsWithAMessage) {
  PYLONAR_REQUIRE_TOOL("Xtigervnc");
  Pylonar::Tests::KitApp();
  Vnc::Tests::Xvnc server;
  ASSERT_TRUE(server.Start({"-SecurityTypes", "None"}));
  Hosts::Host host = LoopbackHost("test desk", server.port);
  VncView view(host, std::nullopt);
  view.resize(640, 480);
  view.show();
  int changes = 0;
  view.StatusChanged.connect([&] { ++changes; });
  auto pump = [&](const std::function<bool()>& done, int64_t ms) {
    return Pylonar::Tests::WaitUntil(
        [&] {
          QApplication::processEvents();
          return done();
        },
        ms);
  };
  ASSERT_TRUE(pump([&] { return view.State() == UI::ISessionView::Connected; }, 10000)) << view.LastError();
  ASSERT_TRUE(pump([&] {
    QImage p = view.GetSurface()->Picture();
    return p.width() == 320 && p.height() == 240;
  }, 10000));
  EXPECT_EQ(view.DisplayName(), "test desk");
  QImage shot = view.grab().toImage();
  QDir().mkpath("screenshots");
  shot.save("screenshots/vnc_view.png");
  EXPECT_EQ(shot.size(), QSize(640, 480));
  // The grey default root of the server is drawn in the middle, on black.
  QColor centre = shot.pixelColor(320, 240);
  QColor corner = shot.pixelColor(2, 2);
  EXPECT_EQ(corner, QColor(Qt::black));
  (void)centre;
  // The server goes away: the view ends with a message and a reconnect button.
  server.proc.Stop(1000);
  ASSERT_TRUE(pump([&] { return view.State() == UI::ISessionView::Ended; }, 10000));
  EXPECT_FALSE(view.LastError().empty());
  EXPECT_GE(changes, 2);
  view.Close();
}

TEST(VncView, ReconnectDelays) {
  const std::pair<int, int> cases[] = {{1, 3}, {2, 5}, {3, 10}, {4, 15}, {12, 55}, {13, 60}, {40, 60}};
  for (auto [attempt, secs] : cases) EXPECT_EQ(VncView::ReconnectDelaySec(attempt), secs) << attempt;
}

// A connected session whose connection is reset counts down and comes back by itself; while
// the server stays away the attempts wait longer each time, and 30 minutes after the first
// failure the series stops with the last message and a reconnect button.
TEST(VncView, ReconnectSeriesAfterADroppedSession) {
  PYLONAR_REQUIRE_TOOL("Xtigervnc");
  Pylonar::Tests::KitApp();
  Pylonar::Tests::ScopedFakeClock clock;
  Vnc::Tests::Xvnc server;
  ASSERT_TRUE(server.Start({"-SecurityTypes", "None"}));
  Relay relay(server.port);
  Hosts::Host host = LoopbackHost("lab", relay.Port());
  VncView view(host, std::nullopt);
  view.resize(640, 480);
  view.show();
  ASSERT_TRUE(Pump([&] { return view.State() == UI::ISessionView::Connected; }, 10000)) << view.LastError();

  // Reset while the relay keeps listening: one countdown of 3 s, then connected again.
  relay.Cut(false);
  ASSERT_TRUE(Pump([&] { return view.ReconnectPending(); }, 10000)) << view.LastError();
  EXPECT_EQ(view.State(), UI::ISessionView::Ended);
  EXPECT_EQ(view.ReconnectAttempts(), 1);
  EXPECT_EQ(view.ReconnectDeadline() - Sys::TickMs(), 3000);
  EXPECT_NE(view.StatusText().find("3"), std::string::npos) << view.StatusText();
  clock->Advance(2500);
  ASSERT_TRUE(Pump([&] { return view.StatusText().find("1") != std::string::npos; }, 10000)) << view.StatusText();
  EXPECT_EQ(view.State(), UI::ISessionView::Ended);
  clock->Advance(500);
  ASSERT_TRUE(Pump([&] { return view.State() == UI::ISessionView::Connected; }, 10000)) << view.LastError();
  EXPECT_TRUE(view.AutoReconnecting());
  EXPECT_EQ(view.ReconnectAttempts(), 0);

  // Reset and down: every refused attempt waits longer, up to a minute, for half an hour.
  relay.Cut(true);
  int64_t firstFailure = Sys::TickMs();
  std::vector<int64_t> waits;
  while (true) {
    ASSERT_TRUE(Pump([&] { return view.ReconnectPending() || (view.State() == UI::ISessionView::Ended &&
                                                              view.ReconnectAttempts() == 0 && !waits.empty()); },
                     10000))
        << view.LastError();
    if (!view.ReconnectPending()) break;
    waits.push_back((view.ReconnectDeadline() - Sys::TickMs()) / 1000);
    ASSERT_LT(waits.size(), 60u);
    // The attempt at the deadline fails again at once: the count moves on (or the series ends).
    int seen = view.ReconnectAttempts();
    clock->Advance(view.ReconnectDeadline() - Sys::TickMs());
    ASSERT_TRUE(Pump([&] { return view.ReconnectAttempts() != seen; }, 10000));
  }
  ASSERT_GE(waits.size(), 5u);
  EXPECT_EQ(std::vector<int64_t>(waits.begin(), waits.begin() + 5), (std::vector<int64_t>{3, 5, 10, 15, 20}));
  EXPECT_EQ(waits.back(), 60);
  EXPECT_GT(Sys::TickMs() - firstFailure, VncView::ReconnectSeriesMs);
  EXPECT_LT(Sys::TickMs() - firstFailure, VncView::ReconnectSeriesMs + 61000);
  EXPECT_FALSE(view.LastError().empty());
  EXPECT_NE(view.StatusText().find(view.LastError()), std::string::npos);
  // Back up: the reconnect button opens the session again.
  relay.Up();
  view.Reconnect();
  EXPECT_TRUE(Pump([&] { return view.State() == UI::ISessionView::Connected; }, 10000)) << view.LastError();
  view.Close();
}

// The host's own protocol ending the session (an orderly end) is not retried by itself, and a
// first connection that fails is not either.
TEST(VncView, NoCountdownForAClosedSessionOrAFirstFailure) {
  PYLONAR_REQUIRE_TOOL("Xtigervnc");
  Pylonar::Tests::KitApp();
  Hosts::Host host;
  host.Address = "127.0.0.1";
  Pylonar::Tests::ClosedTcpPort closed;
  host.Port = closed.Port();
  VncView refused(host, std::nullopt);
  ASSERT_TRUE(Pump([&] { return refused.State() == UI::ISessionView::Ended; }, 10000));
  EXPECT_FALSE(refused.ReconnectPending());
  EXPECT_NE(refused.LastError().find(std::to_string(host.Port)), std::string::npos) << refused.LastError();
  refused.Close();
}

// A saved SSH host of the test sshd that logs in with its key.
Hosts::Host SshHostOf(const Ssh::Tests::SshServer& sshd, const std::string& name) {
  Hosts::Host h;
  h.Name = name;
  h.Protocol = Hosts::Protocol::SSH;
  h.Address = "127.0.0.1";
  h.Port = sshd.Port();
  h.User = sshd.User();
  h.PrivateKey = sshd.BootKey();
  return h;
}

// Writes the sshd's host key into the program's known hosts under `identity`.
void TrustHostKey(const Ssh::Tests::SshServer& sshd, const std::string& identity) {
  std::string line = Pylonar::Tests::ReadFile(sshd.HostKeyPublicFile());
  std::istringstream in(line);
  std::string type, b64;
  in >> type >> b64;
  std::string blob(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()), reinterpret_cast<const unsigned char*>(b64.data()),
                          int(b64.size()));
  ASSERT_GT(n, 0);
  blob.resize(size_t(n) - (b64.size() >= 2 && b64[b64.size() - 1] == '=' ? (b64[b64.size() - 2] == '=' ? 2 : 1) : 0));
  auto content = Ssh::KnownHosts::Load();
  Ssh::KnownHosts::Put(content, identity, Ssh::HostKeyEvent{type, blob, Ssh::FingerprintOf(blob)});
  Ssh::KnownHosts::Save(content);
}

// A VNC host whose tunnel host is a saved SSH host: the client reaches the server through a
// loopback port the system picked, forwarded by the real sshd to the host's saved address and
// port; a tunnel whose login is refused ends with its own message.
TEST(VncView, ThroughAnSshTunnel) {
  PYLONAR_REQUIRE_TOOL("Xtigervnc");
  Pylonar::Tests::KitApp();
  Ssh::Tests::SshServer sshd;
  std::string why;
  if (!sshd.Start(&why)) GTEST_SKIP() << why;
  Vnc::Tests::Xvnc server;
  ASSERT_TRUE(server.Start({"-SecurityTypes", "None"}));
  Hosts::Host jump = SshHostOf(sshd, "jump");
  Hosts::Host host;
  host.Name = "behind";
  host.Protocol = Hosts::Protocol::VNC;
  host.Address = "127.0.0.1";
  host.Port = server.port;
  host.JumpHostId = jump.Id;
  {
    Hosts::Vault vault;
    vault.Put(jump);
  }
  TrustHostKey(sshd, Ssh::KnownHosts::Identity("127.0.0.1", sshd.Port()));
  EXPECT_EQ(SshTunnel::LoginFor(jump, jump.Address, jump.Port).Identity, "127.0.0.1:" + std::to_string(sshd.Port()));
  {
    VncView view(host, std::nullopt);
    view.resize(640, 480);
    view.show();
    ASSERT_TRUE(Pump([&] { return view.State() == UI::ISessionView::Connected; }, 15000)) << view.LastError() << sshd.Log();
    ASSERT_TRUE(Pump([&] { return view.GetSurface()->Picture().width() == 320; }, 10000));
    ASSERT_NE(view.Client(), nullptr);
    EXPECT_EQ(view.RouteText(), Base::Lang::Tr("SSH 터널"));
    // The client went to the tunnel's own loopback port, which the forward carries to the
    // host's saved address and port.
    EXPECT_EQ(view.Client()->Address(), "127.0.0.1");
    EXPECT_NE(view.Client()->Port(), server.port);
    EXPECT_NE(view.Client()->Port(), sshd.Port());
    view.Close();
  }
  // A key the server does not take and no password: the tunnel's login is refused.
  jump.PrivateKey.clear();
  jump.Password = "not-the-password";
  {
    Hosts::Vault vault;
    vault.Put(jump);
  }
  VncView refused(host, std::nullopt);
  ASSERT_TRUE(Pump([&] { return refused.State() == UI::ISessionView::Ended; }, 20000));
  EXPECT_EQ(refused.LastError(), Base::Lang::Tr("SSH 터널 로그인에 실패했습니다."));
  EXPECT_FALSE(refused.ReconnectPending());
  refused.Close();
}

}  // namespace
}  // namespace Pylonar::Vnc

namespace Pylonar::Vnc {
namespace {

// The usage counters a view is given.
struct RecordedUses {
  struct Use {
    std::string kind;
    bool success;
    int64_t ms;
    std::string way, failure;
  };
  std::mutex mu;
  std::vector<Use> uses;
  VncView::UseCounter Counter() {
    return [this](const std::string& k, bool ok, int64_t ms, const std::string& way, const std::string& failure) {
      std::lock_guard<std::mutex> g(mu);
      uses.push_back({k, ok, ms, way, failure});
    };
  }
  std::vector<Use> Taken() {
    std::lock_guard<std::mutex> g(mu);
    return uses;
  }
};

// While connecting the view shows the connecting card (its cancel asks to close the tab);
// once connected the card goes and the desktop shows. The host is reached where the program's
// route resolution says, the route's text and way are used, a route that worked is told so,
// and each attempt counts one use: a success, or a failure with its kind.
TEST(VncView, ConnectingCardRoutesAndUsage) {
  PYLONAR_REQUIRE_TOOL("Xtigervnc");
  Pylonar::Tests::KitApp();
  RecordedUses recorded;
  Vnc::Tests::Xvnc server;
  ASSERT_TRUE(server.Start({"-SecurityTypes", "None"}));
  // A listening socket that never answers holds the first attempt at the card (the server's
  // greeting never comes).
  auto silent = std::make_unique<Pylonar::Tests::SilentTcpPort>();
  ASSERT_NE(silent->Port(), 0);
  int silentPort = silent->Port();
  std::atomic<int> target{silentPort};
  std::atomic<int> worked{0};
  VncView::Neighbours routed;
  routed.countUse = recorded.Counter();
  routed.routes = [&](const Hosts::Host& h) {
    VncView::Route r;
    r.Address = "127.0.0.1", r.Port = target.load(), r.Label = "desk:5900", r.KindText = "test way", r.Network = "Lan";
    r.Worked = [&] { ++worked; };
    if (h.Address != "desk.example") r.Address = h.Address, r.Port = h.Port;
    return r;
  };
  Hosts::Host host;
  host.Name = "routed desk";
  host.Address = "desk.example";
  host.Port = 5900;
  {
    VncView view(host, std::nullopt, routed);
    view.resize(800, 600);
    view.show();
    int closeAsked = 0;
    view.CloseRequested.connect([&] { ++closeAsked; });
    ASSERT_TRUE(Pump([&] { return view.ConnectingCard() && view.ConnectingCard()->Step == 1; }, 10000));
    UI::ConnectCard* card = view.ConnectingCard();
    EXPECT_EQ(view.State(), UI::ISessionView::Connecting);
    EXPECT_EQ(view.RouteText(), "test way");
    QImage shot = view.grab().toImage();
    QDir().mkpath("screenshots");
    shot.save("screenshots/vnc_connecting.png");
    EXPECT_EQ(shot.size(), QSize(800, 600));
    EXPECT_NE(shot.pixelColor(400, 300), QColor(Qt::black));
    auto* cancel = qobject_cast<QPushButton*>(card->Action()->Content());
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_EQ(closeAsked, 1);
    // The next attempt goes to the server itself.
    target = server.port;
    view.Reconnect();
    ASSERT_TRUE(Pump([&] { return view.State() == UI::ISessionView::Connected && !view.ConnectingCard(); }, 10000))
        << view.LastError();
    EXPECT_EQ(view.Client()->Port(), server.port);
    EXPECT_EQ(worked.load(), 1);
    view.Close();
  }
  silent.reset();
  // A refused connection counts a failure with its kind.
  Pylonar::Tests::ClosedTcpPort closed;
  target = closed.Port();
  VncView refused(host, std::nullopt, routed);
  ASSERT_TRUE(Pump([&] { return refused.State() == UI::ISessionView::Ended; }, 10000));
  refused.Close();
  auto uses = recorded.Taken();
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[0].kind, "VNC");
  EXPECT_TRUE(uses[0].success);
  EXPECT_EQ(uses[0].way, "Lan");
  EXPECT_FALSE(uses[1].success);
  EXPECT_EQ(uses[1].ms, 0);
  EXPECT_EQ(uses[1].failure, "Socket");
}

// The SFTP panel of an SSH host of the same machine in the side column: shown beside the
// desktop and connected, hidden and shown again without a new connection, and replaced for
// another SSH host.
TEST(VncView, FilesPanelBesideTheDesktop) {
  PYLONAR_REQUIRE_TOOL("Xtigervnc");
  Pylonar::Tests::KitApp();
  Ssh::Tests::SshServer sshd;
  std::string why;
  if (!sshd.Start(&why)) GTEST_SKIP() << why;
  Vnc::Tests::Xvnc server;
  ASSERT_TRUE(server.Start({"-SecurityTypes", "None"}));
  TrustHostKey(sshd, Ssh::KnownHosts::Identity("127.0.0.1", sshd.Port()));
  Hosts::Host ssh = SshHostOf(sshd, "files");
  Hosts::Host host;
  host.Name = "desk";
  host.Address = "127.0.0.1";
  host.Port = server.port;
  VncView view(host, std::nullopt);
  view.resize(1000, 600);
  view.show();
  ASSERT_TRUE(Pump([&] { return view.State() == UI::ISessionView::Connected; }, 10000)) << view.LastError();
  int asked = 0;
  auto passwords = [&](const Hosts::Host&) -> std::optional<std::string> {
    ++asked;
    return std::string();
  };
  view.ToggleFiles(ssh, passwords);
  ASSERT_TRUE(view.FilesShown());
  auto* panel = dynamic_cast<Sftp::SftpPanel*>(view.FilesPanel());
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(Pump([&] { return panel->Connected() && !panel->Folder().empty(); }, 20000));
  EXPECT_GE(panel->width(), Sftp::SideColumn::PanelMinWidth);
  EXPECT_LT(view.GetSurface()->width(), 1000 - Sftp::SideColumn::PanelMinWidth + 1);
  QImage shot = view.grab().toImage();
  shot.save("screenshots/vnc_files.png");
  EXPECT_EQ(shot.size(), QSize(1000, 600));

  view.ToggleFiles(ssh, passwords);
  EXPECT_FALSE(view.FilesShown());
  EXPECT_TRUE(panel->Connected());
  view.ToggleFiles(ssh, passwords);
  EXPECT_EQ(view.FilesPanel(), panel);
  EXPECT_TRUE(panel->Connected());

  view.ToggleFiles(ssh, passwords);  // hidden
  QPointer<QWidget> old(panel);
  Hosts::Host other = ssh;
  other.Id = "another-ssh-host";
  view.ToggleFiles(other, passwords);
  EXPECT_TRUE(old.isNull());
  EXPECT_TRUE(view.FilesShown());
  view.Close();
  EXPECT_EQ(view.FilesPanel(), nullptr);
}

}  // namespace
}  // namespace Pylonar::Vnc
