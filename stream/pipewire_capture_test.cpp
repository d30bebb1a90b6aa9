// Screen capture of a Wayland session: a headless sway with the portals and PipeWire, a client
// that paints a known picture, grim's grab of the output as the reference. And a headless mutter
// whose own screen cast serves the same source, the client's picture as the reference.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stream/backends.h"
#include "stream/capture_source.h"
#include "platform/wayland/mutter.h"
#include "platform/wayland/paint_picture.h"
#include "platform/wayland/portal.h"
#include "platform/wayland/screen_copy.h"
#include "stream/pipewire_capture.h"
#include "stream/pipewire_pods.h"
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
    // The client is told its picture was shown before sway puts the window on the output (on a
    // busy machine a while before): the tests start from the screen with the window on it.
    ASSERT_TRUE(Tests::WaitUntil([&] {
      std::vector<uint8_t> bgra;
      int32_t w = 0, h = 0;
      if (!session_->Grab(bgra, w, h) || w != W || h != H) return false;
      uint64_t background = 0;
      for (size_t i = 0; i < bgra.size(); i += 4)
        background += bgra[i] == 0x40 && bgra[i + 1] == 0x30 && bgra[i + 2] == 0x20;
      return background < static_cast<uint64_t>(W) * H / 2;
    }, 10000)) << "the window never came on the output";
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

// The screen reaches the encoder and decodes to grim's picture; a moved window is seen at its
// new place; a restore token the portal gave is kept for the next session. The wlroots portal
// casts only where the compositor's screen copies also come as DMA-BUF, which needs a DRM
// render node; without one (sway's pixman renderer) the compositor's own screen copies serve.
TEST_F(PipeWireCaptureTest, ScreenStreamEncodesTheOutputAndFollowsAMovedWindow) {
  std::vector<std::string> saved;
  Platform::Wayland::SetTokenStore({[](const std::string&) { return std::string(); },
                                    [&](const std::string& kind, const std::string& t) {
                                      if (kind == Platform::Wayland::CastTokenKind) saved.push_back(t);
                                    }});
  RegisterBackends();  // chooses the Wayland screen in this session
  TestUtil::Collector col;
  StartParams p;
  p.target = 0;
  p.frameRate = 30;
  p.bitRate = 6000;
  p.callback = &TestUtil::Collector::OnFrame;
  p.user = &col;
  char err[256] = {};
  std::unique_ptr<StreamSession, void (*)(StreamSession*)> s(StreamSession::Start(p, nullptr, err, sizeof err),
                                                              [](StreamSession* x) { StreamSession::Stop(x); });
  ASSERT_NE(s, nullptr) << err << "\n" << session_->Log("portal-wlr");
  EXPECT_EQ(s->Settings().outW.load(), W);
  EXPECT_EQ(s->Settings().outH.load(), H);
  ASSERT_TRUE(col.got.WaitUntil([&] { return col.Count() >= 3; }, 10000));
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
  ASSERT_TRUE(col.got.WaitUntil(
      [&] {
        // The collector keeps every packet: a decoder of their own from the first.
        TestUtil::Decoder all(Codec::H264);
        auto more = all.Decode(col.Take());
        if (!more.empty()) psnr = TestUtil::LumaPsnr(more.back(), after, W, H);
        return psnr > 30.0;
      },
      10000))
      << "last PSNR against the moved window: " << psnr;
  s.reset();
  for (const std::string& t : saved) EXPECT_FALSE(t.empty());
}

// A still screen: its picture comes at once, and again each time the stream is opened at a new
// size (the viewer's window changed), though nothing on the output changes; each picture is
// grim's, fitted into the size asked.
TEST_F(PipeWireCaptureTest, AStillScreenGivesItsPictureAtEverySize) {
  RegisterBackends();
  TestUtil::Collector col;
  StartParams p;
  p.target = 0;
  p.frameRate = 30;
  p.bitRate = 6000;
  p.callback = &TestUtil::Collector::OnFrame;
  p.user = &col;
  char err[256] = {};
  std::unique_ptr<StreamSession, void (*)(StreamSession*)> s(StreamSession::Start(p, nullptr, err, sizeof err),
                                                              [](StreamSession* x) { StreamSession::Stop(x); });
  ASSERT_NE(s, nullptr) << err << "\n" << session_->Log("portal-wlr");
  // The collector keeps every packet: each look decodes them all from the first.
  std::vector<TestUtil::Decoded> frames;
  auto frameOfWidth = [&](int width) {
    return col.got.WaitUntil([&] {
      frames = TestUtil::Decoder(Codec::H264).Decode(col.Take());
      return !frames.empty() && frames.back().width == width;
    }, 10000);
  };
  std::vector<uint8_t> still;
  double psnr = 0;
  ASSERT_TRUE(col.got.WaitUntil([&] {
    frames = TestUtil::Decoder(Codec::H264).Decode(col.Take());
    still = Reference();
    psnr = frames.empty() ? 0 : TestUtil::LumaPsnr(frames.back(), still, W, H);
    return psnr > 30.0;
  }, 10000)) << "no picture of the screen, last PSNR " << psnr;
  for (const auto& [w, h] : {std::pair{320, 240}, std::pair{W, H}}) {
    s->Requests().Resize(w, h);
    ASSERT_TRUE(frameOfWidth(w)) << "no picture of a still screen at " << w << "x" << h;
    EXPECT_EQ(frames.back().height, h);
  }
  EXPECT_GT(TestUtil::LumaPsnr(frames.back(), still, W, H), 30.0) << "the picture taken again is not the screen";
}

