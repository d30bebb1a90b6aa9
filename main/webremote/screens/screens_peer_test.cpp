// The RDP and VNC screens against real servers on loopback: the FreeRDP shadow server on its own
// Xvfb, Xtigervnc, and sshd for the VNC tunnel. The browser's side joins the chunks, decodes
// them with libavcodec and reads the host's pixels; a window on the served display records the
// input that arrives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <X11/keysym.h>

#include "main/rdp/free_rdp_native.h"
#include "main/rdp/session/cert_trust.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/testdata/ssh_server.h"
#include "main/vnc/testdata/xvnc_server.h"
#include "main/webremote/gateway/web_gateway.h"
#include "main/webremote/screens/screen_test_support.h"
#include "main/webremote/screens/screens.h"
#include "rdp/shadow_peer_test_support.h"
#include "testsupport/av_decoder.h"
#include "testsupport/helpers.h"
#include "testsupport/ports.h"
#include "testsupport/test_env.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;
using Pylonar::Tests::WaitUntil;
using S = ScreenSource;
using Seen = Pylonar::Tests::TestWindow::Seen;

// The browser's end of the gateway: messages, chunks joined into packets and decoded.
class Browser {
 public:
  // The decoder hands each picture to `Keep`, which stores its planes for `WaitPixel` to read.
  Browser() : decoder_(AV_CODEC_ID_H264, nullptr, [this](const AVFrame* f) { Keep(f); }) {}

  // Builds on the recording gateway's setup and adds what a real host needs. The callbacks point
  // into this object, so the screen's threads must have ended before a test replaces its browser.
  WebScreen::Setup Setup(const Hosts::Host& host, std::optional<std::string> password = std::nullopt) {
    WebScreen::Setup s = gateway_.Setup(false);
    s.id = 3;
    s.host = host;
    s.password = std::move(password);
    // Looks in `saved`, which a test fills with the hosts a screen may refer to by id, such as the
    // tunnel's host.
    s.find = [this](const std::string& id) -> std::optional<Hosts::Host> {
      for (const auto& h : saved)
        if (h.Id == id) return h;
      return std::nullopt;
    };
    s.used = [this] { ++used; };
    // Both texts are made here in a recognisable form, so a test can tell from the ended message
    // which host or which problem was passed, for example "host key unknown".
    s.passwordPrompt = [](const Hosts::Host& h) { return Json{{"message", "the password of " + h.Title()}}; };
    s.hostKeyText = [](const std::string& problem) { return "host key " + problem; };
    return s;
  }

  // The newest message of a kind counts, as with the screen size, which is sent again after a
  // resize.
  std::optional<Json> Last(const std::string& kind) {
    const auto all = gateway_.Of(kind);
    if (all.empty()) return std::nullopt;
    return all.back();
  }
  // Waits for a message of `kind`, or for the screen's end.
  std::optional<Json> Wait(const std::string& kind, int64_t ms = 30000) {
    // The ended message also stops the wait, so a screen that fails doesn't use up the whole
    // timeout. The caller then gets nothing back unless a message of `kind` had come as well.
    gateway_.sent.WaitUntil([&] { return Last(kind) || Last(S::EndedKind); }, ms);
    return Last(kind);
  }
  // Waits until `pred` holds, checking it again after each message that comes.
  bool Until(const std::function<bool()>& pred, int64_t ms = 30000) { return gateway_.sent.WaitUntil(pred, ms); }
  std::string Ending() {
    auto m = Last(S::EndedKind);
    return m ? m->dump() : "(not ended)";
  }

