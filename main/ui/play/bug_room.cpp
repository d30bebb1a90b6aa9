/*
 * Lays out the bug collection room: six small cases to pick from, the picked case large, and the
 * hunt's status with a share button. A RoomState shared by the callbacks holds the game, the
 * colours, the picked page and the scroll offsets; Rebuild throws the content away and has Content
 * make it anew from that state and the game's current log. Picking a case or, in an open dialog, a
 * change in the game leads to Rebuild, so the widgets need no updating of their own. The state
 * must outlive the calls that made it, which Keep sees to by tying it to the root widget.
 */
#include "main/ui/play/bug_room.h"

#include <algorithm>
#include <ctime>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/designs/art/canvas.h"
#include "main/kit/qt_text.h"
#include "main/play/bugs/art/bug_case.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/bugs/bug_kinds.h"
#include "main/play/bugs/bug_labels.h"
#include "main/kit/look.h"
#include "main/ui/play/game_backdrop.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/bug_detail.h"
#include "main/ui/play/bug_share.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Play::Bugs::BugCase;
using Play::Bugs::BugLog;
using Play::Bugs::CaseGeo;
namespace Labels = Play::Bugs::BugLabels;

namespace {

// A fixed ink rather than one of the look's tones, because the room brings its own colours.
TextBlock* Text(const QString& text, double size, uint32_t ink, int weight, bool wrap = false) {
  return Ui::Text(text, size, Tone::Fixed(ink), weight, wrap);
}

// True while Open has its dialog up. Open's guard clears it, and a second Open returns at once
// while it is set.
bool RoomShowing = false;

// A thin rounded bar: the track, and the fill for the value (0..1).
class Bar final : public QWidget {
 public:
  // The value is kept as given and limited to 0..1 only for painting, so Value may answer more
  // than 1.
  Bar(double value, BugRoom::Ink ink) : value_(value), ink_(ink) { setFixedHeight(5); }
  double Value() const { return value_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    Designs::PainterCanvas c(p);
    const double w = width(), h = height();
    c.Fill(QRectF(0, 0, w, h), Designs::Brush::Solid(ink_.Track()), h / 2);
    if (value_ > 0) c.Fill(QRectF(0, 0, std::clamp(value_, 0.0, 1.0) * w, h), Designs::Brush::Solid(ink_.Accent()), h / 2);
  }

 private:
  double value_;
  BugRoom::Ink ink_;
};

// A case drawn at the widget's width, its height following the case's aspect.
class CaseView : public QWidget {
 public:
  // The grid of 4 by 3 gives the 12 pins of a case. The height-for-width flag on the policy makes
  // layouts ask heightForWidth, without which the case would not keep its proportions when the
  // column's width changes.
  CaseView(bool large, BugLog log, int index) : geo_(4, 3, large), log_(std::move(log)), index_(index) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  QSize sizeHint() const override { return QSize(geo_.Large ? 520 : 180, heightForWidth(geo_.Large ? 520 : 180)); }

