/*
 * Builds the panels and cards of the records window as widget trees out of small helpers for
 * cards, rows and stacks. Numbers and texts are a snapshot of the services taken while building,
 * so a change in a game shows once the panel is built again. Click handlers outlive the call: they
 * hold their own copies of the game pointers and callbacks, and where they open the best entry
 * they look it up again at the click. Widgets are created without a parent and belong to the
 * layout they are added to, and the caller takes over the one returned.
 */
#include "main/ui/play/records_panels.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <bit>
#include <cmath>

#include "main/base/lang.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/kit/qt_text.h"
#include "main/play/adventure/adv_engine.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/bugs/bug_game.h"
#include "main/play/bugs/bug_kinds.h"
#include "main/play/fish/art/fish_picture.h"
#include "main/play/fish/fish_game.h"
#include "main/play/fish/fish_labels.h"
#include "main/play/fish/fish_log.h"
#include "main/play/fish/fish_rolls.h"
#include "main/play/time/feed_members.h"
#include "main/play/time/play_kinds.h"
#include "main/play/time/trip_tables.h"
#include "main/play/time/trip_views.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_band.h"
#include "main/ui/play/bug_detail.h"
#include "main/ui/play/bug_room.h"
#include "main/ui/play/aquarium_window.h"
#include "main/ui/play/fish_dex.h"
#include "main/ui/play/fish_dex_cell.h"
#include "main/ui/play/play_leg_map.h"
#include "main/ui/play/records_rules.h"

namespace Pylonar::UI {

using Base::Lang;
namespace Member = Play::Time::FeedMember;
using Play::Time::PlayFeed;
using Play::Time::TripState;
using Play::Time::TripViews;

namespace {

// The fish index of `game` with its live aquarium card, whose window switches `wallpaper`.
void OpenFishDex(QWidget* owner, const std::shared_ptr<Play::Fish::FishGame>& game,
                 const std::shared_ptr<DeskWallpaper>& wallpaper) {
  FishDex::Open(owner, game, Aquarium::DexPieces(game, wallpaper));
}

// The opacity multiplies the alpha already in the colour: opaque white at 0.18 ends up with alpha
// 0.18, a half transparent colour at 0.5 with about a quarter. The clamp keeps the product in the
// range setAlphaF accepts.
QColor Argb(uint32_t argb, double opacity = 1) {
  QColor c = QColor::fromRgba(argb);
  c.setAlphaF(std::clamp(c.alphaF() * opacity, 0.0, 1.0));
  return c;
}

// Gives a plain widget a click. The filter is a child of the control it watches, so it is deleted
// along with it and needs no other owner.
class ClickFilter final : public QObject {
 public:
  ClickFilter(QWidget* control, std::function<void(QWidget*)> open) : QObject(control), open_(std::move(open)) {}

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      auto* w = qobject_cast<QWidget*>(o);
      // The window is looked up at the click, since the control usually has not been placed in one
      // yet when the filter is installed.
      if (open_) open_(w ? w->window() : nullptr);
      // The release is consumed here, so neither the control nor a parent with a filter of its own
      // handles it a second time.
      return true;
    }
    return QObject::eventFilter(o, e);
  }

 private:
  std::function<void(QWidget*)> open_;
};

// Null items are skipped, so a caller can pass an optional widget without a branch. AdventurePanel
// relies on the layout being a QVBoxLayout.
QWidget* Stack(std::initializer_list<QWidget*> items, int spacing = 0) {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(spacing);
  for (QWidget* i : items)
    if (i) v->addWidget(i);
  return w;
}

// The margins sit on an extra holder around the widget, so the widget's own layout and size
// settings stay as they are.
QWidget* Margined(QWidget* w, int l, int t, int r, int b) {
  auto* holder = new QWidget;
  auto* v = new QVBoxLayout(holder);
  v->setContentsMargins(l, t, r, b);
  v->addWidget(w);
  return holder;
}

// A rounded bar across its width, filled to a fraction.
class FillBar final : public QWidget {
 public:
  FillBar(double fill, uint32_t track, uint32_t colour)
      : fill_(std::clamp(fill, 0.0, 1.0)), track_(track), colour_(colour) {
    setFixedHeight(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    Designs::PainterCanvas c(p);
    const QRectF r(rect());
    // Radius 5 is half the fixed height of 10, which makes the ends full half circles. The filled
    // part below uses the same radius to match the track at the left end.
    c.Fill(r, Designs::Brush::Solid(track_), 5);
    // At fraction 0 only the track is drawn; at 0.25 a bar 200 wide is filled for 50.
    if (fill_ > 0) c.Fill(QRectF(r.x(), r.y(), r.width() * fill_, r.height()), Designs::Brush::Solid(colour_), 5);
  }

 private:
  double fill_;
  uint32_t track_, colour_;
};

// Takes the hour of the day, not the phase. Any phase other than 1 and 2 reads as night.
std::string BugPhaseName(int hour) {
  switch (Play::Bugs::BugLog::PhaseOfHour(hour)) {
    case 1:
      return Lang::Tr("낮의 풀밭");
    case 2:
      return Lang::Tr("노을 진 풀밭");
    default:
      return Lang::Tr("밤의 풀밭");
  }
}

}  // namespace

