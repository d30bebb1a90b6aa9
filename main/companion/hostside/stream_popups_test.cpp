// The pop-up tracker against a private Xvfb screen: a test application made of plain X windows
// (its main window, override-redirect menus, transient dialogs) on one monitor.
#include "main/companion/hostside/stream_popups.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "main/base/sealing.h"
#include "testsupport/helpers.h"

// After gtest: the X headers define None, Bool and their kin as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Pylonar::Companion {
namespace {

namespace P = PopupProtocol;
namespace T = Pylonar::Tests;
using Json = nlohmann::json;
using Handle = StreamPopups::Handle;

// The test application: windows of this process on the display.
class TestApp {
 public:
  explicit TestApp(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~TestApp() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  // A mapped window filled with `colour`; menus are override-redirect.
  Window Make(int x, int y, int w, int h, unsigned long colour, bool menu, Window owner = 0) {
    XSetWindowAttributes a{};
    a.override_redirect = menu ? True : False;
    a.background_pixel = colour;
    Window win = XCreateWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    const long pid = getpid();
    XChangeProperty(d_, win, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XClassHint hint{const_cast<char*>("testapp"), const_cast<char*>(menu ? "TestMenu" : "TestApp")};
    XSetClassHint(d_, win, &hint);
    if (owner != 0) XSetTransientForHint(d_, win, owner);
    XMapRaised(d_, win);
    XSync(d_, False);
    return win;
  }
  void Paint(Window w, unsigned long colour) {
    XSetWindowBackground(d_, w, colour);
    XClearWindow(d_, w);
    XSync(d_, False);
  }
  void Move(Window w, int x, int y) {
    XMoveWindow(d_, w, x, y);
    XSync(d_, False);
  }
  void Hide(Window w) {
    XUnmapWindow(d_, w);
    XSync(d_, False);
  }
  void Show(Window w) {
    XMapRaised(d_, w);
    XSync(d_, False);
  }

 private:
  Display* d_;
};

class StreamPopupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!xvfb_.Start("2400x1200x24", &why)) GTEST_SKIP() << why;
    app_.emplace(xvfb_.Name());
    ASSERT_TRUE(app_->ok());
    desktop_ = StreamPopups::XDesktop(xvfb_.Name());
    ASSERT_TRUE(desktop_);
    main_ = app_->Make(100, 100, 400, 300, 0x808080, false);
    popups_ = std::make_unique<StreamPopups>([this] { return target_; },
                                             [this] { return std::make_tuple(rectOk_, 100, 100, viewW_, 300); },
                                             [this](const Json& m) { sent_.push_back(m); }, desktop_);
    target_ = main_;
  }
  std::vector<Json> Pass() {
    sent_.clear();
    popups_->Scan();
    return sent_;
  }

  T::XvfbDisplay xvfb_;
  std::optional<TestApp> app_;
  std::shared_ptr<StreamPopups::Desktop> desktop_;
  std::unique_ptr<StreamPopups> popups_;
  Window main_ = 0;
  Handle target_ = 0;
  bool rectOk_ = true;
  int viewW_ = 400;
  std::vector<Json> sent_;
};

TEST_F(StreamPopupsTest, ShownCarriesFractionsAndAPictureOnlyWhenItChanged) {
  const Window menu = app_->Make(150, 130, 80, 60, 0xFF0000, true);
  auto m = Pass();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0][P::Type], P::Shown);
  EXPECT_EQ(m[0][P::Id], 1);
  EXPECT_EQ(m[0][P::Order], 0);
  EXPECT_DOUBLE_EQ(m[0][P::X].get<double>(), 50.0 / 400);
  EXPECT_DOUBLE_EQ(m[0][P::Y].get<double>(), 30.0 / 300);
  EXPECT_DOUBLE_EQ(m[0][P::W].get<double>(), 80.0 / 400);
  EXPECT_DOUBLE_EQ(m[0][P::H].get<double>(), 60.0 / 300);
  EXPECT_EQ(m[0][P::PixelWidth], 80);
  EXPECT_EQ(m[0][P::PixelHeight], 60);
  const auto png = Base::Sealing::Base64Decode(m[0][P::Picture].get<std::string>());
  ASSERT_TRUE(png && png->size() > 24);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  EXPECT_EQ(static_cast<uint8_t>((*png)[19]), 80);  // IHDR width
  EXPECT_EQ(static_cast<uint8_t>((*png)[23]), 60);  // IHDR height

  EXPECT_TRUE(Pass().empty());  // nothing moved, nothing changed
  app_->Paint(menu, 0x00FF00);
  m = Pass();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_TRUE(m[0].contains(P::Picture));
  EXPECT_EQ(m[0][P::PixelWidth], 80);
  app_->Move(menu, 160, 130);
  m = Pass();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_FALSE(m[0].contains(P::Picture));  // moved with the same pixels
  EXPECT_DOUBLE_EQ(m[0][P::X].get<double>(), 60.0 / 400);

  app_->Hide(menu);
  m = Pass();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], (Json{{P::Type, P::Closed}, {P::Id, 1}}));
  app_->Show(menu);
  m = Pass();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0][P::Id], 2);  // never the old number again
}

