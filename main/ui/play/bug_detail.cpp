/*
 * Builds the view of one bug kind and shows it in a modal dialog. Open has Build look up the kind
 * and its catch in the log, and Build stacks the picture, the heading and then either the catch's
 * facts or a hint. The picture is a Zoomer, which keeps a zoom factor and a pan offset: wheel
 * turns and drags change them, ClampPan brings the offset back into range, and the next paint
 * applies both as one transform.
 */
#include "main/ui/play/bug_detail.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "main/base/lang.h"
#include "main/designs/art/canvas.h"
#include "main/kit/qt_text.h"
#include "main/play/bugs/art/bug_case.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/bugs/bug_kinds.h"
#include "main/play/bugs/bug_labels.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/play_events.h"

namespace Pylonar::UI {

using Play::Bugs::BugSprites;
using Play::Bugs::Tint;
namespace Labels = Play::Bugs::BugLabels;

namespace {

using Palette = Play::Bugs::BugCase::Palette;

}  // namespace

// For a number without a kind tier_ stays 0; Build has ruled that out before it makes a Zoomer.
BugDetail::Zoomer::Zoomer(int kind, std::optional<Play::Bugs::BugEntry> entry) : kind_(kind), entry_(std::move(entry)) {
  if (const auto* k = Play::Bugs::BugKinds::Find(kind)) tier_ = k->Tier;
  setFixedHeight(240);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BugDetail::Zoomer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  const double w = width(), h = height();
  QTransform t;
  // Translating before scaling puts a picture point q at pan_ + zoom_ * q in the widget. Turn and
  // ClampPan rely on this very mapping, so the three have to change together.
  t.translate(pan_.x(), pan_.y());
  t.scale(zoom_, zoom_);
  Designs::Pushed pushed(c);
  pushed.Transform(t);
  {
    // The glow's radius is the full width and reaches past the picture, so it is clipped; the
    // block ends that clip before the bug is drawn.
    Designs::Pushed clip(c);
    QPainterPath bounds;
    bounds.addRect(0, 0, w, h);
    clip.Clip(bounds);
    Play::Bugs::BugCase::Glow(c, {0.3 * w, 0}, w, 0x22FFFFFFu);
  }
  // The bug's square takes 82% of the height and is centred: at 376 × 240 its side is 196.8, its
  // left edge 89.6 and its top 21.6.
  const double s = 0.82 * h;
  const QRectF box(0.5 * w - 0.5 * s, 0.5 * h - 0.5 * s, s, s);
  if (!entry_) {
    // A kind not caught yet shows as a silhouette: a shade shifted by 3 to the right and down,
    // then the fill over it.
    BugSprites::DrawBug(c, kind_, box.translated(3, 3), 0.6, Tint::Of(Palette::SilhouetteShade));
    BugSprites::DrawBug(c, kind_, box, 0.16, Tint::Of(Palette::SilhouetteFill));
  } else {
    BugSprites::DrawSpecimen(c, kind_, box, tier_, entry_->Golden > 0, 1);
  }
}

// Each notch multiplies the zoom by 1.25 within 1 to 4, and the pan is solved so that the picture
// point under the pointer stays there. From zoom 1 and pan 0, one notch at x = 100 gives 100 - 100
// * 1.25 = -25, and point 100 lands at -25 + 125 = 100 again. Near an edge ClampPan may still
// shift it.
void BugDetail::Zoomer::Turn(QPointF at, double notches) {
  const double a = zoom_;
  const double b = std::clamp(a * std::pow(1.25, notches), 1.0, 4.0);
  if (b <= 1) pan_ = {0, 0};
  else pan_ = {at.x() - (at.x() - pan_.x()) * b / a, at.y() - (at.y() - pan_.y()) * b / a};
  zoom_ = b;
  ClampPan();
  setCursor(zoom_ > 1 ? Qt::SizeAllCursor : Qt::ArrowCursor);
  update();
}

// Keeps the scaled picture covering the widget. At width 376 and zoom 1.25 the x offset may run
// from -94 to 0. The zoom must be at least 1, or the lower bound would exceed the upper one, which
// std::clamp does not allow.
void BugDetail::Zoomer::ClampPan() {
  const double w = width(), h = height();
  pan_ = {std::clamp(pan_.x(), w - w * zoom_, 0.0), std::clamp(pan_.y(), h - h * zoom_, 0.0)};
}

void BugDetail::Zoomer::wheelEvent(QWheelEvent* e) {
  // Qt reports 120 for one step of a common wheel; finer devices send less, and the division keeps
  // their fractions.
  Turn(e->position(), e->angleDelta().y() / 120.0);
  e->accept();
}

void BugDetail::Zoomer::mousePressEvent(QMouseEvent* e) {
  // At zoom 1 the only offset ClampPan allows is 0, so a drag starts only when zoomed in.
  if (zoom_ > 1 && (e->buttons() & Qt::LeftButton)) {
    dragging_ = true;
    last_ = e->position();
    e->accept();
  }
}

void BugDetail::Zoomer::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  pan_ += e->position() - last_;
  last_ = e->position();
  ClampPan();
  update();
}

void BugDetail::Zoomer::mouseReleaseEvent(QMouseEvent* e) {
  QWidget::mouseReleaseEvent(e);
  dragging_ = false;
  last_ = {0, 0};
}