// The fill is a function called at every paint, so a colour that follows the theme is current
// after a plain repaint, without building the box again.
RoundBox::RoundBox(std::function<QColor()> fill, double radius, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), radius_(radius), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(10, 8, 10, 8);
  column_->setSpacing(2);
}

void RoundBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A pen is centred on its path, so half the border would fall outside the widget and be cut off.
  // With width 2 the rectangle moves in by 1 on each side.
  const double half = Border ? BorderWidth / 2 : 0;
  QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
  p.setBrush(fill_ ? fill_() : QColor(Qt::transparent));
  if (Border)
    p.setPen(QPen(Border(), BorderWidth));
  else
    p.setPen(Qt::NoPen);
  p.drawRoundedRect(r, radius_, radius_);
}

QWidget* RecordsPanels::Card(const std::string& title, QWidget* body, const FishStatIcon::Icon* icon) {
  return Card(title, {body}, icon);
}

// The title comes first, then the body widgets in order, with null ones left out; DigPanel uses
// that for its optional line. The icon is copied by its widget, so the pointer only has to be
// valid during the call.
QWidget* RecordsPanels::Card(const std::string& title, std::initializer_list<QWidget*> body,
                             const FishStatIcon::Icon* icon) {
  // The tone is resolved inside the function and so at each paint, while the corner scale is read
  // once, here.
  auto* box = new RoundBox([] { return Tone::Resolve(Ui::CardTone) == 0 ? QColor() : Ui::CardTone.Color(); },
                           12 * Look::CornerScale());
  box->setObjectName("recordCard");
  TextBlock* t = Ui::Text(Q(title), 10.5, Ui::SubTone, 600);
  if (icon) {
    auto* line = new QWidget;
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(5);
    h->addWidget(new FishStatIcon(*icon), 0, Qt::AlignVCenter);
    h->addWidget(t, 1, Qt::AlignVCenter);
    box->Column()->addWidget(line);
  } else {
    box->Column()->addWidget(t);
  }
  for (QWidget* b : body)
    if (b) box->Column()->addWidget(b);
  return box;
}

TextBlock* RecordsPanels::Value(const std::string& text, std::optional<Tone> tone) {
  return Ui::Text(Q(text), 15, tone, 800);
}

QWidget* RecordsPanels::Heading(const std::string& text) {
  return Margined(Ui::Text(Q(text), 11.5, Ui::SubTone, 700), 2, 14, 0, 6);
}

TextBlock* RecordsPanels::Note(const std::string& text, double size) {
  return Ui::Text(Q(text), size, Ui::SubTone, std::nullopt, true);
}

// Two cards share the width through equal stretch on columns 0 and 2, with the empty column 1
// keeping at least 8 pixels between them. A null right widget leaves the whole width to the left
// one. The top margin is cut to whole pixels.
QWidget* RecordsPanels::Row(QWidget* left, QWidget* right, double top) {
  auto* w = new QWidget;
  auto* g = new QGridLayout(w);
  g->setContentsMargins(0, int(top), 0, 0);
  g->setHorizontalSpacing(0);
  g->addWidget(left, 0, 0);
  if (right) {
    g->setColumnMinimumWidth(1, 8);
    g->addWidget(right, 0, 2);
    g->setColumnStretch(0, 1);
    g->setColumnStretch(2, 1);
  } else {
    g->setColumnStretch(0, 1);
  }
  return w;
}

// Returns the same control so that calls can be nested around Card. The handler may get a null
// window, which is why the handlers in the panels check the owner first.
QWidget* RecordsPanels::OnClickOpen(QWidget* control, std::function<void(QWidget*)> open) {
  control->setCursor(Qt::PointingHandCursor);
  control->installEventFilter(new ClickFilter(control, std::move(open)));
  return control;
}

std::string RecordsPanels::PausedText() { return Lang::Tr("쉬는 중"); }

