/*
 * Builds the museum's widgets from one copy of the game's log and replaces them all at each
 * change. What must outlast a rebuild (game, colours, shown era, scroll positions) sits in a
 * shared state that a child object of the root keeps alive; callbacks hold it weakly, so it ends
 * with the root. A tab click changes the state and rebuilds at once, while a change in the game
 * arrives through a subscription and is posted first. Open puts the same widgets into a modal
 * dialog and lets one show at a time.
 */
#include "main/ui/play/dig_museum.h"

#include <algorithm>
#include <functional>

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
#include "main/designs/art/canvas.h"
#include "main/kit/qt_text.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/dig/art/dig_sprites.h"
#include "main/kit/look.h"
#include "main/ui/play/game_backdrop.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/dig_detail.h"

namespace Pylonar::UI {

using Base::Lang;
using Play::Fossils::DigEntry;
using Play::Fossils::DigGame;
using Play::Fossils::DigKind;
using Play::Fossils::DigLog;
namespace DigKinds = Play::Fossils::DigKinds;

namespace {

bool MuseumShowing = false;

TextBlock* Text(const QString& text, double size, uint32_t ink, int weight = 400, bool wrap = false) {
  return Ui::Text(text, size, Tone::Fixed(ink), weight, wrap);
}

// A panel with a fill, a border and rounded corners; a left click released on it runs its action.
class Panel final : public QWidget {
 public:
  Panel(uint32_t fill, double fillOpacity, uint32_t border, double borderWidth, double radius)
      : fill_(fill), fillOpacity_(fillOpacity), border_(border), borderWidth_(borderWidth), radius_(radius) {}
  // Public because the shown era's tab has the hand cursor but no action, so EraTabs sets the two
  // apart instead of through Clickable.
  std::function<void()> clicked;
  void Clickable(std::function<void()> action) {
    clicked = std::move(action);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    Designs::PainterCanvas c(p);
    const Designs::Brush fill = Designs::Brush::Solid(fill_, fillOpacity_);
    const Designs::Pen pen = Designs::Pen::Of(border_, borderWidth_);
    const double inset = borderWidth_ / 2;
    c.Rect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, &fill, borderWidth_ > 0 ? &pen : nullptr);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    QWidget::mouseReleaseEvent(e);
    // Qt delivers the release to the widget that took the press even when the pointer has left it,
    // so the position must be tested; a press dragged off the panel does nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && clicked) clicked();
  }

 private:
  uint32_t fill_;
  double fillOpacity_;
  uint32_t border_;
  double borderWidth_, radius_;
};

// A widget that runs its action on a left click released over it.
template <class Base>
class Clicks final : public Base {
 public:
  // The action comes first and the rest goes to the base's constructor: Clicks<Plinth> passes on a
  // plinth's five arguments, Clicks<QWidget> none.
  template <class... A>
  explicit Clicks(std::function<void()> action, A&&... args) : Base(std::forward<A>(args)...), action_(std::move(action)) {
    this->setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    Base::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && this->rect().contains(e->position().toPoint()) && action_) action_();
  }

 private:
  std::function<void()> action_;
};

// Eras count from 1. The root is a QPointer, which turns null when the widget is destroyed, so the
// state neither keeps the root alive nor points at a dead one.
struct MuseumState {
  std::shared_ptr<DigGame> game;
  HallInk ink;
  std::function<void(int)> openDetail;
  QPointer<QWidget> root;
  int era = 1, starScroll = 0, caseScroll = 0;
};

void Rebuild(const std::shared_ptr<MuseumState>& s);

// Ties the state's life to the root it is a child of. The class has no Q_OBJECT, so findChild
// tells it from other children by the object name alone, and no other direct child of the root may
// use that name.
class Holder final : public QObject {
 public:
  Holder(QObject* parent, std::shared_ptr<MuseumState> s) : QObject(parent), state(std::move(s)) {
    setObjectName("MuseumState");
  }
  std::shared_ptr<MuseumState> state;
};

// Returns a copy because the widgets keep their entry longer than the log of the rebuild that made
// them.
std::optional<DigEntry> EntryOf(const DigLog& log, int id) {
  const DigEntry* e = log.EntryOf(id);
  return e ? std::optional(*e) : std::nullopt;
}

QWidget* Header(const DigLog& log, const HallInk& ink) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(0);
  auto* total = Text(Q(Lang::TrFormat("화석 {0} / {1}", log.CountKinds(), DigKinds::Count)), 17, ink.Accent(), 800);
  total->setObjectName("MuseumTotal");
  column->addWidget(total, 0, Qt::AlignRight);
  auto* bar = new HallBar(double(log.CountKinds()) / DigKinds::Count, ink);
  bar->setFixedSize(96, 5);
  column->addSpacing(3);
  column->addWidget(bar, 0, Qt::AlignRight);
  return box;
}

