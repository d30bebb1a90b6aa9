// The stream view's input on a private Xvfb screen, driven through XTest like a person at the
// keyboard and mouse, against a recording host: keys with their stream codes and order, the
// keyboard grab, focus loss, the captured mode with its confined cursor and raw motion; the
// key mapping's cases; the raw mouse's rules.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <cstdlib>
#include <functional>
#include <set>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/serve/input/virtual_pads.h"
#include "main/remote/viewer/pc_stream_mouse.h"
#include "main/remote/viewer/ui/pc_stream_menu.h"
#include "main/remote/viewer/ui/pc_stream_surface.h"
#include "main/remote/viewer/ui/stream_view_fixture.h"
#include "main/remote/viewer/ui/x_test_input.h"
#include "main/remote/viewer/virtual_pad_test.h"
#include "main/rdp/key_map.h"
#include "main/kit/ui.h"
#include "platform/process.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Companion {
namespace {

// X key codes of the test server's keyboard (evdev numbering plus 8).
enum XKey : unsigned {
  KeyA = 38,
  KeyZ = 52,
  KeyTab = 23,
  CtrlL = 37,
  CtrlR = 105,
  AltL = 64,
  AltR = 108,
  ShiftL = 50,
  Up = 111,
  Super = 133,
  F11 = 95
};

TEST(StreamKeys, XKeyCodesBecomeVirtualKeysWithTheExtendedBit) {
  struct Case {
    unsigned x;
    int32_t code;
  } cases[] = {
      {KeyA, 'A'},
      {KeyZ, 'Z'},
      {9, 27},
      {KeyTab, 9},
      {CtrlL, 162},
      {CtrlR, 419},
      {AltL, 164},
      {AltR, 421},
      {ShiftL, 160},
      {Up, 256 + 38},
      {110, 256 + 36} /* Home */,
      {119, 256 + 46} /* Delete */,
      {104, 256 + 13} /* keypad Enter */,
      {36, 13} /* Enter */,
      {Super, 347},
      {107, 300} /* Print Screen */,
      {F11, 122},
      {0, 0},
      {7, 0},
      {255, 0},
      {100000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Rdp::KeyMap::StreamCode(c.x), c.code) << "X key " << c.x;
}

class StreamInputTest : public StreamViewTest {
 protected:
  void Start(const Json& more = Json::object()) {
    PcStreamView::Neighbours n;
    n.fullScreen = [this] { return fullScreen_.load(); };
    MakeView({900, 600}, std::move(n));
    Accept(0, more);
    host_ = std::make_unique<HostRecording>(Host(0));
    window_->activateWindow();
    ASSERT_TRUE(T::PumpUntil([&] { return window_->isActiveWindow(); })) << "the view's window is active";
    view_->Surface()->setFocus();
    ASSERT_TRUE(T::PumpUntil([&] { return view_->Surface()->hasFocus(); }));
  }
  void TearDown() override {
    host_.reset();
    StreamViewTest::TearDown();
    Base::Prefs::SetString(PcStreamSurface::KeyboardKey, "");
  }
  // Waits until the host has n messages of these types.
  std::vector<Json> Wait(const std::vector<std::string>& types, size_t n) {
    std::vector<Json> got;
    T::PumpUntil([&] {
      got = host_->Of(types);
      return got.size() >= n;
    });
    return got;
  }
  static std::vector<std::pair<int, bool>> Keys(const std::vector<Json>& ms) {
    std::vector<std::pair<int, bool>> out;
    for (const auto& m : ms) out.emplace_back(m.value(P::Vk, -1), m.value(P::Down, false));
    return out;
  }
  std::unique_ptr<HostRecording> host_;
  std::atomic<bool> fullScreen_{false};
};

TEST_F(StreamInputTest, KeysGoInOrderWithTheirCodesAndFocusLossReleasesThem) {
  T::XTestInput x;
  ASSERT_TRUE(x.Open());
  Start();
  x.Key(CtrlR, true);
  x.Tap(KeyA);
  x.Tap(Up);
  x.Key(CtrlR, false);
  x.Tap(KeyTab);  // not a focus move while the stream runs
  auto got = Wait({P::SequencedKey}, 8);
  ASSERT_EQ(got.size(), 8u);
  using K = std::vector<std::pair<int, bool>>;
  EXPECT_EQ(
      Keys(got),
      (K{{419, true}, {'A', true}, {'A', false}, {294, true}, {294, false}, {419, false}, {9, true}, {9, false}}));
  for (size_t i = 1; i < got.size(); ++i)
    EXPECT_GT(got[i].value(P::Sequence, 0), got[i - 1].value(P::Sequence, 0)) << "the host keeps only newer ones";
  EXPECT_TRUE(view_->Surface()->hasFocus());
  // F11 asks for full screen and is not sent.
  int fullScreen = 0;
  view_->FullscreenRequested.connect([&] { ++fullScreen; });
  x.Tap(F11);
  ASSERT_TRUE(T::PumpUntil([&] { return fullScreen == 1; }));
  QApplication::processEvents();
  EXPECT_EQ(host_->Of({P::SequencedKey}).size(), 8u) << "F11 is not sent";
  // Two keys held, then another window takes the focus: both go up at the PC.
  host_->Clear();
  x.Key(AltL, true);
  x.Key(KeyA, true);
  ASSERT_EQ(Wait({P::SequencedKey}, 2).size(), 2u);
  QWidget other;
  other.resize(200, 100);
  other.show();
  other.activateWindow();
  got = Wait({P::SequencedKey}, 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_FALSE(Keys(got)[2].second);
  EXPECT_FALSE(Keys(got)[3].second);
  std::set<int> up = {Keys(got)[2].first, Keys(got)[3].first};
  EXPECT_EQ(up, (std::set<int>{164, 'A'}));
  x.Key(KeyA, false);
  x.Key(AltL, false);
  QApplication::processEvents();
  EXPECT_EQ(host_->Of({P::SequencedKey}).size(), 4u) << "keys are not sent while another window has the focus";
}

// A typing program (a password manager's auto-type) sends a text's keys at once: a release and
// the next press of a doubled letter come with one time stamp, which the toolkit takes for the
// X server's repeat. Both are sent; a key held until the server repeats it goes as further
// presses (a letter's as further texts) and one release.
TEST_F(StreamInputTest, ADoubledLetterTypedInOneBurstArrivesWholeAndAHeldKeyRepeatsAsPresses) {
  T::XTestInput x;
  ASSERT_TRUE(x.Open());
  Start();
  constexpr unsigned H = 43, E = 26, L = 46, O = 32;
  std::vector<std::pair<unsigned, bool>> burst;
  for (unsigned k : {H, E, L, L, O}) {
    burst.emplace_back(k, true);
    burst.emplace_back(k, false);
  }
  x.Burst(burst);
  auto got = Wait({P::Text}, 5);
  std::string typed;
  for (const Json& m : got) typed += m.value(P::Text, "");
  // The held keys' waits would each run to their limit too.
  ASSERT_EQ(typed, "hello") << "the burst's letters did not all come as text";

  for (const unsigned held : {KeyA, Up}) {
    host_->Clear();
    x.Key(held, true);
    got = Wait({P::SequencedKey, P::Text}, 3);
    x.Key(held, false);
    ASSERT_GE(got.size(), 3u) << "the server repeats a held key";
    if (held == KeyA) {
      for (const Json& m : got) EXPECT_EQ(m.value(P::Text, ""), "a");
      QApplication::processEvents();
      EXPECT_TRUE(host_->Of({P::SequencedKey}).empty()) << "a text's key is no key at the PC";
      continue;
    }
    ASSERT_TRUE(T::PumpUntil([&] {
      got = host_->Of({P::SequencedKey});
      return !Keys(got).back().second;
    })) << "the release arrives";
    using K = std::vector<std::pair<int, bool>>;
    const K keys = Keys(got);
    for (size_t i = 0; i + 1 < keys.size(); ++i) EXPECT_EQ(keys[i], (std::pair<int, bool>{294, true})) << i;
    EXPECT_EQ(keys.back(), (std::pair<int, bool>{294, false}));
  }
}

// What the person's keyboard shows is what reaches the PC, whatever the PC's layout: a key that
// types characters (with Shift, with AltGr, after a dead key, from an input method) goes as
// them, with no Shift or AltGr at the PC; a shortcut, an arrow, the space bar and a click go by
// the keys' places with Shift held for them; Shift alone reaches the PC alone; in the captured
// mode every key goes by its place.
TEST_F(StreamInputTest, KeysThatTypeGoAsTheirCharactersAndTheRestByTheirPlace) {
  T::XTestInput x;
  ASSERT_TRUE(x.Open());
  const auto layout = [](const char* name) {
    return Sys::RunProcess({"setxkbmap", "-layout", name}, {.timeoutMs = Tests::Scaled(10000)}).exitCode == 0;
  };
  if (!layout("de")) GTEST_SKIP() << "no setxkbmap";
  struct Restore {
    std::function<bool(const char*)> set;
    ~Restore() { set("us"); }
  } restore{layout};
  Start();
  constexpr unsigned Q = 24, E = 26, Y = 29 /* Z on a German keyboard */, Two = 11, Acute = 21, Space = 65, Left = 113;
  using K = std::vector<std::pair<int, bool>>;
  struct Case {
    const char* what;
    std::vector<std::pair<unsigned, bool>> keys;
    std::string text;  // the texts sent, joined
    K byPlace;         // the keys sent by their place
  } cases[] = {
      {"a letter", {{Y, true}, {Y, false}}, "z", {}},
      {"Shift with letters and a digit",
       {{ShiftL, true}, {Y, true}, {Y, false}, {Two, true}, {Two, false}, {ShiftL, false}},
       "Z\"",
       {}},
      {"AltGr", {{AltR, true}, {Q, true}, {Q, false}, {E, true}, {E, false}, {AltR, false}}, "@\u20ac", {}},
      {"a dead key", {{Acute, true}, {Acute, false}, {E, true}, {E, false}}, "\u00e9", {}},
      {"a shortcut (by its letter: see below)",
       {{CtrlL, true}, {Y, true}, {Y, false}, {CtrlL, false}},
       "",
       {{162, true}, {'Z', true}, {'Z', false}, {162, false}}},
      {"Shift, a letter and an arrow",
       {{ShiftL, true}, {Y, true}, {Y, false}, {Left, true}, {Left, false}, {ShiftL, false}},
       "Z",
       {{160, true}, {293, true}, {293, false}, {160, false}}},
      {"the space bar", {{Space, true}, {Space, false}}, "", {{32, true}, {32, false}}},
      {"Shift alone", {{ShiftL, true}, {ShiftL, false}}, "", {{160, true}, {160, false}}},
  };
  for (const Case& c : cases) {
    host_->Clear();
    for (const auto& [code, down] : c.keys) x.Key(code, down);
    x.Tap(KeyTab);  // the end of the case
    std::vector<Json> got;
    ASSERT_TRUE(T::PumpUntil([&] {
      got = host_->Of({P::SequencedKey, P::Text});
      return !got.empty() && got.back().value(P::Vk, 0) == 9 && !got.back().value(P::Down, true);
    })) << c.what;
    std::string text;
    std::vector<Json> keys;
    for (const Json& m : got)
      if (m.value(P::Type, "") == P::Text) text += m.value(P::Text, "");
      else keys.push_back(m);
    keys.resize(keys.size() - 2);  // the tab
    EXPECT_EQ(QString::fromStdString(text), QString::fromUtf8(c.text.c_str())) << c.what;
    EXPECT_EQ(Keys(keys), c.byPlace) << c.what;
  }
  // Shift and a click: Shift goes down before the button.
  host_->Clear();
  PcStreamSurface* s = view_->Surface();
  const QPoint mid = s->mapToGlobal(s->rect().center());
  x.MoveTo(mid.x(), mid.y());
  x.Key(ShiftL, true);
  x.Button(1, true);
  x.Button(1, false);
  x.Key(ShiftL, false);
  std::vector<Json> got;
  ASSERT_TRUE(T::PumpUntil([&] {
    got = host_->Of({P::SequencedKey, P::Pointer});
    return !got.empty() && got.back().value(P::Type, "") == P::SequencedKey && !got.back().value(P::Down, true);
  }));
  std::vector<std::string> order;
  for (const Json& m : got)
    if (m.value(P::Type, "") == P::SequencedKey) order.push_back(std::string("shift ") + (m.value(P::Down, false) ? "down" : "up"));
    else if (m.value(P::Action, "") != "move") order.push_back(m.value(P::Action, ""));
  EXPECT_EQ(order, (std::vector<std::string>{"shift down", "down", "up", "shift up"}));
  // An input method's committed text.
  host_->Clear();
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("\xED\x95\x9C\xEA\xB8\x80"));
  QApplication::sendEvent(s, &commit);
  got = Wait({P::Text}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value(P::Text, ""), "\xED\x95\x9C\xEA\xB8\x80");
  // Captured: the letter by its place, Shift with it.
  host_->Clear();
  s->Capture();
  ASSERT_TRUE(s->Captured());
  x.Key(ShiftL, true);
  x.Tap(Y);
  x.Key(ShiftL, false);
  got = Wait({P::SequencedKey}, 4);
  EXPECT_EQ(Keys(got), (K{{160, true}, {'Y', true}, {'Y', false}, {160, false}})) << "the captured letter by its place";
  EXPECT_TRUE(host_->Of({P::Text}).empty()) << "a captured letter went as text";
  s->ReleaseCapture();
}

// A typing program (or a fast person) sends a burst in which a dead key or Compose makes a
// character: each character reaches the PC in its place among the keys typed around it, the
// keys by their place included, every message in one numbered order that the PC keeps.
TEST_F(StreamInputTest, ACharacterComposedInABurstKeepsItsPlaceAmongTheKeys) {
  T::XTestInput x;
  ASSERT_TRUE(x.Open());
  const auto layout = [](const char* name, const char* option) {
    return Sys::RunProcess({"setxkbmap", "-layout", name, "-option", "", "-option", option},
                           {.timeoutMs = Tests::Scaled(10000)})
               .exitCode == 0;
  };
  if (!layout("de", "compose:rctrl")) GTEST_SKIP() << "no setxkbmap";
  struct Restore {
    std::function<bool(const char*, const char*)> set;
    ~Restore() { set("us", ""); }
  } restore{layout};
  Start();
  // German key codes; the right Ctrl is Compose.
  constexpr unsigned A = 38, B = 56, E = 26, S = 39, Q = 24, N = 57, Acute = 21, Compose = CtrlR, Left = 113;
  struct Case {
    const char* what;
    std::vector<unsigned> taps;
    std::vector<std::string> sent;  // texts, and "<" for the left arrow by its place
  } cases[] = {
      {"a dead key", {A, Acute, E, B}, {"a", "\u00e9", "b"}},
      {"Compose", {A, B, Compose, S, S, N}, {"a", "b", "\u00df", "n"}},
      {"a key by its place before the dead key", {A, Left, Acute, E, N, N}, {"a", "<", "\u00e9", "n", "n"}},
      {"a dead key that composes nothing with the next key", {Acute, Q, A}, {"q", "a"}},
  };
  for (const Case& c : cases) {
    host_->Clear();
    std::vector<std::pair<unsigned, bool>> burst;
    for (const unsigned k : c.taps) {
      burst.emplace_back(k, true);
      burst.emplace_back(k, false);
    }
    burst.emplace_back(KeyTab, true);  // the end of the case
    burst.emplace_back(KeyTab, false);
    x.Burst(burst);
    std::vector<Json> got;
    ASSERT_TRUE(T::PumpUntil([&] {
      got = host_->Of({P::SequencedKey, P::Text});
      return !got.empty() && got.back().value(P::Vk, 0) == 9 && !got.back().value(P::Down, true);
    })) << c.what;
    std::vector<std::string> sent;
    int64_t last = 0;
    for (const Json& m : got) {
      const int64_t seq = m.value(P::Sequence, int64_t{0});
      EXPECT_GT(seq, last) << c.what << ": every key and text in one numbered order";
      last = seq;
      if (m.value(P::Type, "") == P::Text)
        sent.push_back(m.value(P::Text, ""));
      else if (m.value(P::Vk, 0) == 293 && m.value(P::Down, false))
        sent.push_back("<");
    }
    EXPECT_EQ(sent, c.sent) << c.what;
  }
}

// A shortcut is the letter the person's key shows, whatever the PC's layout: the German Z key
// (a US Y's place) and the French A key (a US Q's place) go with Ctrl as Z and A by their
// letters; the C key, where every layout has it, as well. With the setting for games and
// programs that take keys by their place, the places. Keys that show no letter go by their place.
TEST_F(StreamInputTest, AShortcutGoesByTheLetterItsKeyShowsUnlessTheSettingAsksForPlaces) {
  T::XTestInput x;
  ASSERT_TRUE(x.Open());
  const auto layout = [](const char* name) {
    return Sys::RunProcess({"setxkbmap", "-layout", name}, {.timeoutMs = Tests::Scaled(10000)}).exitCode == 0;
  };
  if (!layout("us")) GTEST_SKIP() << "no setxkbmap";
  struct Restore {
    std::function<bool(const char*)> set;
    ~Restore() {
      set("us");
      Base::Prefs::SetString(PcStreamMenu::ShortcutsKey, "");
    }
  } restore{layout};
  Start();
  constexpr unsigned AtUsQ = 24, AtUsY = 29, AtUsZ = 52, C = 54, One = 10;
  struct Case {
    const char* layout;
    unsigned key;
    const char* setting;
    int32_t vk;  // sent with Ctrl
    bool letter;
  } cases[] = {
      {"us", AtUsZ, "", 'Z', true},
      {"de", AtUsY, "", 'Z', true},
      {"de", AtUsZ, "", 'Y', true},
      {"fr", AtUsQ, "", 'A', true},
      {"fr", AtUsZ, "", 'W', true},
      {"fr", C, "", 'C', true},
      {"fr", One, "", '1', false},  // the French key shows & (and 1 with Shift): its place
      {"de", AtUsY, PcStreamMenu::ShortcutsByPlace, 'Y', false},
      {"fr", AtUsQ, PcStreamMenu::ShortcutsByPlace, 'Q', false},
      {"fr", AtUsQ, PcStreamMenu::ShortcutsByLetter, 'A', true},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.layout) + " key " + std::to_string(c.key) + " " + c.setting;
    ASSERT_TRUE(layout(c.layout)) << what;
    Base::Prefs::SetString(PcStreamMenu::ShortcutsKey, c.setting);
    host_->Clear();
    x.Key(CtrlL, true);
    x.Tap(c.key);
    x.Key(CtrlL, false);
    const std::vector<Json> got = Wait({P::SequencedKey}, 4);
    ASSERT_EQ(got.size(), 4u) << what;
    using K = std::vector<std::pair<int, bool>>;
    EXPECT_EQ(Keys(got), (K{{162, true}, {c.vk, true}, {c.vk, false}, {162, false}})) << what;
    for (size_t i : {1u, 2u}) EXPECT_EQ(got[i].value(P::Letter, false), c.letter) << what;
    EXPECT_FALSE(got[0].value(P::Letter, false)) << what << ": Ctrl goes by its place";
  }
}

TEST_F(StreamInputTest, TheKeyboardIsTakenOnlyWhenTheSettingAsksAndGivenBackByTheCombination) {
  T::XTestInput x;
  ASSERT_TRUE(x.Open());
  Start();
  EXPECT_FALSE(view_->Surface()->KeyboardGrabbed()) << "full screen only, by default";
  EXPECT_TRUE(x.KeyboardFree());
  Base::Prefs::SetString(PcStreamSurface::KeyboardKey, PcStreamSurface::KeyboardAlways);
  view_->Surface()->clearFocus();
  view_->Surface()->setFocus();
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Surface()->KeyboardGrabbed(); }));
  EXPECT_FALSE(x.KeyboardFree()) << "the desktop's shortcuts do not see the keys";
  // Ctrl+Alt+Shift+Z gives the keyboard back; the Z is not sent.
  x.Key(CtrlL, true);
  x.Key(AltL, true);
  x.Key(ShiftL, true);
  x.Tap(KeyZ);
  x.Key(ShiftL, false);
  x.Key(AltL, false);
  x.Key(CtrlL, false);
  const auto got = Wait({P::SequencedKey}, 6);
  ASSERT_EQ(got.size(), 6u);
  for (const auto& [code, down] : Keys(got)) EXPECT_NE(code, 'Z');
  EXPECT_FALSE(view_->Surface()->KeyboardGrabbed());
  EXPECT_TRUE(x.KeyboardFree());
}

