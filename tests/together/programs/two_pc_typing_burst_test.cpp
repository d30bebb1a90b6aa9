// Typing on another PC at a typing program's speed, through a second real program's viewer: the
// sentence that no one layout types whole, typed as one burst with its dead keys and Compose,
// arrives exactly in every pair of layouts on X11, and burst after burst on sway in an xterm
// under XWayland and in foot; on GNOME what the session's layout lacks is made by its dead keys
// or said to the person once; and a shortcut reaches the PC as the letter the person's key
// shows (Ctrl+Z is Ctrl+Z from a US or a French keyboard on a German PC).
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/wayland/mutter.h"
#include "platform/wayland/virtual_input.h"
#include "tests/together/programs/burst_typist.h"
#include "tests/together/programs/two_pc_stream_test_support.h"
#include "tests/together/programs/two_pc_typing_test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

using Tests::BackdropText;
using Tests::OnViewer;
using Tests::ProgramPc;
using Tests::TermX;
using Tests::TermY;
using Tests::WatchedPc;
using namespace Tests::Typing;

// The sentence, and words of plain letters after its composed characters.
const std::string& BurstSentence() {
  static const std::string s = std::string(Sentence) + " Hallo Mississippi";
  return s;
}

// The keys typed on the viewer's display in one burst (see TypeBurst).
void AtOnce(ProgramPc& viewer, const std::vector<std::string>& keys) {
  std::string display, error;
  for (const auto& [name, value] : viewer.Environment())
    if (name == "DISPLAY") display = value;
  EXPECT_TRUE(Tests::TypeBurst(display, keys, error)) << error;
}

// The sentence typed as one burst by a person of each viewer layout (Compose on the right Ctrl,
// the layout's dead keys) arrives whole and in order in an xterm and a GTK entry of an X11 PC,
// the same layout on both ends included.
class XBursts : public XTypingPc, public ::testing::WithParamInterface<size_t> {};

TEST_P(XBursts, TheSentenceTypedAsOneBurstWithComposedCharactersArrivesExactly) {
  for (const char* tool : {"setxkbmap", "xmodmap"})
    if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool;
  if (!Sys::FindProgram("zenity")) GTEST_SKIP() << "no zenity";
  const LayoutPairs& pairs = LayoutTable()[GetParam()];
  ASSERT_TRUE(XTargetsReady(pairs.pc, "bursts"));
  TypedTargets& into = *into_;
  for (const std::string viewerLayout : pairs.viewers) {
    ASSERT_TRUE(SetLayout(viewer, viewerLayout, ComposeOption));
    std::string missing;
    const std::vector<std::string> keys = PersonsKeys(viewer, BurstSentence(), missing);
    ASSERT_FALSE(keys.empty()) << viewerLayout << ": the typist has no way to " << missing;
    into.TypeInto(
        viewerLayout + " into " + pairs.pc + " as a burst", [&] { AtOnce(viewer, keys); }, BurstSentence());
  }
}

INSTANTIATE_TEST_SUITE_P(PcLayouts, XBursts, ::testing::Range<size_t>(0, LayoutTable().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                           return std::string(LayoutTable()[param.param].pc);
                         });

