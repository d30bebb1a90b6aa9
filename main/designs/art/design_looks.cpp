/*
 * Decides the colours, alphas and headings that follow the current design. The overloads that take
 * a design name compute from their arguments, while Surface, Pane and Make first read the current
 * Look and pass its design and lightness on. MakeFor tries the designs in a fixed order and
 * returns either a bare label or a container around one, so callers reach the text through TextOf.
 * A terminal heading also holds a BlinkCursor, whose timer runs from being shown until its tenth
 * tick or until it is hidden.
 */
#include "main/designs/art/design_looks.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "main/designs/art/animal_backdrop.h"
#include "main/designs/art/style_art.h"
#include "main/designs/registry/design_table.h"
#include "main/kit/look.h"
#include "main/kit/mark_row.h"
#include "main/kit/ui.h"

namespace Pylonar::Designs {

namespace {
constexpr const char* TerminalFamily = "DejaVu Sans Mono";

uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 0xFFu; }

QColor Argb(uint32_t c) { return QColor::fromRgba(c); }

}  // namespace

uint32_t DesignLooks::Mix(uint32_t colour, double f, uint32_t base) {
  uint32_t out = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    // The channels are doubles so that the difference can go below zero: 0x10 over 0x20 at 0.5
    // gives (16 - 32) * 0.5 + 32 = 24. Keep f within 0 to 1, since the result is shifted into
    // place without a mask.
    double c = Channel(colour, shift), t = Channel(base, shift);
    out |= uint32_t(int((c - t) * f + t)) << shift;
  }
  return out;
}

int DesignLooks::AlphaByte(double a) { return int(a * 255); }

std::optional<QBrush> DesignLooks::GlassGradient(const std::string& design, bool light, uint32_t background,
                                                 std::optional<int> alpha) {
  if (design != DesignTable::Glass) return std::nullopt;
  uint32_t first = light ? 0xFFD8E8FFu : 0xFF2A3A66u, second = light ? 0xFFF4E0FFu : 0xFF40305Au;
  // Mix returns opaque colours whatever alpha the background has; the middle stop skips Mix, so
  // its alpha is set by hand to match.
  QColor stops[3] = {Argb(Mix(first, light ? 0.9 : 0.8, background)), Argb(background | 0xFF000000u),
                     Argb(Mix(second, light ? 0.8 : 0.7, background))};
  QLinearGradient g(0, 0, 1, 1);
  // In object mode the points (0, 0) and (1, 1) are corners of the shape being painted, so one
  // brush fits any size.
  g.setCoordinateMode(QGradient::ObjectMode);
  for (int i = 0; i < 3; ++i) {
    if (alpha) stops[i].setAlpha(*alpha);
    g.setColorAt(i * 0.5, stops[i]);
  }
  return QBrush(g);
}

// In the glass design the tone's own alpha is ignored: light gives 0.66 * 255 = 168.3, cut to 168,
// and dark gives 127.
int DesignLooks::AccentAlpha(const std::string& design, bool light, int toneAlpha) {
  if (design != DesignTable::Glass) return toneAlpha;
  return AlphaByte(light ? 0.66 : 0.5);
}

bool DesignLooks::HasRailGradient(const std::string& design) {
  return design == DesignTable::RailA || design == DesignTable::RailB;
}

// Every name but RailB gets the first set of colours, so ask HasRailGradient before using the
// brush.
QBrush DesignLooks::RailGradient(const std::string& design) {
  bool sea = design == DesignTable::RailB;
  QLinearGradient g(0, 0, 1, 1);
  g.setCoordinateMode(QGradient::ObjectMode);
  g.setColorAt(0, Argb(sea ? 0xFF2E7FB8u : 0xFFE86A9Au));
  g.setColorAt(0.55, Argb(sea ? 0xFF3FA7C9u : 0xFFF09A7Au));
  g.setColorAt(1, Argb(sea ? 0xFF6CCFD8u : 0xFFF6C77Au));
  return QBrush(g);
}

