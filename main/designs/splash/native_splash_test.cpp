/*
 * Runs splash threads for real and checks how they fade, fail, time out and close. The first tests
 * aim at a display with no X server, so they watch the splash only through its frame callback and
 * its ended flag. The last one starts a virtual X server, then a window manager, then a
 * compositor, and reads the window's geometry and the screen's pixels from outside the splash.
 * Because the splash runs on its own thread, state it changes is polled with a time limit; after
 * CloseAll, which joins the threads, it is checked at once.
 */
#include "main/designs/splash/native_splash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <stdexcept>

#include <xcb/xcb.h>

#include "main/kit/kit_test_app.h"
#include "platform/process.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::UI {
namespace {

// A display where no X server runs: the splash paints and closes without a window.
constexpr const char* NoDisplay = ":65000";

// Any design but "default" turns the scene on, so Offscreen("sea") runs the sea scene while
// Offscreen() paints the plain card. No closing time is set: such a splash runs until it is told
// to close.
NativeSplash::Options Offscreen(const std::string& design = "default") {
  Tests::KitApp();
  NativeSplash::Options o;
  o.look.design = design;
  o.look.scene = design != "default";
  o.look.light = true;
  o.look.title = "Pylonar";
  o.look.titleFamily = o.look.sceneFamily = "DejaVu Sans";
  o.display = NoDisplay;
  return o;
}

TEST(NativeSplash, ClosingFadesOutOverTheFadeTimeAndEndsTheThread) {
  // Written by the splash thread and read by the test, hence the mutex. The callback holds a
  // shared pointer to it, so it outlives a test body that returns early on a failed assertion.
  struct Frames {
    std::mutex m;
    std::vector<std::pair<double, double>> list;
    Tests::EventCount pushed;
  };
  auto frames = std::make_shared<Frames>();
  NativeSplash::Options o = Offscreen();
  o.onFrame = [frames](double t, double alpha) {
    {
      std::lock_guard g(frames->m);
      frames->list.emplace_back(t, alpha);
    }
    // Signalled after the list's lock is released, because the waiter's condition takes the same
    // mutex.
    frames->pushed.Add();
  };
  auto splash = NativeSplash::Start(o);
  ASSERT_TRUE(splash);
  ASSERT_TRUE(frames->pushed.WaitUntil([&] {
    std::lock_guard g(frames->m);
    return frames->list.size() >= 3;
  }));
  double before;
  {
    std::lock_guard g(frames->m);
    before = frames->list.back().first;
  }
  splash->Close();
  ASSERT_TRUE(Tests::WaitUntil([&] { return splash->Ended(); }));
  std::lock_guard g(frames->m);
  const auto& f = frames->list;
  // The first frame after the close is the fade's start; the last comes 0.16 s or more later at 0.
  size_t first = 0;
  while (first < f.size() && f[first].first <= before) ++first;
  // Two frames are needed after the close, or the fade's start and its end would be the same
  // entry.
  ASSERT_LT(first + 1, f.size());
  EXPECT_GE(f.back().first - f[first].first, NativeSplash::FadeOut);
  EXPECT_DOUBLE_EQ(f.back().second, 0);
  // An upper bound only: 0.08 s into the fade the alpha may be at most 0.5, but it may be lower,
  // since the close can arrive while the 0.18 s fade-in is still running.
  for (size_t i = first; i < f.size(); ++i)
    EXPECT_LE(f[i].second, std::max(0.0, 1 - (f[i].first - f[first].first) / NativeSplash::FadeOut) + 1e-12);
}

TEST(NativeSplash, AFailingSceneEndsOnlyTheSplashThread) {
  SplashCard::SetScene("sea", [](auto&&...) -> void { throw std::runtime_error("scene broke"); });
  auto splash = NativeSplash::Start(Offscreen("sea"));
  ASSERT_TRUE(splash);
  EXPECT_TRUE(Tests::WaitUntil([&] { return splash->Ended(); }));
  // Taken out once the wait for the thread is over, so the scene is not swapped under a running
  // splash. The wait is an EXPECT, so this line is reached even when it times out.
  SplashCard::SetScene("sea", nullptr);
  // The program goes on: another splash still runs.
  auto next = NativeSplash::Start(Offscreen());
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->Ended());
  NativeSplash::CloseAll();
  EXPECT_TRUE(next->Ended());
}

