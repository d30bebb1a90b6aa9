// Screen capture of a Wayland session: a headless sway with the portals and PipeWire, a client
// that paints a known picture, grim's grab of the output as the reference.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "stream/backends.h"
#include "stream/capture_source.h"
#include "platform/wayland/portal.h"
#include "stream/pipewire_capture.h"
#include "stream/stream_session.h"
#include "stream/stream_test_util.h"
#include "testsupport/helpers.h"
#include "testsupport/wayland_session.h"

// After gtest: Xlib's macros (None, Bool) would rename its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Pylonar::Stream {
namespace {

constexpr int W = 640, H = 480;

class PipeWireCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<Tests::WaylandSession>(W, H);
    if (!session_->Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session_->Error();
    session_->Enter();
    ASSERT_TRUE(session_->BecomeUser());
    paint_ = session_->Run({PYLONAR_WL_PAINT});
    ASSERT_TRUE(paint_->Started());
    ASSERT_FALSE(Shown().empty()) << "the painting client showed nothing";
  }
  std::string Shown() {
    return paint_->WaitLine([](const std::string& l) { return l.rfind("shown ", 0) == 0 || l.rfind("error", 0) == 0; });
  }
  // grim's picture of the output.
  std::vector<uint8_t> Reference() {
    std::vector<uint8_t> ref;
    int32_t w = 0, h = 0;
    EXPECT_TRUE(session_->Grab(ref, w, h));
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    return ref;
  }

  std::unique_ptr<Tests::WaylandSession> session_;
  std::unique_ptr<Tests::SessionProgram> paint_;
};

double BgraPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  return TestUtil::Psnr(a.data(), b.data(), a.size());
}

// Why the screen of a Wayland session needs the portal: XWayland's root holds none of the
// Wayland windows, which grim (the compositor's own copy) shows.
TEST_F(PipeWireCaptureTest, XWaylandRootIsBlackWhereGrimShowsTheWindow) {
  if (session_->XDisplay().empty()) GTEST_SKIP() << "sway started no XWayland";
  Display* d = XOpenDisplay(session_->XDisplay().c_str());
  ASSERT_NE(d, nullptr) << "XWayland refused the connection";
  // XWayland refuses a grab of its root (BadMatch) or hands out black: either way the X11 path
  // sees nothing of the Wayland window.
  static bool refused = false;
  XSetErrorHandler([](Display*, XErrorEvent*) {
    refused = true;
    return 0;
  });
  XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, W, H, AllPlanes, ZPixmap);
  XSync(d, False);
  uint64_t lit = 0;
  if (img) {
    for (int y = 0; y < H; y += 4)
      for (int x = 0; x < W; x += 4) lit += (XGetPixel(img, x, y) & 0xFFFFFF) != 0;
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  XSetErrorHandler(nullptr);
  EXPECT_TRUE(refused || (img && lit == 0)) << lit << " lit pixels in XWayland's root";
  const std::vector<uint8_t> ref = Reference();
  uint64_t grimLit = 0;
  for (size_t i = 0; i < ref.size(); i += 4) grimLit += (ref[i] | ref[i + 1] | ref[i + 2]) != 0;
  EXPECT_GT(grimLit, ref.size() / 8);
}

// The portal's stream reaches the encoder and decodes to grim's picture; a moved window is
// seen at its new place; the restore token is kept for the next session.
TEST_F(PipeWireCaptureTest, PortalStreamEncodesTheOutputAndFollowsAMovedWindow) {
  std::vector<std::string> saved;
  Platform::Wayland::SetTokenStore({[](const std::string&) { return std::string(); },
                                    [&](const std::string& kind, const std::string& t) {
                                      if (kind == Platform::Wayland::CastTokenKind) saved.push_back(t);
                                    }});
  RegisterBackends();  // chooses the screen cast in this session
  TestUtil::Collector col;
  StartParams p;
  p.target = 0;
  p.frameRate = 30;
  p.bitRate = 6000;
  p.callback = &TestUtil::Collector::OnFrame;
  p.user = &col;
  char err[256] = {};
  StreamSession* s = StreamSession::Start(p, nullptr, err, sizeof err);
  // The wlroots portal casts only where the compositor's screen copies also come as DMA-BUF,
  // which needs a DRM render node; without one (sway's pixman renderer) it refuses to start.
  if (!s && session_->Log("portal-wlr").find("unable to receive a valid format") != std::string::npos)
    GTEST_SKIP() << "the wlroots portal cannot cast without a DRM render node (no DMA-BUF screen copies)";
  ASSERT_NE(s, nullptr) << err << "\n" << session_->Log("portal-wlr");
  EXPECT_EQ(s->Width(), W);
  EXPECT_EQ(s->Height(), H);
  ASSERT_TRUE(Tests::WaitUntil([&] { return col.Count() >= 3; }, 10000));
  TestUtil::Decoder dec(Codec::H264);
  auto frames = dec.Decode(col.Take());
  ASSERT_FALSE(frames.empty());
  const std::vector<uint8_t> before = Reference();
  EXPECT_GT(TestUtil::LumaPsnr(frames.back(), before, W, H), 30.0);

  // The window floats at a smaller size and moves; the stream shows the new place.
  ASSERT_TRUE(session_->Sway("[app_id=pylonar-paint] floating enable, resize set 300 200, move position 200 150"));
  ASSERT_FALSE(paint_->WaitLine([](const std::string& l) { return l == "shown 300 200"; }).empty());
  const std::vector<uint8_t> after = Reference();
  ASSERT_LT(BgraPsnr(before, after), 20.0) << "the move changed nothing on screen";
  double psnr = 0;
  ASSERT_TRUE(Tests::WaitUntil(
      [&] {
        auto more = dec.Decode(col.Take());
        if (!more.empty()) psnr = TestUtil::LumaPsnr(more.back(), after, W, H);
        return psnr > 30.0;
      },
      10000))
      << "last PSNR against the moved window: " << psnr;
  StreamSession::Stop(s);
  for (const std::string& t : saved) EXPECT_FALSE(t.empty());
}

}  // namespace
}  // namespace Pylonar::Stream
