// A real peer: the shadow server on a private Xvfb display, reached over loopback.
#include <X11/keysym.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <freerdp/error.h>

#include "rdp/certs.h"
#include "rdp/pacing.h"
#include "rdp/qv_api.h"
#include "rdp/shadow_peer_test_support.h"
#include "testsupport/test_env.h"
#include "testsupport/ports.h"

using namespace Pylonar::Tests;

namespace {

constexpr int ConnectMs = 20000;

std::string FileFingerprint(const std::filesystem::path& pem) {
  const std::string text = ReadFile(pem);
  std::string sha256, sha1, cn;
  Pylonar::Rdp::PemCertificateInfo(reinterpret_cast<const uint8_t*>(text.data()), text.size(), sha256, sha1, cn);
  return sha256;
}

// Waits until the desktop copy shows the test window's picture.
bool ShowsTestPicture(RdpSession* s, int64_t timeoutMs) {
  return WaitUntil(
      [&] {
        const auto f = CopyDesktop(s);
        return !f.empty() && Near(PixelAt(f, 50, 400), TestWindow::Background) &&
               Near(PixelAt(f, 120, 110), TestWindow::Green) && Near(PixelAt(f, 410, 310), TestWindow::Red);
      },
      timeoutMs);
}

// A TLS peer with the test window on its display and one session connected to it (pinned to
// the server's certificate when asked), showing the window's picture.
struct PictureSession {
  ShadowPeer peer;
  TestWindow window;
  SessionRecorder rec;
  std::unique_ptr<RdpSession, void (*)(RdpSession*)> session{nullptr, qv_free};

  void Start(bool pin) {
    std::string why;
    if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
    ASSERT_TRUE(window.Open(peer.DisplayName()));
    session.reset(NewPeerSession(peer, rec));
    RdpSession* s = session.get();
    ASSERT_NE(s, nullptr);
    // Enough attempts (half a second apart and more) to outlast a restart of the server, which
    // may take up to the 15 s that the restart waits for the server's port.
    qv_set(s, "AutoReconnectMaxRetries", "40");
    if (pin) {
      ASSERT_EQ(qv_cert_expect(s, "127.0.0.1", peer.Port(), FileFingerprint(peer.CertificatePath()).c_str()), 1);
    }
    ASSERT_EQ(qv_connect(s), 1);
    ASSERT_TRUE(rec.WaitEvent(1, ConnectMs));
    ASSERT_TRUE(ShowsTestPicture(s, 15000));
  }
};

}  // namespace

#define START_PEER(peer, security)                                            \
  do {                                                                       \
    std::string why_;                                                        \
    if (!(peer).Start(ShadowPeer::Security::security, why_)) GTEST_SKIP() << why_; \
  } while (0)