// Tabs of locked eras can be clicked too; they lead to the note on what the era needs.
QWidget* EraTabs(const DigLog& log, int shown, const HallInk& ink, const std::function<void(int)>& select) {
  auto* row = new QWidget;
  auto* grid = new QGridLayout(row);
  grid->setContentsMargins(0, 0, 0, 12);
  grid->setHorizontalSpacing(8);
  for (int e = 1; e <= DigKinds::Eras; ++e) {
    const bool current = e == shown;
    auto* tab = current ? new Panel(ink.Accent(), 0.16, ink.Accent(), 1.5, 10) : new Panel(ink.Panel(), 1, ink.Edge(), 1, 10);
    tab->setObjectName(QString("EraTab%1").arg(e));
    tab->setCursor(Qt::PointingHandCursor);
    // Selecting an era resets the scroll positions, so the shown tab gets no action and a click on
    // it leaves the hall as it is.
    if (!current) tab->clicked = [select, e] { select(e); };
    auto* stack = new QVBoxLayout(tab);
    stack->setContentsMargins(4, 6, 4, 6);
    stack->setSpacing(0);
    auto* name = Text(Q(DigKinds::EraName(e)), 12, current ? ink.Text() : ink.SubText(), 700);
    name->setAlignment(Qt::AlignCenter);
    stack->addWidget(name);
    const QString count = log.Unlocked(e) ? QString::number(log.CompleteInEra(e)) + DigMuseum::CountSeparator +
                                                QString::number(DigKinds::PerEra)
                                          : Tr("잠김");
    auto* counted = Text(count, 11, current ? ink.Accent() : ink.SubText(), 700);
    counted->setObjectName("EraCount");
    counted->setAlignment(Qt::AlignCenter);
    counted->setContentsMargins(0, 2, 0, 0);
    stack->addWidget(counted);
    grid->addWidget(tab, 0, e - 1);
    grid->setColumnStretch(e - 1, 1);
  }
  return row;
}

QWidget* LockedNote(int needed, const HallInk& ink) {
  auto* holder = new QWidget;
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(24, 24, 24, 24);
  auto* note = new Panel(ink.Panel(), 1, ink.Edge(), 1, 14);
  note->setObjectName("LockedNote");
  auto* inside = new QVBoxLayout(note);
  inside->setContentsMargins(18, 22, 18, 22);
  auto* text = Text(Q(Lang::TrFormat("화석을 {0}종 완성하면 이 시대를 발굴할 수 있어요.", needed)), 15, ink.SubText(), 700, true);
  text->setObjectName("LockedText");
  text->setAlignment(Qt::AlignCenter);
  inside->addWidget(text);
  note->setMaximumWidth(520);
  column->addWidget(note, 0, Qt::AlignHCenter | Qt::AlignTop);
  column->addStretch();
  return holder;
}

// Counts the pieces found even for a bonus kind, whose drawing is whole: one of three reads 1/3.
QString PiecesText(const DigKind& kind, const std::optional<DigEntry>& entry) {
  return Q(Lang::TrFormat("조각 {0}/{1}", entry ? entry->Count() : 0, kind.Pieces));
}

// The name stays hidden until there is an entry, but group, rarity and piece count show from the
// start. Plate gets bonus through its constructor because a local class cannot use the function's
// parameters.
QWidget* StarPlate(const DigKind& kind, const std::optional<DigEntry>& entry, bool bonus) {
  class Plate final : public QWidget {
   public:
    explicit Plate(bool bonus) : bonus_(bonus) {}

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      Designs::PainterCanvas c(p);
      const Designs::Brush fill =
          bonus_ ? Designs::Brush::Vertical({{0, 0xFFF6E7B0u}, {0.5, DigExhibits::RarityTint(3)}, {1, 0xFFA8781Cu}})
                 : Designs::Brush::Vertical({{0, 0xFFD8C6A4u}, {0.5, 0xFFC2AD86u}, {1, 0xFFA38E68u}});
      const double w = bonus_ ? 2 : 1;
      const Designs::Pen pen = Designs::Pen::Of(0xFF6E5634u, w);
      c.Rect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), 3, &fill, &pen);
    }

   private:
    bool bonus_;
  };
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 2, 0, 10);
  auto* plate = new Plate(bonus);
  plate->setObjectName("StarPlate");
  auto* column = new QVBoxLayout(plate);
  column->setContentsMargins(16, 4, 16, 4);
  column->setSpacing(0);
  auto* name = Text(entry ? Q(kind.Name()) : QString(DigMuseum::UnknownName), 14, 0xFF2E2216u, 800);
  name->setAlignment(Qt::AlignCenter);
  column->addWidget(name);
  const QString info = Q(DigKinds::GroupName(kind.Group)) + DigMuseum::ListSeparator +
                       Q(Play::Bugs::BugSprites::TierName(kind.Rarity)) + DigMuseum::ListSeparator + PiecesText(kind, entry);
  auto* infoText = Text(info, 11, 0xFF4E3C28u, 700);
  infoText->setAlignment(Qt::AlignCenter);
  column->addWidget(infoText);
  row->addWidget(plate, 0, Qt::AlignHCenter);
  return holder;
}