 protected:
  CaseGeo geo_;
  BugLog log_;
  int index_;
};

class SmallCase final : public CaseView {
 public:
  using CaseView::CaseView;
  int heightForWidth(int w) const override { return int(w / geo_.Aspect()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    Designs::PainterCanvas c(p);
    // No labels are passed and the shine phase is -1, so a small case stays still and needs no
    // timer.
    BugCase::Draw(c, geo_, Labels::GroupIds(index_), log_, {0, 0}, width(), nullptr, false, -1, index_ + 11);
  }
};

class BigCase final : public CaseView {
 public:
  // The log parameter is moved into the base first, so the labels must be made from the member
  // log_; the parameter is no longer usable by then.
  BigCase(BugLog log, int index, BugRoom::Ink ink, std::function<void(int)> pick)
      : CaseView(true, std::move(log), index), ink_(ink), pick_(std::move(pick)), kinds_(Labels::GroupIds(index)),
        labels_(Labels::CaseLabels(index, log_)), made_(Sys::TickMs()) {
    for (int k : kinds_) {
      const auto* kind = Play::Bugs::BugKinds::Find(k);
      // Only a caught kind of tier 4 makes the case shine. Without one no timer is made, and
      // Animated answers false.
      rarest_ = rarest_ || (kind && kind->Tier == 4 && log_.EntryOf(k));
    }
    if (rarest_) {
      timer_ = new QTimer(this);
      timer_->setInterval(33);
      connect(timer_, &QTimer::timeout, this, [this] {
        // Repaints while the shine runs and once more after it: shone_ still holds the last
        // paint's answer, so the frame that removes the shine gets drawn. Between shines the ticks
        // cost no painting.
        if (Phase() >= 0 || shone_) update();
      });
      timer_->start();
    }
  }
  // Space above the case in its own units, not pixels. The light look needs 12 for the lamp, whose
  // parts reach down to 9.8; the dark look draws no lamp.
  double TopPad() const { return ink_.dark ? 2 : 12; }
  // The case, the space above it and 4 units below, scaled by the widget's width over the case's
  // width.
  int heightForWidth(int w) const override { return int((TopPad() + geo_.Height() + 4) * w / geo_.Width()); }
  double Phase() const { return BugRoom::ShinePhase(rarest_, Sys::TickMs() - made_); }
  // The pin under a point of the widget, or −1.
  int SlotAt(QPointF p) const {
    // Takes off the same scaled offset at which paintEvent draws the case. At 3 pixels a unit in
    // the light look that is 36 pixels; if the two differed, clicks would hit the wrong pins.
    const int slot = geo_.HitTest(p - QPointF(0, TopPad() * width() / geo_.Width()), width());
    return slot >= 0 && slot < int(kinds_.size()) ? slot : -1;
  }
  bool Animated() const { return timer_ != nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    Designs::PainterCanvas c(p);
    const double w = width(), b = w / geo_.Width();
    if (!ink_.dark) {
      // The lamp's glow has a radius of 60 units around a point 9 units down, so it would spill
      // over the top without this clip.
      Designs::Pushed clip(c);
      QPainterPath bounds;
      bounds.addRect(rect());
      clip.Clip(bounds);
      const double x = w / 2;
      BugCase::Glow(c, {x, 9 * b}, 60 * b, 0x40FFD89Au);
      c.Fill(QRectF(x - 0.6 * b, 2 * b, 1.2 * b, 5 * b), Designs::Brush::Solid(0xFF5A4A3Au));
      c.Fill(QRectF(x - 34 * b, 6 * b, 68 * b, 3 * b),
             Designs::Brush::LinearAt({0, 6 * b}, {0, 9 * b}, {{0, 0xFFB89A5Au}, {1, PlateBottom}}), b);
      c.Fill(QRectF(x - 32 * b, 9 * b, 64 * b, 0.8 * b), Designs::Brush::Solid(0xFFFFF2C8u, 0.8));
    }
    const double phase = Phase();
    // Noted for the timer, which uses it to order the one paint after the shine has ended.
    shone_ = phase >= 0;
    BugCase::Draw(c, geo_, kinds_, log_, {0, TopPad() * b}, w, &labels_, !ink_.dark, phase, index_ + 3);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // The hand shows over a pin whether or not its kind is caught, since an uncaught one also
    // opens a view, with a hint.
    setCursor(SlotAt(e->position()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    QWidget::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton) return;
    // pick_ comes last on purpose: it opens a dialog that returns only when closed, and a rebuild
    // during that time can delete this widget. Use no member after it.
    if (const int slot = SlotAt(e->position()); slot >= 0 && pick_) pick_(kinds_[size_t(slot)]);
  }

 public:
  static constexpr uint32_t PlateBottom = 0xFF8A6A34u;

 private:
  BugRoom::Ink ink_;
  std::function<void(int)> pick_;
  std::vector<int> kinds_;
  std::vector<Play::Bugs::CaseLabel> labels_;
  int64_t made_;
  bool rarest_ = false, shone_ = false;
  QTimer* timer_ = nullptr;
};

// The brass plate under the large case.
QWidget* NamePlate(const QString& text) {
  class Plate final : public QWidget {
   public:
    explicit Plate(const QString& t) : label_(Text(t, 12, 0xFF3A2A10u, 700)) {
      auto* l = new QHBoxLayout(this);
      l->setContentsMargins(14, 3, 14, 3);
      l->addWidget(label_);
      // The Maximum policy keeps the plate as narrow as its text, and the stretches on both sides
      // centre it.
      setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      Designs::PainterCanvas c(p);
      const Designs::Pen rim = Designs::Pen::Of(0xFF6A4E20u, 1);
      const Designs::Brush fill =
          Designs::Brush::Vertical({{0, 0xFFF0D890u}, {0.5, 0xFFD8B060u}, {1, BigCase::PlateBottom}});
      c.Rect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, &fill, &rim);
    }

   private:
    TextBlock* label_;
  };
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  l->addStretch();
  l->addWidget(new Plate(text));
  l->addStretch();
  return row;
}

QString GroupLine(int group, const BugLog& log) {
  return Q(Labels::GroupTitle(group)) + QString(" · ") + QString::number(Labels::CaughtInGroup(group, log)) + QString("/12");
}

// Puts a widget into a filled, outlined box and returns the box, whose layout takes the inner
// widget over. The outline is inset by half a pixel so that its line of width 1 falls within the
// widget.
QWidget* Framed(QWidget* inner, uint32_t fill, uint32_t line, double radius, QMargins pad) {
  class Frame final : public QWidget {
   public:
    Frame(uint32_t f, uint32_t l, double r) : f_(f), l_(l), r_(r) {}

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      Designs::PainterCanvas c(p);
      const Designs::Brush b = Designs::Brush::Solid(f_);
      const Designs::Pen pen = Designs::Pen::Of(l_, 1);
      c.Rect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r_ * Look::CornerScale(), &b, &pen);
    }

