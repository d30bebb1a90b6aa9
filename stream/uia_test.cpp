// UI element queries against a small GTK 3 application on a private Xvfb display, with a
// private session bus and accessibility bus.
#include "stream/uia.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "testsupport/a11y_session.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Stream {
namespace {

namespace T = ::Pylonar::Tests;

const char* App = R"PY(
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, GLib
win = Gtk.Window(title=sys.argv[1])
win.move(int(sys.argv[2]), 0)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
win.add(box)
box.pack_start(Gtk.Label(label="Status line"), False, False, 0)
button = Gtk.Button(label="Press Me")
button.get_accessible().set_accessible_id("press-btn")
button.connect("clicked", lambda _: print("clicked", flush=True))
box.pack_start(button, False, False, 0)
entry = Gtk.Entry()
entry.get_accessible().set_name("Message")
entry.connect("changed", lambda e: print("text " + e.get_text(), flush=True))
box.pack_start(entry, False, False, 0)
win.set_default_size(300, 200)
win.connect("destroy", Gtk.main_quit)
win.show_all()
def report():
    ok, ox, oy = button.get_window().get_origin()
    a = button.get_allocation()
    e = entry.get_allocation()
    print("ready %d %d %d %d %d %d %d %d" % (ox + a.x, oy + a.y, a.width, a.height, ox + e.x, oy + e.y, e.width, e.height), flush=True)
    win.get_window().focus(0)
    entry.grab_focus()
    return False
GLib.timeout_add(300, report)
Gtk.main()
)PY";

const char* Python = "/usr/bin/python3";

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

class UiaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = desktop_.Start("a11y"); !why.empty()) GTEST_SKIP() << why;
    dir_ = desktop_.Dir();
    T::WriteFile(dir_ / "app.py", App);
    app_ = StartApp(Python, "Sample Tool", 0, &button_, &entry_);
    if (!app_.Started() || button_.w == 0) GTEST_SKIP() << "the accessibility bus or the application did not start: " << app_.Log() << desktop_.LauncherLog();
  }
  T::ChildProcess StartApp(const std::string& python, const std::string& title, int x, Box* button, Box* entry) {
    T::ChildProcess p = desktop_.Run({python, (dir_ / "app.py").string(), title, std::to_string(x)});
    T::WaitUntil([&] { return p.Log().find("ready") != std::string::npos; }, 10000);
    std::string log = p.Log();
    size_t at = log.find("ready ");
    if (at != std::string::npos)
      std::sscanf(log.c_str() + at, "ready %d %d %d %d %d %d %d %d", &button->x, &button->y, &button->w, &button->h,
                  &entry->x, &entry->y, &entry->w, &entry->h);
    return p;
  }
  std::string Ask(const std::string& op, const std::string& window, const std::string& name, const std::string& id = "",
                  const std::string& role = "", const std::string& text = "", int x = 0, int y = 0) {
    UiaQuery q{op, window, name, id, role, text, x, y};
    return RunUia(q);
  }
  T::A11ySession desktop_;
  std::filesystem::path dir_;
  T::ChildProcess app_;
  Box button_, entry_;
};

TEST_F(UiaTest, FindsActivatesAndTypes) {
  const std::string found = R"({"ok":true,"win":"Sample Tool","n":"Press Me","id":"press-btn","ct":"push button"})";
  EXPECT_EQ(Ask("exists", "sample tool", "press me"), found);
  EXPECT_EQ(Ask("exists", "sample", "", "press-btn"), found) << "by identifier, window name in part";
  EXPECT_EQ(Ask("exists", "Sample Tool", "press", "", "push button"), found) << "by part of the name and the role";
  EXPECT_EQ(Ask("exists", "Sample Tool", "press me", "", "label"), R"({"ok":false,"why":"no-element"})");
  EXPECT_EQ(Ask("exists", "Other Program", "press me"), R"({"ok":false,"why":"no-window"})");

  EXPECT_EQ(Ask("click", "Sample Tool", "Press Me"), found);
  EXPECT_TRUE(T::WaitUntil([&] { return app_.Log().find("clicked") != std::string::npos; }, 5000)) << app_.Log();

  EXPECT_EQ(Ask("type", "Sample Tool", "Status line"), R"({"ok":false,"why":"failed"})") << "a label takes no text";
  std::string typed = Ask("type", "Sample Tool", "message", "", "", "hello there");
  EXPECT_EQ(typed.rfind(R"({"ok":true,"win":"Sample Tool")", 0), 0u) << typed;
  EXPECT_TRUE(T::WaitUntil([&] { return app_.Log().find("text hello there") != std::string::npos; }, 5000));

  std::string at = Ask("at", "", "", "", "", "", button_.x + button_.w / 2, button_.y + button_.h / 2);
  EXPECT_EQ(at, found);
}

