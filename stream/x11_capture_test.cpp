// Screen, window and cursor capture against a real Xvfb, with a small X client of the test
// drawing known pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "stream/backends.h"
#include "stream/capture_source.h"
#include "stream/stream_session.h"
#include "stream/stream_test_util.h"
#include "stream/x11_capture.h"
#include "testsupport/helpers.h"

// X headers last: their macros (None, Status ...) clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#undef CursorShape

#include "stream/x11_display.h"

namespace Pylonar::Stream {
namespace {

// The test's own X client: windows filled with one colour, drawn rectangles, cursors.
class XClient {
 public:
  XClient() : d_(XOpenDisplay(nullptr)) {}
  ~XClient() {
    if (d_) XCloseDisplay(d_);
  }
  Display* D() const { return d_; }
  Window Root() const { return DefaultRootWindow(d_); }

  Window Fill(int x, int y, int w, int h, uint32_t rgb) {
    XSetWindowAttributes a{};
    a.background_pixel = rgb;
    a.override_redirect = True;
    Window win = XCreateWindow(d_, Root(), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
    XMapRaised(d_, win);
    XSync(d_, False);
    return win;
  }
  void Draw(Window win, int x, int y, int w, int h, uint32_t rgb) {
    GC gc = XCreateGC(d_, win, 0, nullptr);
    XSetForeground(d_, gc, rgb);
    XFillRectangle(d_, win, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(d_, gc);
    XSync(d_, False);
  }
  void Destroy(Window win) {
    XDestroyWindow(d_, win);
    XSync(d_, False);
  }

  // Two RandR monitors side by side, the left one on the server's output.
  bool SplitMonitors(int w, int h) {
    XRRScreenResources* res = XRRGetScreenResources(d_, Root());
    if (!res || res->noutput < 1) {
      if (res) XRRFreeScreenResources(res);
      return false;
    }
    RROutput output = res->outputs[0];
    XRRFreeScreenResources(res);
    for (int i = 0; i < 2; ++i) {
      XRRMonitorInfo* m = XRRAllocateMonitor(d_, i == 0 ? 1 : 0);
      m->name = XInternAtom(d_, i == 0 ? "LEFT" : "RIGHT", False);
      m->primary = i == 0;
      m->x = i * w / 2;
      m->y = 0;
      m->width = w / 2;
      m->height = h;
      m->mwidth = 170;
      m->mheight = 127;
      if (i == 0) m->outputs[0] = output;
      XRRSetMonitor(d_, Root(), m);
      XRRFreeMonitors(m);
    }
    XSync(d_, False);
    int n = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(d_, Root(), True, &n);
    if (mons) XRRFreeMonitors(mons);
    return n == 2;
  }

 private:
  Display* d_;
};

class X11CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!xvfb_.Start(Screen(), &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
    setenv("DISPLAY", xvfb_.Name().c_str(), 1);
    unsetenv("PYLONAR_CAPTURE");
    client_ = std::make_unique<XClient>();
    ASSERT_NE(client_->D(), nullptr);
    RegisterBackends();
    // The back end under test, whichever one the process chose first (a Wayland test run
    // before this one leaves the screen cast in place).
    RegisterX11Backend();
  }
  virtual std::string Screen() { return "640x480x24"; }

  std::unique_ptr<CaptureSource> Open(int32_t target, CaptureInfo& info, Code* code = nullptr) {
    uint32_t flags = 0;
    Code c = Ok;
    auto src = GetScreenBackend().open(target, flags, c);
    if (!src) {
      if (code) *code = c;
      return nullptr;
    }
    c = src->Setup(false, info);
    if (code) *code = c;
    if (Failed(c)) return nullptr;
    return src;
  }

  // A session over the display at 30 frames a second with `flags`, sending its frames to
  // `col`; stopped as it goes out of scope. None, with the failure told, when it did not start.
  using Session = std::unique_ptr<StreamSession, void (*)(StreamSession*)>;
  static Session StartSession(TestUtil::Collector& col, uint32_t flags) {
    StartParams p;
    p.target = 0;
    p.frameRate = 30;
    p.bitRate = 4000;
    p.flags = flags;
    p.callback = &TestUtil::Collector::OnFrame;
    p.user = &col;
    char err[256] = {};
    Session s(StreamSession::Start(p, nullptr, err, sizeof err), [](StreamSession* started) {
      if (started) StreamSession::Stop(started);
    });
    EXPECT_NE(s, nullptr) << err;
    return s;
  }

  // One acquire; the picture is copied out (BGRA rows, no padding).
  static bool Grab(CaptureSource& src, std::vector<uint8_t>& out, int32_t timeoutMs = 200) {
    return src.Acquire(timeoutMs, [&](const SourcePicture& p) {
      out.resize(static_cast<size_t>(p.width) * p.height * 4);
      for (int y = 0; y < p.height; ++y)
        std::memcpy(&out[static_cast<size_t>(y) * p.width * 4], p.data + static_cast<ptrdiff_t>(y) * p.stride,
                    static_cast<size_t>(p.width) * 4);
      return true;
    });
  }
  static uint32_t Rgb(const std::vector<uint8_t>& pic, int w, int x, int y) {
    const uint8_t* q = &pic[(static_cast<size_t>(y) * w + x) * 4];
    return (uint32_t{q[2]} << 16) | (uint32_t{q[1]} << 8) | q[0];
  }

  // Starts a server on display `number` (the test's own, stopped) with `screen`, and connects
  // the test's client to it; the server lives as long as what is returned.
  Tests::ChildProcess ServerAgain(int number, const std::string& screen) {
    auto xvfb = Tests::FindTool("Xvfb");
    EXPECT_TRUE(xvfb);
    if (!xvfb) return {};
    Tests::ChildProcess again({*xvfb, ":" + std::to_string(number), "-screen", "0", screen, "-nolisten", "tcp"});
    EXPECT_TRUE(again.Started());
    EXPECT_TRUE(Tests::WaitUntil([&] {
      client_ = std::make_unique<XClient>();
      if (client_->D()) return true;
      client_.reset();
      return false;
    }, 10000));
    return again;
  }

  Tests::XvfbDisplay xvfb_;
  std::unique_ptr<XClient> client_;
};

class X11TwoMonitors : public X11CaptureTest {
  std::string Screen() override { return "1280x480x24"; }
};

TEST_F(X11TwoMonitors, MonitorIndexSelectsItsRectangleAndPicture) {
  if (!client_->SplitMonitors(1280, 480))
    GTEST_SKIP() << "this Xvfb does not keep two RandR monitors (the dummy Xorg driver is not installed)";
  client_->Fill(0, 0, 640, 480, 0xC02020);
  client_->Fill(640, 0, 640, 480, 0x2040D0);
  ScreenBackend b = GetScreenBackend();
  ASSERT_EQ(b.monitorCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    int32_t x = -1, y = -1, w = 0, h = 0;
    ASSERT_EQ(b.monitorRect(i, &x, &y, &w, &h), 1);
    CaptureInfo info;
    auto src = Open(i, info);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->Kind(), CaptureKind::Duplication);
    EXPECT_EQ(info.monitor.left, x);
    EXPECT_EQ(info.monitor.top, y);
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 480);
    std::vector<uint8_t> pic;
    ASSERT_TRUE(Grab(*src, pic));
    const uint32_t want = x == 0 ? 0xC02020 : 0x2040D0;
    for (auto [px, py] : {std::pair{0, 0}, {639, 0}, {320, 240}, {0, 479}, {639, 479}})
      EXPECT_EQ(Rgb(pic, 640, px, py), want) << "monitor " << i << " at " << px << "," << py;
  }
  int32_t x, y, w, h;
  EXPECT_EQ(b.monitorRect(2, &x, &y, &w, &h), 0);
  CaptureInfo info;
  Code code = Ok;
  EXPECT_FALSE(Open(2, info, &code));
  EXPECT_EQ(code, NotFound);
  // All monitors: the whole root, plain grabs.
  auto all = Open(-1, info);
  ASSERT_TRUE(all);
  EXPECT_TRUE(info.allMonitors);
  EXPECT_EQ(info.width, 1280);
  EXPECT_EQ(all->Kind(), CaptureKind::Gdi);
}

TEST_F(X11CaptureTest, DamageDrivesPicturesAndTheyMatchTheScreen) {
  Window w = client_->Fill(0, 0, 640, 480, 0x102030);
  CaptureInfo info;
  auto src = Open(0, info);
  ASSERT_TRUE(src);
  std::vector<uint8_t> pic;
  ASSERT_TRUE(Grab(*src, pic));  // the first acquire always takes a picture
  EXPECT_EQ(Rgb(pic, 640, 10, 10), 0x102030u);
  // Nothing drawn: no picture within the time-out.
  EXPECT_FALSE(Grab(*src, pic, 100));
  client_->Draw(w, 100, 50, 40, 30, 0xFFEE00);
  ASSERT_TRUE(Grab(*src, pic, 1000));
  EXPECT_EQ(Rgb(pic, 640, 100, 50), 0xFFEE00u);
  EXPECT_EQ(Rgb(pic, 640, 139, 79), 0xFFEE00u);
  EXPECT_EQ(Rgb(pic, 640, 140, 80), 0x102030u);
  EXPECT_FALSE(Grab(*src, pic, 100));
}

TEST_F(X11CaptureTest, PlainGrabsWhenAskedAndUnchangedGrabsGiveNothing) {
  setenv("PYLONAR_CAPTURE", "GDI", 1);
  Window w = client_->Fill(0, 0, 640, 480, 0x336699);
  CaptureInfo info;
  auto src = Open(0, info);
  ASSERT_TRUE(src);
  EXPECT_EQ(src->Kind(), CaptureKind::Gdi);
  std::vector<uint8_t> pic;
  ASSERT_TRUE(Grab(*src, pic, 20));
  EXPECT_EQ(Rgb(pic, 640, 5, 5), 0x336699u);
  EXPECT_FALSE(Grab(*src, pic, 20));
  client_->Draw(w, 0, 0, 10, 10, 0xFFFFFF);
  ASSERT_TRUE(Grab(*src, pic, 20));
  EXPECT_EQ(Rgb(pic, 640, 5, 5), 0xFFFFFFu);
  // It never goes back to shared-memory pictures.
  for (int i = 0; i < 3; ++i) Grab(*src, pic, 20);
  EXPECT_EQ(src->Kind(), CaptureKind::Gdi);
  unsetenv("PYLONAR_CAPTURE");
}

TEST_F(X11CaptureTest, WindowIsFittedAndClosingReturnsToTheMonitor) {
  client_->Fill(0, 0, 640, 480, 0x808080);
  Window win = client_->Fill(100, 200, 320, 120, 0x00C000);
  CaptureInfo info;
  auto src = Open(0, info);
  ASSERT_TRUE(src);
  std::vector<uint8_t> pic;
  ASSERT_TRUE(Grab(*src, pic));
  ASSERT_EQ(src->ChangeWindow(win), 1);
  EXPECT_EQ(src->Kind(), CaptureKind::Window);
  EXPECT_EQ(src->ChangeWindow(win), -1);  // the same window again changes nothing
  ASSERT_TRUE(Grab(*src, pic, 1000));
  // 320x120 into 640x480: 640x240 at (0, 120), black around it.
  EXPECT_EQ(Rgb(pic, 640, 320, 100), 0u);
  EXPECT_EQ(Rgb(pic, 640, 320, 130), 0x00C000u);
  EXPECT_EQ(Rgb(pic, 640, 5, 355), 0x00C000u);
  EXPECT_EQ(Rgb(pic, 640, 320, 370), 0u);
  Rect view;
  ASSERT_TRUE(src->View(view));
  // The whole capture stands for 320x240 desktop pixels around the window.
  EXPECT_EQ(view.left, 100);
  EXPECT_EQ(view.top, 140);
  EXPECT_EQ(view.right, 420);
  EXPECT_EQ(view.bottom, 380);
  client_->Destroy(win);
  EXPECT_FALSE(Grab(*src, pic, 100));
  EXPECT_EQ(src->WindowEnded(), 2);
  EXPECT_EQ(src->WindowEnded(), -1);
  EXPECT_EQ(src->Kind(), CaptureKind::Duplication);
  ASSERT_TRUE(Grab(*src, pic));
  EXPECT_EQ(Rgb(pic, 640, 320, 240), 0x808080u);
}

TEST_F(X11CaptureTest, BadWindowIdsAreErrorsNotAnExit) {
  Window gone = client_->Fill(0, 0, 50, 50, 0xFF0000);
  client_->Destroy(gone);
  CaptureInfo info;
  auto src = Open(0, info);
  ASSERT_TRUE(src);
  for (uint64_t id : {uint64_t{gone}, uint64_t{0x1FFFFF0}, uint64_t{0xFFFFFFFFFFull}, uint64_t{1}}) {
    EXPECT_FALSE(GetScreenBackend().isWindow(id)) << id;
    EXPECT_EQ(src->ChangeWindow(id), 2) << id;
    EXPECT_EQ(src->Kind(), CaptureKind::Duplication);
  }
  // A call on our own connection with a bad id outside any check does not end the process.
  auto conn = X11::Connection::Open();
  ASSERT_TRUE(conn);
  XMapWindow(conn->Dpy(), static_cast<Window>(gone));
  XSync(conn->Dpy(), False);
  X11::ErrorTrap trap(conn->Dpy());
  XUnmapWindow(conn->Dpy(), static_cast<Window>(gone));
  EXPECT_EQ(trap.End(), BadWindow);
  std::vector<uint8_t> pic;
  EXPECT_TRUE(Grab(*src, pic));
}

TEST_F(X11CaptureTest, PointerReportsCarryTheCursorShape) {
  Display* d = client_->D();
  Window win = client_->Fill(0, 0, 640, 480, 0x000000);
  // A 16x16 cursor: foreground (red) in the left half, background (white) in the right half.
  std::vector<char> bits(32, 0);
  for (int y = 0; y < 16; ++y) bits[static_cast<size_t>(y) * 2] = static_cast<char>(0xFF);
  std::vector<char> mask(32, static_cast<char>(0xFF));
  Pixmap src = XCreateBitmapFromData(d, win, bits.data(), 16, 16);
  Pixmap msk = XCreateBitmapFromData(d, win, mask.data(), 16, 16);
  XColor fg{}, bg{};
  fg.red = 0xFFFF;
  bg.red = bg.green = bg.blue = 0xFFFF;
  Cursor cursor = XCreatePixmapCursor(d, src, msk, &fg, &bg, 3, 4);
  XDefineCursor(d, win, cursor);
  XWarpPointer(d, None, client_->Root(), 0, 0, 0, 0, 200, 100);
  XSync(d, False);

  CaptureInfo info;
  auto source = Open(0, info);
  ASSERT_TRUE(source);
  PointerReport r;
  ASSERT_TRUE(Tests::WaitUntil([&] { return source->Pointer(r) && r.pixels != nullptr && r.width == 16; }, 3000));
  EXPECT_EQ(r.x, 200);
  EXPECT_EQ(r.y, 100);
  EXPECT_EQ(r.visible, 1);
  EXPECT_EQ(r.height, 16);
  EXPECT_EQ(r.hotX, 3);
  EXPECT_EQ(r.hotY, 4);
  EXPECT_EQ(r.pixels[0], 0xFFFF0000u);
  EXPECT_EQ(r.pixels[15], 0xFFFFFFFFu);
  // Same place, same cursor: nothing to report. A move: position only.
  EXPECT_FALSE(source->Pointer(r));
  XWarpPointer(d, None, client_->Root(), 0, 0, 0, 0, 210, 110);
  XSync(d, False);
  ASSERT_TRUE(source->Pointer(r));
  EXPECT_EQ(r.x, 210);
  EXPECT_EQ(r.pixels, nullptr);
  // Another cursor: a new shape.
  XUndefineCursor(d, win);
  XSync(d, False);
  ASSERT_TRUE(Tests::WaitUntil([&] { return source->Pointer(r) && r.pixels != nullptr; }, 3000));
  EXPECT_NE(r.width * 100 + r.hotX, 16 * 100 + 3);
  XFreeCursor(d, cursor);
  XFreePixmap(d, src);
  XFreePixmap(d, msk);
}

// A window's share tells the pointer only over the window: its last pixel on each edge gives
// a place and the shape, the first pixel past it a hidden pointer with no place and no shape
// (though the letterbox around the window in the picture would have room for it).
TEST_F(X11CaptureTest, AWindowsShareShowsThePointerOnlyOverTheWindow) {
  Display* d = client_->D();
  client_->Fill(0, 0, 640, 480, 0x808080);
  Window win = client_->Fill(100, 200, 320, 120, 0x00C000);
  CaptureInfo info;
  auto src = Open(0, info);
  ASSERT_TRUE(src);
  std::vector<uint8_t> pic;
  ASSERT_TRUE(Grab(*src, pic));
  ASSERT_EQ(src->ChangeWindow(win), 1);
  ASSERT_TRUE(Grab(*src, pic, 1000));
  auto at = [&](int x, int y) {
    XWarpPointer(d, None, client_->Root(), 0, 0, 0, 0, x, y);
    XSync(d, False);
    PointerReport r;
    r.visible = -1;
    EXPECT_TRUE(Tests::WaitUntil([&] { return src->Pointer(r); }, 3000)) << x << "," << y;
    return r;
  };
  struct Case {
    int x, y;
    bool over;
  };
  // 320x120 at (100, 200) fills 640x240 of the picture at (0, 120): 2 picture pixels each.
  // Each case turns the pointer from shown to hidden or back, so that each gives a report.
  for (const Case c : {Case{419, 319, true}, Case{420, 319, false}, Case{100, 200, true}, Case{99, 200, false},
                       Case{260, 260, true}, Case{100, 199, false}, Case{419, 319, true}, Case{419, 320, false},
                       Case{260, 260, true}, Case{5, 5, false}}) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    const PointerReport r = at(c.x, c.y);
    EXPECT_EQ(r.visible, c.over ? 1 : 0);
    if (c.over) {
      EXPECT_EQ(r.x, (c.x - 100) * 2);
      EXPECT_EQ(r.y, 120 + (c.y - 200) * 2);
    } else {
      EXPECT_EQ(r.x, 0);
      EXPECT_EQ(r.y, 0);
      EXPECT_EQ(r.pixels, nullptr);
      EXPECT_EQ(r.width, 0);
    }
  }
  // Moves off the window tell nothing more: the pointer stays hidden.
  XWarpPointer(d, None, client_->Root(), 0, 0, 0, 0, 30, 40);
  XSync(d, False);
  PointerReport r;
  EXPECT_FALSE(src->Pointer(r));
}