QColor DesignLooks::Surface(const UI::Tone& tone) {
  auto look = UI::Look::Current();
  QColor c = tone.Color();
  c.setAlpha(AccentAlpha(look->Design(), look->IsLight(), c.alpha()));
  return c;
}

QColor DesignLooks::Pane(const UI::Tone& tone, bool clear) {
  if (!AnimalBackdrop::Wanted()) return Surface(tone);
  if (clear) return QColor(0, 0, 0, 0);
  QColor c = tone.Color();
  // The glass name is passed whatever the current design is, because AccentAlpha would otherwise
  // hand back the tone's own alpha and an opaque tone would cover the backdrop.
  c.setAlpha(AccentAlpha(DesignTable::Glass, UI::Look::Current()->IsLight(), c.alpha()));
  return c;
}

// ---- The blinking cursor ----

BlinkCursor::BlinkCursor(double fontSize, QWidget* parent) : QWidget(parent) {
  // The product is taken first, in floating point, so a size of 18 gives 9 by 18; grouping 9 / 18
  // as integers would give a width of 0.
  setFixedSize(int(fontSize * 9 / 18), int(fontSize));
}

void BlinkCursor::Restart() {
  timer_.Stop();
  count_ = 0;
  lit_ = true;
  update();
  timer_.Start(TickMs, TickMs, [this] { Tick(); });
}

void BlinkCursor::Tick() {
  ++count_;
  // Odd counts hide the cursor and even ones light it, so the blinking ends lit on tick 10, 4.5
  // seconds after Restart.
  lit_ = count_ % 2 == 0;
  if (count_ >= Ticks) {
    timer_.Stop();
    lit_ = true;
  }
  update();
}

void BlinkCursor::paintEvent(QPaintEvent*) {
  if (!lit_) return;
  QPainter p(this);
  p.fillRect(rect(), UI::Ui::AccentTone.WithAlpha(216).Color());
}

void BlinkCursor::showEvent(QShowEvent*) {
  Restart();
  // Window state changes are delivered to the top-level window, not to this child, so the cursor
  // filters that window's events. The comparison avoids installing the filter twice, and hideEvent
  // forgets the window so that the next show looks it up afresh.
  QWidget* top = window();
  if (top != watched_) {
    if (watched_) watched_->removeEventFilter(this);
    watched_ = top;
    if (watched_ && watched_ != this) watched_->installEventFilter(this);
  }
}

void BlinkCursor::hideEvent(QHideEvent*) {
  timer_.Stop();
  if (watched_) watched_->removeEventFilter(this);
  watched_ = nullptr;
}

bool BlinkCursor::eventFilter(QObject* o, QEvent* e) {
  if (o == watched_ && e->type() == QEvent::WindowStateChange) {
    auto* change = static_cast<QWindowStateChangeEvent*>(e);
    // Both states are checked so that only leaving the minimised state restarts the blinking, not
    // entering it or going from normal to maximised.
    if ((change->oldState() & Qt::WindowMinimized) && !(watched_->windowState() & Qt::WindowMinimized)) Restart();
  }
  // Returning false lets the window handle the event as well.
  return false;
}

// ---- The heading ----

namespace {
QLabel* Block(const QString& text, QColor colour, double size, double spacing, const QString& family = {}) {
  // A heading that wraps keeps its words whole (Korean and Chinese words, Japanese loanwords).
  auto* label = new QLabel(UI::Ui::KeepWords(text).toHtmlEscaped());
  // TextOf finds the label by this name, so the two must change together.
  label->setObjectName("designHeadingText");
  label->setTextFormat(Qt::RichText);
  QFont f = UI::Ui::FontOf(size, 800);
  if (!family.isEmpty()) f.setFamilies({family});
  f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  label->setFont(f);
  label->setStyleSheet(QString("color: %1;").arg(colour.name(QColor::HexArgb)));
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, colour);
  label->setPalette(pal);
  return label;
}