TEST(RdpPeer, NlaSessionShowsTheServerPictureAndCarriesInput) {
  ShadowPeer peer;
  START_PEER(peer, Nla);
  TestWindow window;
  ASSERT_TRUE(window.Open(peer.DisplayName()));
  SessionRecorder rec;
  RdpSession* s = NewPeerSession(peer, rec);
  ASSERT_NE(s, nullptr);
  // Before connecting there is no frame.
  std::vector<uint8_t> buffer(64 * 64 * 4);
  EXPECT_EQ(qv_copy(s, buffer.data(), 64 * 4, 64, 64, 0, 0, 64, 64), 0);
  EXPECT_EQ(qv_width(s), 0);
  ASSERT_EQ(qv_connect(s), 1);
  std::array<int, 3> resized{};
  ASSERT_TRUE(rec.WaitEvent(1, ConnectMs)) << "not connected";
  ASSERT_TRUE(rec.WaitEvent(2, 0, &resized));
  {
    std::lock_guard<std::mutex> hold(rec.mu);
    // The size comes first, then the connection.
    ASSERT_GE(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0][0], 2);
    EXPECT_EQ(rec.events[1][0], 1);
    ASSERT_EQ(rec.certs.size(), 1u);
    EXPECT_EQ(rec.certs[0].kind, 1);  // New: nothing was pinned
    EXPECT_EQ(rec.certs[0].host, "127.0.0.1");
    EXPECT_EQ(rec.certs[0].port, peer.Port());
    EXPECT_EQ(rec.certs[0].fingerprint, FileFingerprint(peer.CertificatePath()));
  }
  EXPECT_EQ(resized[1], ShadowPeer::ScreenWidth);
  EXPECT_EQ(resized[2], ShadowPeer::ScreenHeight);
  EXPECT_EQ(qv_width(s), ShadowPeer::ScreenWidth);
  EXPECT_EQ(qv_height(s), ShadowPeer::ScreenHeight);
  EXPECT_TRUE(ShowsTestPicture(s, 15000)) << "the server's picture did not arrive";
  // Frame reports are paced, so the first may follow the picture by a moment.
  EXPECT_TRUE(rec.heard.WaitUntil([&] { return rec.Frames() > 0; }, 5000));

  // A region partly left of the frame copies from column 0 on; one wholly outside copies nothing.
  std::vector<uint8_t> small(40 * 40 * 4, 0xEE);
  EXPECT_EQ(qv_copy(s, small.data(), 40 * 4, 40, 40, -10, 30, 30, 10), 1);
  EXPECT_NEAR(small[(30 * 40 + 0) * 4], 0x80, 6);   // blue byte of the background
  EXPECT_NEAR(small[(30 * 40 + 19) * 4], 0x80, 6);
  EXPECT_EQ(small[(30 * 40 + 20) * 4], 0xEE);  // column 20 and on untouched
  EXPECT_EQ(small[(29 * 40 + 0) * 4], 0xEE);   // rows above the region untouched
  std::vector<uint8_t> untouched(small);
  EXPECT_EQ(qv_copy(s, small.data(), 40 * 4, 40, 40, 5000, 5000, 10, 10), 1);
  EXPECT_EQ(small, untouched);

  // Keys and pointer through the input queue reach the X client on the server's display.
  ASSERT_EQ(qv_mouse(s, 0x0800, 300, 200, 0), 1);           // move
  ASSERT_EQ(qv_mouse(s, 0x8000 | 0x1000, 300, 200, 0), 1);  // button 1 down
  ASSERT_EQ(qv_mouse(s, 0x1000, 300, 200, 0), 1);           // button 1 up
  ASSERT_EQ(qv_key(s, 0x1E, 0, 1), 1);                       // 'a'
  ASSERT_EQ(qv_key(s, 0x1E, 0, 0), 1);
  ASSERT_EQ(qv_key(s, 0x30, 0, 1), 1);                       // 'b'
  ASSERT_EQ(qv_key(s, 0x30, 0, 0), 1);
  auto seenAll = [&] {
    bool motion = false, press = false, a = false, b = false;
    for (const auto& e : window.Events()) {
      motion |= e.type == TestWindow::Motion && e.x == 300 && e.y == 200;
      press |= e.type == TestWindow::ButtonPress && e.button == 1 && e.x == 300 && e.y == 200;
      a |= e.type == TestWindow::KeyPressKind && e.keysym == XK_a;
      b |= e.type == TestWindow::KeyPressKind && e.keysym == XK_b && a;
    }
    return motion && press && a && b;
  };
  EXPECT_TRUE(WaitUntil(seenAll, 10000)) << "input did not arrive at the X client";
  // Keys arrive in call order.
  std::vector<unsigned long> keys;
  for (const auto& e : window.Events()) {
    if (e.type == TestWindow::KeyPressKind) {
      keys.push_back(e.keysym);
    }
  }
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[0], static_cast<unsigned long>(XK_a));
  EXPECT_EQ(keys[1], static_cast<unsigned long>(XK_b));

  // Statistics: active, bytes both ways, the colour depth asked for.
  int64_t stats[31];
  EXPECT_EQ(qv_stats(s, stats, 31), 31);
  EXPECT_EQ(stats[0], 1);
  EXPECT_GT(stats[5], 0);
  EXPECT_GT(stats[6], 0);
  EXPECT_EQ(stats[12], 32);

  EXPECT_EQ(qv_disconnect(s), 1);
  EXPECT_TRUE(rec.WaitEvent(3, 15000));
  qv_free(s);
}