// The first report over a window carries the shape; one off the window never does, even when
// the cursor changed there.
TEST_F(X11CaptureTest, AWindowsShareSendsNoShapeOffTheWindow) {
  Display* d = client_->D();
  Window back = client_->Fill(0, 0, 640, 480, 0x808080);
  Window win = client_->Fill(100, 200, 320, 120, 0x00C000);
  Cursor cross = XCreateFontCursor(d, 34);  // XC_crosshair
  XDefineCursor(d, back, cross);
  XWarpPointer(d, None, client_->Root(), 0, 0, 0, 0, 50, 50);
  XSync(d, False);
  CaptureInfo info;
  auto src = Open(0, info);
  ASSERT_TRUE(src);
  std::vector<uint8_t> pic;
  ASSERT_TRUE(Grab(*src, pic));
  ASSERT_EQ(src->ChangeWindow(win), 1);
  ASSERT_TRUE(Grab(*src, pic, 1000));
  PointerReport r;
  ASSERT_TRUE(Tests::WaitUntil([&] { return src->Pointer(r); }, 3000));
  EXPECT_EQ(r.visible, 0);
  EXPECT_EQ(r.pixels, nullptr);
  XWarpPointer(d, None, client_->Root(), 0, 0, 0, 0, 200, 250);
  XSync(d, False);
  ASSERT_TRUE(Tests::WaitUntil([&] { return src->Pointer(r); }, 3000));
  EXPECT_EQ(r.visible, 1);
  EXPECT_NE(r.pixels, nullptr) << "the shape goes out with the first report over the window";
  XFreeCursor(d, cross);
}