TEST_F(StreamPopupsTest, WithoutAPictureRectangleEveryPopupCloses) {
  app_->Make(150, 130, 80, 60, 0xFF0000, true);
  app_->Make(250, 130, 80, 60, 0x0000FF, true);
  ASSERT_EQ(Pass().size(), 2u);
  for (const auto& change : std::vector<std::function<void()>>{[this] { target_ = 0; }, [this] { rectOk_ = false; },
                                                                [this] { viewW_ = 0; }}) {
    change();
    auto m = Pass();
    ASSERT_EQ(m.size(), 2u);
    for (const auto& c : m) EXPECT_EQ(c[P::Type], P::Closed);
    target_ = main_, rectOk_ = true, viewW_ = 400;
    ASSERT_EQ(Pass().size(), 2u);
  }
}

TEST_F(StreamPopupsTest, TheLargest24StayInEnumerationOrder) {
  std::vector<Window> menus;
  for (int i = 0; i < 24; ++i) menus.push_back(app_->Make(600 + 40 * i, 100, 10 + i, 10, 0x202020, true));
  // 24 candidates: none dropped. The top window comes first.
  auto list = popups_->ListPopups(main_);
  ASSERT_EQ(list.size(), 24u);
  EXPECT_EQ(list.front(), menus.back());
  // A 25th, the same area as the smallest: the smallest is dropped, the one earlier in the
  // enumeration (the newer, on top) stays.
  const Window same = app_->Make(600, 400, 10, 10, 0x202020, true);
  list = popups_->ListPopups(main_);
  ASSERT_EQ(list.size(), 24u);
  EXPECT_EQ(std::count(list.begin(), list.end(), menus.front()), 0);
  EXPECT_EQ(list.front(), same);
  for (size_t i = 1; i < list.size(); ++i) EXPECT_EQ(list[i], menus[menus.size() - i]);
}

TEST_F(StreamPopupsTest, AMenuClippedToThreePixelsIsSkippedAndFourAreShown) {
  app_->Make(2400 - 3, 300, 50, 50, 0xFF0000, true);
  EXPECT_TRUE(Pass().empty());
  app_->Make(2400 - 4, 400, 50, 50, 0xFF0000, true);
  auto m = Pass();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0][P::PixelWidth], 4);
  EXPECT_EQ(m[0][P::Order], 0);  // the newer window is on top
}

TEST_F(StreamPopupsTest, AMenuOver2000PixelsIsReportedWithoutAPicture) {
  app_->Make(50, 20, 2100, 40, 0xFF0000, true);
  auto m = Pass();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0][P::PixelWidth], 2100);
  EXPECT_FALSE(m[0].contains(P::Picture));
}

// A picture whose message the link could not carry: the place still reaches the viewer.
TEST_F(StreamPopupsTest, APictureTooLargeForTheLinkLeavesThePlace) {
  const Window menu = app_->Make(50, 20, 1000, 1000, 0x000000, true);
  // Noise does not compress: 1000 x 1000 pixels of it make a PNG of megabytes.
  Display* d = XOpenDisplay(xvfb_.Name().c_str());
  ASSERT_NE(d, nullptr);
  XImage* img = XGetImage(d, menu, 0, 0, 1000, 1000, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  uint32_t seed = 12345;
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1000; ++x) XPutPixel(img, x, y, (seed = seed * 1664525u + 1013904223u) >> 8);
  GC gc = XCreateGC(d, menu, 0, nullptr);
  XPutImage(d, menu, gc, img, 0, 0, 0, 0, 1000, 1000);
  XSync(d, False);
  XFreeGC(d, gc);
  XDestroyImage(img);
  auto m = Pass();
  XCloseDisplay(d);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0][P::PixelWidth], 1000);
  EXPECT_FALSE(m[0].contains(P::Picture));
}