TEST_F(StreamInputTest, CapturedModeHoldsTheCursorAndSendsRawMotionButtonsAndWheel) {
  T::XTestInput x;
  ASSERT_TRUE(x.Open());
  Start({{"extras", true}});
  PcStreamSurface* s = view_->Surface();
  const QRect area(s->mapToGlobal(QPoint(0, 0)), s->size());
  x.MoveTo(area.center().x(), area.center().y());
  s->Capture();
  ASSERT_TRUE(s->Captured());
  EXPECT_TRUE(s->PointerGrabbed());
  ASSERT_TRUE(T::PumpUntil([&] { return s->Mouse().Listening(); }));
  // Far out of the view: the cursor stays inside it, the PC gets the whole motion.
  x.MoveBy(-3000, -2000);
  for (int i = 0; i < 10; ++i) x.MoveBy(5, 3);
  x.Button(1, true);
  auto got = Wait({P::RelativeMove, P::SequencedButton}, 2);
  ASSERT_GE(got.size(), 2u) << "the motion and the button did not come";
  const auto [px, py] = x.Pointer();
  EXPECT_TRUE(area.contains(QPoint(px, py))) << px << "," << py << " outside the view";
  int dx = 0, dy = 0;
  size_t firstButton = got.size();
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].value(P::Type, "") == P::RelativeMove) {
      EXPECT_LT(i, firstButton) << "motion before the click comes before it";
      dx += got[i].value(P::Dx, 0);
      dy += got[i].value(P::Dy, 0);
    } else if (firstButton == got.size()) {
      firstButton = i;
    }
  }
  EXPECT_EQ(dx, -3000 + 50);
  EXPECT_EQ(dy, -2000 + 30);
  ASSERT_LT(firstButton, got.size());
  EXPECT_EQ(got[firstButton].value(P::Button, ""), "left");
  EXPECT_TRUE(got[firstButton].value(P::Down, false));
  // The wheel by notches, the horizontal one turned.
  x.Button(4, true);
  x.Button(4, false);
  x.Button(7, true);
  x.Button(7, false);
  const auto wheels = Wait({P::Wheel}, 2);
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(wheels[0].value(P::Delta, 0), 1);
  EXPECT_FALSE(wheels[0].value(P::Horizontal, true));
  EXPECT_EQ(wheels[1].value(P::Delta, 0), -1);
  EXPECT_TRUE(wheels[1].value(P::Horizontal, false));
  // Another window in front: the capture ends and the held button goes up.
  QWidget other;
  other.resize(200, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(T::PumpUntil([&] { return !s->Captured(); }));
  EXPECT_FALSE(s->PointerGrabbed());
  const auto buttons = Wait({P::SequencedButton}, 2);
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[1].value(P::Button, ""), "left");
  EXPECT_FALSE(buttons[1].value(P::Down, true));
  x.Button(1, false);
  host_->Clear();
  x.MoveBy(7, 7);
  QApplication::processEvents();
  EXPECT_TRUE(host_->Of({P::RelativeMove, P::SequencedButton}).empty()) << "nothing raw once released";
}