TEST_F(X11CaptureTest, ALostServerIsNoExitAndCaptureComesBackWithIt) {
  client_->Fill(0, 0, 640, 480, 0x445566);
  CaptureInfo info;
  auto src = Open(0, info);
  ASSERT_TRUE(src);
  std::vector<uint8_t> pic;
  ASSERT_TRUE(Grab(*src, pic));
  const int number = xvfb_.Number();
  client_.reset();
  xvfb_.Stop();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Grab(*src, pic, 50));
  PointerReport r;
  EXPECT_FALSE(src->Pointer(r));
  EXPECT_FALSE(GetScreenBackend().isWindow(1));

  // The same display comes back (same size): pictures again, from the new server.
  Tests::ChildProcess again = ServerAgain(number, "640x480x24");
  ASSERT_TRUE(client_);
  client_->Fill(0, 0, 640, 480, 0x00AA00);
  ASSERT_TRUE(Tests::WaitUntil([&] { return Grab(*src, pic, 50) && Rgb(pic, 640, 320, 240) == 0x00AA00u; }, 8000));
  client_.reset();
  src.reset();
}

// The display's queries are answered by the server that runs now, from the first one asked
// after another server took the display's place unseen (no query in between).
TEST_F(X11CaptureTest, TheFirstQueryAfterANewServerAnswersForIt) {
  ScreenBackend b = GetScreenBackend();
  int32_t x = -1, y = -1, w = 0, h = 0;
  ASSERT_EQ(b.monitorRect(0, &x, &y, &w, &h), 1);
  EXPECT_EQ(w, 640);
  const int number = xvfb_.Number();
  client_.reset();
  xvfb_.Stop();
  Tests::ChildProcess again = ServerAgain(number, "800x600x24");
  ASSERT_TRUE(client_);
  const Window win = client_->Fill(10, 10, 50, 40, 0x123456);
  ASSERT_EQ(b.monitorRect(0, &x, &y, &w, &h), 1);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(b.monitorCount(), 1);
  EXPECT_TRUE(b.isWindow(win));
  client_.reset();
}