TEST(NativeSplash, ATryOutClosesItselfAndExitWaitsForEverySplash) {
  NativeSplash::Options o = Offscreen();
  o.closeAfterMs = 100;
  auto tryOut = NativeSplash::Start(o);
  auto other = NativeSplash::Start(Offscreen());
  ASSERT_TRUE(tryOut && other);
  EXPECT_TRUE(Tests::WaitUntil([&] { return tryOut->Ended(); }));
  // The closing time belongs to one splash; the other, started without one, must still be running.
  EXPECT_FALSE(other->Ended());
  NativeSplash::CloseAll();
  EXPECT_TRUE(other->Ended());
}

// ---- On a real X server with a compositing and a window manager ----

struct XTools {
  // Members are destroyed in reverse order, so the compositor and the window manager go before the
  // display they are connected to.
  Tests::XvfbDisplay x;
  Tests::ChildProcess wm, compositor;
  // Empty when the display is ready; otherwise the reason, which the test passes on as its skip
  // message.
  std::string skip;

  XTools() {
    for (const char* tool : {"openbox", "xcompmgr", "xdotool", "xwininfo"})
      if (!Tests::FindTool(tool)) skip = std::string(tool) + " is not installed";
    if (!skip.empty()) return;
    if (!x.Start("1024x768x24", &skip)) return;
    wm = Tests::ChildProcess({"openbox", "--sm-disable"}, {{"DISPLAY", x.Name()}});
    if (!Tests::WaitForWindowManager(x.Name(), &skip)) return;
    // Read before the compositor starts, as the ground to compare with later.
    const QRgb before = ScreenPixel(100, 100);
    compositor = Tests::ChildProcess({"xcompmgr"}, {{"DISPLAY", x.Name()}});
    if (!Tests::WaitUntil([&] { return Composited(); }, 10000)) skip = "xcompmgr did not take the screen";
    // Owning the screen comes before painting it: the tests read the screen once the
    // compositor's own ground has replaced the server's.
    else if (!Tests::WaitUntil([&] { return ScreenPixel(100, 100) != before; }, 10000))
      skip = "xcompmgr did not paint the screen";
  }

  // A compositing manager for screen 0 announces itself by owning the _NET_WM_CM_S0 selection, so
  // an owner means one is running. The 13 is the length of that name.
  bool Composited() {
    xcb_connection_t* c = xcb_connect(x.Name().c_str(), nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(c)) {
      auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WM_CM_S0"), nullptr);
      if (a) {
        auto* o = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a->atom), nullptr);
        owned = o && o->owner != XCB_NONE;
        std::free(o);
      }
      std::free(a);
    }
    // Needed after a failed connect too: xcb returns a connection object even then.
    xcb_disconnect(c);
    return owned;
  }

  // A part of the screen as shown (the compositor paints the root window).
  QImage Screen(QRect r) {
    xcb_connection_t* c = xcb_connect(x.Name().c_str(), nullptr);
    QImage out;
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* img = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, int16_t(r.x()), int16_t(r.y()),
                                                     uint16_t(r.width()), uint16_t(r.height()), ~0u),
                                    nullptr);
    // The QImage only wraps the reply's buffer, so copy() must come before the free below. A
    // missing or short reply leaves the image null.
    if (img && xcb_get_image_data_length(img) >= r.width() * r.height() * 4)
      out = QImage(xcb_get_image_data(img), r.width(), r.height(), r.width() * 4, QImage::Format_RGB32).copy();
    std::free(img);
    xcb_disconnect(c);
    return out;
  }

  // The screen's pixel as shown.
  QRgb ScreenPixel(int px, int py) {
    xcb_connection_t* c = xcb_connect(x.Name().c_str(), nullptr);
    QRgb out = 0;
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* img = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s->root, int16_t(px), int16_t(py), 1, 1, ~0u), nullptr);
    if (img && xcb_get_image_data_length(img) >= 4) {
      const uint8_t* d = xcb_get_image_data(img);
      // The pixel's bytes arrive as blue, green, red. qRgb sets the alpha to 255, so even black
      // differs from the 0 returned when the read fails.
      out = qRgb(d[2], d[1], d[0]);
    }
    std::free(img);
    xcb_disconnect(c);
    return out;
  }
};