QWidget* Row(QLayout* layout) {
  auto* w = new QWidget;
  w->setObjectName("designHeading");
  // Setting the layout makes the container the parent of the widgets in it, so deleting the
  // heading deletes them too.
  w->setLayout(layout);
  return w;
}
}  // namespace

QWidget* DesignHeading::Make(const QString& text, bool onColour, std::optional<double> size) {
  auto look = UI::Look::Current();
  return MakeFor(look->Design(), look->IsLight(), text, onColour, size);
}

QWidget* DesignHeading::MakeFor(const std::string& design, bool light, const QString& text, bool onColour,
                                std::optional<double> size) {
  QColor fore = onColour ? QColor(Qt::white) : UI::Ui::TextTone.Color();
  double fontSize = size.value_or(onColour ? 22 : 21);
  if (design == DesignTable::Terminal) {
    // The terminal text is 3 smaller than asked for: 21 becomes 18 and an explicit 26 becomes 23.
    // The larger default for coloured backgrounds is not used here.
    double fs = size.value_or(21) - 3;
    QLabel* label = Block(text, fore, fs, 0, TerminalFamily);
    // One call with three arguments fills the places in a single pass, so a title that itself
    // contains "%1" stays as typed.
    label->setText(QString("<span style=\"color:%1\">%2</span>%3")
                       .arg(UI::Ui::AccentTone.Color().name(QColor::HexArgb), QString(Prompt).toHtmlEscaped(),
                            UI::Ui::KeepWords(text).toHtmlEscaped()));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    row->addWidget(label);
    row->addWidget(new BlinkCursor(fs), 0, Qt::AlignVCenter);
    row->addStretch(1);
    return Row(row);
  }
  QLabel* label = Block(text, fore, fontSize, -0.4);
  if (design == DesignTable::Stripe && !onColour) {
    auto* col = new QVBoxLayout;
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    col->addWidget(label);
    auto* bar = new QWidget;
    bar->setObjectName("designHeadingBar");
    bar->setFixedSize(30, 2);
    bar->setStyleSheet(QString("background: %1;").arg(UI::Ui::AccentTone.Color().name(QColor::HexArgb)));
    col->addWidget(bar, 0, Qt::AlignLeft);
    return Row(col);
  }
  // Stripe and Petals have decorations of their own. A Stripe heading on colour passes both
  // branches and ends as the plain label.
  bool marks = DesignTable::IsThemed(design) && design != DesignTable::Stripe && design != DesignTable::Petals;
  if (marks && !onColour) {
    label->setAlignment(Qt::AlignBottom | Qt::AlignLeft);
    auto* row = new UI::MarkRow;
    if (StyleArt::Has(design)) StyleArt::StyleTitle(*label, design);
    row->addWidget(StyleArt::TitleHolder(label, design));
    for (QWidget* m : StyleArt::MarksFor(design)) row->addWidget(m);
    return Row(row);
  }
  // This branch does not look at onColour, so the petal follows the title on coloured backgrounds
  // too.
  if (design == DesignTable::Petals) {
    QColor petal = Argb(light ? 0xFFD8608Cu : 0xFFF0A8C8u);
    petal.setAlphaF(light ? 1 : 0.7);
    label->setText(text.toHtmlEscaped() + QString("<span style=\"font-size:14px; color:%1\">%2</span>")
                                              .arg(petal.name(QColor::HexArgb), QString(PetalSuffix).toHtmlEscaped()));
  }
  return label;
}

QLabel* DesignHeading::TextOf(QWidget* heading) {
  // The plain and petal headings are the label itself, the others contain it. A null heading gives
  // null.
  if (auto* l = qobject_cast<QLabel*>(heading); l && l->objectName() == "designHeadingText") return l;
  return heading ? heading->findChild<QLabel*>("designHeadingText") : nullptr;
}

}  // namespace Pylonar::Designs
