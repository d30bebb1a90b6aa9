/*
 * Tests local input at three depths: against a sink that keeps the records, against a virtual X
 * server watched by a second client, and against a mock logind on a private bus. The first checks
 * the exact records and how they are grouped into calls, the second what an X program really
 * receives, the third that locking reaches the right session and that its locked state is read
 * back. The tests that need outside programs are skipped where these are missing.
 */
#include <gtest/gtest.h>

#include "main/serve/input/local_input.h"
#include "main/serve/media/sound_playback.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace Pylonar::Companion {
namespace {

namespace F = InputFlags;

// Keeps every call's records.
class RecordingSink final : public InputSink {
 public:
  // Reports every record as inserted, so the class treats each call as a success and runs its sent
  // hook.
  int Send(const std::vector<InputRecord>& records) override {
    calls.push_back(records);
    return static_cast<int>(records.size());
  }
  VirtualScreen Screen() override { return screen; }
  uint32_t ForegroundLayout() override { return layout; }
  std::vector<std::vector<InputRecord>> calls;
  VirtualScreen screen{0, 0, 1920, 1080};
  // Not the Korean layout, so the Korean key codes pass unchanged until a test sets 0x0412.
  uint32_t layout = 0x0409;
};

InputRecord Key(int vk, bool up, bool ext) { return XLocalInput::KeyInput(vk, up, ext); }
// A viewer's key, which names the key by its place.
InputRecord Placed(int vk, bool up, bool ext) {
  InputRecord r = Key(vk, up, ext);
  r.flags |= F::Position;
  return r;
}

// The sink and the counter are declared before the input object, whose initialiser uses them. The
// lock function counts its calls and reports success each time.
struct Fixture {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  int locks = 0;
  std::shared_ptr<XLocalInput> in = std::make_shared<XLocalInput>(XLocalInput::Neighbours{
      .sink = sink, .lock = [this] { return ++locks > 0; }});
};

TEST(LocalInput, EachRequestIsOneCallOfTheRightRecords) {
  struct Case {
    const char* name;
    std::function<void(XLocalInput&)> run;
    // One inner list for each sink call, so a request split over two calls fails even if its
    // records are right.
    std::vector<std::vector<InputRecord>> calls;
    int locks;
  };
  // On the 1920 pixel wide screen, x 1919 is the last pixel and maps to 1919 * 65535 / 1919 =
  // 65535.
  InputRecord edge{.type = InputRecord::Mouse, .dx = 65535, .dy = 0, .flags = F::Move | F::VirtualDesk | F::AbsoluteMove,
                   .extraInfo = XLocalInput::Marker};
  InputRecord wheel = edge;
  wheel.dx = 0;
  // Three notches down are -3 * 120 = -360, kept in the unsigned field by wrapping around.
  wheel.mouseData = static_cast<uint32_t>(-360);
  wheel.flags |= F::Wheel;
  InputRecord plainMove = edge;
  plainMove.dy = 65535;
  InputRecord leftDown{.type = InputRecord::Mouse, .flags = F::LeftDown, .extraInfo = XLocalInput::Marker};
  InputRecord x2Up{.type = InputRecord::Mouse, .mouseData = 2, .flags = F::XUp, .extraInfo = XLocalInput::Marker};
  const Case cases[] = {
      {"Win then L locks instead of sending L",
       [](XLocalInput& i) {
         // The first call sets the left Windows key's bit. The L press then locks and clears it,
         // which is why the L release arrives as a plain key record.
         i.SendKey(0x5B, true);
         i.SendKey(0x4C, true);
         i.SendKey(0x4C, false);
       },
       {{Placed(0x5B, false, true)},
        {Key(0xE8, false, false), Key(0xE8, true, false), Key(91, true, true)},
        {Placed(0x4C, true, false)}},
       1},
      {"Win+L chord locks without any modifier", [](XLocalInput& i) { i.Chord(0x4C, false, false, false, true); },
       {{Key(0xE8, false, false), Key(0xE8, true, false)}}, 1},
      {"Ctrl+Alt+Del in order, Delete extended", [](XLocalInput& i) { i.Chord(0x2E, true, true, false, false); },
       {{Key(0xA2, false, false), Key(0xA4, false, false), Key(0x2E, false, true), Key(0x2E, true, true),
         Key(0xA4, true, false), Key(0xA2, true, false)}},
       0},
      {"Enter with 0x100 is the extended Enter", [](XLocalInput& i) { i.SendKey(0x10D, true); },
       {{Placed(13, false, true)}}, 0},
      {"a1 types a Unicode a and the digit key",
       [](XLocalInput& i) { i.Type("a1"); },
       {{XLocalInput::UnicodeInput('a', false), XLocalInput::UnicodeInput('a', true), Key('1', false, false),
         Key('1', true, false)}},
       0},
      {"a line feed is Enter, CR LF too", [](XLocalInput& i) { i.Type("\r\n"); },
       {{Key(13, false, false), Key(13, true, false)}}, 0},
      {"empty text sends nothing", [](XLocalInput& i) { i.Type(""); }, {}, 0},
      {"right edge is 65535", [](XLocalInput& i) { i.Mouse("move", "left", 1919, 0, 0); }, {{edge}}, 0},
      {"wheel -3 is -360 with the move", [](XLocalInput& i) { i.Mouse("wheel", "left", 0, 0, -3); }, {{wheel}}, 0},
      {"an unknown kind only moves", [](XLocalInput& i) { i.Mouse("hover", "right", 1919, 1079, 0); }, {{plainMove}}, 0},
      {"an unknown button word is the left button", [](XLocalInput& i) { i.Button("thumb", true); }, {{leftDown}}, 0},
      {"the second extra button", [](XLocalInput& i) { i.Button("x2", false); }, {{x2Up}}, 0},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps a held Windows key or an earlier lock from leaking into
    // the next.
    Fixture f;
    c.run(*f.in);
    EXPECT_EQ(f.sink->calls, c.calls) << c.name;
    EXPECT_EQ(f.locks, c.locks) << c.name;
  }
}

// What reaches the desktop is told after it went, for the play time's presence; a request the
// desktop took none of is not.
TEST(LocalInput, InputThatReachedTheDesktopIsTold) {
  auto sink = std::make_shared<RecordingSink>();
  int told = 0;
  XLocalInput in(XLocalInput::Neighbours{.sink = sink, .sent = [&] { ++told; }});
  in.SendKey(0x41, true);
  in.SendKey(0x41, false);
  EXPECT_EQ(told, 2);
  // Without a sink the request ends before the hook is reached, so the count stays at 2.
  XLocalInput none(XLocalInput::Neighbours{.sent = [&] { ++told; }});
  none.SendKey(0x41, true);
  EXPECT_EQ(told, 2) << "no desktop took it";
}

// A device's sound clip goes to this PC's sound playback: played from its cache file, stopped
// when the same clip comes again.
TEST(LocalInput, ADevicesSoundClipIsPlayedAndTheSameClipStopsIt) {
  // Stands in for the audio device and writes down the order of calls. It accepts any file, so the
  // clip needs no playable sound.
  struct Output final : Media::SoundOutput {
    explicit Output(std::vector<std::string>& calls) : calls(calls) {}
    bool Open(const std::filesystem::path& file) override {
      calls.push_back("open " + file.filename().string());
      return true;
    }
    bool Play() override {
      calls.push_back("play");
      return true;
    }
    void Close() override { calls.push_back("close"); }
    std::vector<std::string>& calls;
  };
  // Declared before the playback, which holds an output that refers to it, so it is destroyed
  // later.
  std::vector<std::string> calls;
  auto sound = std::make_shared<Media::SoundPlayback>(std::make_unique<Output>(calls));
  XLocalInput none(XLocalInput::Neighbours{});
  const std::string clip = "RIFF\x24\0\0\0WAVEfmt ";
  const std::vector<uint8_t> bytes(clip.begin(), clip.end());
  // The cache name is worked out from the same bytes, so the test does not depend on how the name
  // is formed.
  const std::string file = Media::SoundPlayback::CachePath(clip).filename().string();
  EXPECT_FALSE(none.PlaySound(bytes)) << "no playback";
  XLocalInput in(XLocalInput::Neighbours{.sound = sound});
  EXPECT_FALSE(in.PlaySound({})) << "nothing to play";
  ASSERT_TRUE(in.PlaySound(bytes));
  EXPECT_EQ(sound->CurrentSound().value_or("").filename().string(), file);
  // Playing the same clip again returns true as well: the request was taken, though its effect is
  // to stop the sound.
  ASSERT_TRUE(in.PlaySound(bytes));
  EXPECT_FALSE(sound->CurrentSound());
  // The first close belongs to the start of the clip, before its file is opened; the last one is
  // the stop.
  EXPECT_EQ(calls, (std::vector<std::string>{"close", "open " + file, "play", "close"}));
}

TEST(LocalInput, ScreenOnePixelWideAndKoreanKeys) {
  Fixture f;
  // Width 1 makes width - 1 zero, so this covers the divisor's lower limit of 1. The offset from
  // the left edge is 100 - 100 = 0, which gives dx 0.
  f.sink->screen = {100, 0, 1, 1};
  f.in->Mouse("move", "left", 100, 0, 0);
  ASSERT_EQ(f.sink->calls.size(), 1u);
  EXPECT_EQ(f.sink->calls[0][0].dx, 0);
  EXPECT_EQ(f.in->ImeKey(0x1A5), 0x1A5);
  f.sink->layout = 0x0412;
  EXPECT_EQ(f.in->ImeKey(0x1A5), 0x15);
  EXPECT_EQ(f.in->ImeKey(0x1A3), 0x19);
  // Without bit 0x100 the code is left alone even on the Korean layout.
  EXPECT_EQ(f.in->ImeKey(0xA5), 0xA5);
}

// ---- on a real X display: a test client records what XTest delivered ----

struct XEventSeen {
  int type;  // XI_RawKeyPress ...
  unsigned long what;  // key symbol or button
  bool operator==(const XEventSeen&) const = default;
};

// A second X client with its own connection, so it sees what the server delivers rather than what
// the sink meant to send. It must be created before the input it is to record, and Ok must be
// checked first: the other methods use the display without a null test.
class XRecorder {
 public:
  explicit XRecorder(const std::string& name) : d_(XOpenDisplay(name.c_str())) {
    if (d_ == nullptr) return;
    int ev = 0, err = 0;
    // The opcode is kept because XInput2 events arrive as generic events and are told apart by it.
    if (!XQueryExtension(d_, "XInputExtension", &opcode_, &ev, &err)) return;
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XISetMask(mask, XI_RawButtonPress);
    XISetMask(mask, XI_RawButtonRelease);
    XIEventMask m{XIAllMasterDevices, sizeof mask, mask};
    // Raw events are delivered only to the root window, and they come whichever window has the
    // focus.
    XISelectEvents(d_, DefaultRootWindow(d_), &m, 1);
    // Waits until the server has handled the selection; otherwise input sent on the sink's
    // connection could get there first and be missed.
    XSync(d_, False);
    ok_ = true;
  }
  ~XRecorder() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  bool Ok() const { return ok_; }
  // Everything delivered so far (a round trip first, so events sent before are in).
  std::vector<XEventSeen> Take() {
    XSync(d_, False);
    std::vector<XEventSeen> out;
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      // The event data is fetched last, after the type checks, so an event skipped here holds no
      // data that would need freeing.
      if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode_ || !XGetEventData(d_, &e.xcookie)) continue;
      const auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
      const bool key = raw->evtype == XI_RawKeyPress || raw->evtype == XI_RawKeyRelease;
      // Keys are compared by the symbol on their unshifted level, so the expected lists do not
      // depend on key codes; buttons are compared by number.
      const unsigned long what =
          key ? XkbKeycodeToKeysym(d_, static_cast<KeyCode>(raw->detail), 0, 0) : static_cast<unsigned long>(raw->detail);
      out.push_back({raw->evtype, what});
      XFreeEventData(d_, &e.xcookie);
    }
    return out;
  }
  // Asks the server for the position relative to the root window, which is the desktop's own pixel
  // grid.
  std::pair<int, int> Pointer() {
    Window r, c;
    int x = 0, y = 0, wx, wy;
    unsigned m;
    XQueryPointer(d_, DefaultRootWindow(d_), &r, &c, &x, &y, &wx, &wy, &m);
    return {x, y};
  }

 private:
  Display* d_;
  int opcode_ = 0;
  bool ok_ = false;
};

