/*
 * Turns a host's protocol, label colour and source host into plain values for its card and badge,
 * and paints those values in two small widgets. Colours run from ProtocolIndex through
 * ProtocolColour and DesignColour to ColoursOf, which falls back to the built-in palette keys when
 * a design's own lists fail Valid. The design facts and the cache of their answers are statics
 * shared by these calls without a lock, so SetDesignFacts has to run before the looks that depend
 * on it. The widgets work their look out again at each paint, so a changed design or scheme shows
 * at the next repaint.
 */
#include "main/ui/hostlook/host_look.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <map>

#include "main/base/lang.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "main/kit/cut_report.h"

namespace Pylonar::UI::HostLook {

namespace {
constexpr double SourceBadgeLetterSpacing = 0.3;

// The outline family's neutral, text and card colours, for the light scheme and the dark ones.
constexpr Tone OutlineNeutralLight = Tone::Fixed(0xFF5F6670), OutlineNeutralDark = Tone::Fixed(0xFFB4BAC4);
constexpr Tone OutlineTextLight = Tone::Fixed(0xFFFFFFFF), OutlineTextDark = Tone::Fixed(0xFF15171B);
constexpr Tone OutlineCardLight = Tone::Fixed(0xFFEEF0F3), OutlineCardDark = Tone::Fixed(0xFF2A2D33);

// '#', eight digits with alpha first and the terminator make ten bytes, which fills buf exactly:
// 0xFF5F6670 becomes "#FF5F6670".
std::string Hex(const Tone& t) {
  char buf[10];
  std::snprintf(buf, sizeof buf, "#%08X", t.argb);
  return buf;
}

const Colours& DefaultColours() {
  static const Colours c = [] {
    Colours d;
    // RDP, SSH, VNC, RDP through a source host: palette keys, so they follow the palette.
    d.dark = {Hex(Ui::AccentTone), Hex(Ui::OkTone), Hex(Ui::WarningTone), Hex(Ui::HighlightTone)};
    d.light = d.dark;
    return d;
  }();
  return c;
}

// Built at first use with both functions empty, which is why callers test a function before
// calling it.
DesignFacts& Facts() {
  static DesignFacts facts;
  return facts;
}

// The colours each design's facts gave, asked once per design (the looks ask while painting).
std::map<std::string, Colours>& Asked() {
  static std::map<std::string, Colours> asked;
  return asked;
}

bool Light(const std::string& scheme) { return scheme == Look::Light; }
}  // namespace

void SetDesignFacts(DesignFacts facts) {
  Facts() = std::move(facts);
  // Answers of the former facts must not outlive them. This also ends the references ColoursOf
  // gave out from the cache, so none may be kept across this call.
  Asked().clear();
}

Family FamilyOf(const std::string& design) { return Facts().family ? Facts().family(design) : Family::Default; }

int ProtocolIndex(const Hosts::Host& host) {
  switch (host.Protocol) {
    case Hosts::Protocol::SSH: return 1;
    case Hosts::Protocol::VNC: return 2;
    case Hosts::Protocol::RDP: break;
  }
  // The source host counts for RDP alone: SSH and VNC have returned by now, whatever source they
  // name.
  return host.HasSourceHost() ? 3 : 0;
}

bool Valid(const Colours& c, Family family) {
  // The gradient family reads entry 2 * i + 1, so index 3 needs entry 7 and thus eight entries;
  // the others read entry i and need four. Longer lists pass, but their extra entries must parse
  // too.
  const size_t need = family == Family::Gradient ? 8 : 4;
  for (const auto* list : {&c.light, &c.dark}) {
    if (list->size() < need) return false;
    for (const auto& text : *list)
      if (!Ui::ParseColour(text)) return false;
  }
  return true;
}

const Colours& ColoursOf(const std::string& design) {
  // The default design's colours are palette keys; the designs' facts hold fixed colours.
  if (!Facts().colours || design == Look::DefaultDesign) return DefaultColours();
  // A std::map leaves its elements in place when others are added, so a returned reference holds
  // until the cache is cleared. A refused list stays cached as well, so the facts are not asked
  // for it again.
  auto it = Asked().find(design);
  if (it == Asked().end()) it = Asked().emplace(design, Facts().colours(design)).first;
  return Valid(it->second, FamilyOf(design)) ? it->second : DefaultColours();
}

Tone DesignColour(const std::string& design, const std::string& scheme, size_t n) {
  const Colours& c = ColoursOf(design);
  // ColoursOf returns the one static default object whenever it falls back, so comparing addresses
  // tells whether the design's own list was chosen. Only own colours become fixed tones; palette
  // keys must stay unfixed.
  const bool own = &c != &DefaultColours();
  const auto& list = own && Light(scheme) ? c.light : c.dark;
  // Lists are checked when they are chosen; an index past the end takes the list's first colour.
  const uint32_t argb = Ui::ParseColour(n < list.size() ? list[n] : list.front()).value_or(0xFF808080);
  return own ? Tone::Fixed(argb) : Tone(argb);
}

Tone ProtocolColour(const std::string& design, const std::string& scheme, int i) {
  const size_t index = static_cast<size_t>(std::max(0, i));
  // Pairs exist only in a design's own list. The default's four entries are read singly: with the
  // pair rule, index 2 would ask for entry 5, past the end, and get the first colour.
  if (FamilyOf(design) == Family::Gradient && &ColoursOf(design) != &DefaultColours())
    return DesignColour(design, scheme, 2 * index + 1);
  return DesignColour(design, scheme, index);
}

Tone Accent(const Hosts::Host& host, const std::string& design, const std::string& scheme) {
  // A label colour (any value but 0) wins over the design, so the person's own marking survives a
  // change of design.
  if (host.Colour != 0 || FamilyOf(design) == Family::Default) return Ui::HostTone(host);
  return ProtocolColour(design, scheme, ProtocolIndex(host));
}

CardLook CardOf(const Hosts::Host& host, const std::string& design, const std::string& scheme) {
  const Tone colour = Accent(host, design, scheme);
  CardLook l;
  switch (FamilyOf(design)) {
    case Family::Gradient: {
      const QColor c = colour.Color();
      // Moves a channel 18 % of the way to white and rounds by adding a half: 100 gives 127.9 +
      // 0.5, cut to 128, while 255 stays 255.
      auto blend = [](int v) { return static_cast<int>(v + (255 - v) * 0.18 + 0.5); };
      const QColor from(blend(c.red()), blend(c.green()), blend(c.blue()));
      l.gradientFrom = Tone::Fixed(from.rgba());
      l.fill = colour;
      l.glyph = Tone::Fixed(0xFFFFFFFF);
      break;
    }
    case Family::Outline:
      l.fill = Light(scheme) ? OutlineCardLight : OutlineCardDark;
      l.glyph = colour;
      break;
    case Family::Default:
      l.fill = colour;
      // Fill and glyph share one colour here, so the glyph stands out only because the square is
      // this thin.
      l.opacity = Light(scheme) ? 0.12 : 0.17;
      l.glyph = colour;
      break;
  }
  return l;
}

BadgeLook BadgeOf(const Hosts::Host& host, const std::string& design, const std::string& scheme) {
  const int i = ProtocolIndex(host);
  // Taken from the protocol and not from Accent, so a host's label colour never changes its badge.
  const Tone colour = ProtocolColour(design, scheme, i);
  BadgeLook b;
  b.text = i == 3 ? QString::fromStdString(Base::Lang::Tr("원격 PC 경유")) : QString(Hosts::ProtocolName(host.Protocol));
  b.textTone = colour;
  switch (FamilyOf(design)) {
    case Family::Gradient:
      b.fill = colour;
      b.textTone = Tone::Fixed(0xFFFFFFFF);
      break;
    case Family::Outline: {
      const Tone neutral = Light(scheme) ? OutlineNeutralLight : OutlineNeutralDark;
      // This family tells the badges apart by shape as well as colour: SSH is filled, VNC dashed,
      // RDP through a source host a neutral line and plain RDP a faint line in its own colour.
      if (i == 1) {
        b.fill = neutral;
        b.textTone = Light(scheme) ? OutlineTextLight : OutlineTextDark;
      } else if (i == 2) {
        b.outline = colour;
        b.dashed = true;
      } else if (i == 3) {
        b.outline = neutral;
        b.textTone = neutral;
      } else {
        b.outline = colour;
        b.outlineOpacity = 0.55;
      }
      break;
    }
    case Family::Default:
      b.fill = colour;
      b.fillOpacity = 0.08;
      b.outline = colour;
      b.outlineOpacity = 0.45;
      break;
  }
  return b;
}

namespace {
QColor At(const Tone& t, double opacity) {
  QColor c = t.Color();
  // Multiplies the tone's own alpha instead of replacing it: a tone at 0.5 drawn with opacity 0.5
  // ends at 0.25.
  c.setAlphaF(c.alphaF() * opacity);
  return c;
}

class CardArtWidget : public QWidget {
 public:
  CardArtWidget(Hosts::Host host, int size, double radius, double glyphSize, QString glyph)
      : host_(std::move(host)), radius_(radius), glyphSize_(glyphSize), glyph_(std::move(glyph)) {
    setFixedSize(size, size);
    setObjectName("HostCardArt");
    if (glyph_.isEmpty()) glyph_ = Ui::HostGlyph(host_);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const CardLook l = CardOf(host_, Look::CurrentDesign(), Look::CurrentScheme());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = radius_ * Look::CornerScale();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), r, r);
    // Both ends of a gradient are drawn with their own alpha; the look's opacity applies to the
    // plain fill alone.
    if (l.gradientFrom) {
      QLinearGradient g(rect().topLeft(), rect().bottomRight());
      g.setColorAt(0, l.gradientFrom->Color());
      g.setColorAt(1, l.fill.Color());
      p.fillPath(path, g);
    } else {
      p.fillPath(path, At(l.fill, l.opacity));
    }
    p.setPen(l.glyph.Color());
    QFont f(Ui::IconFont());
    f.setPointSizeF(glyphSize_);
    p.setFont(f);
    p.drawText(rect(), Qt::AlignCenter, glyph_);
  }