// Rows are separate grids, so the shared minimum of 90 for the label column is what lines their
// values up; a longer label would push its own value further right.
QWidget* BugDetail::Row(const QString& label, const QString& value, int valueWeight) {
  auto* row = new QWidget;
  auto* grid = new QGridLayout(row);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(10);
  grid->setColumnMinimumWidth(0, 90);
  grid->setColumnStretch(1, 1);
  grid->addWidget(Ui::Text(label, 13, Ui::SubTone), 0, 0, Qt::AlignTop);
  grid->addWidget(Ui::Text(value, 13, std::nullopt, valueWeight, true), 0, 1);
  return row;
}

QWidget* BugDetail::Build(int kindNumber, const Play::Bugs::BugLog& log) {
  const auto* kind = Play::Bugs::BugKinds::Find(kindNumber);
  // Thrown before the first widget is made, so a bad number leaves nothing behind.
  if (!kind) throw std::invalid_argument("no bug kind " + std::to_string(kindNumber));
  const Play::Bugs::BugEntry* found = log.EntryOf(kindNumber);
  // The entry is copied because the Zoomer keeps it for later paints, when the caller's log may be
  // gone.
  std::optional<Play::Bugs::BugEntry> entry = found ? std::optional(*found) : std::nullopt;

  auto* content = new QWidget;
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(2);
  class Card final : public QWidget {
   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      Designs::PainterCanvas c(p);
      c.Fill(QRectF(rect()), Designs::Brush::Solid(Play::Bugs::BugColors::Shades[2]), 14);
    }
  };
  auto* card = new Card;
  card->setFixedHeight(240);
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(0, 0, 0, 0);
  auto* zoomer = new Zoomer(kindNumber, entry);
  zoomer->setObjectName("BugZoomer");
  cardLayout->addWidget(zoomer);
  stack->addWidget(card);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(8);
  heading->setContentsMargins(0, 14, 0, 0);
  auto* name = Ui::Text(entry ? Q(kind->Name()) : QString(Labels::UnknownName), 20, std::nullopt, 800);
  name->setObjectName("BugName");
  heading->addWidget(name);
  class Badge final : public QWidget {
   public:
    Badge(const QString& text, uint32_t colour) : colour_(colour) {
      auto* l = new QHBoxLayout(this);
      l->setContentsMargins(6, 2, 6, 2);
      l->addWidget(Ui::Text(text, 11, Tone::Fixed(0xFFFFFFFFu), 800));
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      Designs::PainterCanvas c(p);
      c.Fill(QRectF(rect()), Designs::Brush::Solid(colour_), 6);
    }

   private:
    uint32_t colour_;
  };
  heading->addWidget(new Badge(Q(BugSprites::TierName(kind->Tier)), BugSprites::TierColor(kind->Tier)), 0,
                     Qt::AlignVCenter);
  heading->addStretch();
  stack->addLayout(heading);
  // The kind counts its groups from 1, the titles count from 0.
  stack->addWidget(Ui::Text(Q(Labels::GroupTitle(kind->Group - 1)), 12, Ui::SubTone));

  if (!entry) {
    auto* missing = Ui::Text(Tr("아직 잡지 못한 곤충이에요."), 14, std::nullopt, 400, true);
    missing->setContentsMargins(0, 12, 0, 0);
    stack->addWidget(missing);
    auto* hint = Ui::Text(Q(Labels::Hint(*kind)), 13, Ui::Secondary, 400, true);
    hint->setObjectName("BugHint");
    hint->setContentsMargins(0, 4, 0, 0);
    stack->addWidget(hint);
  } else {
    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    rows->setContentsMargins(0, 12, 0, 0);
    const QString date = Q(Labels::FormatDate(entry->FirstAt));
    const std::string habits = Labels::Habits(*kind);
    rows->addWidget(Row(Tr("크기"), PlayEvents::ShortNumber(entry->BestSize)));
    rows->addWidget(Row(Tr("잡은 횟수"), Q(Base::Lang::TrFormat("{0}번", {entry->Count}))));
    rows->addWidget(Row(Tr("처음 잡은 날"), entry->Source.empty() ? date : date + QString(" · ") + Q(entry->Source)));
    // A kind without habits of its own is described as found any time and anywhere.
    rows->addWidget(Row(Tr("습성"), habits.empty() ? Tr("언제 어디서나") : Q(habits)));
    rows->addWidget(Row(Tr("황금"), entry->Golden < 1 ? Tr("아직 없어요") : Q(Base::Lang::TrFormat("{0}번", {entry->Golden}))));
    stack->addLayout(rows);
    if (kind->Legend) {
      auto* note = Ui::Text(Tr("전설의 곤충이에요. 아주 드물게만 나타나요."), 12, Ui::Secondary, 400, true);
      note->setContentsMargins(0, 10, 0, 0);
      stack->addWidget(note);
    }
  }
  return content;
}

void BugDetail::Open(QWidget* owner, int kind, const Play::Bugs::BugLog& log) {
  // Built ahead of the dialog, so an unknown kind throws before a window exists.
  QWidget* content = Build(kind, log);
  Modal dialog(owner, Tr("곤충 정보"), QString(), QString::fromUtf8("\xE2\x9A\xB2"), std::nullopt, 420);
  dialog.SetContent(content);
  dialog.AddButton(Tr("닫기"), true);
  dialog.ShowModal();
}

}  // namespace Pylonar::UI