  // Decodes what came; true once a picture exists whose pixel at (x, y) passes `test`.
  bool WaitPixel(int x, int y, const std::function<bool(int r, int g, int b)>& test, int64_t ms = 30000) {
    // The check runs again as messages and chunks arrive, and each run decodes what is new, so the
    // pixel is read from the latest picture.
    return gateway_.sent.WaitUntil(
        [&] {
          // Decoding comes before the lock, since `Keep` takes the same mutex to store a picture
          // and one thread can't take it twice.
          Decode();
          std::lock_guard lock(pictureMu_);
          // Before the first picture both sides are 0, so this also covers having no picture at
          // all.
          if (width_ <= x || height_ <= y) return false;
          // Turns video-range YUV into RGB. Luma 16 is black, and 235 gives 219 x 1.164, about
          // 255. The chroma planes have half the size each way, so pixel (130, 120) reads its
          // colour at (65, 60).
          const double Y = luma_[size_t(y) * width_ + x] - 16.0;
          const double U = chroma_[0][size_t(y / 2) * (width_ / 2) + x / 2] - 128.0;
          const double V = chroma_[1][size_t(y / 2) * (width_ / 2) + x / 2] - 128.0;
          // The sums can fall outside 0 to 255 for strong colours, so they are clamped before the
          // test sees them.
          auto c = [](double v) { return int(std::clamp(v, 0.0, 255.0)); };
          return test(c(1.164 * Y + 1.596 * V), c(1.164 * Y - 0.813 * V - 0.391 * U), c(1.164 * Y + 2.018 * U));
        },
        ms);
  }
  int PictureWidth() {
    std::lock_guard lock(pictureMu_);
    return width_;
  }

  std::vector<Hosts::Host> saved;
  std::atomic<int> used{0};

 private:
  void Decode() {
    std::vector<std::vector<uint8_t>> fresh;
    {
      // Only the copy is made under the gateway's lock, so the screen's sender isn't held up while
      // the pictures are decoded. `taken_` moves on with it, so a chunk is decoded once.
      std::lock_guard lock(gateway_.mu);
      fresh.assign(gateway_.chunks.begin() + static_cast<std::ptrdiff_t>(taken_), gateway_.chunks.end());
      taken_ = gateway_.chunks.size();
    }
    for (const auto& c : fresh) {
      ASSERT_EQ(c[0], S::ChunkType);
      // Bit 1 starts a new packet and bit 2 completes it, so a packet of one chunk passes through
      // both. The decoder gets whole packets, with the 18 header bytes cut off.
      if (c[5] & 2) packet_.clear();
      packet_.insert(packet_.end(), c.begin() + S::ChunkHeader, c.end());
      if (c[5] & 4) decoder_.Decode(packet_.data(), packet_.size());
    }
  }
  void Keep(const AVFrame* f) {
    std::lock_guard lock(pictureMu_);
    width_ = f->width;
    height_ = f->height;
    luma_.resize(size_t(width_) * height_);
    for (int i = 0; i < 2; ++i) chunkRows(f, i);
    // Copied row by row, because a decoder's rows can be longer than the picture is wide. The
    // stored planes have no such padding, which the index sums in `WaitPixel` rely on.
    for (int y = 0; y < height_; ++y) std::memcpy(&luma_[size_t(y) * width_], f->data[0] + y * f->linesize[0], width_);
  }
  // Stores one chroma plane: plane 0 here is the frame's plane 1 (U), and plane 1 its plane 2 (V),
  // both at half the width and height.
  void chunkRows(const AVFrame* f, int plane) {
    auto& out = chroma_[plane];
    out.resize(size_t(width_ / 2) * (height_ / 2));
    for (int y = 0; y < height_ / 2; ++y)
      std::memcpy(&out[size_t(y) * (width_ / 2)], f->data[1 + plane] + y * f->linesize[1 + plane], width_ / 2);
  }

  RecordingGateway gateway_;
  size_t taken_ = 0;
  std::vector<uint8_t> packet_;
  Pylonar::Tests::AvDecoder decoder_;
  std::mutex pictureMu_;
  int width_ = 0, height_ = 0;
  std::vector<uint8_t> luma_, chroma_[2];
};

// The limits are wide because lossy coding and the colour conversion shift the values a little.
bool Green(int r, int g, int b) { return g > 170 && r < 90 && b < 90; }
// The colour is red 32, green 64, blue 128, so blue passes both its limits (above 90 and above 72)
// and green stays under 110.
bool Backdrop(int r, int g, int b) { return b > 90 && b > r + 40 && g < 110; }  // 0x204080