// Whether a session is active comes from the caller. It changes only the status card; the
// collection and the best bug are shown either way.
QWidget* RecordsPanels::BugPanel(const RecordsServices& s, bool active) {
  const auto log = s.bugs ? s.bugs->Current() : Play::Bugs::BugLog::Empty();
  // Copied out of the services because the handlers run long after this call, when the reference
  // `s` may no longer be valid.
  auto game = s.bugs;
  auto* left = OnClickOpen(Card(Lang::Tr("모은 곤충"), Value(std::to_string(log.KindsCaught()) + RecordsRules::Slash +
                                                             std::to_string(Play::Bugs::BugKinds::Count))),
                           [game](QWidget* owner) {
                             if (owner && game) BugRoom::Open(owner, game);
                           });
  QWidget* bestCard;
  if (auto best = RecordsRules::BestBug(log)) {
    const int tier = best->Kind.Tier;
    auto* detail = Ui::Text(
        Q(RecordsRules::ShortNumber(best->Entry.BestSize) + RecordsRules::Sep + Play::Bugs::BugSprites::TierName(tier)),
        11, Tone::Fixed(Play::Bugs::BugSprites::TierColor(tier)));
    bestCard = Card(Lang::Tr("최고의 곤충"), {Value(best->Kind.Name()), detail});
  } else {
    bestCard = Card(Lang::Tr("최고의 곤충"), Value(Placeholder));
  }
  // Installed on the card with the placeholder too. The log is read again at the click, so a bug
  // caught since the panel was built is the one that opens; with no bug at all the room opens
  // instead.
  OnClickOpen(bestCard, [game](QWidget* owner) {
    if (!owner || !game) return;
    const auto now = game->Current();
    if (auto b = RecordsRules::BestBug(now))
      BugDetail::Open(owner, b->Kind.Id, now);
    else
      BugRoom::Open(owner, game);
  });
  const int hour = s.hour ? s.hour() : 12;
  // The wait is never shown as less than 1 minute, even when the roll is due right now.
  auto* status = Card(Lang::Tr("지금"),
                      {Value(active ? BugPhaseName(hour) : PausedText()),
                       Ui::Text(Q(active ? Lang::TrFormat("다음 채집까지 {0}분", std::max(1, log.MinutesToRoll()))
                                         : Lang::Tr("원격 세션을 쓰는 동안 곤충을 찾아요")),
                                11, Ui::SubTone)});
  return Stack({Row(left, bestCard, 0), Row(status, nullptr, 6)});
}

QWidget* RecordsPanels::DigPanel(const RecordsServices& s, bool active) {
  if (!s.dig) return Stack({Note(Lang::Tr("화석 발굴이 아직 없어요"), 13)});
  auto& dig = *s.dig;
  auto kinds = dig.Kinds();
  // The line with the number of pieces is null before the first find, and Card leaves it out.
  auto* count = Card(
      Lang::Tr("모은 화석"),
      {Value(std::to_string(dig.CountKinds()) + RecordsRules::Slash + std::to_string(kinds.size())),
       dig.SumKinds() > 0
           ? Ui::Text(Q(Lang::Tr("찾은 조각") + RecordsRules::Sep2 + std::to_string(dig.SumKinds())), 11, Ui::SubTone)
           : nullptr});
  auto openMuseum = s.openMuseum;
  OnClickOpen(count, [openMuseum](QWidget* owner) {
    if (owner && openMuseum) openMuseum(owner);
  });
  QWidget* bestCard;
  if (auto best = RecordsRules::BestFossil(dig)) {
    // The mask has one bit per piece, so its set bits are the pieces found: 0b1011 counts as 3.
    const int found = std::popcount(best->Mask);
    auto* detail = Ui::Text(Q(Lang::TrFormat("조각 {0}/{1}", found, best->Kind.Pieces) + RecordsRules::Sep +
                              Play::Bugs::BugSprites::TierName(best->Kind.Rarity)),
                            11, Tone::Fixed(Play::Bugs::BugSprites::TierColor(best->Kind.Rarity)));
    bestCard = Card(Lang::Tr("최고의 화석"), {Value(best->Kind.Name), detail});
  } else {
    bestCard = Card(Lang::Tr("최고의 화석"), Value(Placeholder));
  }
  auto record = s.dig;
  auto openFossil = s.openFossil;
  // The fossil's own page needs both a best fossil and the callback for it. If one is missing the
  // museum opens, and without a museum callback the click does nothing.
  OnClickOpen(bestCard, [record, openMuseum, openFossil](QWidget* owner) {
    if (!owner) return;
    if (auto b = RecordsRules::BestFossil(*record); b && openFossil)
      openFossil(owner, b->Kind.Id);
    else if (openMuseum)
      openMuseum(owner);
  });
  const bool capped = dig.CapReached();
  // Finds are counted from 1 and layers from 0, with four layers in all. No find or one find today
  // gives layer 0, three finds give layer 2, and from four on it stays at 3.
  const std::string layer = dig.LayerName(std::clamp(dig.FoundToday() - 1, 0, 3));
  // The cap is tested first, so a finished day is reported as finished even while a session is
  // active. The second line follows the same order, which keeps the two in step.
  std::string first = capped   ? Lang::Tr("오늘 발굴을 마쳤어요")
                      : active ? Lang::TrFormat("{0}을(를) 파는 중", layer)
                               : PausedText();
  std::string second = capped   ? Lang::Tr("내일 다시 파요")
                       : active ? Lang::TrFormat("남은 발굴 {0}번", std::max(1, dig.DigsLeft()))
                                : Lang::Tr("원격 세션을 쓰는 동안 화석을 파요");
  auto* status = Card(Lang::Tr("지금"), {Value(first), Ui::Text(Q(second), 11, Ui::SubTone)});
  return Stack({Row(count, bestCard, 0), Row(status, nullptr, 6)});
}