TEST(LocalInput, XTestDeliversTheCasesToAnXClient) {
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("1920x1080x24", &why)) GTEST_SKIP() << why;
  XRecorder rec(xvfb.Name());
  ASSERT_TRUE(rec.Ok()) << "no XInput2 on Xvfb";
  int locks = 0;
  // One input object serves all cases, so each case has to end with nothing held.
  XLocalInput in({.sink = MakeXTestSink(xvfb.Name()), .lock = [&] { return ++locks > 0; }});
  constexpr int KP = XI_RawKeyPress, KR = XI_RawKeyRelease, BP = XI_RawButtonPress, BR = XI_RawButtonRelease;
  struct Case {
    const char* name;
    std::function<void()> run;
    std::vector<XEventSeen> seen;
  } cases[] = {
      {"Win+L: Super down and up, no L",
       [&] {
         // The left Windows key shows up as Super_L. Its release comes from the lock sequence, and
         // the 0xE8 pair sent before it causes no event here.
         in.SendKey(0x5B, true);
         in.SendKey(0x4C, true);
       },
       {{KP, XK_Super_L}, {KR, XK_Super_L}}},
      {"Ctrl+Alt+Del order", [&] { in.Chord(0x2E, true, true, false, false); },
       {{KP, XK_Control_L}, {KP, XK_Alt_L}, {KP, XK_Delete}, {KR, XK_Delete}, {KR, XK_Alt_L}, {KR, XK_Control_L}}},
      {"extended Enter", [&] {
         // The 0x100 bit selects the keypad's Enter rather than the main one.
         in.SendKey(0x10D, true);
         in.SendKey(0x10D, false);
       },
       {{KP, XK_KP_Enter}, {KR, XK_KP_Enter}}},
      {"a1", [&] { in.Type("a1"); }, {{KP, XK_a}, {KR, XK_a}, {KP, XK_1}, {KR, XK_1}}},
      {"wheel -3 turns down three times", [&] { in.Mouse("wheel", "left", 10, 10, -3); },
       {{BP, 5}, {BR, 5}, {BP, 5}, {BR, 5}, {BP, 5}, {BR, 5}}},
      {"right press and release", [&] {
         // X numbers the right button 3. The move to the point causes no entry, as only keys and
         // buttons are recorded.
         in.Mouse("down", "right", 20, 20, 0);
         in.Mouse("up", "right", 20, 20, 0);
       },
       {{BP, 3}, {BR, 3}}},
  };
  // Empties the queue, so the first case is compared with its own events only.
  rec.Take();
  for (const Case& c : cases) {
    c.run();
    EXPECT_EQ(rec.Take(), c.seen) << c.name;
  }
  EXPECT_EQ(locks, 1);
  // Row 539 is sent as 539 * 65535 / 1079 = 32737, cut down from 32737.13. Scaled back it is just
  // under 539, so a sink that also cut down would land on 538.
  in.Mouse("move", "left", 1919, 539, 0);
  EXPECT_EQ(rec.Pointer(), std::make_pair(1919, 539));
  in.Mouse("move", "left", 1279, 1079, 0);
  EXPECT_EQ(rec.Pointer(), std::make_pair(1279, 1079));
  // Relative to the last point: 1279 - 9 = 1270 and 1079 - 79 = 1000.
  in.MouseRaw(-9, -79);
  EXPECT_EQ(rec.Pointer(), std::make_pair(1270, 1000));
  // A character that no key has gets a spare key code for the moment.
  in.Type("\xC3\xA9");  // é
  const auto e = rec.Take();
  // One press and one release.
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0], (XEventSeen{KP, XK_eacute}));
}