// A loopback port in front of a server that counts the connections made through it.
class CountingRelay {
 public:
  // The port is listening before the thread starts, so `Port` is valid and a client can connect as
  // soon as the constructor is done.
  explicit CountingRelay(uint16_t target) : target_(target) {
    listen_ = Pylonar::Tests::ListenOnLoopback(port_);
    thread_ = std::thread([this] { Loop(); });
  }
  ~CountingRelay() {
    // The flag goes first, and the thread is joined before the listening socket closes, so the
    // loop never polls a closed descriptor. The loops look at the flag about every 50 ms.
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  uint16_t Port() const { return port_; }
  int Connections() const { return connections_.load(); }

 private:
  void Loop() {
    std::vector<std::thread> pipes;
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      // The short timeout is what lets the loop notice `stop_` when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int in = ::accept(listen_, nullptr, nullptr);
      if (in < 0) continue;
      // Counted on accept, before the server is tried, so a connection that the server refuses
      // counts too.
      ++connections_;
      const int out = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(target_);
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(out, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(in);
        ::close(out);
        continue;
      }
      pipes.emplace_back([this, in, out] { Pipe(in, out); });
    }
    // The pipes use `stop_` and run on this object, so the loop waits for them before it ends, and
    // the destructor waits for the loop.
    for (auto& t : pipes) t.join();
  }
  // Carries bytes both ways between the two sockets until one side ends, fails or takes fewer
  // bytes than it was given, then closes both, so each peer sees the other go.
  void Pipe(int a, int b) {
    char buf[16384];
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stop_) {
      if (::poll(p, 2, 50) <= 0) continue;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        // A hang-up or an error is read as well: the read then returns 0 or less and ends the
        // pipe.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        // `1 - i` is the other side: what came from the client goes to the server, and the
        // reverse.
        done = n <= 0 || ::write(p[1 - i].fd, buf, size_t(n)) != n;
      }
      if (done) break;
    }
    ::close(a);
    ::close(b);
  }
  uint16_t target_, port_ = 0;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

class ScreensOnPeers : public ::testing::Test {
 protected:
  // Without the media library there is no encoder to run, so the tests are skipped, not failed.
  void SetUp() override {
#ifndef PYLONAR_STREAM_LIBRARY
    GTEST_SKIP() << "the media library is not built";
#else
    Companion::ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
#endif
  }
  // Tests also call this themselves, and the null check turns the framework's later call into
  // nothing. The fixture gives up its own reference before it waits, because the weak pointer can
  // only expire once the threads hold the last ones.
  void TearDown() override {
    if (!screen) return;
    screen->ReleaseKeys();
    screen->Dispose();
    std::weak_ptr<WebScreen> weak = screen;
    screen.reset();
    EXPECT_TRUE(WaitUntil([&] { return weak.expired(); }, 20000)) << "the screen's threads did not end";
  }
  // Makes the screen with the program's own maker and the real encoder. A certificate or host key
  // that a test wants accepted must be recorded before this call, since `Start` begins connecting.
  void Open(const Hosts::Host& host, std::optional<std::string> password = std::nullopt) {
    screen = ScreenMaker(LibraryCoder())(host.Protocol);
    ASSERT_TRUE(screen);
    screen->Init(browser->Setup(host, std::move(password)));
    screen->Start();
  }
  // The events the window saw of `type`, in order.
  static std::vector<Seen> OfType(const std::vector<Seen>& all, int type) {
    std::vector<Seen> out;
    for (const auto& s : all)
      if (s.type == type) out.push_back(s);
    return out;
  }
  // Puts presses and releases in one list, so a single comparison checks keys, direction and
  // order. A release has bit 31 set: the letter a is 0x61 when pressed and 0x80000061 when let go.
  static std::vector<unsigned long> Keys(const std::vector<Seen>& all) {
    std::vector<unsigned long> out;
    for (const auto& s : all)
      if (s.type == Pylonar::Tests::TestWindow::KeyPressKind || s.type == Pylonar::Tests::TestWindow::KeyReleaseKind)
        out.push_back(s.type == Pylonar::Tests::TestWindow::KeyPressKind ? s.keysym : s.keysym | 0x80000000ul);
    return out;
  }
  static constexpr unsigned long Up = 0x80000000ul;