TEST_F(UiaTest, AnExactWindowNameIsSearchedBeforePartialOnes) {
  // "Sample Tool" (a partial match of "tool") comes first in the desktop's order, "Tool" (the
  // exact match) second.
  Box b, e;
  T::ChildProcess second = StartApp(Python, "Tool", 500, &b, &e);
  ASSERT_GT(b.w, 0) << second.Log();
  EXPECT_EQ(Ask("exists", "tool", "press me"),
            R"({"ok":true,"win":"Tool","n":"Press Me","id":"press-btn","ct":"push button"})");
  EXPECT_EQ(Ask("click", "tool", "press me").find(R"("win":"Tool")"), 11u);
  EXPECT_TRUE(T::WaitUntil([&] { return second.Log().find("clicked") != std::string::npos; }, 5000));
  EXPECT_EQ(app_.Log().find("clicked"), std::string::npos);
}

TEST_F(UiaTest, AQueryAfterTheSessionChangesReadsTheNewDesktop) {
  EXPECT_EQ(Ask("exists", "Sample Tool", "press me").rfind(R"({"ok":true)", 0), 0u);
  // Another login session: a display, session bus and accessibility bus of its own.
  T::A11ySession other;
  if (auto why = other.Start("a11y-other"); !why.empty()) GTEST_SKIP() << why;
  T::WriteFile(other.Dir() / "app.py", App);
  T::ChildProcess second = other.Run({Python, (other.Dir() / "app.py").string(), "Second Desk", "0"});
  ASSERT_TRUE(T::WaitUntil([&] { return second.Log().find("ready") != std::string::npos; }, 10000)) << second.Log();
  EXPECT_EQ(Ask("exists", "second desk", "press me"),
            R"({"ok":true,"win":"Second Desk","n":"Press Me","id":"press-btn","ct":"push button"})");
  EXPECT_EQ(Ask("exists", "Sample Tool", "press me"), R"({"ok":false,"why":"no-window"})")
      << "the first session's windows are not on this desktop";
}

TEST_F(UiaTest, TextInputUnderThePoint) {
  int32_t rect[4] = {0, 0, 0, 0};
  int cx = entry_.x + entry_.w / 2, cy = entry_.y + entry_.h / 2;
  int r = 0;
  // The entry takes the focus once the window is active.
  ASSERT_TRUE(T::WaitUntil([&] { return (r = UiaTextAt(cx, cy, rect)) == 1; }, 5000)) << r;
  EXPECT_EQ(rect[0], entry_.x);
  EXPECT_EQ(rect[1], entry_.y);
  EXPECT_EQ(rect[2], entry_.x + entry_.w);
  EXPECT_EQ(rect[3], entry_.y + entry_.h);
  EXPECT_EQ(UiaTextAt(cx, entry_.y + entry_.h + 5, nullptr), 1) << "5 pixels outside";
  EXPECT_EQ(UiaTextAt(cx, entry_.y + entry_.h + 9, nullptr), 0) << "9 pixels outside";
}

TEST_F(UiaTest, ProgramsOfTheProductAreOffLimits) {
  // The same application under an interpreter named like a program of the product.
  std::filesystem::path copy = dir_ / "pylonar-probe";
  std::filesystem::copy_file(std::filesystem::canonical(Python), copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  Box b, e;
  T::ChildProcess own = StartApp(copy.string(), "Product Window", 500, &b, &e);
  ASSERT_GT(b.w, 0) << own.Log();
  EXPECT_EQ(Ask("exists", "Product Window", "press me"), R"({"ok":false,"why":"no-window"})");
  EXPECT_EQ(Ask("click", "Product Window", "press me"), R"({"ok":false,"why":"no-window"})");
  EXPECT_EQ(Ask("at", "", "", "", "", "", b.x + b.w / 2, b.y + b.h / 2), R"({"ok":false,"why":"denied"})");
  EXPECT_EQ(own.Log().find("clicked"), std::string::npos);
}

TEST(UiaRulesTest, OffLimitsProcesses) {
  EXPECT_TRUE(OffLimits(0));
  EXPECT_TRUE(OffLimits(-4));
  EXPECT_TRUE(OffLimits(getpid())) << "this process";
  EXPECT_TRUE(OffLimits(999999999)) << "no image name to read";
  EXPECT_FALSE(OffLimits(getppid()));
  EXPECT_FALSE(ProcessFileName(getpid()).empty());
}

}  // namespace
}  // namespace Pylonar::Stream