TEST_F(StreamPopupsTest, OwnersCountUpToEightStepsAndDialogsOfTheWindowAreFound) {
  std::vector<Window> chain;
  Window owner = main_;
  for (int i = 0; i < 9; ++i) chain.push_back(owner = app_->Make(600 + 30 * i, 600, 20, 20, 0x303030, false, owner));
  EXPECT_TRUE(popups_->IsOwnedBy(chain[7], main_));   // eight steps up
  EXPECT_FALSE(popups_->IsOwnedBy(chain[8], main_));  // nine
  const auto list = popups_->Candidates(main_);
  EXPECT_EQ(list.size(), 8u);
  EXPECT_EQ(std::count(list.begin(), list.end(), chain[8]), 0);
  EXPECT_EQ(popups_->ClassOf(chain[0]), "TestApp");
}

TEST_F(StreamPopupsTest, MapPointAndContainsHoldAtTheEdges) {
  app_->Make(150, 130, 80, 60, 0xFF0000, true);
  auto m = Pass();
  ASSERT_EQ(m.size(), 1u);
  const int id = m[0][P::Id];
  // Fractions of the picture, pulled into the pop-up: (0, 0) is left of and above it.
  EXPECT_EQ(popups_->MapPoint(id, 0, 0), std::make_tuple(true, 150, 130));
  EXPECT_EQ(popups_->MapPoint(id, 130.0 / 400, 90.0 / 300), std::make_tuple(true, 229, 189));
  EXPECT_EQ(popups_->MapPoint(id, 60.0 / 400, 40.0 / 300), std::make_tuple(true, 160, 140));
  EXPECT_EQ(popups_->MapPoint(id, 60.5 / 400, 0.5), std::make_tuple(true, 160, 189));  // half to even
  EXPECT_EQ(popups_->MapPoint(id + 1, 0.1, 0.1), std::make_tuple(false, 0, 0));
  EXPECT_TRUE(popups_->Contains(150, 130));
  EXPECT_TRUE(popups_->Contains(229, 189));
  EXPECT_FALSE(popups_->Contains(230, 150));
  EXPECT_FALSE(popups_->Contains(160, 190));
  viewW_ = 0;
  Pass();
  EXPECT_EQ(popups_->MapPoint(id, 0.1, 0.1), std::make_tuple(false, 0, 0));
}

// With a window manager the application's windows sit in frames: the tracker finds the
// clients inside them, and a framed dialog of the window is a pop-up as well as a menu is.
TEST(StreamPopupsFramed, DialogsInFramesAndMenusAreFoundUnderAWindowManager) {
  if (!T::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
  T::XvfbDisplay x;
  std::string why;
  if (!x.Start("1280x800x24", &why)) GTEST_SKIP() << why;
  T::ChildProcess wm({"openbox", "--sm-disable"}, {{"DISPLAY", x.Name()}});
  ASSERT_TRUE(T::WaitForWindowManager(x.Name(), &why)) << why;
  TestApp app(x.Name());
  ASSERT_TRUE(app.ok());
  const Window main = app.Make(100, 100, 500, 400, 0x808080, false);
  const Window dialog = app.Make(200, 200, 160, 120, 0x0000FF, false, main);
  const Window menu = app.Make(150, 150, 90, 70, 0xFF0000, true);
  auto desktop = StreamPopups::XDesktop(x.Name());
  ASSERT_TRUE(desktop);
  std::vector<Json> sent;
  StreamPopups popups([main] { return Handle{main}; }, [] { return std::make_tuple(true, 100, 100, 500, 400); },
                      [&](const Json& m) { sent.push_back(m); }, desktop);
  // The window manager maps framed windows in its own time.
  ASSERT_TRUE(T::WaitUntil([&] { return popups.Candidates(main).size() == 2; }, 10000));
  const auto list = popups.Candidates(main);
  EXPECT_EQ(std::count(list.begin(), list.end(), dialog), 1);
  EXPECT_EQ(std::count(list.begin(), list.end(), menu), 1);
  popups.Scan();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& m : sent) {
    EXPECT_EQ(m[P::Type], P::Shown);
    EXPECT_TRUE(m.contains(P::Picture));
  }
}

}  // namespace
}  // namespace Pylonar::Companion
