/*
 * Checks the look values for three made-up designs, the default one and an unknown one, then
 * renders a real card and builds a badge. The design facts are state of the whole process, so each
 * test that names these designs installs them first and does not depend on the order of the tests.
 * Most checks compare plain values and need no painting; only the last test builds widgets.
 */
#include "main/ui/hostlook/host_look.h"

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace {
namespace L = Pylonar::UI::HostLook;
using Pylonar::Hosts::Host;
using Pylonar::Hosts::Protocol;
using Pylonar::UI::Look;
using Pylonar::UI::Ui;

// Three designs as the design facts could tell them: two of the gradient family, one of the
// outline family.
void InstallDesigns() {
  // The two functions have to agree: a design called Gradient here must return eight colours per
  // scheme below, or Valid refuses its lists and the default's colours are tested unnoticed.
  L::SetDesignFacts({[](const std::string& d) {
                       return d == "aurora" || d == "dusk" ? L::Family::Gradient
                              : d == "line"                ? L::Family::Outline
                                                           : L::Family::Default;
                     },
                     [](const std::string& d) -> L::Colours {
                       if (d == "aurora")
                         return {{"#FF4F7DF3", "#FF2F5BD8", "#FF34C48B", "#FF16A06A", "#FFF2A541", "#FFDB7F14",
                                  "#FFA36CF0", "#FF7C45D6"},
                                 {"#FF6F97FF", "#FF3E66E0", "#FF4FD9A0", "#FF22B37A", "#FFFFBA5C", "#FFE48D22",
                                  "#FFB487FF", "#FF8B58E8"}};
                       if (d == "dusk")
                         return {{"#FFF0707A", "#FFD4414F", "#FF4DB6C8", "#FF1F8EA3", "#FFF5B35B", "#FFD98A1E",
                                  "#FF9C8CF2", "#FF6E5CD6"},
                                 {"#FFFF8A92", "#FFE25563", "#FF67CBDC", "#FF2AA0B5", "#FFFFC577", "#FFE69B30",
                                  "#FFB1A3FF", "#FF7F6DE6"}};
                       if (d == "line")
                         return {{"#FF3A6FD8", "#FF2E9E6B", "#FFC77A12", "#FF5F6670"},
                                 {"#FF7FA7FF", "#FF5FD39E", "#FFF2B04F", "#FFB4BAC4"}};
                       // Any other name gets empty lists, which fail the length check and lead to
                       // the default's colours.
                       return {};
                     }});
}

// With the defaults the host has no label (colour 0) and no source host, so an RDP host gets index
// 0; a source such as "src" makes it 3.
Host Make(Protocol p, int colour = 0, std::string source = {}) {
  Host h;
  h.Name = "pc";
  h.Protocol = p;
  h.Colour = colour;
  h.SourceHostId = std::move(source);
  return h;
}

TEST(HostLook, ColoursFollowLabelDesignAndScheme) {
  InstallDesigns();
  EXPECT_EQ(L::ProtocolIndex(Make(Protocol::RDP)), 0);
  EXPECT_EQ(L::ProtocolIndex(Make(Protocol::SSH)), 1);
  EXPECT_EQ(L::ProtocolIndex(Make(Protocol::VNC)), 2);
  EXPECT_EQ(L::ProtocolIndex(Make(Protocol::RDP, 0, "src")), 3);

  // A labelled host keeps its label in every design.
  for (const char* design : {Look::DefaultDesign, "aurora", "line"})
    EXPECT_EQ(L::Accent(Make(Protocol::SSH, 2), design, Look::Dark).argb, Ui::LabelTones()[1].argb) << design;
  // Unlabelled: the host tone in the default design, the protocol's colour elsewhere.
  EXPECT_EQ(L::Accent(Make(Protocol::SSH), Look::DefaultDesign, Look::Dark).argb, Ui::HostTone(Make(Protocol::SSH)).argb);
  // An unfixed tone is how a palette key shows in the result; a design's own colour would have
  // `fixed` set.
  EXPECT_FALSE(L::DesignColour(Look::DefaultDesign, Look::Dark, 1).fixed) << "a palette tone";
  // In the gradient family index 1 takes the second colour of the second pair.
  const auto& aurora = L::ColoursOf("aurora");
  // SSH is index 1, so 2 * 1 + 1 picks entry 3: #FF16A06A from the light list and, on the next
  // line, #FF22B37A from the dark one.
  EXPECT_EQ(L::Accent(Make(Protocol::SSH), "aurora", Look::Light).argb, *Ui::ParseColour(aurora.light[3]));
  EXPECT_EQ(L::Accent(Make(Protocol::SSH), "aurora", Look::Dark).argb, *Ui::ParseColour(aurora.dark[3]));

  // Card squares: 12 % in light, 17 % in both dark schemes.
  EXPECT_DOUBLE_EQ(L::CardOf(Make(Protocol::RDP), Look::DefaultDesign, Look::Light).opacity, 0.12);
  EXPECT_DOUBLE_EQ(L::CardOf(Make(Protocol::RDP), Look::DefaultDesign, Look::Dark).opacity, 0.17);
  EXPECT_DOUBLE_EQ(L::CardOf(Make(Protocol::RDP), Look::DefaultDesign, Look::Dark2).opacity, 0.17);
  // A start colour is what makes the card paint a gradient in place of a plain fill.
  EXPECT_TRUE(L::CardOf(Make(Protocol::RDP), "dusk", Look::Dark).gradientFrom.has_value());
}

TEST(HostLook, BadgesByFamily) {
  InstallDesigns();
  const auto vnc = L::BadgeOf(Make(Protocol::VNC), "line", Look::Dark);
  EXPECT_TRUE(vnc.dashed);
  EXPECT_FALSE(vnc.fill);
  // SSH is the one protocol the outline family fills, and it gets no line around it.
  const auto ssh = L::BadgeOf(Make(Protocol::SSH), "line", Look::Dark);
  EXPECT_TRUE(ssh.fill);
  EXPECT_FALSE(ssh.outline);
  EXPECT_EQ(ssh.text, "SSH");
  const auto def = L::BadgeOf(Make(Protocol::RDP), Look::DefaultDesign, Look::Dark);
  EXPECT_DOUBLE_EQ(def.fillOpacity, 0.08);
  EXPECT_DOUBLE_EQ(def.outlineOpacity, 0.45);
  // Compared with the translated text and not a literal, so the check holds in whichever language
  // is set.
  EXPECT_EQ(L::BadgeOf(Make(Protocol::RDP, 0, "src"), Look::DefaultDesign, Look::Dark).text.toStdString(),
            Pylonar::Base::Lang::Tr("원격 PC 경유"));
}

TEST(HostLook, ShortOrBadListsAreRefused) {
  InstallDesigns();
  // The same four entries pass for one family and fail for the other, since the length needed
  // depends on the family.
  EXPECT_TRUE(L::Valid(L::ColoursOf("line"), L::Family::Outline));
  EXPECT_FALSE(L::Valid(L::ColoursOf("line"), L::Family::Gradient)) << "4 colours cannot serve pairs";
  // Both lists are long enough, so it is the single unreadable entry in the light list that
  // refuses the pair, although the dark list is good.
  EXPECT_FALSE(L::Valid({{"#fff", "#000", "#123", "nope"}, {"#fff", "#000", "#123", "#456"}}, L::Family::Default));
  // Every index the looks use resolves in every design; one the facts give no colours for
  // takes the default's, and so does the default design itself.
  for (const char* design : {Look::DefaultDesign, "aurora", "dusk", "line", "unknown"})
    for (int i = 0; i < 4; ++i) EXPECT_NE(L::ProtocolColour(design, Look::Light, i).argb, 0u) << design << i;
  // The unknown design ends at the default's palette keys, hence unfixed, while "line" keeps its
  // own list and gives fixed colours.
  EXPECT_FALSE(L::DesignColour("unknown", Look::Light, 0).fixed);
  EXPECT_FALSE(L::DesignColour(Look::DefaultDesign, Look::Light, 0).fixed);
  EXPECT_TRUE(L::DesignColour("line", Look::Light, 0).fixed);
}

// Qt widgets cannot be built without an application object, so the painting test uses a fixture
// where the value tests do not.
class HostLookPaint : public Pylonar::Tests::WithKitApp, public ::testing::Test {};

TEST_F(HostLookPaint, CardArtPaintsItsSquare) {
  // No parent takes the widget, so the test has to own and delete it.
  std::unique_ptr<QWidget> art(L::CardArt(Make(Protocol::SSH, 1), 38, 10, 15));
  const QImage img = Pylonar::Tests::Render(art.get());
  EXPECT_EQ(img.size(), QSize(38, 38));
  // The corner shows what lies behind; the square's edge is the label's colour at 17 %.
  EXPECT_NE(img.pixel(0, 0), img.pixel(19, 2)) << "the square is filled and its corner round";
  // With an unscaled radius of 10 the arc is centred on (10, 10). The middle of pixel (1, 0) lies
  // about 12.7 away, so the square touches neither of the two pixels.
  EXPECT_EQ(img.pixel(0, 0), img.pixel(1, 0));
  std::unique_ptr<QWidget> badge(L::ProtocolBadge(Make(Protocol::VNC), 10, 5));
  EXPECT_GT(badge->width(), 10);
}

}  // namespace