QWidget* RecordsPanels::FishPanel(const RecordsServices& s) {
  // Without a game an empty log stands in, and the cards then show their ordinary empty state.
  const auto log = s.fish ? s.fish->Current() : Play::Fish::FishLog{};
  auto game = s.fish;
  auto wallpaper = s.wallpaper;
  // Shared by the index card and the title card, so both open the same window.
  auto openDex = [game, wallpaper](QWidget* owner) {
    if (owner && game) OpenFishDex(owner, game, wallpaper);
  };
  auto* kinds = OnClickOpen(
      Card(Lang::Tr("모은 물고기"),
           Value(std::to_string(log.Caught()) + RecordsRules::Slash + std::to_string(Play::Fish::FishKinds::Count)),
           &FishStatIcon::Index()),
      openDex);
  QWidget* best;
  if (auto big = Play::Fish::FishRolls::Biggest(log)) {
    best =
        Card(Lang::Tr("가장 큰 물고기"),
             {Value(Play::Fish::FishRules::FormatNumber(big->second)), Ui::Text(Q(big->first.Name()), 11, Ui::SubTone)},
             &FishStatIcon::Trophy());
  } else {
    best = Card(Lang::Tr("가장 큰 물고기"), Value(Placeholder), &FishStatIcon::Trophy());
  }
  // Looks the biggest catch up again rather than keeping the one on the card, which may have been
  // beaten since. Without a catch the index opens.
  OnClickOpen(best, [game, wallpaper](QWidget* owner) {
    if (!owner || !game) return;
    const auto now = game->Current();
    auto big = Play::Fish::FishRolls::Biggest(now);
    if (!big) return OpenFishDex(owner, game, wallpaper);
    const auto* entry = now.EntryOf(big->first.Id);
    // The entry goes in as a copy, with nullopt when the log has none, because `now` ends with
    // this handler.
    FishDexCell::ShowDetail(owner, game, big->first,
                            entry ? std::optional<Play::Fish::FishEntry>(*entry) : std::nullopt);
  });
  auto* title =
      OnClickOpen(Card(Lang::Tr("낚시 칭호"),
                       Value(Play::Fish::FishLabels::RankTitle(Play::Fish::FishRules::MilestonesReached(log))),
                       &FishStatIcon::Medal()),
                  openDex);
  return Stack({Row(kinds, best, 0), Row(title, nullptr, 6)});
}

// The pen is 8 wide and centred on a circle inset by 4, so the ring's outer edge just touches the
// 64 × 64 box. Moving the inset or the pen width alone would cut the ring off or leave a gap.
void RecordsPanels::DrawPlantRing(Designs::Canvas& c, double x, uint32_t track) {
  const QRectF r(4, 4, 56, 56);
  const Designs::Pen back = Designs::Pen::Of(track, 8);
  c.Ellipse(r, nullptr, &back);
  const Designs::Pen ring = Designs::Pen::Of(RingColour, 8, Designs::Pen::Cap::Round);
  // A full ring is a closed ellipse, so no round caps overlap at the top. At 0 nothing is drawn
  // over the track, where a round cap would leave a dot.
  if (x >= 1) {
    c.Ellipse(r, nullptr, &ring);
  } else if (x > 0) {
    // The path starts at the top of the circle, where the arc's 90 degrees begin, so arcTo adds no
    // connecting line. A fraction of 0.25 sweeps -90 degrees and ends at the right-hand side.
    QPainterPath arc(QPointF(32, 4));
    // Clockwise on screen from the top: Qt's arcs turn counter-clockwise for positive sweeps.
    arc.arcTo(r, 90, -360 * x);
    c.Path(arc, nullptr, &ring);
  }
}