TEST_F(StreamInputTest, ByDefaultTheKeyboardIsTakenOnlyInFullScreen) {
  T::XTestInput x;
  ASSERT_TRUE(x.Open());
  Start();
  EXPECT_TRUE(x.KeyboardFree());
  fullScreen_ = true;
  view_->Tick();
  EXPECT_TRUE(view_->Surface()->KeyboardGrabbed());
  EXPECT_FALSE(x.KeyboardFree()) << "Alt+Tab goes to the PC";
  fullScreen_ = false;
  view_->Tick();
  EXPECT_FALSE(view_->Surface()->KeyboardGrabbed());
  EXPECT_TRUE(x.KeyboardFree());
}

TEST_F(StreamInputTest, TheCombinationEndsTheCaptureAndIsNotSent) {
  T::XTestInput x;
  ASSERT_TRUE(x.Open());
  Start();
  PcStreamSurface* s = view_->Surface();
  s->Capture();
  ASSERT_TRUE(s->Captured());
  EXPECT_TRUE(s->KeyboardGrabbed()) << "captured, the keyboard goes to the PC too";
  x.Key(CtrlR, true);
  x.Key(AltL, true);
  x.Key(ShiftL, true);
  x.Tap(KeyZ);
  ASSERT_TRUE(T::PumpUntil([&] { return !s->Captured(); }));
  x.Key(ShiftL, false);
  x.Key(AltL, false);
  x.Key(CtrlR, false);
  const auto got = Wait({P::SequencedKey}, 6);
  ASSERT_EQ(got.size(), 6u) << "the keys did not all come";
  EXPECT_EQ(Keys(got).front(), std::make_pair(419, true)) << "right Ctrl";
  for (const auto& [code, down] : Keys(got)) EXPECT_NE(code, 'Z');
  EXPECT_FALSE(s->PointerGrabbed());
}

