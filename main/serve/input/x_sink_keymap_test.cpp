// The X sink's reads of the keymap, counted by a proxy between the sink and the display: the
// codes it binds together cost one read, and no notice of a change its last read already saw
// has it read again; a change of another client is read when either notice of it alone comes
// (XKB's map notice, the core MappingNotify).
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "main/serve/input/local_input.h"
#include "main/serve/input/typed_text_test_support.h"
#include "main/serve/input/x_code_symbols_test_support.h"
#include "main/serve/input/x_counting_proxy_test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

using Tests::Syllables;
using Tests::XCountingProxy;

KeySym SyllableSym(char32_t cp) { return 0x1000000 | cp; }

// The codes that carry `sym` now, read afresh.
std::vector<int> CodesOf(Display* d, KeySym sym) {
  int low = 0, high = 0;
  XDisplayKeycodes(d, &low, &high);
  std::vector<int> out;
  for (int c = low; c <= high; ++c)
    if (const auto syms = Tests::CodeSymbols(d, c); std::find(syms.begin(), syms.end(), sym) != syms.end())
      out.push_back(c);
  return out;
}
size_t Unbound(Display* d) {
  int low = 0, high = 0;
  XDisplayKeycodes(d, &low, &high);
  size_t n = 0;
  for (int c = low; c <= high; ++c) n += Tests::CodeSymbols(d, c).empty();
  return n;
}

// The sink's reads (R) and changes (C) of the keymap, in the order the server had them.
std::string ReadsAndChanges(const XCountingProxy::Counts& counts) {
  std::string out;
  for (uint8_t op : counts.requests)
    if (op == XCountingProxy::GetKeyboardMapping || op == XCountingProxy::ChangeKeyboardMapping)
      out += op == XCountingProxy::GetKeyboardMapping ? 'R' : 'C';
  return out;
}

// A display of a case's own, the test's connection to it and the proxy the sink opens it by.
struct ProxiedDisplay {
  Tests::XvfbDisplay xvfb;
  Display* d = nullptr;
  std::unique_ptr<XCountingProxy> proxy;
  // Empty once Xvfb runs, else why not (the case is then skipped).
  std::string Start() {
    std::string why;
    if (!xvfb.Start("640x480x24", &why)) return why.empty() ? "Xvfb did not start" : why;
    d = XOpenDisplay(xvfb.Name().c_str());
    proxy = std::make_unique<XCountingProxy>(xvfb.Number());
    return "";
  }
  bool Ready() const { return d != nullptr && !proxy->Name().empty(); }
  ~ProxiedDisplay() {
    if (d != nullptr) XCloseDisplay(d);
  }
};

// A window that has the keys and answers a window manager's pings as it reads them, after the
// events before them (as a toolkit's window does), on a connection of its own, which a thread
// reads until the word to end; without a window manager, the focus is set on it.
class PingingWindow {
 public:
  explicit PingingWindow(std::string display) : display_(std::move(display)) {
    d_ = XOpenDisplay(display_.c_str());
    if (d_ == nullptr) return;
    const Window root = DefaultRootWindow(d_);
    w_ = XCreateSimpleWindow(d_, root, 0, 0, 200, 100, 0, 0, 0);
    Atom ping = XInternAtom(d_, "_NET_WM_PING", False);
    XSetWMProtocols(d_, w_, &ping, 1);
    // With no window manager to redirect it, the window is mapped once the server has the request.
    XMapWindow(d_, w_);
    XSync(d_, False);
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
    answers_ = std::thread([this, root, ping] {
      const Atom protocols = XInternAtom(d_, "WM_PROTOCOLS", False), end = XInternAtom(d_, "_TEST_END", False);
      for (;;) {
        XEvent e{};
        XNextEvent(d_, &e);
        if (e.type != ClientMessage || e.xclient.message_type == end) break;
        if (e.xclient.message_type != protocols || static_cast<Atom>(e.xclient.data.l[0]) != ping) continue;
        e.xclient.window = root;
        XSendEvent(d_, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
        XFlush(d_);
      }
    });
  }
  ~PingingWindow() {
    if (d_ == nullptr) return;
    // The answering thread holds its connection: the word to end comes over another one.
    if (Display* other = XOpenDisplay(display_.c_str())) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w_;
      e.xclient.message_type = XInternAtom(other, "_TEST_END", False);
      e.xclient.format = 32;
      XSendEvent(other, w_, False, NoEventMask, &e);
      XCloseDisplay(other);
      answers_.join();
    } else {
      answers_.detach();
    }
    XCloseDisplay(d_);
  }
  bool Open() const { return d_ != nullptr; }

 private:
  std::string display_;
  Display* d_ = nullptr;
  Window w_ = 0;
  std::thread answers_;
};

