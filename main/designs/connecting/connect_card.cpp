/*
 * Builds the card's widgets once, in the constructor; later changes reach them along two paths. A
 * step goes from SetStep through RenderSteps to the one steps widget that was created. Time goes
 * from StartedAt through UpdateElapsed, driven by a timer that runs while the card is visible, to
 * ElapsedPill::Set. StepChips measures its labels in Show, and its size hint, chip positions and
 * painting all read those widths. The last title and the metro destination are shared by all
 * cards.
 */
#include "main/designs/connecting/connect_card.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/designs/connecting/connect_anims.h"
#include "main/designs/connecting/connect_art.h"
#include "main/designs/connecting/connect_art_animals.h"
#include "main/designs/connecting/connect_steps_look.h"
#include "main/designs/connecting/designs.h"
#include "main/designs/connecting/metro_art.h"
#include "main/designs/connecting/paint_util.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "platform/clock.h"
#include "main/kit/cut_report.h"

namespace Pylonar::UI {

using namespace Paint;

const QColor ConnectCard::White = QColor::fromRgba(0xFFFFFFFFu);
const QColor ConnectCard::Muted = QColor::fromRgba(0xFFA9B1C3u);
const QColor ConnectCard::Line = QColor::fromRgba(0x55FFFFFFu);

namespace {
// Side margins of 28 leave 420 - 56 = 364 px for the rows, which is also the fixed width of the
// designed steps; change them together.
constexpr int CardWidth = 420;
// Rows of a plain band of the card's fill (one span a row; see Paint::InBands).
constexpr int PlainBandRows = 80;
// Rows of a band of antialiased edges (several spans a row).
constexpr int EdgeBandRows = 10;
constexpr const char* AddressFamily = "DejaVu Sans Mono";

QString& LastTitleText() {
  static QString t;
  return t;
}

Tone FixedTone(QColor c) { return Tone::Fixed(c.rgba()); }

// Show measures with this font and paintEvent draws with it; a different weight in either place
// would make labels miss their chips.
QFont ChipFont(bool bold) { return Ui::FontOf(12.5, bold ? 700 : 500); }
}  // namespace

CardSlot::CardSlot(QWidget* parent) : QWidget(parent), box_(new QHBoxLayout(this)) {
  box_->setContentsMargins(0, 0, 0, 0);
  box_->setAlignment(Qt::AlignHCenter);
}

// The old content is deleted only when control returns to the event loop, so it can briefly share
// the layout with the new one.
void CardSlot::SetContent(QWidget* content) {
  if (content_) content_->deleteLater();
  content_ = content;
  if (content) box_->addWidget(content, 0, Qt::AlignHCenter);
}

StepChips::StepChips(std::vector<QString> labels, QColor accent, QWidget* parent)
    : QWidget(parent), labels_(std::move(labels)), accent_(accent) {
  // The first layout is not counted: Rebuilds starts from 0 once the row is built.
  Show(0);
  rebuilds_ = 0;
}

// All widths are measured again because the current label is bold and moves with the step. A step
// of -1 leaves every chip to come, and one past the last index makes them all done.
void StepChips::Show(int step) {
  step_ = step;
  widths_.clear();
  for (size_t i = 0; i < labels_.size(); ++i) {
    QFontMetricsF fm(ChipFont(StateOf(int(i), step) == State::Current));
    widths_.push_back(fm.horizontalAdvance(labels_[i]) + 22);
  }
  ++rebuilds_;
  updateGeometry();
  update();
}

QSize StepChips::sizeHint() const {
  double w = 0;
  for (double c : widths_) w += c;
  w += 26.0 * std::max<int>(0, int(widths_.size()) - 1);  // spacing 6, a 14-wide line, spacing 6
  return {int(std::ceil(w)), 26};
}

// Centres the row in the widget, then skips the chips before i with their gaps. With widths 60, 70
// and 80 the hint is 210 + 52 = 262; in a 300 px row chip 1 starts at 19 + 60 + 26 = 105. The
// index must be that of an existing label.
QRectF StepChips::ChipRect(int i) const {
  double total = sizeHint().width(), x = (width() - total) / 2;
  for (int k = 0; k < i; ++k) x += widths_[size_t(k)] + 26;
  return QRectF(x, (height() - 24) / 2.0, widths_[size_t(i)], 24);
}

void StepChips::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double r = 12 * Look::CornerScale();
  for (int i = 0; i < int(labels_.size()); ++i) {
    QRectF c = ChipRect(i);
    // The line lies in the 26 px gap before the chip: starting 20 to the left and 14 long, it
    // keeps 6 px clear on both sides.
    if (i > 0) p.fillRect(QRectF(c.x() - 20, c.center().y() - 0.5, 14, 1), ConnectCard::Line);
    State s = StateOf(i, step_);
    QColor fill = s == State::Done ? WithAlpha(accent_, 51) : QColor(0, 0, 0, 0);
    QPen pen = s == State::Current ? QPen(accent_, 1.5) : s == State::ToCome ? QPen(ConnectCard::Line, 1)
                                                                             : QPen(Qt::NoPen);
    // A pen is centred on its path, so half its width (0.75 for the current chip) is taken off to
    // keep the outline inside the chip.
    double inset = pen.style() == Qt::NoPen ? 0 : pen.widthF() / 2;
    p.setPen(pen);
    p.setBrush(fill);
    p.drawRoundedRect(c.adjusted(inset, inset, -inset, -inset), r, r);
    p.setFont(ChipFont(s == State::Current));
    p.setPen(s == State::Done ? ConnectCard::White : s == State::Current ? accent_ : ConnectCard::Muted);
    CutReport::Painted(p, this, c.adjusted(0, 0, 0, -0.5), Qt::AlignCenter, labels_[size_t(i)]);
  }
}