TEST_F(StreamInputTest, PadsGoToAPcThatTakesThemAndItsRumbleReachesThem) {
  T::VirtualPad pad;
  std::string why;
  if (!pad.Attach(&why)) GTEST_SKIP() << why;
  Start({{"pads", true}});
  // Found at the poller's next scan (once a second), sent while the window is in front.
  ASSERT_TRUE(T::PumpUntil([&] { return !host_->Of({P::Gamepad}).empty(); }));
  pad.Button(0 /* A */, true);
  ASSERT_TRUE(T::PumpUntil([&] {
    const auto got = host_->Of({P::Gamepad});
    return !got.empty() && ViewerPads::ReportOf(got.back()).buttons == 0x1000;
  }));
  // The PC's rumble plays on the pad.
  PL::SendJson(*Host(0)->Server, Json{{P::Type, ViewerPads::RumbleType},
                                      {ViewerPads::PadKey, 0},
                                      {ViewerPads::LargeKey, 255},
                                      {ViewerPads::SmallKey, 0},
                                      {ViewerPads::DurationKey, 0}});
  ASSERT_TRUE(T::PumpUntil([&] { return !pad.Motors().empty(); }));
  EXPECT_EQ(pad.Motors().front(), std::make_pair(uint16_t{65535}, uint16_t{0}));
  // Another window in front: the pad is gone for the PC.
  QWidget other;
  other.resize(200, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(T::PumpUntil([&] {
    const auto got = host_->Of({P::Gamepad});
    return got.back().value(ViewerPads::ReleaseKey, false);
  }));
  view_.reset();
}

TEST_F(StreamInputTest, APcThatTakesNoPadsSaysSoOnce) {
  T::VirtualPad pad;
  std::string why;
  if (!pad.Attach(&why)) GTEST_SKIP() << why;
  Start();
  const QString text = QString::fromStdString(Base::Lang::Tr("이 PC는 게임패드를 받지 않습니다."));
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Toolbar().MessageText()->FullText() == text; }));
  EXPECT_TRUE(host_->Of({P::Gamepad}).empty());
  view_.reset();
}