   private:
    uint32_t f_, l_;
    double r_;
  };
  auto* frame = new Frame(fill, line, radius);
  auto* l = new QHBoxLayout(frame);
  l->setContentsMargins(pad);
  l->addWidget(inner);
  return frame;
}

// Builds the row of things found along the way and, below it, the framed status with the time to
// the next catch. It shows the log as handed in; fresh numbers come with the next Rebuild.
QWidget* StatusCard(const std::shared_ptr<Play::Bugs::BugGame>& game, const BugLog& log, BugRoom::Ink ink,
                    std::function<void()> share) {
  auto* card = new QWidget;
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* junk = new QHBoxLayout;
  junk->setSpacing(6);
  junk->setContentsMargins(0, 2, 0, 8);
  junk->addWidget(Text(Tr("함께 나온 것"), 12, ink.Muted(), 700));
  int shown = 0;
  for (const auto& [index, count] : *log.Junk) {
    // Entries without a count are skipped, and after four chips the rest are passed over, so the
    // row stays short however many sorts there are.
    if (count <= 0 || shown == 4) continue;
    ++shown;
    auto* chip = new QWidget;
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    class JunkPicture final : public QWidget {
     public:
      explicit JunkPicture(int i) : i_(i) { setFixedSize(16, 16); }

     protected:
      void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        Designs::PainterCanvas c(p);
        Play::Bugs::BugSprites::DrawJunk(c, i_, QRectF(rect()));
      }

     private:
      int i_;
    };
    row->addWidget(new JunkPicture(index));
    // An index outside the known names leaves the name blank, and the chip still shows its picture
    // and count.
    const QString name = index >= 0 && index < Play::Bugs::BugKinds::JunkCount ? Q(Play::Bugs::BugKinds::JunkName(index)) : QString();
    row->addWidget(Text(name + QString(" × ") + QString::number(count), 11.5, ink.Text(), 700));
    junk->addWidget(Framed(chip, ink.Card(), ink.Line(), 8, QMargins(6, 3, 6, 3)));
  }
  if (shown == 0) junk->addWidget(Text(Tr("아직 없어요"), 12, ink.Muted(), 400));
  junk->addStretch();
  column->addLayout(junk);

  auto* inner = new QWidget;
  auto* lines = new QVBoxLayout(inner);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(0);
  const bool active = game->IsActive();
  // At least 1, so the line does not promise a catch in 0 minutes.
  const int minutes = std::max(1, log.MinutesToRoll());
  lines->addWidget(Text(active ? Q(Base::Lang::TrFormat("다음 채집까지 {0}분", {minutes}))
                               : Tr("원격 세션을 여는 동안 곤충을 모아요"),
                        16, ink.Text(), 800));
  QString phaseText = Tr("세션이 열리면 시간이 흘러요");
  // The time of day matters only while the hunt counts time; otherwise the text says that time
  // starts with a session.
  if (active) {
    std::time_t t = Sys::UnixMs() / 1000;
    std::tm local{};
    localtime_r(&t, &local);
    const int phase = BugLog::PhaseOfHour(local.tm_hour);
    phaseText = phase == 1 ? Tr("낮의 곤충이 나와요") : phase == 2 ? Tr("해질녘 곤충이 나와요") : Tr("밤의 곤충이 나와요");
  }
  auto* sub = Text(phaseText, 12, ink.Muted(), 400, true);
  sub->setContentsMargins(0, 2, 0, 0);
  lines->addWidget(sub);
  // Counts whole minutes only, unlike BugBand::Fill, which adds the running minute's part. With 5
  // minutes after an earlier roll it shows 5 / 20 = 0.25; before the first roll, 1 minute shows a
  // third.
  auto* bar = new Bar(double(log.Minutes) / (log.Rolls > 0 ? 20 : 3), ink);
  bar->setObjectName("StatusBar");
  auto* barRow = new QHBoxLayout;
  barRow->setContentsMargins(0, 8, 40, 0);
  barRow->addWidget(bar);
  lines->addLayout(barRow);
  // The share button: an outlined pill in the accent colour.
  class Share final : public QWidget {
   public:
    Share(uint32_t accent, std::function<void()> run) : accent_(accent), run_(std::move(run)) {
      setObjectName("ShareButton");
      setCursor(Qt::PointingHandCursor);
      auto* l = new QHBoxLayout(this);
      l->setContentsMargins(14, 9, 14, 9);
      l->addWidget(Text(Tr("사진으로 공유"), 13, accent, 700));
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      Designs::PainterCanvas c(p);
      const Designs::Pen pen = Designs::Pen::Of(accent_, 1.5);
      c.Rect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 10 * Look::CornerScale(), nullptr, &pen);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
      // The release must fall inside the button, so dragging off it before letting go cancels the
      // click.
      if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && run_) run_();
    }

   private:
    uint32_t accent_;
    std::function<void()> run_;
  };
  auto* withShare = new QWidget;
  auto* shareRow = new QHBoxLayout(withShare);
  shareRow->setContentsMargins(0, 0, 0, 0);
  shareRow->setSpacing(10);
  shareRow->addWidget(inner, 1);
  shareRow->addWidget(new Share(ink.Accent(), std::move(share)), 0, Qt::AlignVCenter);
  auto* framed = Framed(withShare, ink.Card(), ink.Line(), 14, QMargins(14, 14, 14, 14));
  column->addWidget(framed);
  column->addSpacing(16);
  return card;
}

