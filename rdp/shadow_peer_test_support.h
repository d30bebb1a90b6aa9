// Test fixtures: a real RDP server (the FreeRDP shadow server on a private Xvfb display), a
// test X client on that display that draws a known picture and records its input, and a
// recorder of one session's callbacks.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rdp/qv_api.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

struct _XDisplay;
struct _XGC;

namespace Pylonar::Tests {

class ShadowPeer {
 public:
  static constexpr int ScreenWidth = 640;
  static constexpr int ScreenHeight = 480;
  // The one security protocol the server accepts: TLS, NLA (with a SAM file of this run), or
  // standard RDP security, which has no certificate.
  enum class Security { Tls, Nla, RdpOnly };
  // Starts Xvfb on a free display and the shadow server on a free loopback port. False with
  // `why` set when either cannot start here.
  bool Start(Security security, std::string& why);
  // Starts as Start(Tls) with the server checking each login through PAM, run under
  // pam_wrapper with services of a private folder that let every login in or refuse every
  // one. False with `why` when pam_wrapper is not installed.
  bool StartWithPam(bool letIn, std::string& why);
  // Writes the services again; the server reads them when it starts again (Restart).
  void SetPamAnswer(bool letIn);
  // Restarts the server on the same port; with `newCertificate` it makes a new certificate.
  bool Restart(bool newCertificate, std::string& why);
  void Stop() { shadow_ = ChildProcess(); }
  // The address the server listens on (loopback unless set before Start; a test in a network
  // of its own sets "0.0.0.0" to be reached on that network's address too).
  void SetBindAddress(std::string address) { bind_ = std::move(address); }
  int Display() const { return display_; }
  std::string DisplayName() const { return ":" + std::to_string(display_); }
  uint16_t Port() const { return port_; }
  std::filesystem::path CertificatePath() const;
  static const char* User() { return "tester"; }
  static const char* Password() { return "secret123"; }

 private:
  bool StartShadow(std::string& why);
  int display_ = -1;
  uint16_t port_ = 0;
  Security security_ = Security::Tls;
  std::string bind_ = "127.0.0.1";
  std::filesystem::path sam_, pam_;
  XvfbDisplay xvfb_;
  ChildProcess shadow_;
};

// A window filling the test display. It paints a background with two marks, and records
// the keys and pointer events the server injects.
class TestWindow {
 public:
  static constexpr unsigned long Background = 0x204080;
  static constexpr unsigned long Green = 0x00FF00;
  static constexpr unsigned long Red = 0xFF0000;

  // Event types as X numbers them.
  static constexpr int KeyPressKind = 2;
  static constexpr int KeyReleaseKind = 3;
  static constexpr int ButtonPress = 4;
  static constexpr int ButtonRelease = 5;
  static constexpr int Motion = 6;

  struct Seen {
    int type;
    unsigned long keysym;
    int button;
    int x, y;
  };

  ~TestWindow();
  bool Open(const std::string& display);
  // Repaints a corner square in a new colour every few milliseconds while on.
  void Animate(bool on) { animate_ = on; }
  std::vector<Seen> Events();

 private:
  void Loop();
  void Paint(unsigned long corner);
  ::_XDisplay* dpy_ = nullptr;
  unsigned long win_ = 0;
  ::_XGC* gc_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> animate_{false};
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// Records what one session reports through its callbacks.
struct SessionRecorder {
  struct Cert {
    std::string host;
    int port;
    std::string fingerprint;
    std::string commonName;
    int kind;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::array<int, 3>> events;
  std::vector<uint64_t> frameTimesUs;
  std::vector<Cert> certs;
  int pointers = 0;
  // Raised after each callback is recorded.
  EventCount heard;

  static void OnEvent(void* user, int32_t kind, int32_t a, int32_t b);
  static void OnFrame(void* user, int32_t x, int32_t y, int32_t w, int32_t h);
  static void OnCert(void* user, const char* host, int32_t port, const char* fp, const char* cn, int32_t kind);
  static void OnPointer(void* user, const uint8_t* pixels, int32_t w, int32_t h, int32_t hx, int32_t hy);

  bool WaitEvent(int kind, int64_t timeoutMs, std::array<int, 3>* found = nullptr);
  bool HasEvent(int kind);
  size_t Frames();
};

// Creates a session to the peer with the test credentials and the recorder's callbacks.
RdpSession* NewPeerSession(ShadowPeer& peer, SessionRecorder& rec);

// Copies the whole desktop; empty when no frame exists yet.
std::vector<uint8_t> CopyDesktop(RdpSession* session);
// The 0xRRGGBB value of a pixel of a desktop copy.
unsigned long PixelAt(const std::vector<uint8_t>& frame, int x, int y);
// Whether two colours differ by at most a few steps per channel (the codecs are lossy).
bool Near(unsigned long a, unsigned long b);

}  // namespace Pylonar::Tests