  std::unique_ptr<Browser> browser = std::make_unique<Browser>();
  std::shared_ptr<WebScreen> screen;
};

Hosts::Host RdpHost(uint16_t port, const std::string& password) {
  Hosts::Host h;
  h.Name = "shadow";
  h.Protocol = Hosts::Protocol::RDP;
  h.Address = "127.0.0.1";
  h.Port = port;
  h.User = Pylonar::Tests::ShadowPeer::User();
  h.Password = password;
  return h;
}

// The certificate is compared on a probe of its own: a certificate never accepted here or one
// that differs from the pinned one ends the screen, and the probe is the only connection made,
// so no log-in ever reached the server.
TEST_F(ScreensOnPeers, AnUnknownOrChangedRdpCertificateEndsBeforeAnyLogIn) {
  Pylonar::Tests::ShadowPeer peer;
  std::string why;
  if (!peer.Start(Pylonar::Tests::ShadowPeer::Security::Nla, why)) GTEST_SKIP() << why;
  for (const char* detail : {S::UntrustedDetail, S::ChangedDetail}) {
    CountingRelay relay(peer.Port());
    // The pin is filed under the relay's port, because that is the address the screen connects to.
    // 64 hex digits have the length of a SHA-256 but don't match the server's certificate. The
    // first round sets no pin, and the fresh port has none.
    if (std::string(detail) == S::ChangedDetail)
      Rdp::CertTrust::Set(Rdp::CertTrust::Key("127.0.0.1", relay.Port()), std::string(64, 'A'));
    Open(RdpHost(relay.Port(), Pylonar::Tests::ShadowPeer::Password()));
    ASSERT_TRUE(browser->Wait(S::EndedKind)) << "the screen did not end";
    const Json ended = *browser->Last(S::EndedKind);
    EXPECT_EQ(ended["reason"], S::CertificateReason);
    EXPECT_EQ(ended["detail"], detail);
    EXPECT_FALSE(browser->Last(S::ReadyKind));
    EXPECT_EQ(relay.Connections(), 1) << "only the certificate probe reached the server";
    // The screen has to go before the relay and the browser it uses. The second round gets a new
    // browser, or its wait would find the ended message of the first.
    TearDown();
    browser = std::make_unique<Browser>();
  }
}

// The server refuses the log-in (NLA without a password): the browser is asked for one.
TEST_F(ScreensOnPeers, ARefusedRdpLogInAsksForThePassword) {
  Pylonar::Tests::ShadowPeer peer;
  std::string why;
  if (!peer.Start(Pylonar::Tests::ShadowPeer::Security::Nla, why)) GTEST_SKIP() << why;
  // The certificate is pinned first, so the screen gets past that check and it is the log-in that
  // fails.
  const auto probe = Rdp::CertTrust::ProbeServer("127.0.0.1", peer.Port(), Rdp::CertTrust::ProbeMs);
  ASSERT_TRUE(probe.Ok);
  Rdp::CertTrust::Set(Rdp::CertTrust::Key("127.0.0.1", peer.Port()), probe.Sha256);
  Open(RdpHost(peer.Port(), ""));
  ASSERT_TRUE(browser->Wait(S::EndedKind, 60000)) << "the screen did not end";
  const Json ended = *browser->Last(S::EndedKind);
  EXPECT_EQ(ended["reason"], S::PasswordReason) << ended.dump();
  // This detail differs from the one for a wrong password, so the browser can word its question
  // accordingly.
  EXPECT_EQ(ended["detail"], S::PasswordNeededDetail);
  EXPECT_EQ(ended["prompt"], S::PasswordPrompt);
  // `peer` is a local and would be destroyed before the framework's own `TearDown`, so the screen
  // is ended here while its server still runs.
  TearDown();
}