// The compositor's own screen copies: the first whole and as grim shows it; later ones only
// when the output changed, with the changed parts, which put together give grim's picture.
TEST_F(PipeWireCaptureTest, ScreenCopiesComeWhenTheOutputChangesWithItsDamage) {
  namespace Wl = Platform::Wayland;
  std::string error;
  auto copy = Wl::ScreenCopy::Open(0, error);
  ASSERT_NE(copy, nullptr) << error;
  ASSERT_TRUE(copy->WithDamage());
  std::vector<uint8_t> canvas(static_cast<size_t>(W) * H * 4);
  std::vector<Wl::ScreenCopy::Damage> damage;
  auto take = [&](const Wl::ScreenCopy::Frame& f) {
    ASSERT_EQ(f.width, W);
    ASSERT_EQ(f.height, H);
    damage = f.damage;
    for (const auto& d : f.damage)
      for (int y = d.y; y < d.y + d.height; ++y)
        CopyBgraRow(reinterpret_cast<uint32_t*>(&canvas[(static_cast<size_t>(y) * W + d.x) * 4]), f.rows[y] + d.x * 4,
                    d.width, f.layout == Wl::ScreenCopy::Layout::Bgrx ? PYLONAR_PW_BGRX : PYLONAR_PW_BGRA);
  };
  // Copies until the canvas shows `want`.
  auto until = [&](const std::vector<uint8_t>& want) {
    return Tests::WaitUntil([&] { return copy->Next(1000, take) == Wl::ScreenCopy::Taken && BgraPsnr(canvas, want) > 40.0; },
                            10000);
  };
  ASSERT_EQ(copy->Next(5000, take), Wl::ScreenCopy::Taken);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0].width * damage[0].height, W * H);
  EXPECT_GT(BgraPsnr(canvas, Reference()), 40.0);

  ASSERT_TRUE(session_->Sway("[app_id=pylonar-paint] floating enable, resize set 300 200, move position 200 150"));
  ASSERT_FALSE(paint_->WaitLine([](const std::string& l) { return l == "shown 300 200"; }).empty());
  ASSERT_TRUE(until(Reference()));
  // Once the output settled nothing is handed on, although plain copies look again.
  ASSERT_TRUE(Tests::WaitUntil([&] { return copy->Next(300, take) == Wl::ScreenCopy::Waiting; }, 10000));
  EXPECT_EQ(copy->Next(600, take), Wl::ScreenCopy::Waiting);

  // A move of the window changes where it was and where it is, not the whole output; the
  // copies show where it went although nothing changes after the move.
  ASSERT_TRUE(session_->Sway("[app_id=pylonar-paint] move position 20 20"));
  const std::vector<uint8_t> moved = Reference();
  ASSERT_TRUE(until(moved)) << BgraPsnr(canvas, moved);
  ASSERT_FALSE(damage.empty());
  for (const auto& d : damage) EXPECT_LT(d.width * d.height, W * H);
}