// The watched PC in a sway session whose seat's keyboard is German, typed from a US viewer (its
// Compose on the right Ctrl): bursts of the sentence, whose characters the German layout has
// on AltGr or not at all, arrive whole line after line in an xterm under XWayland, which reads
// the keymap anew after each change of it, and in foot, a Wayland terminal.
TEST_F(WatchedPc, BurstsIntoAnXWaylandXtermAndFootOnSwayArriveLineByLineExactly) {
  for (const char* tool : {"setxkbmap", "xmodmap"})
    if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool;
  Tests::WaylandSession session(1024, 768);
  if (!session.Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session.Error();
  std::unique_ptr<Platform::Wayland::VirtualInput> keyboard;
  ASSERT_TRUE(SwaySeatTyped(session, "de", keyboard));
  if (session.XDisplay().empty()) GTEST_SKIP() << "sway started no XWayland";
  ASSERT_TRUE(session.Sway(std::string("output * bg ") + BackdropText + " solid_color"));
  const fs::path typed = Tests::MakeTempDir("xwayland-bursts") / "typed";
  Tests::ChildProcess term;
  ASSERT_TRUE(SwayTypedXterm(session, typed, term));
  ASSERT_TRUE(WatchedSignsIn(Tests::WaylandEnvironment(session)));
  ASSERT_TRUE(ViewerOpensTheWatchedScreen({{"LC_ALL", "C.UTF-8"}}));
  ASSERT_TRUE(SetLayout(viewer, "us", ComposeOption));
  std::string missing;
  std::vector<std::string> keys = PersonsKeys(viewer, BurstSentence(), missing);
  ASSERT_FALSE(keys.empty()) << "the typist has no way to " << missing;
  keys.push_back("36");  // Return
  const QRect picture = ViewerPicture(viewer, "xwayland-bursts");
  const QPoint onTerm = OnViewer(picture, SwayTermX + 240, SwayTermY + 120);
  viewer.Click(onTerm.x(), onTerm.y());
  constexpr size_t Bursts = 12;
  for (size_t line = 0; line < Bursts; ++line) {
    AtOnce(viewer, keys);
    std::string got;
    ASSERT_TRUE(Tests::WaitUntil([&] { return !(got = LineOf(typed, line)).empty(); }))
        << "burst " << line << " never arrived in the xterm; the file holds \""
        << Sys::ReadWholeFile(typed).value_or("") << "\"\n"
        << StreamLines(watched);
    ASSERT_EQ(got, BurstSentence()) << "burst " << line << " into the xterm";
  }
  if (!Sys::FindProgram("foot")) GTEST_SKIP() << "no foot (Debian's foot) for the Wayland terminal";
  const fs::path footTyped = typed.parent_path() / "foot-typed";
  auto foot = session.Run({"env", "LC_ALL=C.UTF-8", "foot", "--title=foot-here", "sh", "-c",
                           "stty raw -echo && exec cat > \"$0\"", footTyped.string()});
  ASSERT_TRUE(Tests::WaitUntil([&] { return fs::exists(footTyped); })) << "no foot";
  ASSERT_TRUE(session.Sway("[title=foot-here] floating enable, resize set 480 240, move position " +
                           std::to_string(SwayTermX) + " " + std::to_string(SwayTermY + 300) + ", focus"));
  const QPoint onFoot = OnViewer(picture, SwayTermX + 240, SwayTermY + 420);
  viewer.Click(onFoot.x(), onFoot.y());
  for (size_t line = 0; line < 3; ++line) {
    AtOnce(viewer, keys);
    std::string got;
    ASSERT_TRUE(Tests::WaitUntil([&] { return !(got = LineOf(footTyped, line)).empty(); }))
        << "burst " << line << " never arrived in foot; the file holds \"" << Sys::ReadWholeFile(footTyped).value_or("")
        << "\"\n"
        << StreamLines(watched);
    ASSERT_EQ(got, BurstSentence()) << "burst " << line << " into foot";
  }
}

// What a viewer types into GNOME's Wayland session (a headless mutter with an XWayland) whose
// layout lacks some of its characters: those a dead key of the layout makes arrive (ü and Ä on
// a French PC, by its dead diaeresis), and those the layout cannot make at all (umlauts on a
// US PC, ñ on a German one) are said to the viewer's person once, in words, the rest of the text
// arriving.
struct GnomeCase {
  const char* pc;
  const char* viewer;
  std::string text, arrives;
  bool told;
};
class GnomeMissing : public WatchedPc, public ::testing::WithParamInterface<size_t> {};
const std::vector<GnomeCase>& GnomeCases() {
  static const std::vector<GnomeCase> cases = {
      // The German layout has no dead tilde: no way to ñ.
      {"de", "us", BurstSentence(),
       "Gr\xC3\xBC\xC3\x9F"
       "e seor \xE2\x82\xAC \xC3\x84\xC3\x96\xC3\x9C \xC3\x9F @ { } [ ] \\ | ~ Hello Hallo Mississippi",
       true},
      {"us", "de",
       "Gr\xC3\xBC\xC3\x9F"
       "e Hallo",
       "Gre Hallo", true},
      // The French layout's dead diaeresis makes ü and Ä: nothing to tell.
      {"fr", "de", "Gr\xC3\xBCn \xC3\x84pfel", "Gr\xC3\xBCn \xC3\x84pfel", false},
  };
  return cases;
}

TEST_P(GnomeMissing, CharactersTheLayoutLacksAreMadeByItsDeadKeysOrSaidOnce) {
  for (const char* tool : {"setxkbmap", "xmodmap"})
    if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool;
  const GnomeCase& c = GnomeCases()[GetParam()];
  Tests::WaylandSession session(1024, 768, Tests::WaylandSession::Compositor::Mutter,
                                {.layout = c.pc, .xwayland = true});
  if (!session.Error().empty()) GTEST_SKIP() << "no mutter test session: " << session.Error();
  ASSERT_FALSE(session.XDisplay().empty());
  ASSERT_TRUE(Platform::Wayland::SaveUnattendedAccess(true));
  unattended = true;
  ASSERT_TRUE(WatchedSignsIn(Tests::WaylandEnvironment(session)));
  ASSERT_TRUE(ViewerOpensTheWatchedScreen({{"LC_ALL", "C.UTF-8"}}));
  ASSERT_TRUE(SetLayout(viewer, c.viewer, ComposeOption));
  const QImage first(QString::fromStdString(viewer.Shot("gnome-missing")));
  const QRect picture = Tests::PictureRect(first, PanelArea, first.pixel(PanelArea.center()));
  ASSERT_GT(picture.width(), 400) << StreamLines(viewer);
  {
    // The seat gains its keyboard with the first key, as in the typing tests of GNOME.
    auto paint = session.Run({PYLONAR_WL_PAINT});
    ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l.rfind("shown ", 0) == 0; }, 30000).empty());
    const QPoint bare = OnViewer(picture, 1000, 200);
    viewer.Click(bare.x(), bare.y());
    viewer.Keys({"Shift_L"});
    ASSERT_FALSE(paint
                     ->WaitLine(
                         [](const std::string& l) {
                           unsigned caps = 0;
                           return sscanf(l.c_str(), "seat %u", &caps) == 1 && (caps & 2) != 0;
                         },
                         30000)
                     .empty())
        << StreamLines(watched);
  }
  const fs::path typed = Tests::MakeTempDir("gnome-missing") / "typed";
  Tests::ChildProcess term(
      {"xterm", "-u8", "-geometry", "60x6+" + std::to_string(TermX) + "+" + std::to_string(TermY), "-T", "typed-here",
       "-e", "sh", "-c", "stty raw -echo && exec cat > \"$0\"", typed.string()},
      {{"DISPLAY", session.XDisplay()}, {"XAUTHORITY", session.XAuthority()}, {"LC_ALL", "C.UTF-8"}});
  const QPoint onTerm = OnViewer(picture, TermX + 60, TermY + 70);
  ASSERT_FALSE(viewer
                   .ShotUntil(
                       "gnome-missing-xterm",
                       [&](const QImage& s) {
                         const QRgb p = s.pixel(onTerm);
                         return fs::exists(typed) && qRed(p) > 230 && qGreen(p) > 230 && qBlue(p) > 230;
                       },
                       30000)
                   .isNull())
      << term.Log();
  viewer.Click(onTerm.x(), onTerm.y());
  std::string missing;
  const std::vector<std::string> keys = PersonsKeys(viewer, c.text, missing);
  ASSERT_FALSE(keys.empty()) << "the typist has no way to " << missing;
  const std::string said = "the PC could not type: ";
  for (size_t line = 0; line < 2; ++line) {
    viewer.Keys(keys);
    viewer.Keys({"Return"});
    std::string got;
    ASSERT_TRUE(Tests::WaitUntil([&] { return !(got = LineOf(typed, line)).empty(); }))
        << "line " << line << " never arrived; the file holds \"" << Sys::ReadWholeFile(typed).value_or("") << "\"\n"
        << StreamLines(watched);
    EXPECT_EQ(got, c.arrives) << c.viewer << " into " << c.pc << ", line " << line;
  }
  const std::string log = viewer.Log();
  size_t told = 0;
  for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++told;
  EXPECT_EQ(told, c.told ? 1u : 0u) << "the viewer was told of characters the PC could not type\n"
                                    << StreamLines(viewer);
}

