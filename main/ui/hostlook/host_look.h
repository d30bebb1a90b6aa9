// A saved host's colours and marks, the same in every window that lists hosts: its accent,
// the square behind a host card's glyph and the protocol badge. Each call reads the current
// design and colour scheme; the looks are plain values a test can compare, and the two
// controls paint them. UI thread only.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "main/hosts/host.h"
#include "main/kit/tone.h"

namespace Pylonar::UI::HostLook {

enum class Family { Default, Gradient, Outline };
Family FamilyOf(const std::string& design);

// SSH 1, VNC 2, RDP naming a source host 3, other RDP 0.
int ProtocolIndex(const Hosts::Host& host);

// A design's protocol colours as colour texts: 4 per scheme, 8 (pairs) in the gradient family.
struct Colours {
  std::vector<std::string> light, dark;
};
// What the designs tell of host cards: a design's family and its protocol colours. The program
// hands them over at start (the designs live above this library); until then, and for a
// design they do not know, the default family and colours serve.
struct DesignFacts {
  std::function<Family(const std::string& design)> family;
  std::function<Colours(const std::string& design)> colours;
};
void SetDesignFacts(DesignFacts facts);
// Whether a list can serve its family: enough entries, every one a colour.
bool Valid(const Colours& colours, Family family);
// The colours of a design; a design without a valid list of its own takes the default's.
const Colours& ColoursOf(const std::string& design);

// The n-th design colour: a palette tone in the default design, else a fixed colour of the
// scheme's list.
Tone DesignColour(const std::string& design, const std::string& scheme, size_t n);
// Protocol index i's colour (the second of its pair in the gradient family).
Tone ProtocolColour(const std::string& design, const std::string& scheme, int i);
Tone Accent(const Hosts::Host& host, const std::string& design, const std::string& scheme);

struct CardLook {
  Tone fill;                      // the square's colour (the end colour of a gradient)
  std::optional<Tone> gradientFrom;  // the top-left colour of a gradient
  double opacity = 1;             // of `fill`
  Tone glyph;
};
CardLook CardOf(const Hosts::Host& host, const std::string& design, const std::string& scheme);

struct BadgeLook {
  QString text;
  std::optional<Tone> fill;
  double fillOpacity = 1;
  std::optional<Tone> outline;
  double outlineOpacity = 1;
  bool dashed = false;
  Tone textTone;
};
BadgeLook BadgeOf(const Hosts::Host& host, const std::string& design, const std::string& scheme);

// The card square with the host's glyph (or `glyph`), and the protocol badge, in the current look.
QWidget* CardArt(const Hosts::Host& host, int size, double radius, double glyphSize, const QString& glyph = {});
QWidget* ProtocolBadge(const Hosts::Host& host, double textSize, double radius);

}  // namespace Pylonar::UI::HostLook