// Only offers this client can read are taken: 32-bit RGB, 1 to 16384 a side, rows holding the
// width.
TEST(ScreenCopyOffer, TakesReadableOffersOnly) {
  using Wl = Platform::Wayland::ScreenCopy;
  constexpr uint32_t Xrgb = 1, Argb = 0, Xbgr = 0x34324258, Abgr = 0x34324241, Rgb565 = 0x36314752,
                     Xrgb2101010 = 0x30335258;
  struct Case {
    uint32_t format, width, height, stride;
    bool usable;
  } cases[] = {
      {Xrgb, 640, 480, 2560, true},       {Argb, 640, 480, 2560, true},     {Xbgr, 640, 480, 2560, true},
      {Abgr, 640, 480, 2560, true},       {Rgb565, 640, 480, 2560, false},  {Xrgb2101010, 640, 480, 2560, false},
      {Xrgb, 640, 480, 2559, false},      {Xrgb, 640, 480, 4096, true},     {Xrgb, 1, 1, 4, true},
      {Xrgb, 0, 480, 2560, false},        {Xrgb, 640, 0, 2560, false},      {Xrgb, 16384, 16384, 65536, true},
      {Xrgb, 16385, 16, 65540, false},    {Xrgb, 16, 16385, 64, false},     {Xrgb, 16, 16, 131072, true},
      {Xrgb, 16, 16, 131073, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Wl::Usable(c.format, c.width, c.height, c.stride), c.usable)
        << std::hex << c.format << std::dec << " " << c.width << "x" << c.height << " stride " << c.stride;
}

// A compositor that offers no way to read its screen (weston: no wlroots screen copies, no
// screen cast of its own, and the portal the bus starts has no screen cast for it): the stream
// neither starts on XWayland's black root nor fails with a number, it says why.
TEST(WestonCaptureTest, DesktopWithoutAnyCaptureSaysSo) {
  Tests::WaylandSession session(W, H, Tests::WaylandSession::Compositor::Weston);
  if (!session.Error().empty()) GTEST_SKIP() << "no weston test session: " << session.Error();
  session.Enter();
  RegisterBackends();
  uint32_t flags = 0;
  Code code = Ok;
  EXPECT_EQ(GetScreenBackend().open(0, flags, code), nullptr);
  EXPECT_EQ(code, NoDesktopCapture);

  TestUtil::Collector col;
  StartParams p;
  p.target = 0;
  p.frameRate = 30;
  p.bitRate = 6000;
  p.callback = &TestUtil::Collector::OnFrame;
  p.user = &col;
  char err[256] = {};
  StreamSession* s = StreamSession::Start(p, nullptr, err, sizeof err);
  EXPECT_EQ(s, nullptr);
  if (s) StreamSession::Stop(s);
  EXPECT_TRUE(std::string(err).ends_with(": this desktop cannot be captured")) << err;
  EXPECT_EQ(std::string(err).find("0x"), std::string::npos) << err;
}

// The screen of a headless mutter through its own screen cast (shared-memory buffers): the
// painting client's window is found in the source's pictures, matches its picture, and is seen
// at its new place after the compositor's remote desktop dragged it.
class MutterCaptureTest : public ::testing::Test {
 protected:
  static constexpr int Sw = 800, Sh = 600, Pw = 640, Ph = 480;

  void SetUp() override {
    session_ = std::make_unique<Tests::WaylandSession>(Sw, Sh, Tests::WaylandSession::Compositor::Mutter);
    if (!session_->Error().empty()) GTEST_SKIP() << "no mutter test session: " << session_->Error();
    session_->Enter();
    paint_ = session_->Run({PYLONAR_WL_PAINT, "--move"});
    ASSERT_FALSE(paint_->WaitLine([](const std::string& l) { return l.rfind("shown ", 0) == 0; }).empty());
  }
  void TearDown() override { Platform::Wayland::SetUnattendedAccess(nullptr); }

  // The next picture of the source, as BGRA words.
  bool Next(CaptureSource& source, std::vector<uint32_t>& out, int32_t timeoutMs = 5000) {
    return source.Acquire(timeoutMs, [&](const SourcePicture& pic) {
      out.resize(static_cast<size_t>(pic.width) * pic.height);
      for (int y = 0; y < pic.height; ++y)
        std::memcpy(&out[static_cast<size_t>(y) * pic.width], pic.data + static_cast<size_t>(y) * pic.stride,
                    static_cast<size_t>(pic.width) * 4);
      return true;
    });
  }

  // The PSNR of the window's picture at (x, y) of the screen against what the client paints.
  static double WindowPsnr(const std::vector<uint32_t>& screen, int x, int y, int step = 1) {
    double sum = 0;
    uint64_t n = 0;
    for (int py = 0; py < Ph; py += step)
      for (int px = 0; px < Pw; px += step) {
        const uint32_t want = Tests::PaintPixel(px, py, Pw, Ph);
        const uint32_t got = screen[static_cast<size_t>(y + py) * Sw + x + px];
        for (int shift : {0, 8, 16}) {
          const double d = static_cast<double>((want >> shift) & 0xFF) - static_cast<double>((got >> shift) & 0xFF);
          sum += d * d;
          ++n;
        }
      }
    const double mse = sum / static_cast<double>(n);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  }

  // Where on the screen the window's picture is (its best match among the places it fits).
  static std::pair<int, int> FindWindow(const std::vector<uint32_t>& screen, double& psnr) {
    std::pair<int, int> best{0, 0};
    psnr = -1;
    for (int y = 0; y <= Sh - Ph; ++y)
      for (int x = 0; x <= Sw - Pw; ++x) {
        const double p = WindowPsnr(screen, x, y, 40);
        if (p > psnr) {
          psnr = p;
          best = {x, y};
        }
      }
    psnr = WindowPsnr(screen, best.first, best.second);
    return best;
  }

  std::unique_ptr<Tests::WaylandSession> session_;
  std::unique_ptr<Tests::SessionProgram> paint_;
};

TEST_F(MutterCaptureTest, CompositorCastShowsTheWindowAndFollowsItsMove) {
  namespace W = Platform::Wayland;
  // Not without the person's leave: this session has no portal.
  W::SetUnattendedAccess([] { return false; });
  ASSERT_TRUE(RegisterPipeWireBackend());
  uint32_t flags = 0;
  Code code = Ok;
  EXPECT_EQ(GetScreenBackend().open(0, flags, code), nullptr);
  // The person is told that the desktop asks each time, not given a number.
  EXPECT_EQ(code, AsksEachTime);

  W::SetUnattendedAccess([] { return true; });
  auto source = GetScreenBackend().open(0, flags, code);
  ASSERT_NE(source, nullptr);
  CaptureInfo info;
  ASSERT_EQ(source->Setup(false, info), Ok);
  EXPECT_EQ(info.width, Sw);
  EXPECT_EQ(info.height, Sh);
  std::vector<uint32_t> screen;
  double psnr = 0;
  std::pair<int, int> at;
  // The first pictures may be from before the window was drawn.
  ASSERT_TRUE(Tests::WaitUntil(
      [&] {
        if (Next(*source, screen)) at = FindWindow(screen, psnr);
        return psnr > 30.0;
      },
      10000))
      << "best PSNR of the window: " << psnr;

  // Dragged by its inside through the compositor's remote desktop. The compositor starts the
  // move when it handles the client's request, which a busy machine may hand it after the
  // pointer's motions, and the window then stays where it was or moves less: the drag is made
  // again from where the window rests, until the window follows one drag exactly.
  std::string error;
  auto in = W::OpenMutterRemoteDesktop(error);
  ASSERT_NE(in, nullptr) << error;
  // The seat takes the remote desktop's pointer at its first motion.
  ASSERT_TRUE(in->MoveTo(at.first + Pw / 2, at.second + Ph / 2) && in->Flush());
  ASSERT_FALSE(paint_->WaitLine([](const std::string& l) { return l.rfind("motion ", 0) == 0; }).empty());
  std::pair<int, int> from = at, moved = at, target = at;
  bool followed = false;
  for (int drag = 1; drag <= 4; ++drag) {
    const int cx = from.first + Pw / 2, cy = from.second + Ph / 2;
    const int dx = from.first >= (Sw - Pw) / 2 ? -60 : 60, dy = from.second >= (Sh - Ph) / 2 ? -40 : 40;
    target = {from.first + dx, from.second + dy};
    ASSERT_TRUE(in->MoveTo(cx, cy) && in->Flush());
    ASSERT_TRUE(in->Button(BTN_LEFT, true) && in->Flush());
    int moving = 0;
    ASSERT_FALSE(paint_->WaitLine([&](const std::string& l) { return l == "moving" && ++moving >= drag; }).empty());
    for (int i = 1; i <= 4; ++i) ASSERT_TRUE(in->MoveTo(cx + dx * i / 4, cy + dy * i / 4));
    ASSERT_TRUE(in->Button(BTN_LEFT, false) && in->Flush());
    followed = Tests::WaitUntil(
        [&] {
          if (Next(*source, screen)) moved = FindWindow(screen, psnr);
          return moved == target && psnr > 30.0;
        },
        10000);
    if (followed) break;
    ASSERT_TRUE(Tests::WaitUntil([&] { return !Next(*source, screen, 300); }, 10000)) << "the screen never rested";
    from = FindWindow(screen, psnr);
  }
  ASSERT_TRUE(followed) << "window at " << moved.first << "," << moved.second << " (to " << target.first << ","
                        << target.second << "), PSNR " << psnr;
  // Where the window was is no longer its picture.
  EXPECT_LT(WindowPsnr(screen, from.first, from.second), 20.0);

  // Once the screen rests no picture comes; asked again, the source hands the one it holds.
  ASSERT_TRUE(Tests::WaitUntil([&] { return !Next(*source, screen, 300); }, 10000)) << "the screen never rested";
  source->Again();
  std::vector<uint32_t> again;
  ASSERT_TRUE(Next(*source, again, 300)) << "no picture of the still screen when asked again";
  EXPECT_EQ(again, screen);
  EXPECT_FALSE(Next(*source, again, 300)) << "asked once, given more than once";
}

}  // namespace
}  // namespace Pylonar::Stream