// What has to survive a rebuild. The root is held by a QPointer, which turns null once the widget
// is destroyed and does not own it; the ink is set once in MakeRoom, so a room keeps its colours
// while it lives.
struct RoomState {
  std::shared_ptr<Play::Bugs::BugGame> game;
  BugRoom::Ink ink;
  QPointer<QWidget> root;
  int page = 0, scrollLeft = 0, scrollRight = 0;
};

// Declared ahead because the two need each other: Content's cells call Rebuild, and Rebuild calls
// Content.
void Rebuild(const std::shared_ptr<RoomState>& s);

// The room's state lives as long as its root widget.
void Keep(QWidget* root, std::shared_ptr<RoomState> state) {
  class Holder final : public QObject {
   public:
    Holder(QObject* parent, std::shared_ptr<RoomState> s) : QObject(parent), s_(std::move(s)) {}

   private:
    std::shared_ptr<RoomState> s_;
  };
  // The holder is a child of the root and is deleted with it, which releases this share of the
  // state.
  new Holder(root, std::move(state));
}

// Builds the content from a single reading of the log, so that the header, cases and status agree
// with one another. The two scroll areas go back through the pointers, and Rebuild attaches their
// stored offsets.
QWidget* Content(const std::shared_ptr<RoomState>& s, QScrollArea** leftArea, QScrollArea** rightArea) {
  const BugLog log = s->game->Current();
  const auto& ink = s->ink;
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header: the case's title, the collected count and its bar.
  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 10);
  header->addWidget(Text(Q(Labels::GroupTitle(s->page)), 15, ink.Text(), 700), 1, Qt::AlignVCenter);
  auto* right = new QVBoxLayout;
  auto* countRow = new QHBoxLayout;
  countRow->addStretch();
  auto* small = Text(Tr("모은 곤충"), 12, ink.Muted(), 700);
  small->setContentsMargins(0, 0, 6, 3);
  countRow->addWidget(small, 0, Qt::AlignBottom);
  auto* count = Text(QString::number(log.KindsCaught()) + QString(" / ") + QString::number(Play::Bugs::BugKinds::Count), 22,
                     ink.Accent(), 800);
  count->setObjectName("CollectedCount");
  countRow->addWidget(count);
  right->addLayout(countRow);
  // The cast keeps the division from dropping to whole numbers: 18 of 72 kinds give 0.25, which
  // fills 24 of the bar's 96 pixels.
  auto* total = new Bar(double(log.KindsCaught()) / Play::Bugs::BugKinds::Count, ink);
  total->setFixedWidth(96);
  right->addWidget(total, 0, Qt::AlignRight);
  header->addLayout(right);
  column->addLayout(header);

  auto* body = new QHBoxLayout;
  body->setSpacing(16);
  auto scroller = [](QWidget* inside) {
    auto* area = new QScrollArea;
    // Lets the inside follow the area's width. The cases take their height from their width, so
    // they need this to fit without a horizontal bar.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFrameShape(QFrame::NoFrame);
    area->setStyleSheet("background: transparent");
    area->setWidget(inside);
    return area;
  };
  auto* list = new QWidget;
  auto* grid = new QGridLayout(list);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(0);
  for (int i = 0; i < 6; ++i) {
    class Pick final : public QWidget {
     public:
      explicit Pick(std::function<void()> picked) : picked_(std::move(picked)) { setCursor(Qt::PointingHandCursor); }
      bool selected = false;
      uint32_t accent = 0;

     protected:
      void mouseReleaseEvent(QMouseEvent* e) override {
        // A click on the case already picked does nothing and so spares a rebuild.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && !selected && picked_) picked_();
      }
      void paintEvent(QPaintEvent*) override {
        if (!selected) return;
        QPainter p(this);
        Designs::PainterCanvas c(p);
        const Designs::Pen pen = Designs::Pen::Of(accent, 2);
        // Finds the frame by the object name given below, so the two names must match. Only the
        // case is outlined, not the label under it.
        QWidget* child = findChild<QWidget*>("CaseFrame");
        if (child) c.Rect(QRectF(child->geometry()).adjusted(1, 1, -1, -1), 4, nullptr, &pen);
      }

     private:
      std::function<void()> picked_;
    };
    // The callback holds the state weakly and takes a real share only while it runs, so a cell
    // does not prolong the state's life.
    std::weak_ptr<RoomState> weak = s;
    auto* cell = new Pick([weak, i] {
      if (auto st = weak.lock()) {
        st->page = i;
        Rebuild(st);
      }
    });
    cell->selected = i == s->page;
    cell->accent = ink.Accent();
    cell->setObjectName(QString("Case%1").arg(i));
    auto* stack = new QVBoxLayout(cell);
    stack->setContentsMargins(0, 0, 0, 10);
    stack->setSpacing(2);
    auto* frame = new QWidget;
    frame->setObjectName("CaseFrame");
    auto* framing = new QVBoxLayout(frame);
    // These margins leave room for the outline, which the cell paints beneath its children;
    // without them the case would cover it.
    framing->setContentsMargins(5, 5, 5, 5);
    framing->addWidget(new SmallCase(false, log, i));
    stack->addWidget(frame);
    auto* label = Text(Q(Play::Bugs::BugKinds::GroupName(i)) + QString(" (") + QString::number(Labels::CaughtInGroup(i, log)) +
                           QString(")"),
                       11.5, cell->selected ? ink.Text() : ink.Muted(), 700);
    label->setAlignment(Qt::AlignCenter);
    stack->addWidget(label);
    // Two columns filled row by row: case 5 goes to row 2, column 1.
    grid->addWidget(cell, i / 2, i % 2);
  }
  // Row 3 is empty and takes the spare height, which keeps the three rows of cases together at the
  // top.
  grid->setRowStretch(3, 1);
  *leftArea = scroller(list);
  (*leftArea)->setFixedWidth(380);
  body->addWidget(*leftArea);

  auto* detail = new QWidget;
  auto* stack = new QVBoxLayout(detail);
  stack->setContentsMargins(0, 0, 4, 0);
  stack->setSpacing(0);
  std::weak_ptr<RoomState> weak = s;
  auto* big = new BigCase(log, s->page, ink, [weak](int kind) {
    auto st = weak.lock();
    // Reads the log again at the click, so the dialog shows the catches as they are then. The root
    // is checked too, as the state can outlive it.
    if (st && st->root) BugDetail::Open(st->root->window(), kind, st->game->Current());
  });
  big->setObjectName("BigCase");
  // Without tracking Qt reports moves only while a button is held, and the hand cursor would not
  // appear on hovering.
  big->setMouseTracking(true);
  stack->addWidget(big);
  auto* plate = NamePlate(GroupLine(s->page, log));
  plate->setContentsMargins(0, 0, 0, 8);
  stack->addSpacing(-10);
  stack->addWidget(plate);
  stack->addWidget(StatusCard(s->game, log, ink, [weak] {
    auto st = weak.lock();
    if (st && st->root) BugShare::Show(st->root->window(), st->page, st->game->Current());
  }));
  stack->addStretch();
  *rightArea = scroller(detail);
  body->addWidget(*rightArea, 1);
  column->addLayout(body, 1);
  return content;
}