TEST(NativeSplashOnScreen, ShowsCentredOpaqueAndTakesAClick) {
  XTools t;
  if (!t.skip.empty()) GTEST_SKIP() << t.skip;
  const QRgb outside = t.ScreenPixel(100, 100);
  NativeSplash::Options o = Offscreen();
  o.display = t.x.Name();
  auto splash = NativeSplash::Start(o);
  ASSERT_TRUE(splash);
  ASSERT_TRUE(Tests::WaitUntil([&] { return splash->WindowId() != 0; }, 20000));
  const std::string id = std::to_string(splash->WindowId());
  std::string info;
  // Each try runs xwininfo afresh; the last output stays in info and supplies the geometry below.
  ASSERT_TRUE(Tests::WaitUntil(
      [&] {
        info = Sys::RunProcess({"xwininfo", "-id", id},
                               {.timeoutMs = Tests::Scaled(5000), .env = {{"DISPLAY", t.x.Name()}}})
                   .out;
        return info.find("IsViewable") != std::string::npos;
      },
      10000))
      << info;
  // Finds the first "name: number" in the output; -1 when there is none, which matches no value
  // expected below.
  auto field = [&](const char* name) {
    std::smatch m;
    std::regex re(std::string(name) + ":\\s+(-?\\d+)");
    return std::regex_search(info, m, re) ? std::stoi(m[1]) : -1;
  };
  EXPECT_EQ(field("Width"), 420);
  EXPECT_EQ(field("Height"), 340);
  // Centred on the 1024 × 768 screen: left 302, top 214.
  EXPECT_EQ(field("Absolute upper-left X"), (1024 - 420) / 2);
  EXPECT_EQ(field("Absolute upper-left Y"), (768 - 340) / 2);
  // The light card over the black screen: its middle is shown opaque once faded in.
  QRgb centre = 0;
  EXPECT_TRUE(Tests::WaitUntil([&] {
    centre = t.ScreenPixel(512, 384);
    return qRed(centre) > 225 && qGreen(centre) > 225 && qBlue(centre) > 225;
  }, 20000)) << std::hex << centre;
  // What a person sees, kept in the build folder: the card, the logo and the title on it.
  const QImage shot = t.Screen(QRect((1024 - 420) / 2, (768 - 340) / 2, 420, 340));
  ASSERT_FALSE(shot.isNull());
  shot.save("splash-on-screen.png");
  // Positions in the shot count from the window's corner, so (201, 104) is (503, 318) on the
  // screen.
  EXPECT_LT(qRed(shot.pixel(201, 104)), 80) << "the mark's leg in the dark text colour";
  EXPECT_GT(qRed(shot.pixel(60, 290)), 200) << "the light card";
  // The screen around it stays as it was.
  EXPECT_EQ(t.ScreenPixel(100, 100), outside);

  EXPECT_FALSE(splash->Clicked());
  Sys::RunProcess({"xdotool", "mousemove", "512", "384", "click", "1"},
                  {.timeoutMs = Tests::Scaled(5000), .env = {{"DISPLAY", t.x.Name()}}});
  EXPECT_TRUE(Tests::WaitUntil([&] { return splash->Clicked(); }, 20000));
  splash->Close();
  EXPECT_TRUE(Tests::WaitUntil([&] { return splash->Ended(); }, 20000));
  // No polling here: the window id must already be back to 0 when the ended flag is seen.
  EXPECT_EQ(splash->WindowId(), 0u);
}

}  // namespace
}  // namespace Pylonar::UI