QWidget* RecordsPanels::PlantPanel(const RecordsServices& s) {
  if (!s.plant) return Stack({Note(Lang::Tr("식물이 아직 없어요"), 13)});
  const auto& T = Play::PlantRecord::Thresholds;
  // Negative growth counts as 0, so the stage and the remaining minutes are worked out from a
  // valid value.
  const int g = std::max(0, s.plant->Growth());
  const int stage = Play::PlantRecord::StageOf(g);
  const int last = int(T.size()) - 1;
  const bool next = stage < last;
  // The share of the way from this stage's threshold to the next one. If they were 100 and 300, a
  // growth of 150 would give 50 / 200 = 0.25. The last stage has no next threshold to read and
  // counts as full.
  const double x =
      next ? std::clamp(double(g - T[size_t(stage)]) / (T[size_t(stage + 1)] - T[size_t(stage)]), 0.0, 1.0) : 1;
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(14);
  auto* ringBox = new QWidget;
  ringBox->setFixedSize(64, 64);
  auto* grid = new QGridLayout(ringBox);
  grid->setContentsMargins(0, 0, 0, 0);
  const uint32_t track = Tone::Resolve(Ui::Brush(Ui::TextTone, 30));
  // The ring and the label below go into the same grid cell, which lays the label over the ring's
  // centre. The ring is added first and so stays underneath.
  grid->addWidget(
      new Designs::Drawn(QSize(64, 64), [x, track](Designs::Canvas& c, QRectF) { DrawPlantRing(c, x, track); }), 0, 0);
  // The minutes still missing to the next stage, or a star once there is none.
  grid->addWidget(Ui::Text(next ? QString::number(T[size_t(stage + 1)] - g) : QString("\u2605"), 16, std::nullopt, 800),
                  0, 0, Qt::AlignCenter);
  h->addWidget(ringBox, 0, Qt::AlignVCenter);
  auto* texts = new QWidget;
  auto* v = new QVBoxLayout(texts);
  v->setContentsMargins(0, 0, 0, 0);
  v->addWidget(Ui::Text(Q(s.plant->StageName(stage)), 26, std::nullopt, 900));
  if (next)
    v->addWidget(Ui::Text(Q(Lang::TrFormat("{0}까지 {1}분", s.plant->StageName(stage + 1), T[size_t(stage + 1)] - g)),
                          13, std::nullopt, 600));
  const int c = std::max(0, T[size_t(last)] - g);
  std::string note = Lang::TrFormat("돌본 시간 {0}분", g);
  // Left out when the next stage is the last one: the line above already gives that same number of
  // minutes. It is also left out for a grown plant, where nothing remains.
  if (c > 0 && stage + 1 < last) note += RecordsRules::Sep + Lang::TrFormat("다 자라기까지 {0}분", c);
  v->addWidget(Note(note, 12));
  h->addWidget(texts, 1, Qt::AlignVCenter);
  return Stack({row});
}

QWidget* RecordsPanels::AdventurePanel(const RecordsServices& s, std::function<void()> action) {
  if (!s.adventure) return Stack({Note(Lang::Tr("모험이 아직 없어요"), 13)});
  const Play::AdvState st = s.adventure->Current();
  // A negative class means no hero has been chosen, so there is no progress to show yet.
  if (st.HeroClass < 0) return Stack({Note(Lang::Tr("영웅을 고르면 모험이 시작돼요"), 13)});
  const bool light = Look::Current()->IsLight();
  // Zones are stored from 0 and shown from 1, while the stage is shown as stored: zone 1 with
  // stage 4 reads "2-4".
  auto* stage = Card(Lang::Tr("스테이지"), Value(std::to_string(st.Zone + 1) + "-" + std::to_string(st.Stage)));
  auto* gold = Card(Lang::Tr("골드"), Value(Play::AdvGame::FormatNumber(st.Gold)));
  auto* where = Card(Lang::Tr("위치"), Value(AdvBand::PlaceLine(st).toStdString()));
  const std::string power = Lang::TrFormat("전투력 {0}", Play::AdvGame::FormatNumber(Play::AdvEngine::PowerOf(st)));
  auto* w = Stack({Row(stage, gold, 0), Row(where, nullptr, 6)});
  // Valid because Stack always installs a QVBoxLayout. The parts below are appended to that
  // layout, under the cards.
  auto* v = static_cast<QVBoxLayout*>(w->layout());
  // Either the stage bar or the boss button is built, never both, so code that looks one up by its
  // object name has to expect null.
  if (!st.BossReady) {
    v->addWidget(Heading(Lang::Tr("스테이지 진행")));
    // The track is a faint black on light themes and a faint white on dark ones. It is chosen
    // while building, so the bar keeps it until the panel is built again.
    auto* bar = new FillBar(AdvBand::BarFraction(st), light ? 0x22000000u : 0x33FFFFFFu, 0xFFE0A030u);
    bar->setObjectName("recordsStageBar");
    v->addWidget(bar);
    auto* n = Note(power, 12);
    v->addWidget(Margined(n, 0, 4, 0, 0));
  } else {
    v->addWidget(Heading(Lang::Tr("보스가 기다려요")));
    v->addWidget(Note(power, 12));
    // Asked once, for both the label and the enabled state, so the two cannot disagree. The button
    // does not wake up by itself when the wait is over; that takes a new panel.
    const bool ready = s.adventure->CanFightBoss();
    auto* button = Ui::Button(Q(ready ? Lang::Tr("보스와 싸우기") : Lang::Tr("잠시 뒤에 다시 싸울 수 있어요")), true);
    button->setObjectName("recordsFight");
    button->setEnabled(ready);
    button->setMinimumHeight(44);
    // The button is the context object as well, so the connection ends with it. The action is held
    // by value and may be empty.
    QObject::connect(button, &QPushButton::clicked, button, [action] {
      if (action) action();
    });
    v->addWidget(Margined(button, 0, 8, 0, 0));
  }
  return w;
}

