/*
 * Puts the camp drawings into Qt controls and builds the small blocks that windows use from them.
 * Each paintEvent wraps its painter in a PainterCanvas and passes size and state on to CampSkin.
 * The design and the light mode are read while painting, so a repaint picks up a new look; the
 * rope space of a CampPanel is the exception, as its constructor fixes it. Several blocks let
 * mouse events through, so that the control beneath them still gets its clicks.
 */
#include "main/designs/art/camp_skin_widgets.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

#include "main/designs/art/camp_art.h"
#include "main/designs/registry/design_table.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::Designs {

namespace {
bool Camp() { return UI::Look::Current()->Design() == DesignTable::Camp; }
bool Light() { return UI::Look::Current()->IsLight(); }
// fromRgba keeps the alpha byte, which the QColor constructor taking the same number would drop.
QColor Argb(uint32_t c) { return QColor::fromRgba(c); }
// Gives the colour with alpha first, the form that style sheets read: 0xFFE07A3E becomes
// #ffe07a3e.
QString Css(uint32_t c) { return Argb(c).name(QColor::HexArgb); }
// The application style class of the camp buttons.
constexpr const char* CampButtonClass = "campButton";
constexpr const char* LanternSeparator = " ";
}  // namespace

// ---- Drawn ----

Drawn::Drawn(QSize size, Paint paint, QWidget* parent) : QWidget(parent), size_(size), paint_(std::move(paint)) {
  setFixedSize(size);
}

// Wraps the control in a holder that supplies the margins. The mouse attribute covers the holder's
// children too, so a control placed in it cannot be clicked. The holder has no parent until the
// caller puts it in a layout.
QWidget* Drawn::Margined(QWidget* control, QMargins margins, Qt::Alignment align) {
  auto* holder = new QWidget;
  auto* box = new QHBoxLayout(holder);
  box->setContentsMargins(margins);
  box->addWidget(control, 0, align);
  holder->setAttribute(Qt::WA_TransparentForMouseEvents);
  return holder;
}

void Drawn::paintEvent(QPaintEvent*) {
  if (!paint_) return;
  QPainter p(this);
  PainterCanvas c(p);
  paint_(c, QRectF(0, 0, width(), height()));
}

// ---- Panels ----

CampPanel::CampPanel(Kind kind, QWidget* parent) : QFrame(parent), kind_(kind) {
  // Read once, here: a plank made under another design has no rope space, and it keeps its value
  // if the design changes later.
  if (kind_ == Kind::Plank && Camp()) reach_ = 20;
  setContentsMargins(0, reach_, 0, 0);
}

void CampPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PainterCanvas c(p);
  QSizeF body(width(), height() - reach_);
  Pushed at(c);
  // Moves the origin to the top left of the body, below the rope space, so ropes drawn from -20
  // start at the widget's top edge.
  at.Transform(QTransform::fromTranslate(0, reach_));
  double r = radius_ * UI::Look::CornerScale();
  // The panel's own fill and edge are painted in every design and come first; the camp layers go
  // over them.
  if (fill_ || edgeWidth_ > 0) {
    Brush fill = Brush::Solid(fill_ ? fill_->rgba() : 0u);
    Pen edge = Pen::Of(edge_.rgba(), edgeWidth_);
    // A stroke lies half on each side of its line, so half its width is taken off all round to
    // keep it inside the body: an edge of 2 is drawn 1 in.
    double inset = edgeWidth_ / 2;
    c.Rect({inset, inset, body.width() - 2 * inset, body.height() - 2 * inset}, r, fill_ ? &fill : nullptr,
           edgeWidth_ > 0 ? &edge : nullptr);
  }
  if (kind_ == Kind::Cloth) CampSkin::PaintCloth(c, body, r, cloth, Camp(), Light());
  else CampSkin::PaintPlank(c, body, r, Camp(), Light());
}

CampArrow::CampArrow(QWidget* child, bool isSelected, QWidget* parent) : QWidget(parent), selected(isSelected) {
  auto* row = new QHBoxLayout(this);
  // The right margin is larger because the tip takes 9.9 of the width at the fixed height of 22,
  // and the child must stay clear of it.
  row->setContentsMargins(9, 0, 15, 0);
  if (child) row->addWidget(child);
  setFixedHeight(22);
}

void CampArrow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PainterCanvas c(p);
  CampSkin::PaintArrow(c, size(), selected);
}

// ---- Scenes ----

CampSceneView::CampSceneView(bool isSsh, std::optional<bool> reach, QWidget* parent)
    : QWidget(parent), ssh(isSsh), reachable(reach) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CampSceneView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PainterCanvas c(p);
  CampSkin::PaintScene(c, size(), ssh, reachable, Light());
}