// ---- whole sessions on the screen

struct PointerLog {
  std::mutex mu;
  int reports = 0;
  int shapes = 0;
  static void Fn(void* user, int32_t, int32_t, int32_t, const uint32_t* pixels, int32_t, int32_t, int32_t, int32_t) {
    auto* c = static_cast<TestUtil::Collector*>(user);
    (void)c;
    std::lock_guard<std::mutex> lock(g->mu);
    ++g->reports;
    if (pixels) ++g->shapes;
  }
  static PointerLog* g;
};
PointerLog* PointerLog::g = nullptr;

TEST_F(X11CaptureTest, SessionStreamsTheScreenCountsChangesAndFollowsAWindow) {
  Window back = client_->Fill(0, 0, 640, 480, 0x000000);
  client_->Draw(back, 0, 0, 320, 240, 0xFFFFFF);
  client_->Draw(back, 320, 240, 320, 240, 0x808080);
  TestUtil::Collector col;
  PointerLog log;
  PointerLog::g = &log;
  StartParams p;
  p.target = 0;
  p.frameRate = 30;
  p.bitRate = 4000;
  p.callback = &TestUtil::Collector::OnFrame;
  p.user = &col;
  char err[256] = {};
  StreamSession* s = StreamSession::Start(p, nullptr, err, sizeof err);
  ASSERT_NE(s, nullptr) << err;
  s->Capturing().SetPointerFn(&PointerLog::Fn);
  EXPECT_EQ(s->Capturing().Kind(), CaptureKind::Duplication);
  EXPECT_EQ(s->Settings().outW.load(), 640);
  ASSERT_TRUE(col.got.WaitUntil([&] { return col.Count() >= 3; }, 5000));

  // The decoded stream shows the drawn picture.
  std::vector<uint8_t> want(640 * 480 * 4, 0);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      uint8_t v = (x < 320 && y < 240) ? 255 : (x >= 320 && y >= 240) ? 128 : 0;
      uint8_t* q = &want[(static_cast<size_t>(y) * 640 + x) * 4];
      q[0] = q[1] = q[2] = v;
      q[3] = 255;
    }
  TestUtil::Decoder dec(Codec::H264);
  auto frames = dec.Decode(col.Take());
  ASSERT_FALSE(frames.empty());
  EXPECT_GT(TestUtil::LumaPsnr(frames.back(), want, 640, 480), 30.0);

  // Drawing raises the change counter.
  s->Capturing().Changed();
  for (int i = 0; i < 5; ++i) client_->Draw(back, 10 * i, 300, 8, 8, 0xFF0000);
  EXPECT_TRUE(Tests::WaitUntil([&] { return s->Capturing().Changed() > 0; }, 10000));
  char diag[1024];
  ASSERT_GT(s->Diag(diag, sizeof diag), 0);
  const std::string line(diag);
  EXPECT_NE(line.find("duplication, running"), std::string::npos) << line;
  EXPECT_NE(line.find("there 640x480 at 0,0"), std::string::npos) << line;
  EXPECT_NE(line.find("dup open, got "), std::string::npos) << line;
  EXPECT_EQ(line.find("got 0,"), std::string::npos) << line;
  {
    std::lock_guard<std::mutex> lock(log.mu);
    EXPECT_GT(log.shapes, 0);
  }

  // A window request fits the window; closing it brings the monitor back.
  Window win = client_->Fill(50, 60, 200, 100, 0x00FF00);
  col.Clear();
  ASSERT_EQ(s->Capturing().RequestWindow(win), 1);
  ASSERT_TRUE(Tests::WaitUntil([&] { return s->Capturing().WindowState(nullptr) == 1; }, 3000));
  EXPECT_EQ(s->Capturing().Kind(), CaptureKind::Window);
  // The stream restarts with a key frame showing the fitted window: 200x100 into 640x480 is
  // 640x320 at (0, 80), so the top rows are black and the middle green.
  auto keyAfterChange = [&] {
    for (const auto& pk : col.Take())
      if (pk.flags & FrameKey) return true;
    return false;
  };
  ASSERT_TRUE(col.got.WaitUntil(keyAfterChange, 3000));
  {
    TestUtil::Decoder wdec(Codec::H264);
    auto wframes = wdec.Decode(col.Take());
    ASSERT_FALSE(wframes.empty());
    const auto& f = wframes.back();
    EXPECT_LT(f.y[static_cast<size_t>(40) * f.yStride + 320], 30);
    EXPECT_GT(f.y[static_cast<size_t>(240) * f.yStride + 320], 120);
  }
  ASSERT_TRUE(Tests::WaitUntil([&] { return s->Capturing().View().left != 0; }, 3000));
  EXPECT_EQ(s->Capturing().View().left, 50);
  client_->Destroy(win);
  ASSERT_TRUE(Tests::WaitUntil([&] { return s->Capturing().WindowState(nullptr) == 2; }, 3000));
  EXPECT_EQ(s->Capturing().Kind(), CaptureKind::Duplication);
  EXPECT_EQ(s->Capturing().View().Width(), 640);
  // A bad id is refused at the request.
  EXPECT_EQ(s->Capturing().RequestWindow(0x1FFFFF1), 0);
  StreamSession::Stop(s);
  PointerLog::g = nullptr;
}

