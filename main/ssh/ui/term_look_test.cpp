/*
 * Checks the scheme table, the settings, the host's choices and the page's JSON through TermLook's
 * public calls. The tests write to the global Prefs, and no code here puts the old values back.
 * Tests that expect defaults therefore need settings no other test has changed:
 * PageOptionsMembersInOrder wants font size 14, while CurrentFollowsTheColourMode saves 17.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include <nlohmann/json.hpp>

#include "main/hosts/host.h"
#include "main/base/prefs.h"
#include "main/hosts/term_overrides.h"
#include "main/ssh/ui/term_look.h"

namespace Pylonar::Ssh {
namespace {

using Base::Prefs;
using J = nlohmann::ordered_json;

// Parses the text the page would get, so the tests cover the written form too. ordered_json keeps
// the members in the order of the text.
J Options(const std::optional<TermLook::Look>& look = std::nullopt, std::optional<bool> right = std::nullopt,
          const Hosts::Host* host = nullptr) {
  return J::parse(TermLook::PageOptions(look, right, host));
}

TEST(TermLookTest, SchemeTable) {
  const auto& s = TermLook::Schemes();
  ASSERT_EQ(s.size(), 15u);
  for (size_t i = 0; i < s.size(); ++i) {
    // The light schemes are "light", "solarized-light" and "gruvbox-light". A scheme inserted
    // before them shifts these indexes.
    EXPECT_EQ(s[i].Light, i == 1 || i == 5 || i == 7) << s[i].Id;
    EXPECT_EQ(s[i].Colors.size(), 16u) << s[i].Id;
  }
  EXPECT_EQ(s[0].Id, TermLook::DarkSchemeId);
  EXPECT_EQ(s[1].Id, TermLook::LightSchemeId);
  // Comparing addresses proves that the table's own entry is returned and not a copy.
  EXPECT_EQ(&TermLook::SchemeNamed("nord"), &s[6]);
  EXPECT_EQ(&TermLook::SchemeNamed("Nord"), &s[0]);  // case-sensitive
  EXPECT_EQ(&TermLook::SchemeNamed(""), &s[0]);
}

TEST(TermLookTest, CurrentFollowsTheColourMode) {
  // The colour mode is checked before Save(), because a stored scheme takes the place of the
  // default that follows the mode.
  Prefs::SetString(Prefs::ThemeModeKey, Prefs::LightMode);
  EXPECT_EQ(TermLook::Current().Scheme, TermLook::LightSchemeId);
  Prefs::SetString(Prefs::ThemeModeKey, Prefs::DarkMode);
  EXPECT_EQ(TermLook::Current().Scheme, TermLook::DarkSchemeId);
  TermLook::Look l = TermLook::Current();
  l.Font = "Hack";
  l.FontSize = 17;
  l.Scheme = "nord";
  l.Cursor = "block";
  l.Blink = false;
  l.Save();
  // Equality covers all seven fields, so a changed field that Save() or Current() leaves out shows
  // up here.
  EXPECT_EQ(TermLook::Current(), l);
}

TEST(TermLookTest, CssColorWritesAPointWhateverTheLocale) {
  // German writes a decimal comma. Where that locale isn't installed setlocale returns null and
  // changes nothing, so the checks run under the locale already set.
  const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(TermLook::CssColor("#3b6fe0", 0.28), "rgba(59,111,224,0.28)");
  EXPECT_EQ(TermLook::CssColor("#ffffff", 0.4), "rgba(255,255,255,0.4)");
  // Covers two ways to reach 0: the first pair isn't hex, and the string is too short for the
  // others.
  EXPECT_EQ(TermLook::CssColor("#zz", 1), "rgba(0,0,0,1)");
  if (old) std::setlocale(LC_NUMERIC, "C");
}

TEST(TermLookTest, PageOptionsMembersInOrder) {
  Prefs::SetString(Prefs::ThemeModeKey, Prefs::DarkMode);
  J o = Options();
  std::vector<std::string> keys;
  for (auto& [k, v] : o.items()) keys.push_back(k);
  // Comparing the vectors checks the order as well as the names; plain json would have sorted
  // them.
  EXPECT_EQ(keys, (std::vector<std::string>{"fontFamily", "fontSize", "lineHeight", "cursorStyle", "cursorBlink",
                                            "drawBoldTextInBrightColors", "scrollback", "theme", "copyOnSelect",
                                            "rightPaste", "bell", "backspaceBs", "linkCtrl", "keys"}));
  // The default font appears twice because it is also the first of the fixed fallbacks.
  EXPECT_EQ(o["fontFamily"], "\"Noto Sans Mono CJK KR\", \"Noto Sans Mono CJK KR\", \"DejaVu Sans Mono\", monospace");
  EXPECT_EQ(o["fontSize"], 14.0);
  EXPECT_EQ(o["lineHeight"], 1.15);
  EXPECT_EQ(o["cursorStyle"], "bar");
  EXPECT_EQ(o["cursorBlink"], true);
  EXPECT_EQ(o["scrollback"], 20000);
  EXPECT_EQ(o["copyOnSelect"], true);
  EXPECT_EQ(o["rightPaste"], true);
  EXPECT_EQ(o["bell"], "none");
  EXPECT_EQ(o["backspaceBs"], false);
  EXPECT_EQ(o["linkCtrl"], false);
  EXPECT_EQ(o["keys"], J::array());
  const J& t = o["theme"];
  EXPECT_EQ(t["background"], "#0b0e14");
  EXPECT_EQ(t["cursorAccent"], "#0b0e14");
  EXPECT_EQ(t["selectionBackground"], "rgba(130,167,255,0.4)");  // bright blue, dark alpha
  EXPECT_EQ(t["brightWhite"], "#ffffff");
  // Five general colours and the sixteen ANSI ones.
  EXPECT_EQ(t.size(), 21u);
  // A light scheme's selection carries 0.28.
  TermLook::Look light = TermLook::Current();
  light.Scheme = "light";
  EXPECT_EQ(Options(light)["theme"]["selectionBackground"], "rgba(74,123,240,0.28)");
  // An unknown scheme falls back to the first.
  light.Scheme = "LIGHT";
  EXPECT_EQ(Options(light)["theme"]["background"], "#0b0e14");
}

TEST(TermLookTest, PageOptionsSettingsAndHostChoices) {
  struct Case {
    double scrollback;
    int32_t want;
  };
  // One value above the int range, one that passes unchanged and one that isn't a number.
  for (Case c : {Case{1e12, 2147483647}, Case{500, 500}, Case{std::nan(""), 0}}) {
    Prefs::SetNumber(TermLook::ScrollbackKey, c.scrollback);
    EXPECT_EQ(Options()["scrollback"], c.want) << c.scrollback;
  }
  Prefs::SetString(TermLook::BellKey, "visual");
  Prefs::SetString(TermLook::BackspaceKey, TermLook::BackspaceBs);
  Prefs::SetBool(TermLook::RightPasteKey, false);
  Prefs::SetBool(TermLook::LinkCtrlKey, true);
  J o = Options();
  EXPECT_EQ(o["bell"], "visual");
  EXPECT_EQ(o["backspaceBs"], true);
  EXPECT_EQ(o["rightPaste"], false);
  EXPECT_EQ(o["linkCtrl"], true);
  EXPECT_EQ(Options(std::nullopt, true)["rightPaste"], true);  // the view's choice wins

  Hosts::Host host;
  // This host has nothing set, so the bell still comes from the setting stored above.
  EXPECT_EQ(Options(std::nullopt, std::nullopt, &host)["bell"], "visual");  // no own choice
  // The host's values differ from the stored settings, "Sound" against "visual" and "Delete"
  // against "ControlH", so each check shows which side won.
  Hosts::TermOverridesEdit(host).SetChoice(3, "Sound");
  Hosts::TermOverridesEdit(host).SetChoice(4, "Delete");
  Hosts::TermOverridesEdit(host).SetThirdInt(1234);
  o = Options(std::nullopt, std::nullopt, &host);
  EXPECT_EQ(o["bell"], "sound");
  EXPECT_EQ(o["backspaceBs"], false);
  EXPECT_EQ(o["scrollback"], 1234);

  const auto keys = nlohmann::json::parse(R"([{"id":"copy","code":"KeyC","ctrl":true,"shift":true,"alt":false,"local":true}])");
  EXPECT_EQ(J::parse(TermLook::PageOptions(std::nullopt, std::nullopt, nullptr, keys))["keys"][0]["id"], "copy");
  EXPECT_EQ(J::parse(TermLook::PageOptions(std::nullopt, std::nullopt, nullptr, nlohmann::json::object()))["keys"],
            J::array());
}

TEST(TermLookTest, EffectiveLookLaysTheHostOver) {
  Hosts::Host host;
  Hosts::TermOverridesEdit(host).SetSecondNumber(1.234);
  Hosts::TermOverridesEdit(host).SetFlag(2, false);
  Hosts::TermOverridesEdit(host).SetScale(18);
  Hosts::TermOverridesEdit(host).SetChoice(2, "Solarized");
  Hosts::TermOverridesEdit(host).SetChoice(1, "Underline");
  TermLook::Look l = TermLook::Effective(std::nullopt, &host);
  EXPECT_DOUBLE_EQ(l.LineHeight, 1.23);
  EXPECT_FALSE(l.Blink);
  EXPECT_TRUE(l.BoldBright);  // not set on the host
  EXPECT_EQ(l.FontSize, 18);
  EXPECT_EQ(l.Scheme, "solarized-dark");
  EXPECT_EQ(l.Cursor, "underline");
  TermLook::Look own;
  own.Font = "own";
  // The host still has its choices set here, yet the view's own look comes back.
  EXPECT_EQ(TermLook::Effective(own, &host).Font, "own");
}

TEST(TermLookTest, FontChoicesKeepInstalledAndTheCurrentFont) {
  Prefs::SetString(TermLook::FontKey, "Gone Mono");
  // "Arial" is installed but no candidate, so it is left out. "Gone Mono" is only the setting and
  // goes first; "Hack" precedes "DejaVu Sans Mono" as in the candidate list.
  auto f = TermLook::FontChoices({"dejavu sans mono", "Hack", "Arial"});
  EXPECT_EQ(f, (std::vector<std::string>{"Gone Mono", "Hack", "DejaVu Sans Mono"}));
  Prefs::SetString(TermLook::FontKey, "hack");
  EXPECT_EQ(TermLook::FontChoices({"Hack"}), (std::vector<std::string>{"Hack"}));
  EXPECT_EQ(TermLook::FontCandidates().size(), 19u);
  EXPECT_EQ(TermLook::FontStack("A\"B\\C"), "\"ABC\", \"Noto Sans Mono CJK KR\", \"DejaVu Sans Mono\", monospace");
}

}  // namespace
}  // namespace Pylonar::Ssh