void Rebuild(const std::shared_ptr<RoomState>& s) {
  // A posted rebuild may come after the root is gone; then there is nothing to do.
  if (!s->root) return;
  auto* layout = s->root->layout();
  while (auto* item = layout->takeAt(0)) {
    // Deleted later, not at once, because a rebuild can start in the mouse handler of a cell that
    // sits in this very content. The layout item is not a QObject and is deleted directly.
    if (auto* w = item->widget()) w->deleteLater();
    delete item;
  }
  QScrollArea *left = nullptr, *right = nullptr;
  layout->addWidget(Content(s, &left, &right));
  std::weak_ptr<RoomState> weak = s;
  // The offsets live in the state, so the new scroll areas can start where the old ones stood; the
  // callbacks record further scrolling.
  Ui::KeepScroll(left, s->scrollLeft, [weak](int v) {
    if (auto st = weak.lock()) st->scrollLeft = v;
  });
  Ui::KeepScroll(right, s->scrollRight, [weak](int v) {
    if (auto st = weak.lock()) st->scrollRight = v;
  });
}

}  // namespace

// Strong text stays light on the dark look's dark backdrop (the bug palette's ink is the dark
// ink of the cases' light plates).
uint32_t BugRoom::Ink::Text() const { return dark ? 0xFFEDE6D6u : Play::Bugs::BugColors::Ink; }