// The pointer reports a session gives the helper, in order.
struct PointerReports {
  struct Report {
    int32_t x, y, visible;
    bool shape;
  };
  std::mutex mu;
  std::vector<Report> got;
  static void Fn(void*, int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t, int32_t, int32_t,
                 int32_t) {
    std::lock_guard<std::mutex> lock(g->mu);
    g->got.push_back({x, y, visible, pixels != nullptr});
  }
  // The reports since the last call.
  std::vector<Report> Take() {
    std::lock_guard<std::mutex> lock(mu);
    return std::exchange(got, {});
  }
  static PointerReports* g;
};
PointerReports* PointerReports::g = nullptr;

// A window share sends its window alone: nothing while the window is not taken yet, nothing
// of the display once it is lost, nor when the display is asked for; and while the window is not
// there it tells no pointer either: a hidden one with no place and no shape, however the pointer
// moves on the display, where over the window the pointer is told.
TEST_F(X11CaptureTest, AWindowShareSendsItsWindowAlone) {
  Display* d = client_->D();
  Window back = client_->Fill(0, 0, 640, 480, 0x000000);
  client_->Draw(back, 0, 0, 320, 240, 0xFFFFFF);
  Window win = client_->Fill(50, 60, 200, 100, 0x00FF00);
  XDefineCursor(d, back, XCreateFontCursor(d, 34));  // XC_crosshair: a shape to tell
  PointerReports reports;
  PointerReports::g = &reports;
  struct Unset {
    ~Unset() { PointerReports::g = nullptr; }
  } unset;
  TestUtil::Collector col;
  const Session s = StartSession(col, WindowOnly);
  ASSERT_TRUE(s);
  s->Capturing().SetPointerFn(&PointerReports::Fn);
  auto got = [&] { return s->Capturing().Counters().got; };
  // The pointer moves to (x, 300) and the display changes there (a grey square at `x` on the
  // last rows): two pictures are captured after it.
  auto grabbed = [&](int x) {
    XWarpPointer(d, None, client_->Root(), 0, 0, 0, 0, x, 300);
    const uint32_t before = got();
    client_->Draw(back, x, 460, 10, 10, 0x808080);
    return Tests::WaitUntil([&] { return got() > before + 1; }, 5000);
  };
  // Every pointer report since the last look is a hidden pointer with no place and no shape.
  auto hiddenAlone = [&](const char* when) {
    for (const auto& r : reports.Take()) {
      EXPECT_EQ(r.visible, 0) << when << ": a pointer shown at " << r.x << "," << r.y;
      EXPECT_EQ(r.x, 0) << when;
      EXPECT_EQ(r.y, 0) << when;
      EXPECT_FALSE(r.shape) << when << ": a shape went out";
    }
  };
  // The display is captured, and nothing of it goes out.
  ASSERT_TRUE(grabbed(400)) << "the display was not captured";
  ASSERT_TRUE(grabbed(420)) << "the display was not captured";
  EXPECT_EQ(col.Count(), 0u);
  hiddenAlone("before the window is taken");

  // At (160, 120) the display is white; the window fitted into the picture is green there.
  TestUtil::Decoder dec(Codec::H264);
  size_t fed = 0;
  auto decodeNew = [&] {
    const auto all = col.Take();
    const decltype(col.Take()) fresh(all.begin() + static_cast<std::ptrdiff_t>(fed), all.end());
    fed = all.size();
    return dec.Decode(fresh);
  };
  auto lumaAt = [](const auto& f) { return static_cast<int>(f.y[static_cast<size_t>(120) * f.yStride + 160]); };
  auto ofTheWindow = [&](int luma) { return luma > 100 && luma < 200; };
  ASSERT_EQ(s->Capturing().RequestWindow(win), 1);
  ASSERT_TRUE(col.got.WaitUntil([&] { return col.Count() >= 1; }, 5000)) << "no frame of the window";
  auto frames = decodeNew();
  ASSERT_FALSE(frames.empty());
  for (const auto& f : frames) EXPECT_TRUE(ofTheWindow(lumaAt(f))) << "a frame of the window alone: " << lumaAt(f);
  // Over the window, the pointer is told.
  XWarpPointer(d, None, client_->Root(), 0, 0, 0, 0, 150, 110);
  XSync(d, False);
  ASSERT_TRUE(Tests::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(reports.mu);
    return !reports.got.empty() && reports.got.back().visible == 1;
  })) << "no pointer over the window";

  // The window goes: the display is captured again, and still nothing of it goes out (what was
  // told before the share saw the window's end is left aside).
  client_->Destroy(win);
  ASSERT_TRUE(Tests::WaitUntil([&] { return s->Capturing().WindowState(nullptr) == 2; }, 5000))
      << "the window's end was not seen";
  reports.Take();
  ASSERT_TRUE(grabbed(440)) << "the display was not captured";
  ASSERT_TRUE(grabbed(460)) << "the display was not captured";
  for (const auto& f : decodeNew()) EXPECT_TRUE(ofTheWindow(lumaAt(f))) << "a frame of the display: " << lumaAt(f);
  hiddenAlone("once the window is gone");

  // Asked for the display, it still sends nothing of it.
  ASSERT_EQ(s->Capturing().RequestWindow(0), 1);
  ASSERT_TRUE(grabbed(480)) << "the display was not captured";
  ASSERT_TRUE(grabbed(500)) << "the display was not captured";
  for (const auto& f : decodeNew()) EXPECT_TRUE(ofTheWindow(lumaAt(f))) << "a frame of the display: " << lumaAt(f);
  EXPECT_EQ(s->Capturing().Kind(), CaptureKind::Duplication) << "the display is what is captured";
  hiddenAlone("with the display asked for");
}