CampBulbs::CampBulbs(std::function<std::vector<QWidget*>()> faces, QWidget* parent)
    : QWidget(parent), faces_(std::move(faces)) {
  // The bulbs lie over other controls, so clicks have to fall through to those.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

std::vector<CampSkin::Bulb> CampBulbs::Entries() const {
  std::vector<CampSkin::Bulb> out;
  if (!faces_) return out;
  for (QWidget* face : faces_()) {
    // Faces that are missing, hidden or under 4 wide get no bulb, so the result can be shorter
    // than the supplied list and its indexes may differ. The order stays the same, and PaintBulbs
    // strings its wire in that order.
    if (!face || !face->isVisible() || face->width() < 4) continue;
    if (face->window() != window()) continue;  // no common coordinates
    // Goes by way of the window because a face need not be a child or a parent of this widget:
    // first into window coordinates, then from those into this widget's own.
    QPoint at = face->mapTo(window(), QPoint(0, 0));
    QPoint p = mapFrom(window(), at);
    QBrush bg = face->palette().brush(face->backgroundRole());
    // A bulb is lit when its face shows a colour of its own: either the face says so by property,
    // or it fills its background with a solid brush that is not fully transparent.
    bool lit = face->property(ColouredFace).toBool() ||
               (face->autoFillBackground() && bg.style() == Qt::SolidPattern && bg.color().alpha() != 0);
    // Dividing by 2.0 keeps the half unit, so a face 75 wide has its centre at 37.5.
    out.push_back({p.x() + face->width() / 2.0, double(p.y()), double(face->width()), lit});
  }
  return out;
}

void CampBulbs::paintEvent(QPaintEvent*) {
  if (!Camp()) return;
  auto entries = Entries();
  if (entries.empty()) return;
  QPainter p(this);
  PainterCanvas c(p);
  CampSkin::PaintBulbs(c, entries, Light());
}

// ---- Blocks ----

bool CampBlocks::Active() { return Camp(); }

void CampBlocks::InstallPanelSkin() {
  // The kit calls this for its own panels. The design is tested on each call, so the hook may stay
  // installed while the look changes, and the flag passed on can be a plain true.
  UI::PanelSkin::Install([](QPainter& p, UI::PanelSkin::Kind kind, QSizeF size, double radius) {
    if (!Camp()) return;
    PainterCanvas c(p);
    if (kind == UI::PanelSkin::Kind::Cloth) CampSkin::PaintCloth(c, size, radius, CampSkin::Cloth{}, true, Light());
    else CampSkin::PaintPlank(c, size, radius, true, Light());
  });
}

CampPanel* CampBlocks::Tag(const QString& text, bool alternate, double size) {
  auto* label = UI::Ui::Text(text, size, UI::Tone::Fixed(CampSkin::Ink), 900);
  QFont f = label->font();
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
  // The font above is a copy, so the letter spacing takes effect only once it is set back.
  label->setFont(f);
  auto* tag = new CampPanel(CampPanel::Kind::Cloth);
  // A tag is small, so its seam runs closer to the edge than the default of 4.
  tag->cloth.inset = 1.6;
  tag->cloth.stitchColour = CampSkin::TagSeam;
  tag->SetRadius(4);
  tag->SetFill(Argb(alternate ? CampSkin::TagFillAlternate : CampSkin::TagFill));
  auto* box = new QHBoxLayout(tag);
  box->setContentsMargins(6, 2 + tag->Reach(), 6, 2);
  box->addWidget(label);
  tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return tag;
}

QWidget* CampBlocks::Heading(const QString& text, std::optional<int> count, bool selected, double size) {
  UI::Tone ink = UI::Tone::Fixed(selected ? CampSkin::InkSelected : CampSkin::Ink);
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(5);
  auto* title = UI::Ui::Text(text, size, ink, 900);
  // The heaviest weight is wider than the block's own measure: the label keeps its whole text.
  QFont heavy = title->font();
  heavy.setWeight(QFont::Black);
  title->setMinimumWidth(QFontMetrics(heavy).horizontalAdvance(text) + 2);
  h->addWidget(title, 0, Qt::AlignVCenter);
  // Tests whether a count was given, not its value, so a count of 0 still shows a badge.
  if (count) {
    auto* badge = new QFrame;
    badge->setObjectName("campCount");
    // The object name limits the rule to the badge, so the label inside does not take the
    // background and the rounding.
    badge->setStyleSheet("QFrame#campCount { background: rgba(0,0,0,56); border-radius: 5px; }");
    auto* b = new QHBoxLayout(badge);
    b->setContentsMargins(4, 0, 4, 0);
    b->addWidget(UI::Ui::Text(QString::number(*count), 10, ink, 700));
    h->addWidget(badge, 0, Qt::AlignVCenter);
  }
  return row;
}

QWidget* CampBlocks::SignHeading(const QString& text, std::optional<int> count) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  auto* bar = new QFrame;
  bar->setFixedSize(3, 22);
  bar->setStyleSheet(QString("background: %1; border-radius: 1px;").arg(Css(CampArt::WoodColour)));
  h->addWidget(bar, 0, Qt::AlignVCenter);
  auto* arrow = new CampArrow(Heading(text, count, false, 12));
  arrow->setContentsMargins(-1, 0, 0, 0);
  h->addWidget(arrow, 0, Qt::AlignVCenter);
  return row;
}

