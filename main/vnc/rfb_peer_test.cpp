// The client against real servers on loopback: Xtigervnc with each security type it offers and
// each encoding pinned in turn, x11vnc on an Xvfb display, both compared pixel by pixel with
// what the X server itself holds; desktop resizing, the extended clipboard both ways, and a new
// client after the server was killed and started again.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "main/vnc/rfb_client.h"
#include "main/vnc/testdata/rfb_test_support.h"
#include "main/vnc/testdata/xvnc_server.h"
#include "testsupport/helpers.h"
#include "testsupport/ports.h"

// Last: the X headers define names (None, Status ...) that clash with the ones above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Pylonar::Vnc::Tests {
namespace {

using Pylonar::Tests::ChildProcess;
using Pylonar::Tests::FindTool;
using Pylonar::Tests::WaitUntil;

std::string TestDir() {
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp");
}

bool Run(const std::vector<std::string>& argv, const std::string& input = {}) {
  std::string cmd;
  for (const auto& a : argv) cmd += "'" + a + "' ";
  FILE* f = popen(cmd.c_str(), "w");
  if (!f) return false;
  fwrite(input.data(), 1, input.size(), f);
  return pclose(f) == 0;
}

std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// The X server's root window as 0xFFRRGGBB pixels.
std::vector<uint32_t> RootPixels(const std::string& name, int* w, int* h) {
  Display* d = XOpenDisplay(name.c_str());
  if (!d) return {};
  Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  XGetWindowAttributes(d, root, &a);
  XImage* img = XGetImage(d, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  std::vector<uint32_t> px(size_t(a.width) * size_t(a.height));
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) px[size_t(y) * size_t(a.width) + size_t(x)] = uint32_t(XGetPixel(img, x, y)) | 0xFF000000u;
  }
  XDestroyImage(img);
  XCloseDisplay(d);
  *w = a.width;
  *h = a.height;
  return px;
}

// Draws blocks of flat colours and, in the lower half, a smooth photo-like gradient.
void DrawPattern(const std::string& name, bool gradient) {
  Display* d = XOpenDisplay(name.c_str());
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XWindowAttributes a;
  XGetWindowAttributes(d, root, &a);
  for (int i = 0; i < 40; ++i) {
    XSetForeground(d, gc, (uint32_t(i) * 2654435761u) & 0xFFFFFF);
    XFillRectangle(d, root, gc, (i * 37) % a.width, (i * 23) % (a.height / 2), unsigned(13 + i % 29), unsigned(7 + i % 17));
  }
  if (gradient) {
    for (int y = a.height / 2; y < a.height; ++y) {
      for (int x = 0; x < a.width; x += 2) {
        XSetForeground(d, gc, uint32_t((x * 255 / a.width) << 16 | (y * 255 / a.height) << 8 | ((x + y) & 0xFF)));
        XFillRectangle(d, root, gc, x, y, 2, 1);
      }
    }
  }
  XFreeGC(d, gc);
  XSync(d, False);
  XCloseDisplay(d);
}

void CopyArea(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  ASSERT_NE(d, nullptr);
  Window root = DefaultRootWindow(d);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetSubwindowMode(d, gc, IncludeInferiors);
  XCopyArea(d, root, root, gc, 10, 10, 120, 80, 150, 100);
  XFreeGC(d, gc);
  XSync(d, False);
  XCloseDisplay(d);
}

// A listener that tells when the client's framebuffer equals the expected picture (checked on
// the reader thread, inside Damaged, where the framebuffer is stable).
class MatchingListener : public RecordingListener {
 public:
  void Expect(std::vector<uint32_t> px, int w, int h, int tolerance) {
    std::lock_guard<std::mutex> g(lock);
    expected = std::move(px);
    ew = w;
    eh = h;
    tol = tolerance;
    matched = false;
  }
  void Check() {
    std::lock_guard<std::mutex> g(lock);
    if (!client || client->Width() != ew || client->Height() != eh || expected.empty()) return;
    const uint32_t* fb = client->Framebuffer();
    int64_t worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      for (int s = 0; s < 24; s += 8) {
        worst = std::max<int64_t>(worst, std::abs(int((fb[i] >> s) & 0xFF) - int((expected[i] >> s) & 0xFF)));
      }
    }
    lastWorst = worst;
    if (worst <= tol) matched = true;
  }
  RfbClient* client = nullptr;
  std::vector<uint32_t> expected;
  int ew = 0, eh = 0, tol = 0;
  std::atomic<bool> matched{false};
  std::atomic<int64_t> lastWorst{-1};
};