QWidget* StarExhibit(const DigLog& log, int era, const HallInk& ink, const std::function<void(int)>& open) {
  const DigKind& star = DigKinds::StarOf(era);
  const auto entry = EntryOf(log, star.Id);
  const bool bonus = log.HasBonus(star.Id);
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The plinth refers to star for its whole life, so StarOf must return a reference to lasting
  // data.
  auto* plinth = new Clicks<Plinth>([open, id = star.Id] { open(id); }, star, entry, bonus, log.EraComplete(era), ink);
  plinth->setObjectName("StarPlinth");
  column->addWidget(plinth);
  column->addWidget(StarPlate(star, entry, bonus));
  column->addStretch();
  return box;
}

QWidget* CaseGrid(const DigLog& log, int era, int columns, const HallInk& ink, const std::function<void(int)>& open) {
  // Pointers into DigKinds::All(), and each case keeps a reference to its kind, so that list must
  // outlive the hall.
  std::vector<const DigKind*> kinds;
  for (const DigKind& k : DigKinds::All())
    if (k.Era == era && k.Rarity < 4) kinds.push_back(&k);
  // A stable sort keeps kinds of equal rarity in the order of DigKinds::All().
  std::stable_sort(kinds.begin(), kinds.end(), [](const DigKind* a, const DigKind* b) { return a->Rarity < b->Rarity; });
  auto* box = new QWidget;
  box->setObjectName("CaseGrid");
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 10);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(0);
  for (size_t i = 0; i < kinds.size(); ++i) {
    const DigKind& kind = *kinds[i];
    const auto entry = EntryOf(log, kind.Id);
    // The glass case inside has no mouse handling of its own, so a click on it passes up to this
    // cell.
    auto* cell = new Clicks<QWidget>([open, id = kind.Id] { open(id); });
    cell->setObjectName(QString("Case%1").arg(kind.Id));
    auto* stack = new QVBoxLayout(cell);
    stack->setContentsMargins(0, 0, 0, 10);
    stack->setSpacing(0);
    stack->addWidget(new GlassCase(kind, entry, log.HasBonus(kind.Id)));
    auto* name = Text(entry ? Q(kind.Name()) : QString(DigMuseum::UnknownName), 12, entry ? ink.Text() : ink.SubText(), 700);
    name->setAlignment(Qt::AlignCenter);
    name->setContentsMargins(0, 3, 0, 0);
    stack->addWidget(name);
    auto* count = Text(entry ? PiecesText(kind, entry) : Tr("아직 못 찾음"), 10.5, ink.SubText());
    count->setAlignment(Qt::AlignCenter);
    stack->addWidget(count);
    // With three columns the fourteenth kind (i = 13) lands in row 4, column 1; columns must be
    // above 0.
    grid->addWidget(cell, int(i) / columns, int(i) % columns);
  }
  for (int c = 0; c < columns; ++c) grid->setColumnStretch(c, 1);
  return box;
}