TEST(RdpPeer, WrongPasswordEndsWithAnError) {
  ShadowPeer peer;
  START_PEER(peer, Nla);
  SessionRecorder rec;
  RdpSession* s = NewPeerSession(peer, rec);
  ASSERT_NE(s, nullptr);
  qv_set(s, "Password", "not-the-password");
  ASSERT_EQ(qv_connect(s), 1);
  std::array<int, 3> ended{};
  ASSERT_TRUE(rec.WaitEvent(3, ConnectMs, &ended));
  EXPECT_NE(ended[1], 0);
  EXPECT_FALSE(rec.HasEvent(1));
  EXPECT_NE(qv_error_text(static_cast<uint32_t>(ended[1])), nullptr);
  qv_free(s);
}

TEST(RdpPeer, FrameCapSpacesFramesAndCountersMove) {
  ShadowPeer peer;
  START_PEER(peer, Tls);
  TestWindow window;
  ASSERT_TRUE(window.Open(peer.DisplayName()));
  SessionRecorder rec;
  RdpSession* s = NewPeerSession(peer, rec);
  ASSERT_NE(s, nullptr);
  qv_set_frame_cap(s, 5);  // stored as 10 frames a second
  // The shadow server sends graphics-pipeline frames only as H.264.
  qv_set(s, "GfxH264", "true");
  ASSERT_EQ(qv_connect(s), 1);
  ASSERT_TRUE(rec.WaitEvent(1, ConnectMs));
  ASSERT_TRUE(ShowsTestPicture(s, 15000));
  window.Animate(true);
  const size_t before = rec.Frames();
  ASSERT_TRUE(rec.heard.WaitUntil([&] { return rec.Frames() >= before + 16; }, 20000)) << "the picture stopped changing";
  window.Animate(false);
  std::vector<uint64_t> times;
  {
    std::lock_guard<std::mutex> hold(rec.mu);
    times.assign(rec.frameTimesUs.begin() + static_cast<long>(before), rec.frameTimesUs.end());
  }
  int64_t after[31];
  qv_stats(s, after, 31);
  if (after[11] != 1 || after[21] == 0) {
    qv_free(s);
    GTEST_SKIP() << "the server sent no graphics-pipeline frames (it needs H.264 for them), so none were paced";
  }
  EXPECT_GT(after[28], 0);  // AVC420 surface commands
  // Frames leave at most ten times a second. A report can be held up on a busy machine and
  // the next then follows it closely, so the mean gap over fifteen or more is what shows the
  // cap (a held-up report shortens one gap by what it lengthened the one before): an uncapped
  // animation would arrive many times faster.
  ASSERT_GE(times.size(), 16u);
  const uint64_t meanGap = (times.back() - times.front()) / (times.size() - 1);
  EXPECT_GE(meanGap, 80000u) << times.size() << " frames";
  int64_t codecs = 0;
  for (int i = 23; i < 31; ++i) codecs += after[i];
  EXPECT_GT(codecs, 0);
  EXPECT_GE(after[22], 0);
  qv_set_frame_cap(s, 0);
  qv_free(s);
}