// The shine takes the first 1.4 seconds of each 8 and runs from 0 up to 1; otherwise the answer is
// -1. At 8700 ms the rest is 700 ms, giving 0.5; at 9400 ms it is over. Adding 8000 before the
// second remainder keeps a negative time in range: -500 becomes 7500.
double BugRoom::ShinePhase(bool hasRarest, int64_t sinceMadeMs) {
  if (!hasRarest) return -1;
  const double s = double(((sinceMadeMs % 8000) + 8000) % 8000) / 1000;
  return s < 1.4 ? s / 1.4 : -1;
}

bool BugRoom::Showing() { return RoomShowing; }

namespace {
// The room's root with its content built; the state lives as long as the root.
std::shared_ptr<RoomState> MakeRoom(std::shared_ptr<Play::Bugs::BugGame> game, int page, BugRoom::Ink ink) {
  auto state = std::make_shared<RoomState>();
  state->game = std::move(game);
  state->ink = ink;
  state->page = page;
  auto* root = new GameBackdrop(ink.Top(), ink.Bottom());
  // The root has to be set before Rebuild, which returns at once without one.
  state->root = root;
  Rebuild(state);
  Keep(root, state);
  return state;
}
}  // namespace

// The returned share of the state ends with this call, and the holder under the root keeps it
// alive. This way nothing subscribes to the game, so the content follows picks but not new
// catches.
QWidget* BugRoom::Build(std::shared_ptr<Play::Bugs::BugGame> game, int page, Ink ink) {
  return MakeRoom(std::move(game), page, ink)->root;
}