// The raw mouse's rules, fed report by report (no X server, no sender thread).
class RawMouseRules : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.IsActive = [this] { return active_; };
    m_.SideButtonsOn = [this] { return sides_; };
    m_.OnMove = [this](int32_t dx, int32_t dy) {
      log_.push_back("move " + std::to_string(dx) + " " + std::to_string(dy));
    };
    m_.OnButton = [this](const std::string& n, bool d) { log_.push_back(n + (d ? " down" : " up")); };
    m_.OnWheel = [this](int32_t n, bool h) { log_.push_back((h ? "hwheel " : "wheel ") + std::to_string(n)); };
  }
  PcStreamMouse m_{false};
  bool active_ = true, sides_ = false;
  std::vector<std::string> log_;
  using R = PcStreamMouse::Report;
};

TEST_F(RawMouseRules, MotionIsFoldedAndAClickFollowsIt) {
  m_.Handle(R{3, 4});
  m_.Handle(R{-1, 2});
  EXPECT_TRUE(log_.empty()) << "motion waits for the next batch";
  m_.Handle(R{0, 0, false, 1, true});
  m_.Handle(R{2, 0});
  m_.Flush();
  m_.Flush();
  m_.Handle(R{0, 0, false, 1, false});
  EXPECT_EQ(log_, (std::vector<std::string>{"move 2 6", "left down", "move 2 0", "left up"}));
}

TEST_F(RawMouseRules, AbsoluteDevicesSideButtonsWheelAndInactivity) {
  m_.Handle(R{100, 100, true});  // only sets the position
  m_.Handle(R{110, 95, true});
  m_.Flush();
  // Side buttons only when the PC takes them.
  m_.Handle(R{0, 0, false, 8, true});
  sides_ = true;
  m_.Handle(R{0, 0, false, 9, true});
  // Wheel presses are notches; releases are nothing.
  m_.Handle(R{0, 0, false, 5, true});
  m_.Handle(R{0, 0, false, 5, false});
  m_.Handle(R{0, 0, false, 6, true});
  // Inactive: nothing counts, and absolute tracking starts again afterwards.
  active_ = false;
  m_.Handle(R{500, 500, true});
  m_.Handle(R{0, 0, false, 1, true});
  active_ = true;
  m_.Handle(R{600, 600, true});
  m_.Handle(R{601, 602, true});
  m_.Flush();
  EXPECT_EQ(log_, (std::vector<std::string>{"move 10 -5", "x2 down", "wheel -1", "hwheel -1", "move 1 2"}));
}

}  // namespace
}  // namespace Pylonar::Companion