// ---- the lock through logind: python-dbusmock's logind on a bus of the test's own ----

TEST(LocalInput, LockGoesToTheSessionOfLogind) {
  // The system's interpreter, which Debian's python3-dbusmock belongs to.
  const std::string python = "/usr/bin/python3";
  if (!Sys::FindProgram("dbus-daemon") || !Sys::FindProgram("gdbus")) GTEST_SKIP() << "no dbus-daemon or gdbus";
  if (Sys::RunProcess({python, "-c", "import dbusmock"}).exitCode != 0) GTEST_SKIP() << "python3-dbusmock is missing";
  // The process id in the name keeps test runs at the same time from sharing a directory.
  const auto dir = std::filesystem::temp_directory_path() / ("pylonar-logind-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string conf = (dir / "bus.conf").string(), sock = (dir / "bus").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the bus daemon reads it.
  std::ofstream(conf) << "<busconfig><type>system</type><listen>unix:path=" << sock
                      << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                         "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
  Tests::ChildProcess bus({"dbus-daemon", "--nofork", "--config-file=" + conf});
  const std::string address = "unix:path=" + sock;
  // The socket file appears once the daemon listens; clients started earlier could not connect.
  ASSERT_TRUE(Tests::WaitUntil([&] { return std::filesystem::exists(sock); }, 10000));
  // The variable points the mock's system bus at the private one, so the machine's own logind is
  // not touched.
  Tests::ChildProcess mock({python, "-m", "dbusmock", "--system", "--template", "logind"},
                           {{"DBUS_SYSTEM_BUS_ADDRESS", address}});
  auto call = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"gdbus", "call", "--address", address, "--dest", "org.freedesktop.login1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Sys::RunProcess(argv);
  };
  // A running bus does not mean that the mock has taken its name yet, so it is pinged until it
  // answers.
  ASSERT_TRUE(Tests::WaitUntil([&] {
    return call({"--object-path", "/org/freedesktop/login1", "--method", "org.freedesktop.DBus.Peer.Ping"}).exitCode == 0;
  }, 15000));
  ASSERT_EQ(call({"--object-path", "/org/freedesktop/login1", "--method", "org.freedesktop.DBus.Mock.AddSession",
                  "c7", "seat0", "1000", "person", "true"})
                .exitCode,
            0);
  // Set before the input object is made and kept until the last check, so its logind calls go to
  // the private bus and concern session c7.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  setenv("XDG_SESSION_ID", "c7", 1);
  auto in = XLocalInput::ForSession();
  EXPECT_TRUE(in->CanOpenInputDesktop());
  in->LockWorkStation();
  const auto calls = call({"--object-path", "/org/freedesktop/login1", "--method", "org.freedesktop.DBus.Mock.GetCalls"});
  // The mock keeps a log of the calls it received; the session id in it shows that the lock named
  // this session.
  EXPECT_NE(calls.out.find("'LockSession', [<'c7'>]"), std::string::npos) << calls.out << calls.err;
  // Sets the session's locked state directly, which must turn the next answer to false.
  ASSERT_EQ(call({"--object-path", "/org/freedesktop/login1/session/c7", "--method",
                  "org.freedesktop.login1.Session.SetLockedHint", "true"})
                .exitCode,
            0);
  EXPECT_FALSE(in->CanOpenInputDesktop());
  // The environment belongs to the whole process, so later tests would otherwise look for a bus
  // that is gone.
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  unsetenv("XDG_SESSION_ID");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace Pylonar::Companion
