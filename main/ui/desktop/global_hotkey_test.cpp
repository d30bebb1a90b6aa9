// The hotkeys on a private Xvfb: key presses come through XTEST (xdotool), and a second X
// client holds a combination to show that a taken one is reported taken.
#include "main/ui/desktop/global_hotkey.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "main/base/prefs.h"
#include "platform/process.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::UI {
namespace {

// Feeds texts through TryParse. The modifiers and the keysym are compared only for texts that
// should parse; the refused ones cover a missing modifier, a key outside the permitted set, an
// unknown modifier name, blank text and a missing key.
TEST(GlobalHotkeyParse, LettersDigitsAndFunctionKeysWithCtrlAltOrWin) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t mods, keysym;
  } cases[] = {
      {"Ctrl+K", true, GlobalHotkey::ModControl, XK_k},
      {"Ctrl+Alt+7", true, GlobalHotkey::ModControl | GlobalHotkey::ModAlt, XK_7},
      {" meta + shift + F12 ", true, GlobalHotkey::ModWin | GlobalHotkey::ModShift, XK_F12},
      {"Alt+F24", true, GlobalHotkey::ModAlt, XK_F24},
      {"Shift+K", false, 0, 0},  // Shift alone is not enough
      {"Ctrl+Left", false, 0, 0},
      {"Ctrl+,", false, 0, 0},
      {"Ctrl+F25", false, 0, 0},
      {"Ctrl+F0", false, 0, 0},
      {"Hyper+K", false, 0, 0},
      {"K", false, 0, 0},
      {"  ", false, 0, 0},
      {"Ctrl+", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = GlobalHotkey::TryParse(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->modifiers, c.mods) << c.text;
    EXPECT_EQ(r->keysym, c.keysym) << c.text;
  }
}

// Runs the real hotkey thread against a private X server while the test thread plays the UI
// thread. Posted calls wait in `queue_` until Drain runs them, and `mu_` guards what both threads
// touch: the bindings and the queue.
class GlobalHotkeyX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tests::FindTool("xdotool")) GTEST_SKIP() << "needs xdotool, which is not installed";
    std::string why;
    if (!x_.Start("640x480x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
    env_ = {{"DISPLAY", x_.Name()}};
  }
  // Joins the hotkey thread while the fixture still lives, since the callbacks given to Start
  // capture `this`. After a skipped SetUp nothing was started and Stop returns at once.
  void TearDown() override { GlobalHotkey::Stop(); }
  void StartHotkeys() {
    GlobalHotkey::Start([this](const std::string& c) { fired_.push_back(c); },
                        [this](const std::string& c) {
                          std::lock_guard lock(mu_);
                          return bindings_[c];
                        },
                        [this](std::function<void()> f) {
                          {
                            std::lock_guard lock(mu_);
                            queue_.push_back(std::move(f));
                          }
                          posted_.Add();
                        },
                        x_.Name());
    // Start gives up waiting after its time limit; without a finished pass the markers read next
    // would mean nothing.
    ASSERT_GE(GlobalHotkey::Passes(), 1u);
  }
  void Bind(const std::string& command, const std::string& keys) {
    std::lock_guard lock(mu_);
    bindings_[command] = keys;
  }
  void Reload() {
    // Read before the request: a pass that finished ahead of this line would be missed and the
    // wait would run out.
    uint64_t before = GlobalHotkey::Passes();
    GlobalHotkey::Reload();
    ASSERT_TRUE(Tests::WaitUntil([&] { return GlobalHotkey::Passes() > before; }, 10000));
  }
  void Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = Sys::RunProcess(args, {.timeoutMs = Tests::Scaled(10000), .env = env_});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // Runs what the hotkey thread posted "to the UI thread" until `n` commands fired, or 3 s.
  size_t Drain(size_t n) {
    posted_.WaitUntil([&] {
      std::vector<std::function<void()>> q;
      {
        std::lock_guard lock(mu_);
        // Taken out under the lock and run without it, so that the hotkey thread can go on posting
        // meanwhile.
        q.swap(queue_);
      }
      for (auto& f : q) f();
      return fired_.size() >= n;
    }, 3000);
    // The actual count, which tells a test of a missing as well as a surplus command: Drain(2)
    // returning 1 means that the second did not come in the whole wait.
    return fired_.size();
  }

  Tests::XvfbDisplay x_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::mutex mu_;
  std::map<std::string, std::string> bindings_;
  std::vector<std::function<void()>> queue_;
  Tests::EventCount posted_;
  // Filled only by calls that Drain runs on the test thread, so it needs no lock.
  std::vector<std::string> fired_;
};