INSTANTIATE_TEST_SUITE_P(Pairs, GnomeMissing, ::testing::Range<size_t>(0, GnomeCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                           return std::string(GnomeCases()[param.param].viewer) + "_into_" +
                                  GnomeCases()[param.param].pc;
                         });

// The key symbols an xev of the watched display saw pressed with Ctrl held, in order.
std::vector<std::string> CtrlPresses(const std::string& xevOutput) {
  std::vector<std::string> out;
  std::istringstream lines(xevOutput);
  bool press = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("KeyPress event", 0) == 0) {
      press = true;
      continue;
    }
    const size_t at = line.find("state ");
    if (!press || at == std::string::npos) continue;
    press = false;
    unsigned state = 0, code = 0, sym = 0;
    char name[64] = "";
    if (sscanf(line.c_str() + at, "state 0x%x, keycode %u (keysym 0x%x, %63[^)])", &state, &code, &sym, name) != 4)
      continue;
    if ((state & 0x4) != 0) out.push_back(name);
  }
  return out;
}

// Ctrl+Z, Ctrl+A and Ctrl+C pressed on a US and on a French keyboard reach a German PC as the
// letters those keys show, where their places there carry Y, Q and W; Ctrl+C, whose key every
// one of these layouts has in one place, as well.
TEST_F(WatchedPc, AShortcutReachesTheLetterItsKeyShowsWhateverThePcsLayout) {
  for (const char* tool : {"setxkbmap", "stdbuf"})
    if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool;
  if (!Sys::FindProgram("xev")) GTEST_SKIP() << "no xev";
  ASSERT_EQ(Sys::RunProcess({"xsetroot", "-solid", BackdropText},
                            {.timeoutMs = Tests::Scaled(5000), .env = watched.Environment()})
                .exitCode,
            0);
  ASSERT_TRUE(SetLayout(watched, "de"));
  ASSERT_TRUE(WatchedSignsIn());
  Tests::ChildProcess xev({"stdbuf", "-oL", "xev", "-event", "keyboard", "-name", "shortcuts-here", "-geometry",
                           "400x100+" + std::to_string(TermX) + "+" + std::to_string(TermY)},
                          watched.Environment());
  ASSERT_TRUE(watched.WindowShown("shortcuts-here")) << xev.Log();
  ASSERT_TRUE(ViewerOpensTheWatchedScreen());
  const QRect picture = ViewerPicture(viewer, "shortcuts");
  const QPoint onXev = OnViewer(picture, TermX + 200, TermY + 50);
  for (const char* layout : {"us", "fr"}) {
    ASSERT_TRUE(SetLayout(viewer, layout));
    viewer.Click(onXev.x(), onXev.y());
    const size_t seen = CtrlPresses(xev.Log()).size();
    viewer.Keys({"ctrl+z", "ctrl+a", "ctrl+c"});
    std::vector<std::string> got;
    EXPECT_TRUE(Tests::WaitUntil([&] {
      got = CtrlPresses(xev.Log());
      return got.size() >= seen + 3;
    })) << layout
        << ": xev saw " << got.size() - seen << " of the three shortcuts\n"
        << StreamLines(watched);
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(std::min(seen, got.size())));
    EXPECT_EQ(got, (std::vector<std::string>{"z", "a", "c"})) << "from a " << layout << " keyboard";
  }
}

}  // namespace
}  // namespace Pylonar