std::string Fingerprint(const std::string& certPath) {
  FILE* f = fopen(certPath.c_str(), "r");
  if (!f) return {};
  X509* c = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  unsigned char md[32];
  unsigned n = 0;
  X509_digest(c, EVP_sha256(), md, &n);
  X509_free(c);
  std::string out;
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02X", md[i]);
    out += b;
  }
  return out;
}

struct PeerFiles {
  std::string password, cert, key;
  bool Make() {
    std::string dir = TestDir();
    password = dir + "/vnc.passwd";
    cert = dir + "/vnc-cert.pem";
    key = dir + "/vnc-key.pem";
    if (!Run({"sh", "-c", "vncpasswd -f > '" + password + "'"}, "s3cret-pw\n")) return false;
    return Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  }
};

struct SecurityCase {
  std::string types;
  std::string password;
  bool pinCertificate;
};

TEST(RfbPeer, XtigervncSecurityTypes) {
  PYLONAR_REQUIRE_TOOL("Xtigervnc");
  PYLONAR_REQUIRE_TOOL("vncpasswd");
  PeerFiles files;
  ASSERT_TRUE(files.Make());
  const std::string fp = Fingerprint(files.cert);
  const SecurityCase cases[] = {
      {"None", "", false},         {"VncAuth", "s3cret-pw", false}, {"TLSVnc", "s3cret-pw", false},
      {"X509Vnc", "s3cret-pw", true}, {"X509None", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.types);
    Xvnc server;
    ASSERT_TRUE(server.Start({"-SecurityTypes", c.types, "-rfbauth", files.password, "-X509Cert", files.cert, "-X509Key",
                              files.key}));
    RecordingListener l;
    std::string seen;
    RfbClient::CertificateCheck check;
    if (c.pinCertificate) check = [&](const std::string& f) {
      seen = f;
      return f == fp;
    };
    RfbClient client("127.0.0.1", server.port, "", c.password, &l, check);
    ClientRun run(client);
    EXPECT_TRUE(l.heard.WaitUntil([&] { return l.damages > 0; }, 10000)) << server.proc.Log();
    EXPECT_EQ(client.Width(), 320);
    if (c.pinCertificate) {
      EXPECT_EQ(seen, fp);
    }
    client.Close();
    EXPECT_EQ(Describe(run.Join()).kind, "none");
  }
  // A wrong password is refused, and a certificate the owner refuses ends the handshake.
  {
    Xvnc server;
    ASSERT_TRUE(server.Start({"-SecurityTypes", "VncAuth", "-rfbauth", files.password}));
    RfbClient client("127.0.0.1", server.port, "", "wrong", nullptr);
    ClientRun run(client);
    Outcome o = Describe(run.Join());
    EXPECT_EQ(o.kind, "Auth") << o.message;
    EXPECT_TRUE(o.authFailed);
  }
  {
    Xvnc server;
    ASSERT_TRUE(server.Start({"-SecurityTypes", "X509Vnc", "-rfbauth", files.password, "-X509Cert", files.cert, "-X509Key",
                              files.key}));
    RfbClient client("127.0.0.1", server.port, "", "s3cret-pw", nullptr, [](const std::string&) { return false; });
    ClientRun run(client);
    EXPECT_EQ(Describe(run.Join()).kind, "Tls");
    // Without a check, a self-signed certificate is not trusted by the system.
    RfbClient plain("127.0.0.1", server.port, "", "s3cret-pw", nullptr);
    ClientRun run2(plain);
    EXPECT_EQ(Describe(run2.Join()).kind, "Tls");
  }
}

// A test certificate authority and a server certificate it signed for 127.0.0.1, plus a
// second authority that signed nothing the server shows.
struct TestCa {
  std::string ca, otherCa, cert, key;
  bool Make() {
    std::string d = TestDir();
    ca = d + "/ca.pem";
    otherCa = d + "/other-ca.pem";
    cert = d + "/server.pem";
    key = d + "/server-key.pem";
    auto req = [&](const std::string& out, const std::string& k, const std::string& cn) {
      return Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", k, "-out", out, "-days", "2",
                  "-subj", "/CN=" + cn, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign"});
    };
    if (!req(ca, d + "/ca-key.pem", "Pylonar test CA") || !req(otherCa, d + "/other-ca-key.pem", "Other test CA")) return false;
    std::ofstream(d + "/server.ext") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                        "extendedKeyUsage=serverAuth\n";
    return Run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", d + "/server.csr", "-subj",
                "/CN=127.0.0.1"}) &&
           Run({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", ca, "-CAkey", d + "/ca-key.pem",
                "-CAcreateserial", "-days", "2", "-extfile", d + "/server.ext", "-out", cert});
  }
};