QWidget* DigPanel(const std::shared_ptr<MuseumState>& s, const DigLog& log, int era) {
  const HallInk& ink = s->ink;
  // This can differ from the era chosen in the log, since a chosen era that is still locked gives
  // way to the automatic choice. The shown era is therefore compared with this result and not with
  // log.Era.
  const int next = log.NextEra();
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 8);
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 10, 0);
  texts->setSpacing(0);
  texts->addWidget(Text(Q(Lang::TrFormat("남은 조각 {0}개", log.Spare)), 13, ink.Text(), 700));
  texts->addWidget(Text(log.EraComplete(era) ? Tr("이 시대의 화석을 모두 모았어요.") : Tr("이 시대에는 아직 찾을 화석이 있어요."),
                        11.5, ink.SubText(), 400, true));
  top->addLayout(texts, 1);
  if (next == era) {
    auto* here = Text(Tr("여기서 발굴 중"), 12.5, ink.Accent(), 700);
    here->setObjectName("DiggingHere");
    top->addWidget(here, 0, Qt::AlignVCenter);
  } else {
    std::weak_ptr<MuseumState> weak = s;
    auto* button = new Panel(0x00FFFFFFu, 0, ink.Accent(), 1.5, 10);
    button->setObjectName("DigHere");
    button->Clickable([weak, era] {
      // No rebuild here: the change comes back as the game's notice, which Build turns into one.
      if (auto st = weak.lock()) st->game->SetEra(era);
    });
    auto* inside = new QHBoxLayout(button);
    inside->setContentsMargins(14, 8, 14, 8);
    inside->addWidget(Text(Tr("여기서 발굴"), 13, ink.Accent(), 700));
    top->addWidget(button, 0, Qt::AlignVCenter);
  }
  column->addLayout(top);

  const bool capped = log.ForDay(s->game->TodayKey()).DayCapReached();
  const bool active = s->game->IsActive();
  auto* status = new Panel(ink.Panel(), 1, ink.Edge(), 1, 14);
  status->setObjectName("DigStatus");
  auto* lines = new QVBoxLayout(status);
  lines->setContentsMargins(14, 14, 14, 14);
  lines->setSpacing(0);
  // The cap wins over the running state, as no more digs come today even in an active game. The
  // wait is held at 1 minute or more, so the text does not promise a dig in 0 minutes.
  auto* first = Text(capped   ? Tr("오늘의 발굴을 마쳤어요")
                     : active ? Q(Lang::TrFormat("다음 발굴까지 {0}분", std::max(1, log.MinutesToDig())))
                              : Tr("발굴이 멈춰 있어요"),
                     16, ink.Text(), 800);
  first->setObjectName("StatusLine1");
  lines->addWidget(first);
  auto* second = Text(capped   ? Tr("내일 다시 발굴할 수 있어요.")
                      : active ? Q(Lang::TrFormat("다음 발굴은 {0}에서 해요.", DigKinds::EraName(next)))
                               : Tr("원격 세션을 여는 동안 발굴이 이어져요."),
                      12, ink.SubText(), 400, true);
  second->setObjectName("StatusLine2");
  second->setContentsMargins(0, 2, 0, 0);
  lines->addWidget(second);
  // With 3 banked minutes of the first dig's 5 this is 0.6. A capped day shows an empty bar even
  // with minutes banked, and minutes beyond the cost are clamped when the bar paints.
  auto* bar = new HallBar(capped ? 0 : double(log.Minutes) / log.CostOfNext(), ink);
  bar->setObjectName("StatusBar");
  bar->setFixedHeight(5);
  lines->addSpacing(8);
  lines->addWidget(bar);
  column->addWidget(status);
  column->addSpacing(16);
  return box;
}

QScrollArea* Scroller(QWidget* inside) {
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setFrameShape(QFrame::NoFrame);
  area->setStyleSheet("background: transparent");
  area->setWidget(inside);
  return area;
}

void Rebuild(const std::shared_ptr<MuseumState>& s) {
  // Covers a state that is still held after the root is gone, as the detail callback can do while
  // its dialog runs.
  if (!s->root) return;
  // One copy of the log serves the whole pass, so the header, the tabs and the cases agree.
  const DigLog log = s->game->Current();
  // The backdrop must bring its own layout; none is made here.
  auto* layout = s->root->layout();
  while (auto* item = layout->takeAt(0)) {
    // Deleted later and not now: the rebuild may come from a click on a tab of this very content,
    // whose handler is still running. takeAt hands over only the layout item, hence its separate
    // delete.
    if (auto* w = item->widget()) w->deleteLater();
    delete item;
  }
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  std::weak_ptr<MuseumState> weak = s;
  column->addWidget(Header(log, s->ink));
  column->addWidget(EraTabs(log, s->era, s->ink, [weak](int era) {
    auto st = weak.lock();
    if (!st) return;
    st->era = era;
    // A scroll position of one era means nothing in another, so a newly chosen era starts at the
    // top.
    st->starScroll = st->caseScroll = 0;
    Rebuild(st);
  }));
  if (!log.Unlocked(s->era)) {
    // The table counts from 0 and eras from 1: era 2 reads EraUnlock[1], which is 8. A locked era
    // has no scroll areas to restore, so the pass ends here.
    column->addWidget(LockedNote(DigLog::EraUnlock[s->era - 1], s->ink), 1);
    layout->addWidget(content);
    return;
  }
  // The locked pointer keeps the state alive while the detail dialog runs. The log is fetched anew
  // at the click, so the detail does not depend on the hall's older copy.
  const auto open = [weak](int id) {
    auto st = weak.lock();
    if (!st) return;
    if (st->openDetail) st->openDetail(id);
    else if (st->root) DigDetail::Open(st->root->window(), id, st->game->Current());
  };
  auto* hall = new QHBoxLayout;
  hall->setSpacing(16);
  QScrollArea* left = Scroller(StarExhibit(log, s->era, s->ink, open));
  left->setFixedWidth(360);
  hall->addWidget(left);
  auto* right = new QWidget;
  auto* stack = new QVBoxLayout(right);
  stack->setContentsMargins(0, 0, 4, 0);
  stack->setSpacing(0);
  stack->addWidget(CaseGrid(log, s->era, 3, s->ink, open));
  stack->addWidget(DigPanel(s, log, s->era));
  stack->addStretch();
  QScrollArea* cases = Scroller(right);
  hall->addWidget(cases, 1);
  column->addLayout(hall, 1);
  layout->addWidget(content);

  // Both areas are in the root's layout by now. Each gets the position remembered from the
  // previous hall and reports its later moves into the state for the next rebuild.
  Ui::KeepScroll(left, s->starScroll, [weak](int v) {
    if (auto st = weak.lock()) st->starScroll = v;
  });
  Ui::KeepScroll(cases, s->caseScroll, [weak](int v) {
    if (auto st = weak.lock()) st->caseScroll = v;
  });
}