ElapsedPill::ElapsedPill(QColor accent, QWidget* parent) : QWidget(parent), accent_(accent) {}

void ElapsedPill::Set(bool shown, const QString& text) {
  if (shown == shown_ && text == text_) return;
  shown_ = shown;
  text_ = text;
  updateGeometry();
  // A text that needs more room (a wider digit, one digit more) gets it before the next paint:
  // the card's animation repaints it every few hundred milliseconds, which may come before the
  // layout request the new size hint posted.
  if (width() < sizeHint().width() && parentWidget() && parentWidget()->layout()) parentWidget()->layout()->activate();
  update();
}

// Empty text is measured as "00", so the pill has a width before its first text. The extra 18 and
// 5 px match the insets paintEvent takes off: 9 + 9 across and 2 + 3 down.
QSize ElapsedPill::sizeHint() const {
  QFontMetricsF fm(Ui::FontOf(12, 600));
  return {int(std::ceil(fm.horizontalAdvance(text_.isEmpty() ? QStringLiteral("00") : text_))) + 18,
          int(std::ceil(fm.height())) + 5};
}

void ElapsedPill::paintEvent(QPaintEvent*) {
  if (!shown_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double r = 10 * Look::CornerScale();
  r = std::min(r, height() / 2.0);
  InBands(p, rect(), EdgeBandRows, [&](QPainter& b) {
    b.setPen(Qt::NoPen);
    b.setBrush(WithAlpha(accent_, 48));
    b.drawRoundedRect(QRectF(rect()), r, r);
  });
  p.setFont(Ui::FontOf(12, 600));
  p.setPen(accent_);
  CutReport::Painted(p, this, QRectF(rect()).adjusted(9, 2, -9, -3), Qt::AlignCenter, text_);
}

std::vector<QString> ConnectCard::DesktopSteps() { return {Tr("서버 찾기"), Tr("보안 연결"), Tr("화면 준비")}; }
std::vector<QString> ConnectCard::ShellSteps() { return {Tr("서버 찾기"), Tr("보안 연결"), Tr("셸 열기")}; }
std::vector<QString> ConnectCard::StreamSteps() { return {Tr("서버 찾기"), Tr("스트림 연결"), Tr("화면 준비")}; }
const QString& ConnectCard::LastTitle() { return LastTitleText(); }

ConnectCard::ConnectCard(const QString& title, const std::optional<QString>& endpoint, const QString& protocol,
                         const QString& glyph, std::optional<std::vector<QString>> steps, QWidget* animation,
                         std::optional<std::string> designOverride, std::optional<QColor> accent, QWidget* parent)
    : QWidget(parent), StartedAt(Sys::TickMs()) {
  accent_ = accent.value_or(Ui::AccentTone.Color());
  design_ = designOverride.value_or(Look::Current()->Design());
  // Both values are global, so the card built last decides them for every reader.
  MetroArt::Destination() = title;
  LastTitleText() = title;
  labels_ = steps.value_or(DesktopSteps());

  setFixedWidth(CardWidth);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(28, 22, 28, 18);
  v->setSpacing(0);
  v->setAlignment(Qt::AlignHCenter);

  // The animation, inside the design's scene when it has one.
  QWidget* anim = animation ? animation : new MonitorAnim(accent_);
  anim->setFixedSize(240, 178);
  animationPlace_ = anim;
  if (ConnectArtAnimals::Has(design_)) {
    // The scene takes the animation in and replaces it as the widget added to the card's layout;
    // without a scene the animation is added directly.
    animals_ = new ConnectArtAnimals(design_, anim, dynamic_cast<TerminalAnim*>(anim) != nullptr);
    animationPlace_ = animals_;
  }
  v->addWidget(animationPlace_, 0, Qt::AlignHCenter);

  // An overridden design gets no trip line, and neither does a trip without a travel step; trip_
  // then stays null.
  if (!designOverride && design_ == Designs::WorldTrip) {
    if (auto mode = ConnectArt::Current().TravelStep()) {
      trip_ = Ui::Text(QString::fromStdString(Base::Lang::TrFormat("이번 여행은 {0}(으)로 떠나요", mode->toStdString())),
                       13, FixedTone(accent_), 600);
      trip_->setAlignment(Qt::AlignHCenter);
      v->addSpacing(2);
      v->addWidget(trip_, 0, Qt::AlignHCenter);
    }
  }

  // The title row: icon tile, title, protocol badge.
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  row->setAlignment(Qt::AlignHCenter);
  auto* tile = new CardFrame(10);
  tile->fill = FixedTone(WithAlpha(accent_, 46));
  tile->border = Tone::Fixed(0);
  tile->setFixedSize(34, 34);
  auto* tl = new QVBoxLayout(tile);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->addWidget(Ui::IconText(glyph, 15, FixedTone(accent_)));
  row->addWidget(tile, 0, Qt::AlignVCenter);
  title_ = Ui::Text(title, 21, FixedTone(White), 700);
  // With the 34 px tile and two gaps of 10, a title of 260 takes 314 of the 364 px and leaves 50
  // for the badge.
  title_->setMaximumWidth(260);
  row->addWidget(title_, 0, Qt::AlignVCenter);
  auto* badge = new CardFrame(8);
  badge->fill = Tone::Fixed(0);
  badge->border = FixedTone(WithAlpha(accent_, 153));
  auto* bl = new QHBoxLayout(badge);
  bl->setContentsMargins(7, 1, 7, 2);
  bl->addWidget(Ui::Text(protocol, 11.5, FixedTone(accent_), 600));
  row->addWidget(badge, 0, Qt::AlignVCenter);
  v->addSpacing(6);
  v->addLayout(row);

  if (endpoint && !endpoint->trimmed().isEmpty()) {
    auto* addr = Ui::Text(*endpoint, 13, FixedTone(Muted));
    QFont f(AddressFamily);
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(13);
    addr->setFont(f);
    addr->setAlignment(Qt::AlignHCenter);
    v->addSpacing(4);
    v->addWidget(addr, 0, Qt::AlignHCenter);
  }

  // The steps: the designed look unless the design is the default one or the setting is off.
  bool designed = (Base::Prefs::GetBool(StepsArtKey, true) || designOverride.has_value()) &&
                  design_ != Designs::Default;
  v->addSpacing(14);
  // Exactly one of stepsLook_ and chips_ is created. An override beats the setting: a non-default
  // one gets the designed steps even with the setting off, while one naming the default design
  // gets chips.
  if (designed) {
    stepsLook_ = new ConnectStepsLook(design_, labels_, accent_);
    stepsLook_->setFixedWidth(364);
    v->addWidget(stepsLook_, 0, Qt::AlignHCenter);
  } else {
    chips_ = new StepChips(labels_, accent_);
    v->addWidget(chips_, 0, Qt::AlignHCenter);
  }
  v->addSpacing(12);

  message_ = new CardSlot;
  v->addWidget(message_);
  pill_ = new ElapsedPill(accent_);
  v->addSpacing(10);
  v->addWidget(pill_, 0, Qt::AlignHCenter);
  action_ = new CardSlot;
  v->addWidget(action_);

  // These come last because UpdateElapsed uses pill_ without a null check, and RenderSteps would
  // draw nothing before a steps widget exists.
  RenderSteps();
  UpdateElapsed();
}

ConnectCard::~ConnectCard() = default;

// An equal step returns early, so the row is not laid out again. Code that writes Step directly
// must call RenderSteps itself, since a later SetStep with that value does nothing.
void ConnectCard::SetStep(int step) {
  if (step == Step) return;
  Step = step;
  RenderSteps();
}

void ConnectCard::RenderSteps() {
  if (stepsLook_) stepsLook_->SetStep(Step);
  else if (chips_) chips_->Show(Step);
}

void ConnectCard::UpdateElapsed() {
  int64_t ms = Sys::TickMs() - StartedAt;
  // The steady clock never goes back; a card moved to an earlier start still counts from 0.
  int seconds = int(std::clamp<int64_t>(ms / 1000, 0, INT_MAX));
  // Whole seconds are cut off, not rounded: 1999 ms gives 1 and stays hidden, 2000 ms gives 2 and
  // shows. The text is passed while hidden too, so the pill already has its size.
  pill_->Set(seconds > 1, QString::fromStdString(Base::Lang::TrFormat("{0}초", seconds)));
}

int ConnectCard::StepMs() const { return design_ == Designs::Fishing ? 1000 : 350; }

// Only the ticking stops while the card is hidden; StartedAt stays. A card hidden at 2 s for 5 s
// still reads 2 when shown again, and the first tick a second later makes it 8.
void ConnectCard::showEvent(QShowEvent*) {
  elapsed_.Start(1000, 1000, [this] { UpdateElapsed(); });
}
void ConnectCard::hideEvent(QHideEvent*) { elapsed_.Stop(); }

// Repainted under every frame of the animation. The pixels clear of the border and of the
// rounded corners' rows are the fill alone: they get it in plain bands; only the rest of the
// repainted area draws the outline.
void ConnectCard::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  const QColor fill = Argb(0xF5171C27u);
  double r = 20 * Look::CornerScale();
  // Rows holding any of the rounding, plus one spare: at a corner scale of 1 the radius is 20 and
  // 21 rows are left out at the top and bottom.
  const int corner = int(std::ceil(r)) + 1;
  // The fill is translucent, so a pixel painted twice would come out denser. Splitting the
  // repainted region into inner and the remainder gives each pixel one coat.
  const QRegion inner = e->region() & rect().adjusted(1, corner, -1, -corner);
  for (const QRect& part : inner) InBands(p, part, PlainBandRows, [&](QPainter& b) { b.fillRect(part, fill); });
  const QRegion outline = e->region() - inner;
  p.setRenderHint(QPainter::Antialiasing);
  // Moving the box in by half a pixel puts the 1 px pen exactly on the outermost pixels, which is
  // why inner leaves out just one column on each side.
  QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  for (const QRect& part : outline)
    InBands(p, part, EdgeBandRows, [&](QPainter& b) {
      b.setPen(QPen(Argb(0x22FFFFFFu), 1));
      b.setBrush(fill);
      b.drawRoundedRect(box, r, r);
    });
}

}  // namespace Pylonar::UI