// A pinned certificate streams the desktop; the browser's pointer, wheel, keys and the secure
// attention keys reach the window on the server's display in the right order.
TEST_F(ScreensOnPeers, APinnedRdpHostStreamsAndTakesTheBrowsersInput) {
  Pylonar::Tests::ShadowPeer peer;
  std::string why;
  if (!peer.Start(Pylonar::Tests::ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  Pylonar::Tests::TestWindow window;
  // Opened before the screen connects, so the marks are already in the picture that the server
  // streams.
  ASSERT_TRUE(window.Open(peer.DisplayName()));
  const auto probe = Rdp::CertTrust::ProbeServer("127.0.0.1", peer.Port(), Rdp::CertTrust::ProbeMs);
  ASSERT_TRUE(probe.Ok);
  Rdp::CertTrust::Set(Rdp::CertTrust::Key("127.0.0.1", peer.Port()), probe.Sha256);
  Open(RdpHost(peer.Port(), Pylonar::Tests::ShadowPeer::Password()));
  const auto ready = browser->Wait(S::ReadyKind);
  ASSERT_TRUE(ready) << browser->Ending();
  EXPECT_EQ((*ready)["label"], "RDP");
  EXPECT_EQ((*ready)["width"], 640);
  EXPECT_EQ((*ready)["height"], 480);
  // The host is reported as used once for the whole connection.
  EXPECT_EQ(browser->used.load(), 1);
  ASSERT_TRUE(browser->Wait(S::StreamKind)) << browser->Ending();
  ASSERT_TRUE(browser->WaitPixel(130, 120, Green)) << "the green mark";
  EXPECT_TRUE(browser->WaitPixel(300, 60, Backdrop)) << "the window's background";
  EXPECT_EQ(browser->PictureWidth(), 640);

  // Positions run from 0 to 1 over the first to the last pixel, so the divisor is the side less
  // one: 130 / 639 of a side of 640 leads back to pixel 130.
  const double x = 130.0 / 639, y = 120.0 / 479;
  screen->Pointer("move", "", x, y);
  screen->Pointer("down", "right", x, y);
  screen->Pointer("up", "right", x, y);
  screen->Wheel(-3, false);
  ASSERT_TRUE(WaitUntil([&] {
    // Four releases are due: one for the right button and one for each of the three wheel notches,
    // which X reports as button clicks.
    return OfType(window.Events(), Pylonar::Tests::TestWindow::ButtonRelease).size() >= 4;
  }, 15000));
  const auto presses = OfType(window.Events(), Pylonar::Tests::TestWindow::ButtonPress);
  ASSERT_GE(presses.size(), 4u);
  // X numbers the right button 3 and a wheel step down 5.
  EXPECT_EQ(presses[0].button, 3);
  EXPECT_NEAR(presses[0].x, 130, 1);
  EXPECT_NEAR(presses[0].y, 120, 1);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(presses[i].button, 5) << "three notches down";

  screen->Key("KeyA", "a", true);
  screen->Key("KeyA", "a", false);
  screen->Key("Pause", "Pause", true);  // nothing: it has no single scan code
  screen->CtrlAltDel();
  screen->Key("ShiftLeft", "Shift", true);
  screen->Key("ArrowUp", "ArrowUp", true);
  // Shift and the arrow are still held here, and the list below expects them let go in the order
  // they were pressed.
  screen->ReleaseKeys();
  // Two events for the letter, six for the secure attention keys, let go in reverse order, and
  // four for the held keys make twelve. `XK_Up` is the arrow key and `Up` the release bit, so
  // `XK_Up | Up` is the arrow let go.
  const std::vector<unsigned long> want = {XK_a,          XK_a | Up,    XK_Control_L,      XK_Alt_L,
                                           XK_Delete,     XK_Delete | Up, XK_Alt_L | Up,   XK_Control_L | Up,
                                           XK_Shift_L,    XK_Up,        XK_Shift_L | Up,   XK_Up | Up};
  ASSERT_TRUE(WaitUntil([&] { return Keys(window.Events()).size() >= want.size(); }, 15000))
      << Keys(window.Events()).size();
  // Compared whole: a stray event, such as one from the Pause key, would shift the list and fail
  // here.
  EXPECT_EQ(Keys(window.Events()), want);
  TearDown();  // before the server goes
}

Hosts::Host VncHost(int port) {
  Hosts::Host h;
  h.Name = "xvnc";
  h.Protocol = Hosts::Protocol::VNC;
  h.Address = "127.0.0.1";
  h.Port = port;
  return h;
}

// Typed text and keys arrive as keysyms; the server's desktop takes the browser's size.
TEST_F(ScreensOnPeers, AVncHostStreamsTakesKeysymsAndTheBrowsersSize) {
  Vnc::Tests::Xvnc server;
  if (!server.Start({"-SecurityTypes", "None"}, "640x480")) GTEST_SKIP() << "Xtigervnc did not start";
  Pylonar::Tests::TestWindow window;
  ASSERT_TRUE(window.Open(server.Display()));
  Open(VncHost(server.port));
  const auto ready = browser->Wait(S::ReadyKind);
  ASSERT_TRUE(ready) << browser->Ending();
  EXPECT_EQ((*ready)["label"], "VNC");
  EXPECT_EQ((*ready)["width"], 640);
  // Looked for without waiting for the new size, as the mark keeps its place when the desktop
  // grows.
  ASSERT_TRUE(browser->WaitPixel(130, 120, Green)) << "the green mark";

  // The viewport (1280 x 720 at scale 1) is asked of the server, which resizes.
  ASSERT_TRUE(browser->Until([&] {
    // The server starts at 640 x 480, so this size can only come from the screen's request.
    auto size = browser->Last(S::SizeKind);
    return size && (*size)["width"] == 1280 && (*size)["height"] == 720;
  }, 20000)) << (browser->Last(S::SizeKind) ? browser->Last(S::SizeKind)->dump() : "no size");
  // 1200 x 700 device pixels at scale 2 are 600 x 350, and both sides are then raised to the
  // minimum.
  screen->Resize(1200, 700, 2);
  ASSERT_TRUE(browser->Until([&] {
    auto size = browser->Last(S::SizeKind);
    return size && (*size)["width"] == 640 && (*size)["height"] == 480;
  }, 20000)) << "at scale 2 the desktop gets the CSS size, at least 640 x 480";

  // Typed characters arrive as a press and a release each, and the line feed as the Return key,
  // which gives the first four events below.
  screen->TypeText("a\n");
  screen->Key("ShiftLeft", "Shift", true);
  screen->CtrlAltDel();
  screen->ReleaseKeys();
  // Shift is held through the secure attention keys and is let go last, by `ReleaseKeys`.
  const std::vector<unsigned long> want = {XK_a,          XK_a | Up,      XK_Return,     XK_Return | Up,
                                           XK_Shift_L,    XK_Control_L,   XK_Alt_L,      XK_Delete,
                                           XK_Delete | Up, XK_Alt_L | Up, XK_Control_L | Up, XK_Shift_L | Up};
  ASSERT_TRUE(WaitUntil([&] { return Keys(window.Events()).size() >= want.size(); }, 15000))
      << Keys(window.Events()).size();
  EXPECT_EQ(Keys(window.Events()), want);
  TearDown();  // before the server goes
}

// A VNC server with a password: a wrong typed one asks for the password again, telling so;
// the right one opens the desktop.
TEST_F(ScreensOnPeers, AVncPasswordThatTheServerRefusesAsksAgain) {
  const auto tool = Pylonar::Tests::FindTool("vncpasswd");
  if (!tool) GTEST_SKIP() << "needs vncpasswd";
  const auto dir = Pylonar::Tests::MakeTempDir("vncpass");
  int status = -1;
  // With `-f` the tool reads the plain password from its input and writes the form that the
  // server's password file needs.
  const std::string script = "printf 'right-pw\\n' | " + *tool + " -f > " + (dir / "passwd").string();
  Ssh::Tests::RunTool(std::vector<std::string>{"/bin/sh", "-c", script}, &status);
  // The status starts at -1, so a tool that never ran fails here as well.
  ASSERT_EQ(status, 0);
  Vnc::Tests::Xvnc server;
  if (!server.Start(std::vector<std::string>{"-SecurityTypes", "VncAuth", "-PasswordFile", (dir / "passwd").string()},
                    "640x480"))
    GTEST_SKIP() << "Xtigervnc did not start";
  Hosts::Host host = VncHost(server.port);
  Open(host, "wrong-pw");
  ASSERT_TRUE(browser->Wait(S::EndedKind)) << "the screen did not end";
  const Json ended = *browser->Last(S::EndedKind);
  EXPECT_EQ(ended["reason"], S::PasswordReason) << ended.dump();
  EXPECT_EQ(ended["detail"], S::WrongPasswordDetail);
  EXPECT_EQ(ended["prompt"], S::PasswordPrompt);
  TearDown();
  // A new browser, so that the ended message of the refused attempt can't end the next wait.
  browser = std::make_unique<Browser>();
  Open(host, "right-pw");
  EXPECT_TRUE(browser->Wait(S::ReadyKind)) << browser->Ending();
}

// Through an SSH tunnel over a saved host: a host key never recorded here ends the screen with
// the host-key reason; once recorded, the desktop comes through the tunnel.
TEST_F(ScreensOnPeers, AVncHostThroughSshdNeedsTheTunnelsRecordedKey) {
  Ssh::Tests::SshServer sshd;
  std::string why;
  if (!sshd.Start(&why)) GTEST_SKIP() << why;
  Vnc::Tests::Xvnc server;
  if (!server.Start({"-SecurityTypes", "None"}, "640x480")) GTEST_SKIP() << "Xtigervnc did not start";
  Pylonar::Tests::TestWindow window;
  ASSERT_TRUE(window.Open(server.Display()));
  Hosts::Host jump;
  jump.Name = "jump";
  jump.Protocol = Hosts::Protocol::SSH;
  jump.Address = "127.0.0.1";
  jump.Port = sshd.Port();
  jump.User = sshd.User();
  jump.PrivateKey = sshd.BootKey();
  // The screen knows the tunnel only by the id in `JumpHostId` and gets the host itself through
  // the browser's `find`, so it must be in `saved`.
  browser->saved.push_back(jump);
  Hosts::Host host = VncHost(server.port);
  host.JumpHostId = jump.Id;

  Open(host);
  ASSERT_TRUE(browser->Wait(S::EndedKind)) << "the screen did not end";
  const Json ended = *browser->Last(S::EndedKind);
  EXPECT_EQ(ended["reason"], S::HostKeyReason) << ended.dump();
  EXPECT_EQ(ended["detail"], S::UntrustedDetail);
  // The text comes from the browser's `hostKeyText`, which was given the same word as the detail.
  EXPECT_EQ(ended["message"], "host key unknown");
  // Being asked about an unknown key must not accept it, so the refused attempt leaves no file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(Ssh::KnownHosts::Path())) << "the key was not recorded";
  TearDown();

  {
    // A plain client connects once to record the server's key under the address and port that the
    // tunnel uses. The block ends it before the screen connects.
    Ssh::SshClient first(Ssh::SshClient::Options{"127.0.0.1", sshd.Port(), sshd.User(), 15});
    Ssh::KnownHosts::AttachQuiet(first, Ssh::KnownHosts::Identity("127.0.0.1", sshd.Port()), std::nullopt, true, {});
    first.Connect();
  }
  // Copied out first, because the list goes with the old browser. The jump host keeps its id, so
  // the VNC host still finds it.
  std::vector<Hosts::Host> saved = browser->saved;
  browser = std::make_unique<Browser>();
  browser->saved = saved;
  Open(host);
  ASSERT_TRUE(browser->Wait(S::ReadyKind)) << browser->Ending();
  EXPECT_TRUE(browser->WaitPixel(130, 120, Green)) << "the green mark, through the tunnel";

  // A tunnel host that asks for its password every time cannot be opened from here.
  TearDown();
  jump.SetAskBeforeConnect(true);
  browser = std::make_unique<Browser>();
  // `jump` was changed after the first list was made, so the list is filled anew with the changed
  // copy, under the same id.
  browser->saved = {jump};
  Open(host);
  ASSERT_TRUE(browser->Wait(S::EndedKind));
  const Json asked = *browser->Last(S::EndedKind);
  EXPECT_EQ(asked["reason"], S::PasswordReason);
  EXPECT_EQ(asked["detail"], S::TunnelDetail);
  // Subject and message name the tunnel's host, not the VNC host, so the browser can tell whose
  // password is meant.
  EXPECT_EQ(asked["subject"], "jump");
  EXPECT_EQ(asked["message"], "the password of jump");
}

}  // namespace
}  // namespace Pylonar::Web

