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

Host Make(Protocol p, int colour = 0, std::string source = {}) {
  Host h;
  h.Name = "pc";
  h.Protocol = p;
  h.Colour = colour;
  h.SourceHostId = std::move(source);
  return h;
}

TEST(HostLook, ColoursFollowLabelDesignAndScheme) {
  EXPECT_EQ(L::ProtocolIndex(Make(Protocol::RDP)), 0);
  EXPECT_EQ(L::ProtocolIndex(Make(Protocol::SSH)), 1);
  EXPECT_EQ(L::ProtocolIndex(Make(Protocol::VNC)), 2);
  EXPECT_EQ(L::ProtocolIndex(Make(Protocol::RDP, 0, "src")), 3);

  // A labelled host keeps its label in every design.
  for (const char* design : {Look::DefaultDesign, "aurora", "line"})
    EXPECT_EQ(L::Accent(Make(Protocol::SSH, 2), design, Look::Dark).argb, Ui::LabelTones()[1].argb) << design;
  // Unlabelled: the host tone in the default design, the protocol's colour elsewhere.
  EXPECT_EQ(L::Accent(Make(Protocol::SSH), Look::DefaultDesign, Look::Dark).argb, Ui::HostTone(Make(Protocol::SSH)).argb);
  EXPECT_FALSE(L::DesignColour(Look::DefaultDesign, Look::Dark, 1).fixed) << "a palette tone";
  // In the gradient family index 1 takes the second colour of the second pair.
  const auto& aurora = L::ColoursOf("aurora");
  EXPECT_EQ(L::Accent(Make(Protocol::SSH), "aurora", Look::Light).argb, *Ui::ParseColour(aurora.light[3]));
  EXPECT_EQ(L::Accent(Make(Protocol::SSH), "aurora", Look::Dark).argb, *Ui::ParseColour(aurora.dark[3]));

  // Card squares: 12 % in light, 17 % in both dark schemes.
  EXPECT_DOUBLE_EQ(L::CardOf(Make(Protocol::RDP), Look::DefaultDesign, Look::Light).opacity, 0.12);
  EXPECT_DOUBLE_EQ(L::CardOf(Make(Protocol::RDP), Look::DefaultDesign, Look::Dark).opacity, 0.17);
  EXPECT_DOUBLE_EQ(L::CardOf(Make(Protocol::RDP), Look::DefaultDesign, Look::Dark2).opacity, 0.17);
  EXPECT_TRUE(L::CardOf(Make(Protocol::RDP), "dusk", Look::Dark).gradientFrom.has_value());
}

TEST(HostLook, BadgesByFamily) {
  const auto vnc = L::BadgeOf(Make(Protocol::VNC), "line", Look::Dark);
  EXPECT_TRUE(vnc.dashed);
  EXPECT_FALSE(vnc.fill);
  const auto ssh = L::BadgeOf(Make(Protocol::SSH), "line", Look::Dark);
  EXPECT_TRUE(ssh.fill);
  EXPECT_FALSE(ssh.outline);
  EXPECT_EQ(ssh.text, "SSH");
  const auto def = L::BadgeOf(Make(Protocol::RDP), Look::DefaultDesign, Look::Dark);
  EXPECT_DOUBLE_EQ(def.fillOpacity, 0.08);
  EXPECT_DOUBLE_EQ(def.outlineOpacity, 0.45);
  EXPECT_EQ(L::BadgeOf(Make(Protocol::RDP, 0, "src"), Look::DefaultDesign, Look::Dark).text.toStdString(),
            Pylonar::Base::Lang::Tr("원격 PC 경유"));
}

TEST(HostLook, ShortOrBadListsAreRefused) {
  EXPECT_TRUE(L::Valid(L::ColoursOf("line"), L::Family::Outline));
  EXPECT_FALSE(L::Valid(L::ColoursOf("line"), L::Family::Gradient)) << "4 colours cannot serve pairs";
  EXPECT_FALSE(L::Valid({{"#fff", "#000", "#123", "nope"}, {"#fff", "#000", "#123", "#456"}}, L::Family::Default));
  // Every index the looks use resolves in every design.
  for (const char* design : {Look::DefaultDesign, "aurora", "dusk", "line", "unknown"})
    for (int i = 0; i < 4; ++i) EXPECT_NE(L::ProtocolColour(design, Look::Light, i).argb, 0u) << design << i;
}

class HostLookPaint : public Pylonar::Tests::WithKitApp, public ::testing::Test {};

TEST_F(HostLookPaint, CardArtPaintsItsSquare) {
  std::unique_ptr<QWidget> art(L::CardArt(Make(Protocol::SSH, 1), 38, 10, 15));
  const QImage img = Pylonar::Tests::Render(art.get());
  EXPECT_EQ(img.size(), QSize(38, 38));
  // The corner shows what lies behind; the square's edge is the label's colour at 17 %.
  EXPECT_NE(img.pixel(0, 0), img.pixel(19, 2)) << "the square is filled and its corner round";
  EXPECT_EQ(img.pixel(0, 0), img.pixel(1, 0));
  std::unique_ptr<QWidget> badge(L::ProtocolBadge(Make(Protocol::VNC), 10, 5));
  EXPECT_GT(badge->width(), 10);
}

}  // namespace