std::string RecordsPanels::TripTimeText(const TripState& st, int64_t nowUnixMs) {
  // No vehicle and an expired one read the same. At exactly ModeUntil the time is already over, so
  // the duration formatted below is at least 1 ms.
  if (st.Mode < 0 || nowUnixMs >= st.ModeUntil) return Lang::Tr("곧 다음 탈것을 골라요");
  return Lang::TrFormat("이 탈것으로 {0} 남음", Play::Time::Trip::FormatDuration(st.ModeUntil - nowUnixMs));
}

QWidget* RecordsPanels::TripPanel(const TripState& st, int64_t nowUnixMs, TextBlock** big) {
  auto* distance = Ui::Text(Q(Play::Time::PlayLive::FormatKm(st.Meters, 2)), 32, std::nullopt, 900);
  distance->setObjectName("recordsDistance");
  // Hands the distance label to a caller that asks for it. The label belongs to the returned
  // panel, so the pointer must not be used after that panel is gone.
  if (big) *big = distance;
  std::string line;
  // The name and speed need a vehicle to index the table with. Without one the line holds just the
  // time text, with no separator in front.
  if (st.Mode >= 0) {
    const int mode = TripViews::ShownMode(st);
    line = TripViews::ModeName(mode) + RecordsRules::Sep +
           std::to_string(Play::Time::TripTables::Modes()[size_t(mode)].Kmh) + " km/h" + RecordsRules::Sep;
  }
  line += TripTimeText(st, nowUnixMs);
  const int from = TripViews::FromCity(st), to = st.To();
  auto* leg = new QWidget;
  auto* h = new QHBoxLayout(leg);
  h->setContentsMargins(0, 12, 0, 0);
  h->addWidget(Ui::Text(Q(TripViews::CityName(from)), 13, std::nullopt, 700), 0, Qt::AlignVCenter);
  auto* lineWidget = new PlayLegLine(st);
  h->addSpacing(10);
  // Only the line stretches; the two city names keep their natural width at either end.
  h->addWidget(lineWidget, 1, Qt::AlignVCenter);
  h->addSpacing(10);
  h->addWidget(Ui::Text(Q(TripViews::CityName(to)), 13, std::nullopt, 700), 0, Qt::AlignVCenter);
  // Held at 0, so going past the end of the leg does not show a negative distance.
  const int64_t left = std::max<int64_t>(0, TripViews::LegLength(st) - st.LegMeters());
  auto* rest = Card(Lang::Tr("다음 도시까지"), Value(Play::Time::PlayLive::FormatKm(left, 1)));
  // The leg is shown as it is stored, but laps are stored as completed ones: after 0 laps the card
  // names lap 1.
  auto* lap = Card(Lang::Tr("구간"), Value(std::to_string(st.Leg()) + RecordsRules::Slash +
                                           std::to_string(Play::Time::TripTables::CityCount) + RecordsRules::Sep +
                                           Lang::TrFormat("{0}바퀴째", st.Laps() + 1)));
  return Stack({distance, Note(line, 12), leg, Row(rest, lap, 10)});
}

namespace {

// The dark card over the scene: title, picture, name and detail.
QWidget* CatchFrame(const std::string& title, QWidget* picture, const std::string& name, const std::string& detail,
                    uint32_t background, bool reveal) {
  // The colours on this card are fixed instead of following the theme, because it lies over a
  // painted scene and not over the window's background.
  auto* box = new RoundBox([background] { return QColor::fromRgba(background); }, 14);
  box->setObjectName("recordsCatch");
  box->Border = [reveal] { return reveal ? Argb(RecordsPanels::RevealColour, 0.9) : Argb(0xFFFFFFFFu, 0.18); };
  // A reveal doubles the border's width along with changing its colour, and the detail line below
  // takes that colour too.
  box->BorderWidth = reveal ? 2 : 1;
  box->setFixedWidth(140);
  box->Column()->setContentsMargins(10, 8, 10, 8);
  box->Column()->addWidget(Ui::Text(Q(title), 10, Tone::Fixed(0xCCFFFFFFu)));
  box->Column()->addWidget(Margined(picture, 0, 4, 0, 4));
  auto* n = Ui::Text(Q(name), 13, Tone::Fixed(0xFFFFFFFFu), 700);
  n->setObjectName("recordsCatchName");
  box->Column()->addWidget(n);
  auto* d = Ui::Text(Q(detail), 11, Tone::Fixed(reveal ? RecordsPanels::RevealColour : 0xD9FFFFFFu));
  d->setObjectName("recordsCatchDetail");
  box->Column()->addWidget(d);
  return box;
}

}  // namespace