// A still window, taken before the share's first picture: its picture comes at once, and again
// when the stream is opened at a new size (the viewer's window changed), though nothing in the
// window changes, and when it is shown again after being hidden; every frame is of the window,
// never of the display around it.
TEST_F(X11CaptureTest, AStillWindowSharedFromTheStartGivesItsPictureAtEverySize) {
  Window back = client_->Fill(0, 0, 640, 480, 0xFFFFFF);
  Window win = client_->Fill(50, 60, 200, 100, 0x00FF00);
  TestUtil::Collector col;
  const Session s = StartSession(col, WindowOnly);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->Capturing().RequestWindow(win), 1);

  std::vector<TestUtil::Decoded> frames;
  // Decodes all that came until a frame of `width` is there.
  auto frameOfWidth = [&](int width) {
    return col.got.WaitUntil([&] {
      frames = TestUtil::Decoder(Codec::H264).Decode(col.Take());
      return !frames.empty() && frames.back().width == width;
    }, 5000);
  };
  // The window fitted into the picture covers its middle row; the display there is white.
  auto ofTheWindow = [](const TestUtil::Decoded& f) {
    const int luma = f.y[static_cast<size_t>(f.height / 2) * f.yStride + f.width / 4];
    return luma > 100 && luma < 200;
  };
  ASSERT_TRUE(frameOfWidth(640)) << "no first picture of a still window";
  s->Requests().Resize(320, 240);
  ASSERT_TRUE(frameOfWidth(320)) << "no picture of a still window at its new size";

  // Hidden while the stream is opened again, the window stays the capture and the changing
  // display does not take its place; shown again, it is captured at the size asked last.
  XUnmapWindow(client_->D(), win);
  XSync(client_->D(), False);
  const int opens = s->Encoding().Opens();
  s->Requests().Resize(640, 480);
  ASSERT_TRUE(Tests::WaitUntil([&] { return s->Encoding().Opens() > opens; }, 5000));
  for (int x = 400; x < 460; x += 20) client_->Draw(back, x, 240, 10, 10, 0x808080);
  EXPECT_EQ(s->Capturing().Kind(), CaptureKind::Window);
  XMapRaised(client_->D(), win);
  XSync(client_->D(), False);
  ASSERT_TRUE(frameOfWidth(640)) << "no picture of the window shown again";
  for (const auto& f : frames) EXPECT_TRUE(ofTheWindow(f)) << "a frame of " << f.width << " not of the window alone";
}