TEST(RdpPeer, PinsNewMatchedAndChanged) {
  ShadowPeer peer;
  START_PEER(peer, Tls);
  auto connectOnce = [&](const std::string& pin, bool strict, SessionRecorder& rec) {
    RdpSession* s = NewPeerSession(peer, rec);
    if (!pin.empty()) {
      EXPECT_EQ(qv_cert_expect(s, "127.0.0.1", peer.Port(), pin.c_str()), 1);
    }
    qv_cert_strict(s, strict ? 1 : 0);
    // FreeRDP's own ways around a check do not apply.
    qv_set(s, "IgnoreCertificate", "true");
    EXPECT_EQ(qv_connect(s), 1);
    rec.heard.WaitUntil([&] { return rec.HasEvent(1) || rec.HasEvent(3); }, ConnectMs);
    const bool connected = rec.HasEvent(1);
    qv_free(s);
    return connected;
  };
  SessionRecorder first;
  ASSERT_TRUE(connectOnce("", false, first));
  ASSERT_EQ(first.certs.size(), 1u);
  EXPECT_EQ(first.certs[0].kind, 1);
  const std::string fingerprint = first.certs[0].fingerprint;
  ASSERT_EQ(fingerprint.size(), 64u);

  // Pinned in lower case with colons: matched and accepted.
  std::string written;
  for (size_t i = 0; i < fingerprint.size(); i += 2) {
    written += (i ? ":" : "") + fingerprint.substr(i, 2);
  }
  for (auto& c : written) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  SessionRecorder second;
  EXPECT_TRUE(connectOnce(written, false, second));
  ASSERT_EQ(second.certs.size(), 1u);
  EXPECT_EQ(second.certs[0].kind, 0);

  // A refused certificate ends the connection with a code of its own, not FreeRDP's
  // "cancelled", so the caller can say why.
  auto endCode = [](SessionRecorder& rec) {
    std::array<int, 3> ended{};
    EXPECT_TRUE(rec.WaitEvent(3, 0, &ended));
    return static_cast<uint32_t>(ended[1]);
  };

  // Strict without a pin: reported as new, then refused.
  SessionRecorder strict;
  EXPECT_FALSE(connectOnce("", true, strict));
  ASSERT_EQ(strict.certs.size(), 1u);
  EXPECT_EQ(strict.certs[0].kind, 1);
  EXPECT_EQ(endCode(strict), QV_ERROR_RDP_CERT_UNTRUSTED);
  EXPECT_NE(std::string(qv_error_text(QV_ERROR_RDP_CERT_UNTRUSTED)).find("trict"), std::string::npos);

  // The server makes itself a new certificate: the old pin no longer matches, and the
  // connection is refused.
  std::string why;
  ASSERT_TRUE(peer.Restart(true, why)) << why;
  SessionRecorder changed;
  EXPECT_FALSE(connectOnce(fingerprint, false, changed));
  ASSERT_EQ(changed.certs.size(), 1u);
  EXPECT_EQ(changed.certs[0].kind, 2);
  EXPECT_NE(changed.certs[0].fingerprint, fingerprint);
  EXPECT_EQ(endCode(changed), QV_ERROR_RDP_CERT_CHANGED);
  EXPECT_NE(std::string(qv_error_text(QV_ERROR_RDP_CERT_CHANGED)).find("pinned"), std::string::npos);
}

TEST(RdpPeer, RefusedConnectionEndsWithCodeAndSilentServerCanBeAborted) {
  // Nothing listens: the connection fails and ends with an error code.
  {
    SessionRecorder rec;
    RdpSession* s = qv_new(SessionRecorder::OnEvent, SessionRecorder::OnFrame, &rec);
    ASSERT_NE(s, nullptr);
    qv_set(s, "ServerHostname", "127.0.0.1");
    ClosedTcpPort closed;
    qv_set(s, "ServerPort", std::to_string(closed.Port()).c_str());
    ASSERT_EQ(qv_connect(s), 1);
    std::array<int, 3> ended{};
    ASSERT_TRUE(rec.WaitEvent(3, ConnectMs, &ended));
    EXPECT_NE(ended[1], 0);
    EXPECT_FALSE(rec.HasEvent(1));
    EXPECT_FALSE(rec.HasEvent(2));
    qv_free(s);
  }
  // A server that accepts and never answers. Disconnecting asks FreeRDP to give up; should
  // it stay blocked in its read, qv_free returns after its bounded wait and leaves the
  // thread be instead of freeing the session under it.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof(addr);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  SessionRecorder rec;
  RdpSession* s = qv_new(SessionRecorder::OnEvent, nullptr, &rec);
  ASSERT_NE(s, nullptr);
  qv_set(s, "ServerHostname", "127.0.0.1");
  qv_set(s, "ServerPort", std::to_string(ntohs(addr.sin_port)).c_str());
  ASSERT_EQ(qv_connect(s), 1);
  // The session's connection arrives and is taken, and then gets no answer.
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, 20000), 1);
  const int taken = accept(listener, nullptr, nullptr);
  ASSERT_GE(taken, 0);
  EXPECT_FALSE(rec.HasEvent(3));
  EXPECT_EQ(qv_disconnect(s), 1);
  rec.WaitEvent(3, 2000);
  // Returns whether or not the session's thread came out of its read.
  qv_free(s);
  // The listener and the taken connection stay open to the end of the process: the left
  // thread keeps waiting on them.
}