 private:
  Hosts::Host host_;
  double radius_, glyphSize_;
  QString glyph_;
};

class BadgeWidget : public QWidget {
 public:
  BadgeWidget(Hosts::Host host, double textSize, double radius) : host_(std::move(host)), radius_(radius) {
    setObjectName("HostProtocolBadge");
    font_ = Ui::FontOf(textSize, 700);
    // Has to be set before the metrics below are built, or the measured width would lack the
    // spacing between letters.
    font_.setLetterSpacing(QFont::AbsoluteSpacing, SourceBadgeLetterSpacing);
    const QString text = BadgeOf(host_, Look::CurrentDesign(), Look::CurrentScheme()).text;
    const QFontMetrics m(font_);
    // Room for the text plus margins: an advance of 40 gives a badge 52 wide.
    setFixedSize(m.horizontalAdvance(text) + 10 + 2, m.height() + 2 + 2);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const BadgeLook b = BadgeOf(host_, Look::CurrentDesign(), Look::CurrentScheme());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = radius_ * Look::CornerScale();
    // A pen one pixel wide is centred on its path. Half a pixel inwards, a box 52 wide runs from
    // 0.5 to 51.5, so the stroke is not cut at the widget's edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, r, r);
    if (b.fill) p.fillPath(path, At(*b.fill, b.fillOpacity));
    if (b.outline) {
      QPen pen(At(*b.outline, b.outlineOpacity), 1);
      // Dash lengths count in pen widths, so at width 1 this is three pixels drawn and two left
      // open.
      if (b.dashed) pen.setDashPattern({3, 2});
      p.setPen(pen);
      p.drawPath(path);
    }
    p.setPen(b.textTone.Color());
    p.setFont(font_);
    CutReport::Painted(p, this, rect(), Qt::AlignCenter, b.text);
  }

 private:
  Hosts::Host host_;
  double radius_;
  QFont font_;
};
}  // namespace

// The widget has no parent yet: the caller owns it until a layout or parent takes it. The same
// holds for ProtocolBadge.
QWidget* CardArt(const Hosts::Host& host, int size, double radius, double glyphSize, const QString& glyph) {
  return new CardArtWidget(host, size, radius, glyphSize, glyph);
}

QWidget* ProtocolBadge(const Hosts::Host& host, double textSize, double radius) {
  return new BadgeWidget(host, textSize, radius);
}

}  // namespace Pylonar::UI::HostLook