// A local account with a password for the server's PAM check (root only); removed at the end.
struct TestUser {
  std::string name, password = "plain-Pw-7";
  bool made = false;
  bool Make() {
    if (geteuid() != 0) return false;
    name = "pylvnc" + std::to_string(getpid() % 100000);
    // Another process may hold the account files' lock for a while: tried again until it is free.
    made = WaitUntil([&] { return Run({"useradd", "-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", name}); }, 6000);
    return made && Run({"chpasswd"}, name + ":" + password + "\n");
  }
  ~TestUser() {
    if (made) WaitUntil([&] { return Run({"userdel", "-f", name}); }, 6000);
  }
};

// VeNCrypt X509Plain against Xtigervnc checking the password with PAM: with no fingerprint
// check the certificate must chain to a trusted authority (here the test's own, made the
// system's trust for this process) and name the address; user name and password then travel
// inside TLS.
TEST(RfbPeer, XtigervncX509PlainWithATestAuthority) {
  PYLONAR_REQUIRE_TOOL("Xtigervnc");
  PYLONAR_REQUIRE_TOOL("openssl");
  TestCa ca;
  ASSERT_TRUE(ca.Make());
  TestUser user;
  if (!user.Make()) GTEST_SKIP() << "needs root to make an account that PAM checks";
  Xvnc server;
  ASSERT_TRUE(server.Start({"-SecurityTypes", "X509Plain", "-X509Cert", ca.cert, "-X509Key", ca.key, "-PAMService",
                            "tigervnc", "-PlainUsers", user.name}));
  struct Case {
    std::string name, trusted, password;
    std::string kind;
    bool authFailed;
  };
  const Case cases[] = {
      {"trusted chain", ca.ca, user.password, "none", false},
      {"wrong password", ca.ca, "wrong", "Auth", true},
      {"another authority", ca.otherCa, user.password, "Tls", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("SSL_CERT_FILE", c.trusted.c_str(), 1);
    setenv("SSL_CERT_DIR", "/nonexistent", 1);
    RecordingListener l;
    RfbClient client("127.0.0.1", server.port, user.name, c.password, &l);
    ClientRun run(client);
    if (c.kind == "none") {
      EXPECT_TRUE(l.heard.WaitUntil([&] { return l.damages > 0; }, 15000)) << server.proc.Log();
      client.Close();
    }
    Outcome o = Describe(run.Join());
    EXPECT_EQ(o.kind, c.kind) << o.message << "\n" << server.proc.Log();
    EXPECT_EQ(o.authFailed, c.authFailed);
  }
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
}

struct EncodingCase {
  std::string name;
  std::vector<int32_t> encodings;
  int32_t counted;
  bool gradient;
  int tolerance;
};

TEST(RfbPeer, XtigervncEncodingsGiveTheServersPicture) {
  PYLONAR_REQUIRE_TOOL("Xtigervnc");
  const EncodingCase cases[] = {
      {"Raw", {0}, 0, true, 0},
      {"Hextile", {5}, 5, true, 0},
      {"ZRLE", {16}, 16, true, 0},
      {"Tight lossless", {7, -250}, 7, true, 0},
      {"Tight JPEG", {7, -250, -24}, 7, true, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Xvnc server;
    ASSERT_TRUE(server.Start({"-SecurityTypes", "None"}));
    DrawPattern(server.Display(), c.gradient);
    int w = 0, h = 0;
    auto want = RootPixels(server.Display(), &w, &h);
    MatchingListener l;
    RfbClient::Options o;
    o.encodings = c.encodings;
    RfbClient client("127.0.0.1", server.port, "", "", &l, {}, o);
    l.client = &client;
    l.Expect(want, w, h, c.tolerance);
    l.onDamaged = [&] { l.Check(); };
    ClientRun run(client);
    EXPECT_TRUE(l.heard.WaitUntil([&] { return l.matched.load(); }, 10000)) << "worst difference " << l.lastWorst;
    EXPECT_GT(client.RectCount(c.counted), 0);
    client.Close();
    run.Join();
  }
}

TEST(RfbPeer, CopyRectResizeClipboardAndReconnect) {
  PYLONAR_REQUIRE_TOOL("Xtigervnc");
  PYLONAR_REQUIRE_TOOL("xclip");
  Xvnc server;
  ASSERT_TRUE(server.Start({"-SecurityTypes", "None", "-SendCutText", "-AcceptCutText"}));
  DrawPattern(server.Display(), false);
  int w = 0, h = 0;
  MatchingListener l;
  RfbClient::Options o;
  o.encodings = std::vector<int32_t>{1, 0, -308, int32_t(0xC0A1E5CEu)};
  RfbClient client("127.0.0.1", server.port, "", "", &l, {}, o);
  l.client = &client;
  {
    auto px = RootPixels(server.Display(), &w, &h);
    l.Expect(px, w, h, 0);
  }
  l.onDamaged = [&] { l.Check(); };
  ClientRun run(client);
  ASSERT_TRUE(l.heard.WaitUntil([&] { return l.matched.load(); }, 10000))
      << "worst difference " << l.lastWorst << " " << client.Width() << "x" << client.Height() << " want " << w << "x" << h
      << " damages " << l.damages;
  {
    // The picture after the copy, set before the copy so that no update can come first.
    auto px = RootPixels(server.Display(), &w, &h);
    auto after = px;
    for (int r = 0; r < 80; ++r) {
      for (int c = 0; c < 120; ++c) after[size_t(100 + r) * size_t(w) + size_t(150 + c)] = px[size_t(10 + r) * size_t(w) + size_t(10 + c)];
    }
    l.Expect(after, w, h, 0);
  }
  CopyArea(server.Display());
  EXPECT_TRUE(l.heard.WaitUntil([&] { return l.matched.load(); }, 10000)) << "worst difference " << l.lastWorst;
  EXPECT_GT(client.RectCount(1), 0);

  // The server announces that it takes size requests; it resizes on request.
  ASSERT_TRUE(WaitUntil([&] { return client.CanResize(); }, 5000));
  client.SetDesktopSize(400, 300);
  EXPECT_TRUE(l.heard.WaitUntil([&] { return client.Width() == 400 && client.Height() == 300; }, 10000));

  // Clipboard from the server's X selection to the client, and back.
  std::ofstream(TestDir() + "/clip-in.txt") << "from the server \xed\x95\x9c";
  ChildProcess setter({"/bin/sh", "-c", "xclip -display " + server.Display() + " -selection clipboard -i < '" + TestDir() +
                                            "/clip-in.txt'"});
  EXPECT_TRUE(l.heard.WaitUntil([&] {
    auto c = l.Clips();
    return std::find(c.begin(), c.end(), "from the server \xed\x95\x9c") != c.end();
  }, 10000));
  client.SendClipboard("to the server \xc3\xa9\nline 2");
  EXPECT_TRUE(WaitUntil([&] {
    return Capture("xclip -display " + server.Display() + " -selection clipboard -o 2>/dev/null") ==
           "to the server \xc3\xa9\nline 2";
  }, 10000));

  // The server goes away: Run ends with an I/O error; once it is back, a new client connects.
  server.proc.Stop(1000);
  Outcome ended = Describe(run.Join());
  EXPECT_NE(ended.kind, "none");
  EXPECT_EQ(ended.kind.rfind("io:", 0), 0u) << ended.kind;
  Xvnc again;
  again.port = server.port;
  ASSERT_TRUE(again.Start({"-SecurityTypes", "None"}));
  RecordingListener l2;
  RfbClient second("127.0.0.1", again.port, "", "", &l2);
  ClientRun run2(second);
  EXPECT_TRUE(l2.heard.WaitUntil([&] { return l2.damages > 0; }, 10000));
}

TEST(RfbPeer, X11vncOnXvfb) {
  PYLONAR_REQUIRE_TOOL("x11vnc");
  Pylonar::Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("320x240x24", &why)) GTEST_SKIP() << why;
  DrawPattern(x.Name(), true);
  // x11vnc takes the first free port from the one given and reports it as "PORT=n"; the
  // search starts below the range the system hands out for outgoing connections.
  const int from = 20000 + int(::getpid() % 10000);
  ChildProcess vnc({*FindTool("x11vnc"), "-display", x.Name(), "-autoport", std::to_string(from), "-localhost", "-nopw",
                    "-forever", "-shared", "-noxdamage", "-quiet"});
  int port = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const std::string log = vnc.Log();
    const auto at = log.find("PORT=");
    if (at != std::string::npos) port = std::atoi(log.c_str() + at + 5);
    return port > 0 || !vnc.Running();
  }, 15000) && port > 0) << vnc.Log();
  ASSERT_TRUE(Pylonar::Tests::WaitForChildPort(vnc, uint16_t(port), 15000)) << vnc.Log();
  int w = 0, h = 0;
  MatchingListener l;
  RfbClient client("127.0.0.1", port, "", "", &l);
  l.client = &client;
  auto px = RootPixels(x.Name(), &w, &h);
  l.Expect(px, w, h, 0);
  l.onDamaged = [&] { l.Check(); };
  ClientRun run(client);
  EXPECT_TRUE(l.heard.WaitUntil([&] { return l.matched.load(); }, 15000))
      << "worst difference " << l.lastWorst << " " << client.Width() << "x" << client.Height() << " want " << w << "x" << h
      << " damages " << l.damages << " " << Describe(client.IsConnected() ? nullptr : nullptr).kind;
}

}  // namespace
}  // namespace Pylonar::Vnc::Tests