void BugRoom::Open(QWidget* owner, std::shared_ptr<Play::Bugs::BugGame> game) {
  if (RoomShowing || !game) return;
  Ink ink;
  ink.dark = Look::Current()->Scheme() == Base::Prefs::DarkMode;
  // Starts on the page that FirstOpenGroup names for the current log. This local share keeps the
  // state alive until Open returns, even if the root goes earlier.
  std::shared_ptr<RoomState> state = MakeRoom(game, Labels::FirstOpenGroup(game->Current()), ink);
  Modal dialog(owner, Tr("곤충 채집실"), QString(), QString::fromUtf8("\xE2\x9C\xB1"), std::nullopt, 1000);
  class Badge final : public QWidget {
   public:
    Badge() { setFixedSize(30, 30); }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      Designs::PainterCanvas c(p);
      Play::Bugs::BugSprites::DrawSpecimen(c, 26, QRectF(rect()).adjusted(2, 2, -2, -2), 0, false, 1);
    }
  };
  dialog.SetBadge(new Badge);
  dialog.SetContent(state->root);
  dialog.HideFooter();
  std::weak_ptr<RoomState> weak = state;
  // The game's call only posts the rebuild. Both steps hold the state weakly, so one that arrives
  // after the room has gone does nothing.
  const int id = game->Subscribe([weak] {
    UiTimer::Post([weak] {
      if (auto st = weak.lock()) Rebuild(st);
    });
  });
  RoomShowing = true;
  // Declared after the dialog and so destroyed before it: the subscription ends and the flag
  // clears while the dialog still exists, also when ShowModal leaves by an exception.
  struct Guard {
    std::shared_ptr<Play::Bugs::BugGame> game;
    int id;
    ~Guard() {
      RoomShowing = false;
      game->Unsubscribe(id);
    }
  } guard{game, id};
  dialog.ShowModal();
}

}  // namespace Pylonar::UI