TEST_F(GlobalHotkeyX, FiresOnceWhileHeldAndReportsUnreadableBindings) {
  Bind(GlobalHotkey::OtpCommand, "Ctrl+Alt+K");
  Bind(GlobalHotkey::ScreenReadCommand, "Shift+K");
  StartHotkeys();
  EXPECT_EQ(GlobalHotkey::Problem(GlobalHotkey::OtpCommand), std::nullopt);
  EXPECT_EQ(GlobalHotkey::Problem(GlobalHotkey::ScreenReadCommand), std::string(GlobalHotkey::Unreadable));

  // Held for a while (the server repeats a held key): one command.
  Xdo({"keydown", "ctrl+alt+k"});
  // Held on the wall clock, so that the server's key repeat starts.
  Sys::RunProcess({"sleep", "0.8"});
  Xdo({"keyup", "ctrl+alt+k"});
  EXPECT_EQ(Drain(1), 1u);
  // No second command may come: the check needs time to pass.
  Sys::RunProcess({"sleep", "0.3"});
  EXPECT_EQ(Drain(2), 1u) << "a held combination fired again";
  EXPECT_EQ(fired_[0], GlobalHotkey::OtpCommand);
  // Pressed again after the release: a second one.
  Xdo({"key", "ctrl+alt+k"});
  EXPECT_EQ(Drain(2), 2u);
  // Caps Lock on does not stop it.
  Xdo({"key", "Caps_Lock"});
  // Caps Lock adds LockMask to the key state; the grab made with that mask catches the press, and
  // the loop strips the bit before comparing.
  Xdo({"key", "ctrl+alt+k"});
  EXPECT_EQ(Drain(3), 3u);
}

TEST_F(GlobalHotkeyX, ACombinationAnotherClientHoldsIsTakenUntilFreed) {
  Display* other = XOpenDisplay(x_.Name().c_str());
  ASSERT_NE(other, nullptr);
  KeyCode k = XKeysymToKeycode(other, XK_j);
  // Only the exact mask, without the lock variants: one refused grab out of the four is enough for
  // the whole row to be reported as taken.
  XGrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  // Makes sure that the server has this grab before the hotkey thread, on another connection, asks
  // for the same keys.
  XSync(other, False);

  Bind(GlobalHotkey::OtpCommand, "Ctrl+Alt+J");
  Bind(GlobalHotkey::ScreenReadCommand, "Ctrl+Alt+L");
  StartHotkeys();
  EXPECT_EQ(GlobalHotkey::Problem(GlobalHotkey::OtpCommand), std::string(GlobalHotkey::Taken));
  EXPECT_EQ(GlobalHotkey::Problem(GlobalHotkey::ScreenReadCommand), std::nullopt) << "the other row is not affected";
  Xdo({"key", "ctrl+alt+l"});
  EXPECT_EQ(Drain(1), 1u);
  EXPECT_EQ(fired_[0], GlobalHotkey::ScreenReadCommand);

  // Freed by the other client: the next reload takes it.
  XUngrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other));
  XSync(other, False);
  XCloseDisplay(other);
  Reload();
  EXPECT_EQ(GlobalHotkey::Problem(GlobalHotkey::OtpCommand), std::nullopt);
  Xdo({"key", "ctrl+alt+j"});
  EXPECT_EQ(Drain(2), 2u);
  EXPECT_EQ(fired_[1], GlobalHotkey::OtpCommand);
}

TEST_F(GlobalHotkeyX, RebindingAndSwitchingOffTakeEffectOnReload) {
  Bind(GlobalHotkey::OtpCommand, "Ctrl+Alt+K");
  Bind(GlobalHotkey::ScreenReadCommand, "Ctrl+Alt+Q");
  StartHotkeys();
  Bind(GlobalHotkey::OtpCommand, "Ctrl+Alt+M");
  Reload();
  Xdo({"key", "ctrl+alt+k"});
  Xdo({"key", "ctrl+alt+m"});
  // Both presses were sent but one command fired: the old combination is released and the new one
  // held. Asking for 2 makes Drain wait its full time for a surplus one.
  EXPECT_EQ(Drain(2), 1u);
  EXPECT_EQ(fired_[0], GlobalHotkey::OtpCommand);

  // Switched off: released at once, no marker; the freed combination can be grabbed by others.
  Base::Prefs::SetBool(GlobalHotkey::OtpEnabledKey, false);
  Bind(GlobalHotkey::ScreenReadCommand, "Shift+Q");
  Reload();
  EXPECT_EQ(GlobalHotkey::Problem(GlobalHotkey::OtpCommand), std::nullopt);
  EXPECT_EQ(GlobalHotkey::Problem(GlobalHotkey::ScreenReadCommand), std::string(GlobalHotkey::Unreadable));
  Display* other = XOpenDisplay(x_.Name().c_str());
  ASSERT_NE(other, nullptr);
  int trapped = 0;
  static int* sink = nullptr;
  // An X error handler is a plain function pointer, so the lambda cannot capture; it reaches the
  // local through this static pointer.
  sink = &trapped;
  XErrorHandler old = XSetErrorHandler([](Display*, XErrorEvent* e) {
    *sink = e->error_code;
    return 0;
  });
  XGrabKey(other, XKeysymToKeycode(other, XK_m), ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  // Forces a refusal to arrive while the handler above is still installed.
  XSync(other, False);
  XSetErrorHandler(old);
  EXPECT_EQ(trapped, 0) << "the switched-off hotkey still holds its grab";
  XCloseDisplay(other);
  Xdo({"key", "ctrl+alt+m"});
  EXPECT_EQ(Drain(2), 1u);
}

}  // namespace
}  // namespace Pylonar::UI