TEST(RdpPeer, DroppedConnectionReconnectsAndReportsIt) {
  PictureSession p;
  p.Start(true);
  if (IsSkipped() || HasFatalFailure()) return;
  ShadowPeer& peer = p.peer;
  SessionRecorder& rec = p.rec;
  RdpSession* s = p.session.get();
  // The server goes away and comes back on the same port with the same certificate.
  std::string why;
  ASSERT_TRUE(peer.Restart(false, why)) << why;
  auto reconnected = [&] {
    std::lock_guard<std::mutex> hold(rec.mu);
    bool began = false;
    for (const auto& e : rec.events) {
      if (e[0] == 6 && e[1] == 1) began = true;
      if (e[0] == 6 && e[1] == 0 && began) return true;
    }
    return false;
  };
  ASSERT_TRUE(rec.heard.WaitUntil([&] { return reconnected() || rec.HasEvent(3); }, 60000));
  EXPECT_TRUE(reconnected());
  EXPECT_FALSE(rec.HasEvent(3));
  // The certificate was checked again on the way back.
  {
    std::lock_guard<std::mutex> hold(rec.mu);
    ASSERT_GE(rec.certs.size(), 2u);
    EXPECT_EQ(rec.certs[0].kind, 0);
    EXPECT_EQ(rec.certs.back().kind, 0);
  }
  EXPECT_TRUE(ShowsTestPicture(s, 15000));

  // Back with another certificate: every reconnect attempt is refused. Each attempt checks the
  // certificate once, so a second check of the changed certificate shows that the first
  // attempt did not get through; no reconnect is reported as done.
  size_t certsBefore = 0, eventsBefore = 0;
  {
    std::lock_guard<std::mutex> hold(rec.mu);
    certsBefore = rec.certs.size();
    eventsBefore = rec.events.size();
  }
  ASSERT_TRUE(peer.Restart(true, why)) << why;
  auto changedChecks = [&] {
    std::lock_guard<std::mutex> hold(rec.mu);
    size_t n = 0;
    for (size_t i = certsBefore; i < rec.certs.size(); ++i) n += rec.certs[i].kind == 2 ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(rec.heard.WaitUntil([&] { return changedChecks() >= 2 || rec.HasEvent(3); }, 60000));
  {
    std::lock_guard<std::mutex> hold(rec.mu);
    for (size_t i = certsBefore; i < rec.certs.size(); ++i) EXPECT_EQ(rec.certs[i].kind, 2);
    for (size_t i = eventsBefore; i < rec.events.size(); ++i)
      EXPECT_FALSE(rec.events[i][0] == 6 && rec.events[i][1] == 0) << "the changed certificate was let through";
  }
  // The session ends when asked, without waiting for the last attempt (FreeRDP's count).
  qv_disconnect(s);
  ASSERT_TRUE(rec.WaitEvent(3, 30000));
  std::lock_guard<std::mutex> hold(rec.mu);
  for (size_t i = eventsBefore; i < rec.events.size(); ++i)
    EXPECT_FALSE(rec.events[i][0] == 6 && rec.events[i][1] == 0) << "the changed certificate was let through";
}

// A server that takes only standard RDP security shows no certificate, so nothing can be
// checked against a pin: the library uses it only when the caller asked for it and no pin or
// strict check says certificates matter, and the connection event says that it did.
TEST(RdpPeer, StandardSecurityOnlyWhenAskedAndNothingPinned) {
  ShadowPeer peer;
  START_PEER(peer, RdpOnly);
  const std::string anyPin(64, 'A');
  struct Case {
    const char* name;
    bool ask;
    bool pin;
    bool strict;
    uint32_t refusal;  // 0 when the connection goes ahead
  };
  const Case cases[] = {
      // FreeRDP's own code: the caller may answer it with the security fallback.
      {"not asked", false, false, false, FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED},
      {"asked, pinned", true, true, false, QV_ERROR_RDP_SECURITY_PINNED},
      {"asked, strict", true, false, true, QV_ERROR_RDP_SECURITY_STRICT},
      {"not asked, pinned", false, true, false, QV_ERROR_RDP_SECURITY_PINNED},
      {"asked", true, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRecorder rec;
    std::unique_ptr<RdpSession, void (*)(RdpSession*)> s(NewPeerSession(peer, rec), qv_free);
    ASSERT_NE(s, nullptr);
    if (c.ask) {
      ASSERT_EQ(qv_set(s.get(), "RdpSecurity", "true"), 1);
    }
    if (c.pin) {
      ASSERT_EQ(qv_cert_expect(s.get(), "127.0.0.1", peer.Port(), anyPin.c_str()), 1);
    }
    qv_cert_strict(s.get(), c.strict ? 1 : 0);
    ASSERT_EQ(qv_connect(s.get()), 1);
    ASSERT_TRUE(rec.heard.WaitUntil([&] { return rec.HasEvent(1) || rec.HasEvent(3); }, ConnectMs));
    std::array<int, 3> connected{}, ended{};
    if (c.refusal != 0) {
      EXPECT_FALSE(rec.HasEvent(1));
      ASSERT_TRUE(rec.WaitEvent(3, 0, &ended));
      EXPECT_EQ(static_cast<uint32_t>(ended[1]), c.refusal);
      const char* text = qv_error_text(c.refusal);
      ASSERT_NE(text, nullptr);
      if (c.refusal != FREERDP_ERROR_SECURITY_NEGO_CONNECT_FAILED) {
        EXPECT_NE(std::string(text).find(c.strict ? "strict" : "pinned"), std::string::npos) << text;
      }
    } else {
      ASSERT_TRUE(rec.WaitEvent(1, 0, &connected)) << "not connected";
      EXPECT_EQ(connected[1], 1);  // standard RDP security is in use
    }
    {
      std::lock_guard<std::mutex> hold(rec.mu);
      EXPECT_TRUE(rec.certs.empty());
    }
  }
}

// A session on TLS says in its connection event that it does not run on standard security.
TEST(RdpPeer, CertificateSessionsSayTheyAreNotOnStandardSecurity) {
  ShadowPeer peer;
  START_PEER(peer, Tls);
  SessionRecorder rec;
  RdpSession* s = NewPeerSession(peer, rec);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(qv_set(s, "RdpSecurity", "true"), 1);  // asked for, but the server takes TLS
  ASSERT_EQ(qv_connect(s), 1);
  std::array<int, 3> connected{};
  ASSERT_TRUE(rec.WaitEvent(1, ConnectMs, &connected));
  EXPECT_EQ(connected[1], 0);
  {
    std::lock_guard<std::mutex> hold(rec.mu);
    EXPECT_EQ(rec.certs.size(), 1u);
  }
  qv_free(s);
}

// A disconnect the caller asks for is no dropped connection: no reconnect is begun, also when
// it comes while the server is sending (FreeRDP then fails the read it was in).
TEST(RdpPeer, UserDisconnectBeginsNoReconnect) {
  PictureSession p;
  p.Start(false);
  if (IsSkipped() || HasFatalFailure()) return;
  SessionRecorder& rec = p.rec;
  RdpSession* s = p.session.get();
  p.window.Animate(true);
  const size_t before = rec.Frames();
  ASSERT_TRUE(rec.heard.WaitUntil([&] { return rec.Frames() >= before + 5; }, 15000)) << "the picture stopped changing";
  EXPECT_EQ(qv_disconnect(s), 1);
  std::array<int, 3> ended{};
  ASSERT_TRUE(rec.WaitEvent(3, 15000, &ended));
  EXPECT_FALSE(rec.HasEvent(6));
}