namespace Pylonar::Web {
namespace {

// The program's way in: the gateway opens a saved VNC host with the program's screen maker,
// its messages and chunks share the gateway's channel, and closing the screen lets it go.
TEST_F(ScreensOnPeers, TheGatewayOpensAVncHostAsAScreenOnItsChannel) {
  Vnc::Tests::Xvnc server;
  if (!server.Start({"-SecurityTypes", "None"}, "640x480")) GTEST_SKIP() << "Xtigervnc did not start";
  const Hosts::Host host = VncHost(server.port);
  // Declared before the gateway, whose send callback refers to all three, so they are destroyed
  // after it.
  std::mutex mu;
  std::vector<std::vector<uint8_t>> frames;
  Pylonar::Tests::EventCount sent;  // raised after each frame the gateway sends
  WebGateway::Neighbours n;
  n.hosts = [host] { return std::vector<Hosts::Host>{host}; };
  n.find = [host](const std::string& id) -> std::optional<Hosts::Host> {
    if (id == host.Id) return host;
    return std::nullopt;
  };
  std::weak_ptr<WebScreen> made;
  // Wraps the program's maker to keep a weak reference to the screen it makes. That lets the test
  // watch the screen's end without keeping it alive.
  n.screens = [&made, make = ScreenMaker(LibraryCoder())](Hosts::Protocol p) {
    auto s = make(p);
    made = s;
    return s;
  };
  auto gateway = std::make_shared<WebGateway>(
      "Browser", false,
      [&](const uint8_t* d, size_t len) {
        {
          std::lock_guard lock(mu);
          frames.emplace_back(d, d + len);
        }
        // Raised after the lock is let go, since the conditions waiting on it take `mu` in
        // `jsonOf` and `chunks`.
        sent.Add();
        return true;
      },
      [] { return int64_t{0}; }, [] { return false; }, n);
  // Finds the first message of a kind. The first byte of a frame tells JSON from video, and the
  // text follows it.
  auto jsonOf = [&](const std::string& kind) -> std::optional<Json> {
    std::lock_guard lock(mu);
    for (const auto& f : frames) {
      if (f[0] != WebGateway::JsonFrame) continue;
      const Json m = Json::parse(f.begin() + 1, f.end(), nullptr, false);
      if (m.value("type", "") == kind) return m;
    }
    return std::nullopt;
  };
  auto chunks = [&] {
    std::lock_guard lock(mu);
    return std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f[0] == S::ChunkType; });
  };
  gateway->Handle(Json{{"type", "open"}, {"id", 5}, {"host", host.Id}, {"width", 800}, {"height", 600}});
  // Waits for the end as well, so a refused connection fails at once and its reason is printed.
  ASSERT_TRUE(sent.WaitUntil([&] { return jsonOf(S::ReadyKind) || jsonOf(S::EndedKind); }, 30000));
  ASSERT_TRUE(jsonOf(S::ReadyKind)) << jsonOf(S::EndedKind)->dump();
  // The id from the open message comes back in the screen's messages, which is how a browser tells
  // its screens apart on one channel.
  EXPECT_EQ((*jsonOf(S::ReadyKind))["id"], 5);
  ASSERT_TRUE(sent.WaitUntil([&] { return chunks() > 0; }, 30000)) << "no video on the gateway's channel";
  gateway->Handle(Json{{"type", "close"}, {"id", 5}});
  gateway->Dispose();
  // The screen lets go and the server sees its client go.
  EXPECT_TRUE(WaitUntil([&] { return made.expired(); }, 20000)) << "the screen's threads did not end";
  // The server's own log shows that the connection was really closed, which the end of the screen
  // object alone would not prove.
  EXPECT_TRUE(WaitUntil([&] { return server.proc.Log().find("closed") != std::string::npos; }, 20000))
      << server.proc.Log();
}

}  // namespace
}  // namespace Pylonar::Web