// The sink rebinds a code once the window that has the keys has read its last press (it pings
// the window): a text with three times as many characters as there are spare codes binds them
// in three runs, each before the first key that needs it. A change of the sink's own is told to
// it like another client's, and it reads the keymap before its next key once a change came
// after its last read; the notices of changes that read already saw (the run's bindings it
// sent just before it) start none. So each run costs at most one read, never a read with no
// change since the one before, and a text of characters bound already costs none. The reads
// counted are GetKeyboardMapping requests: Xlib keeps its own copy of the keymap through XKB.
TEST(KeymapReads, TheCodesBoundTogetherCostOneReadAndANoticeOfAChangeReadAlreadyCostsNone) {
  ProxiedDisplay own;
  if (const std::string why = own.Start(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(own.Ready()) << "no connection to the display, or no display number for the proxy";
  const size_t free = Unbound(own.d);
  ASSERT_GT(free, 8u);
  PingingWindow window(own.xvfb.Name());
  ASSERT_TRUE(window.Open());
  XLocalInput in({.sink = MakeXTestSink(own.proxy->Name())});
  in.Type(Syllables(0xAC00, 3 * free));
  for (int i = 0; i < 2; ++i) in.Type(Syllables(0xAC00 + 2 * free, 3));

  const std::string seen = ReadsAndChanges(own.proxy->Now());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 'C'), static_cast<long>(3 * free)) << seen;
  EXPECT_EQ(seen.find("RR"), std::string::npos)
      << "a read with no change of the sink's since the read before it: " << seen;
  EXPECT_LE(std::count(seen.begin(), seen.end(), 'R'), 1 + 3)
      << "more than a read to find the codes and one for each run: " << seen;
}

// Another client binds a code the sink bound to a character; the next time the sink types that
// character it has read the change (one notice of it kept from the sink by the proxy): the
// other client's symbol stays, and the character goes through another spare code.
TEST(KeymapReads, AChangeOfAnotherClientIsReadWhenEitherOfItsNoticesAloneComes) {
  struct Case {
    const char* name;
    bool dropCore;  // else XKB's notices are kept from the sink
  };
  for (const Case c : {Case{"XKB's map notice alone", true}, Case{"the core MappingNotify alone", false}}) {
    SCOPED_TRACE(c.name);
    ProxiedDisplay own;
    if (const std::string why = own.Start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(own.Ready()) << "no connection to the display, or no display number for the proxy";
    Display* d = own.d;
    int xkbEvent = 0, opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    ASSERT_TRUE(XkbQueryExtension(d, &opcode, &xkbEvent, &error, &major, &minor));
    const uint8_t dropped = c.dropCore ? XCountingProxy::CoreMappingNotify : static_cast<uint8_t>(xkbEvent),
                  told = c.dropCore ? static_cast<uint8_t>(xkbEvent) : XCountingProxy::CoreMappingNotify;
    own.proxy->Drop(dropped);
    PingingWindow window(own.xvfb.Name());  // the sink rebinds at once
    ASSERT_TRUE(window.Open());
    XLocalInput in({.sink = MakeXTestSink(own.proxy->Name())});
    in.Type(Syllables(0xAC00, 4));
    // Once more: the sink reads its own bindings' notices, and has nothing left to read.
    in.Type(Syllables(0xAC00, 1));
    const std::vector<int> carriers = CodesOf(d, SyllableSym(0xAC01));
    ASSERT_EQ(carriers.size(), 1u) << "the sink bound a code to the second syllable";

    const XCountingProxy::Counts before = own.proxy->Now();
    KeySym theirs[1] = {XK_F20};
    XChangeKeyboardMapping(d, carriers[0], 1, theirs, 1);
    XSync(d, False);
    const std::vector<KeySym> changed = Tests::CodeSymbols(d, carriers[0]);
    ASSERT_TRUE(own.proxy->WaitFor([&](const XCountingProxy::Counts& now) {
      return now.Passed(told) > before.Passed(told) && now.Dropped(dropped) > before.Dropped(dropped);
    })) << "the change's notices did not reach the proxy (one passed, one kept from the sink)";

    in.Type(Syllables(0xAC01, 1));
    EXPECT_GT(own.proxy->Now().Requests(XCountingProxy::GetKeyboardMapping),
              before.Requests(XCountingProxy::GetKeyboardMapping))
        << "the sink did not read the keymap after the change";
    EXPECT_EQ(Tests::CodeSymbols(d, carriers[0]), changed) << "the other client's code was rebound";
    const std::vector<int> now = CodesOf(d, SyllableSym(0xAC01));
    EXPECT_EQ(now.size(), 1u) << "the syllable went through another spare code";
  }
}

}  // namespace
}  // namespace Pylonar::Companion