std::shared_ptr<MuseumState> MakeMuseum(std::shared_ptr<DigGame> game, HallInk ink, std::function<void(int)> openDetail) {
  auto state = std::make_shared<MuseumState>();
  state->game = std::move(game);
  state->ink = ink;
  state->openDetail = std::move(openDetail);
  // Read once: afterwards only a tab click changes the shown era, so choosing another era to dig
  // in leaves the view where it is.
  state->era = state->game->Current().NextEra();
  auto* root = new GameBackdrop(ink.WallTop(), ink.WallBottom());
  state->root = root;
  // The root owns this object as its child, and it keeps the state alive once the caller lets go
  // of the returned pointer.
  new Holder(root, state);
  Rebuild(state);
  return state;
}

}  // namespace

bool DigMuseum::Showing() { return MuseumShowing; }

QWidget* DigMuseum::Build(std::shared_ptr<DigGame> game, HallInk ink, std::function<void(int)> openDetail) {
  auto state = MakeMuseum(std::move(game), ink, std::move(openDetail));
  // Tests rebuild through the game's notice as the window does.
  std::weak_ptr<MuseumState> weak = state;
  const int id = state->game->Subscribe([weak] {
    // Posted so that the rebuild runs after the game has finished its notice and not within it.
    UiTimer::Post([weak] {
      if (auto st = weak.lock()) Rebuild(st);
    });
  });
  // The lambda takes the game itself and not the state: QWidget's destructor deletes the children,
  // the Holder among them, before destroyed is sent, so a weak pointer to the state would be empty
  // by then.
  QObject::connect(state->root, &QObject::destroyed, [game = state->game, id] { game->Unsubscribe(id); });
  return state->root;
}

// 0 is no era and stands for a null root or one that was not built here.
int DigMuseum::ShownEra(QWidget* root) {
  auto* holder = root ? root->findChild<Holder*>("MuseumState", Qt::FindDirectChildrenOnly) : nullptr;
  return holder ? holder->state->era : 0;
}

void DigMuseum::Open(QWidget* owner, std::shared_ptr<DigGame> game) {
  if (MuseumShowing || !game) return;
  HallInk ink;
  ink.dark = Look::Current()->Scheme() == Look::Dark;
  QWidget* root = Build(game, ink);
  Modal dialog(owner, Tr("화석 박물관"), QString(), QString::fromUtf8(Glyph), std::nullopt, 1000);
  class Badge final : public QWidget {
   public:
    Badge() { setFixedSize(30, 30); }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      Designs::PainterCanvas c(p);
      Play::Fossils::DigSprites::Draw(c, 9, QRectF(rect()).adjusted(2, 2, -2, -2));
    }
  };
  dialog.SetBadge(new Badge);
  dialog.SetContent(root);
  dialog.HideFooter();
  MuseumShowing = true;
  // Clears the flag on each way out, an exception from ShowModal included; left set, it would keep
  // any later museum from opening.
  struct Guard {
    ~Guard() { MuseumShowing = false; }
  } guard;
  dialog.ShowModal();
}

}  // namespace Pylonar::UI