TEST_F(X11CaptureTest, StillScreenRests) {
  Window back = client_->Fill(0, 0, 640, 480, 0x203040);
  TestUtil::Collector col;
  StartParams p;
  p.frameRate = 30;
  p.bitRate = 2000;
  p.flags = StillMode;
  p.callback = &TestUtil::Collector::OnFrame;
  p.user = &col;
  char err[256] = {};
  StreamSession* s = StreamSession::Start(p, nullptr, err, sizeof err);
  ASSERT_NE(s, nullptr) << err;
  // With still mode encoding stops after seven empty intervals.
  ASSERT_TRUE(Tests::WaitUntil([&] { return s->Condition().Rested() == 1; }, 5000));
  size_t n = col.Count();
  // The resting loop goes round a few more times (each pass marks the session rested again).
  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(Tests::WaitUntil([&] { return s->Condition().Rested() == 1; }, 10000));
  EXPECT_LE(col.Count(), n + 1);
  client_->Draw(back, 0, 0, 100, 100, 0xFFFFFF);
  EXPECT_TRUE(col.got.WaitUntil([&] { return col.Count() > n + 1; }, 3000));
  StreamSession::Stop(s);
}

// ---- arithmetic of the window fit

TEST(X11Fit, FitAndViewRectangles) {
  struct Case {
    int32_t w, h, D, E;
    Rect want;
  } cases[] = {
      {1920, 1080, 1280, 1024, {0, 152, 1280, 872}},
      {1000, 1000, 1920, 1080, {420, 0, 1500, 1080}},
      {320, 120, 640, 480, {0, 120, 640, 360}},
      {641, 480, 640, 480, {0, 0, 640, 479}},
      {0, 10, 640, 480, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Rect r = FitRect(c.w, c.h, c.D, c.E);
    EXPECT_EQ(r.left, c.want.left) << c.w << "x" << c.h;
    EXPECT_EQ(r.top, c.want.top) << c.w << "x" << c.h;
    EXPECT_EQ(r.right, c.want.right) << c.w << "x" << c.h;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.w << "x" << c.h;
  }
  Rect v = ViewFromPicture(Rect{0, 152, 1280, 872}, Rect{100, 50, 2020, 1130}, 1280, 1024);
  EXPECT_EQ(v.left, 100);
  EXPECT_EQ(v.top, 50 - 1080 * 152 / 720);
  EXPECT_EQ(v.right, 2020);
  EXPECT_EQ(v.bottom, 50 + 1080 * (1024 - 152) / 720);
  EXPECT_EQ(ViewFromPicture(Rect{}, Rect{0, 0, 10, 10}, 10, 10).Width(), 0);
}

}  // namespace
}  // namespace Pylonar::Stream