void CampBlocks::LogButton(QPushButton* button, const QString& glyph) {
  // The properties come before setStyleSheet because rules that depend on them are matched when
  // the style is applied, not when a property changes.
  button->setProperty("secondary", false);
  button->setProperty("flat", true);
  button->setProperty(CampButtonClass, true);
  // The kit's sheet gives push buttons a least height and padding; a log end is 32 round.
  button->setStyleSheet("QPushButton { background: transparent; border: 0; padding: 0; min-width: 32px; "
                        "max-width: 32px; min-height: 32px; max-height: 32px; }");
  button->setFixedSize(32, 32);
  // Both children share one cell and the later one lies on top, so the log face goes in before the
  // icon. A widget accepts one layout, so call this once for each button, and on one that has
  // none.
  auto* grid = new QGridLayout(button);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(new Drawn({32, 32}, &CampSkin::DrawLogFace), 0, 0);
  auto* icon = UI::Ui::IconText(glyph, 13, UI::Tone::Fixed(CampArt::SignShadow));
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  grid->addWidget(icon, 0, 0, Qt::AlignCenter);
}

void CampBlocks::TentButton(QPushButton* button, const QString& text) {
  button->setProperty(CampButtonClass, true);
  button->setStyleSheet(QString("QPushButton { border: 0; padding: 0; border-radius: 17px; background: "
                                "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); }")
                            .arg(Css(0xFFE07A3Eu), Css(0xFFB8562Au)));
  // This panel has no fill: the button's gradient shows through, and the panel adds only the seam,
  // which appears in the camp design alone.
  auto* cloth = new CampPanel(CampPanel::Kind::Cloth);
  cloth->cloth.inset = 3;
  cloth->cloth.stitchColour = CampSkin::TentButtonSeam;
  cloth->SetRadius(17);
  // Covers the icon and the label inside as well, so a click anywhere on the cloth reaches the
  // button.
  cloth->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* h = new QHBoxLayout(cloth);
  h->setContentsMargins(10, 7, 15, 7);
  h->setSpacing(6);
  h->addWidget(new Drawn({22, 18}, &CampSkin::DrawTentIcon), 0, Qt::AlignVCenter);
  h->addWidget(UI::Ui::Text(text, 13, UI::Tone::Fixed(0xFFFFF3E0u), 900), 0, Qt::AlignVCenter);
  auto* outer = new QHBoxLayout(button);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(cloth);
  // Round ends of radius 17: the button is at least 34 high.
  button->setMinimumSize(cloth->sizeHint().expandedTo(QSize(0, 34)));
}

QWidget* CampBlocks::LanternTitle(QLabel* title) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  h->addWidget(new Drawn({14, 14}, &CampSkin::DrawLantern), 0, Qt::AlignVCenter);
  // The separator goes in front of the text the label has now, so a second call on the same title
  // would add another one.
  const QString text = QString(LanternSeparator) + title->text();
  // A text block keeps its whole text apart from what it shows: it takes the new one as such.
  if (auto* block = dynamic_cast<UI::TextBlock*>(title)) block->setText(text);
  else title->setText(text);
  h->addWidget(title, 1, Qt::AlignVCenter);
  return row;
}

QWidget* CampBlocks::ProtocolTag(const Hosts::Host& host) {
  // SSH hosts get the alternate fill, so the tags differ by colour as well as by name.
  CampPanel* tag = Tag(Hosts::ProtocolName(host.Protocol), host.Protocol == Hosts::Protocol::SSH, 10);
  tag->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* holder = new QWidget;
  auto* v = new QVBoxLayout(holder);
  v->setContentsMargins(8, 8, 8, 8);
  v->addWidget(tag, 0, Qt::AlignLeft | Qt::AlignTop);
  holder->setAttribute(Qt::WA_TransparentForMouseEvents);
  return holder;
}

CampSceneView* CampBlocks::SceneFor(const Hosts::Host& host, const Reach& reachable) {
  // Asks for the reachability once, now, and stores the answer; the view does not ask again when
  // it repaints. An empty function counts as unknown.
  return new CampSceneView(host.Protocol == Hosts::Protocol::SSH, reachable ? reachable() : std::nullopt);
}

Drawn* CampBlocks::ReachBadge(int size, Reach reachable) {
  // Keeps its own copy of the function and calls it at each paint, so a repaint shows the current
  // answer, unlike SceneFor. Whatever the function refers to must live as long as the badge.
  return new Drawn({size, size}, [reachable](Canvas& c, QRectF r) {
    CampSkin::DrawReach(c, r, reachable ? reachable() : std::nullopt, Light());
  });
}

}  // namespace Pylonar::Designs