// Prefers the bug of the newest event and falls back to the best one in the log. Returns null when
// there is neither, so the caller must check before adding it to a layout.
QWidget* RecordsPanels::BugCard(const RecordsServices& s) {
  const auto e = s.feed ? s.feed->LastBug() : std::nullopt;
  const Play::Bugs::BugKind* fresh =
      e ? Play::Bugs::BugKinds::Find(Member::IntOr(*e, PlayFeed::NumberMember, -1)) : nullptr;
  const auto log = s.bugs ? s.bugs->Current() : Play::Bugs::BugLog::Empty();
  const auto best = RecordsRules::BestBug(log);
  // May point into `best`, which ends with this call. That is why the picture's function captures
  // the id and not this pointer.
  const Play::Bugs::BugKind* kind = fresh ? fresh : best ? &best->Kind : nullptr;
  if (!kind) return nullptr;
  const int id = kind->Id;
  auto* picture = new Designs::Drawn(
      QSize(110, 56), [id](Designs::Canvas& c, QRectF r) { Play::Bugs::BugSprites::DrawBug(c, id, r, 1.0); });
  // A fresh catch shows its own size, which can be smaller than the record. Without one, the kind
  // came from `best`, so reading it here is valid.
  const double size = fresh ? Member::Double(*e, Member::Size) : best->Entry.BestSize;
  return CatchFrame(fresh ? Lang::Tr("방금 잡은 곤충") : Lang::Tr("최고의 곤충"), picture, kind->Name(),
                    RecordsRules::ShortNumber(size) + RecordsRules::Sep + Play::Bugs::BugSprites::TierName(kind->Tier),
                    0x990A0C18u, false);
}

QWidget* RecordsPanels::FishCard(const RecordsServices& s) {
  const auto e = s.feed ? s.feed->LastFish() : std::nullopt;
  const Play::Fish::FishKind* fresh = e ? Play::Fish::FishKinds::Find(Member::IntOr(*e, Member::Fish, -1)) : nullptr;
  const auto log = s.fish ? s.fish->Current() : Play::Fish::FishLog{};
  const auto big = Play::Fish::FishRolls::Biggest(log);
  // Points into `big` when there is no fresh fish, so it must not be kept beyond this call.
  const Play::Fish::FishKind* kind = fresh ? fresh : big ? &big->first : nullptr;
  if (!kind) return nullptr;
  std::string detail;
  if (fresh) {
    detail = Play::Fish::FishRules::FormatNumber(Member::Double(*e, Member::Size));
    const double weight = Member::Double(*e, Member::Weight);
    // The weight is added only when it is above 0, so an event without one shows the size alone.
    if (weight > 0) detail += RecordsRules::Sep + Play::Fish::FishRules::FormatWeight(weight);
  } else {
    detail = Play::Fish::FishRules::FormatNumber(big->second);
  }
  auto* picture = FishDex::FishImage(*kind, 110, 44, true, false);
  return CatchFrame(fresh ? Lang::Tr("방금 낚은 물고기") : Lang::Tr("가장 큰 물고기"), picture, kind->Name(), detail,
                    0x990A0C18u, false);
}

QWidget* RecordsPanels::DigCard(const RecordsServices& s) {
  if (!s.dig) return nullptr;
  const auto e = s.feed ? s.feed->LastDig() : std::nullopt;
  const auto kinds = s.dig->Kinds();
  const int eventId = e ? Member::IntOr(*e, PlayFeed::NumberMember, -1) : -1;
  // An event whose kind the dig does not list is not fresh, so the card is titled and drawn as the
  // best fossil.
  const bool fresh = std::any_of(kinds.begin(), kinds.end(), [eventId](const auto& f) { return f.Id == eventId; });
  // One number carries both the kind and the mask of found pieces; the two helpers below take them
  // apart.
  const int64_t focus = RecordsRules::DigFind(e, s.dig.get());
  const int id = RecordsRules::DigFindKind(focus);
  auto kind = std::find_if(kinds.begin(), kinds.end(), [id](const auto& f) { return f.Id == id; });
  if (kind == kinds.end()) return nullptr;
  uint32_t mask = RecordsRules::DigFindMask(focus);
  // Phase 0 still hides the new piece, phase 1 shows it with the reveal border, and phase 2 is the
  // settled card. A fossil that is not fresh goes straight to 2.
  const int phase = fresh ? RecordsRules::DigPhase(RecordsRules::DigFeedAge(e, s.unixMs ? s.unixMs() : 0)) : 2;
  const int piece = e ? Member::IntOr(*e, Member::Piece, -1) : -1;
  // Takes the new piece out while it is hidden: mask 0b0111 with piece 2 becomes 0b0011. The
  // bounds keep the shift within the 32 bits. A repeated find keeps its piece, since it was no new
  // one.
  if (phase == 0 && piece >= 0 && piece < 32 && !Member::Bool(*e, Member::Again)) mask &= ~(uint32_t(1) << piece);
  auto record = s.dig;
  auto* picture = new Designs::Drawn(QSize(110, 56), [record, id, mask](Designs::Canvas& c, QRectF r) {
    record->DrawFossil(c, id, r.x(), r.y(), r.width(), r.height(), mask, 1.0, PieceTint);
  });
  // Counted from the reduced mask, so the number goes up in the same step in which the picture
  // shows the piece: 2 first, then 3 in the example above.
  const std::string detail = Lang::TrFormat("조각 {0}/{1}", std::popcount(mask), kind->Pieces) + RecordsRules::Sep +
                             Play::Bugs::BugSprites::TierName(kind->Rarity);
  return CatchFrame(fresh ? Lang::Tr("방금 찾은 화석") : Lang::Tr("최고의 화석"), picture, kind->Name, detail,
                    0x99181210u, phase == 1);
}

// Draws the caught fish or bug for events of those games when their kind is known, and a coloured
// dot for everything else.
QWidget* RecordsPanels::FeedIcon(const PlayFeed::Item& item, uint32_t dot) {
  const bool fish = item.Kind == Play::Time::Kind::Fishing, bug = item.Kind == Play::Time::Kind::Bug;
  const int id = fish  ? Member::IntOr(item, Member::Fish, -1)
                 : bug ? Member::IntOr(item, PlayFeed::NumberMember, -1)
                       : -1;
  QWidget* icon = nullptr;
  if (fish && Play::Fish::FishKinds::Find(id)) {
    // The kind is copied, so the drawing function does not depend on the table's pointer.
    const auto kind = *Play::Fish::FishKinds::Find(id);
    const bool gold = Member::Bool(item, Member::Gold);
    icon = new Designs::Drawn(QSize(22, 18), [kind, gold](Designs::Canvas& c, QRectF r) {
      Play::Fish::FishPicture::Draw(c, kind, r, 1.0, false, gold, std::nullopt);
    });
  } else if (bug && Play::Bugs::BugKinds::Find(id) && Play::Bugs::BugSprites::Sheet()) {
    icon = new Designs::Drawn(QSize(22, 18),
                              [id](Designs::Canvas& c, QRectF r) { Play::Bugs::BugSprites::DrawBug(c, id, r, 1.0); });
  }
  if (icon) return Margined(icon, 0, 0, 8, 0);
  auto* d = new Designs::Drawn(
      QSize(8, 8), [dot](Designs::Canvas& c, QRectF r) { c.Disc(r.center(), 4, Designs::Brush::Solid(dot)); });
  d->setObjectName("recordsFeedDot");
  // The dot takes as much width as a sprite: 7 + 8 + 15 = 30, like 22 + 8 above. The texts of all
  // lines start at the same place; change both sums together.
  return Margined(d, 7, 0, 15, 0);
}

QWidget* RecordsPanels::FeedPanel(const RecordsServices& s) {
  auto* w = new QWidget;
  w->setObjectName("recordsFeed");
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(Heading(Lang::Tr("최근 소식")));
  const auto items = s.feed ? s.feed->Recent() : std::vector<PlayFeed::Item>{};
  // A missing feed and an empty one look the same here: the heading with a hint below it.
  if (items.empty()) {
    v->addWidget(Margined(Note(Lang::Tr("다른 기기와 게임의 소식이 여기에 보여요"), 12), 2, 0, 2, 0));
    return w;
  }
  bool first = true;
  for (const auto& item : items) {
    // The rule goes in front of every item but the first, so there is none under the heading or
    // after the last line.
    if (!first) {
      auto* line = new RoundBox([] { return Ui::Brush(Ui::LineTone, 153).Color(); }, 0);
      line->setObjectName("recordsFeedRule");
      line->setFixedHeight(1);
      v->addWidget(line);
    }
    first = false;
    // The dot colour and the text come from one call, so they always describe the same event; the
    // dot is used only if FeedIcon finds no sprite.
    const auto [dot, text] = RecordsRules::FeedLine(item, s.dig.get(), s.plant.get());
    auto* row = new QWidget;
    row->setObjectName("recordsFeedLine");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(2, 7, 2, 7);
    h->setSpacing(0);
    h->addWidget(FeedIcon(item, dot), 0, Qt::AlignVCenter);
    auto* t = Ui::Text(Q(text), 13);
    t->setObjectName("recordsFeedText");
    h->addWidget(t, 1, Qt::AlignVCenter);
    // Without the service for ages the label stays empty but keeps its place in the row.
    auto* age = Ui::Text(Q(s.ago ? s.ago(item.AtMs) : std::string()), 11, Ui::SubTone);
    h->addWidget(Margined(age, 8, 0, 0, 0), 0, Qt::AlignVCenter);
    v->addWidget(row);
  }
  return w;
}

}  // namespace Pylonar::UI
