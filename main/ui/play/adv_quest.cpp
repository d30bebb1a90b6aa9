/*
 * Builds the quest panel and the quest window from the adventure's state. Both show the state as
 * it was when they were built; after a click that opens something, the panel calls a refresh
 * callback so that its owner can react. The quest table holds four numbers per quest, and the
 * first, the metric, selects the icon, the wording and the window a click leads to. One Panel
 * overload collects state, save count, recent completions and time from the game, and the other
 * lays them out without needing a game. Panel and window share the progress rows and reward chips.
 */
#include "main/ui/play/adv_quest.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/play/adventure/adv_icons.h"
#include "main/play/adventure/adv_rules.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/adv_icon.h"
#include "main/ui/play/adv_look.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace {

using AdvKit::Q;
using Base::Lang;

constexpr char32_t QuestGlyph = 0x2694;
constexpr char32_t CheckGlyph = 0x2713;
constexpr char32_t ArrowGlyph = 0x203A;
constexpr char32_t FoldClosed = 0x25BE, FoldOpen = 0x25B4;

// Puts the timer inside a QObject, so that Qt's parent ownership ends its life together with the
// banner's.
struct BannerTimer : QObject {
  explicit BannerTimer(QObject* parent) : QObject(parent) {}
  UiTimer timer;
};

bool& OpenFlag() {
  static bool open = false;
  return open;
}

// AdvLook::Ink takes true for the light look, the reverse of the flag used here, hence the
// negation.
Tone InkTone(bool dark) { return Tone::Fixed(AdvLook::Ink(!dark)); }

QString Pair(int64_t a, int64_t b) {
  return Q(Lang::TrFormat("{0} / {1}", Play::AdvGame::FormatNumber(a), Play::AdvGame::FormatNumber(b)));
}

QWidget* Plain() {
  auto* w = new QWidget;
  w->setAttribute(Qt::WA_TranslucentBackground);
  return w;
}

// A row with parts docked left and right of a middle that takes the rest.
struct Dock {
  // The order of these two members matters: the widget is initialised first because the layout's
  // initialiser uses it. Dock deletes nothing; the widget must be given to a layout or returned to
  // a caller, and it outlives the Dock.
  QWidget* widget = Plain();
  QHBoxLayout* row = new QHBoxLayout(widget);
  Dock() {
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
  }
};

}  // namespace

AdvTrack::AdvTrack(double fraction, uint32_t colour) : fraction_(std::clamp(fraction, 0.0, 1.0)), colour_(colour) {
  setObjectName("advTrack");
  setFixedHeight(5);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Any progress above zero gets at least 5, the track's height, so that the rounded ends still form
// a full dot. On a width of 200, 0.01 would be 2 and becomes 5, 0.5 gives 100, and 0 gives no
// fill.
double AdvTrack::FillWidth(double width, double fraction) {
  return fraction > 0 ? std::max(5.0, width * std::min(fraction, 1.0)) : 0;
}

void AdvTrack::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // The radius of 2.5 used below is half the fixed height of 5, which makes the ends round.
  const QRectF r(rect());
  p.setBrush(Ui::TextTone.WithAlpha(30).Color());
  p.drawRoundedRect(r, 2.5, 2.5);
  if (const double w = FillWidth(r.width(), fraction_); w > 0) {
    p.setBrush(QColor::fromRgba(colour_));
    p.drawRoundedRect(QRectF(0, 0, w, r.height()), 2.5, 2.5);
  }
}

// Counts at least one save even when the slot list is empty. The result goes into the progress of
// the quests.
int AdvQuestWin::SlotCount(Play::AdvGame& game) { return std::max<int>(1, static_cast<int>(game.Slots().size())); }

const Play::Spr& AdvQuestWin::IconFor(int metric) {
  namespace I = Play::AdvIcons;
  switch (metric) {
    case 0:
    case 3:
      return I::Chest();
    case 2:
      return I::Points();
    case 5:
    case 11:
      return I::Boss();
    case 6:
      return I::Fight();
    case 7:
      return I::Hunt();
    case 8:
      return I::Gate();
    case 9:
    case 19:
      return I::Pet();
    case 10:
      return I::Level();
    case 12:
    case 13:
      return I::Dex();
    case 14:
    case 15:
      return I::Veteran();
    case 16:
      return I::Sets();
    case 17:
      return I::Legend();
    case 20:
      return I::Tower();
    default:
      // Of the metrics up to 20, this leaves 1, 4 and 18, which are about strengthening gear;
      // those above 20 share the general icon.
      return metric > 20 ? I::Misc() : I::Gear();
  }
}

// None marks a metric that has no window of its own, such as 10, reaching a level. Its row in the
// panel then takes no click.
AdvQuestWin::Go AdvQuestWin::GoFor(int metric) {
  switch (metric) {
    case 2:
      return Go::Points;
    case 9:
    case 19:
      return Go::Pets;
    case 12:
    case 13:
    case 14:
    case 15:
      return Go::Dex;
    case 16:
    case 17:
      return Go::Sets;
    case 20:
      return Go::Tower;
    default:
      return Go::None;
  }
}

namespace {
// The result points into the openers passed in, so it must not be kept longer than they live. Null
// means the metric leads nowhere; a non-null result can still point to an empty function, which
// callers have to test as well.
const std::function<void(QWidget*)>* OpenerOf(AdvQuestWin::Go go, const AdvOpeners& open) {
  switch (go) {
    case AdvQuestWin::Go::Points:
      return &open.talents;
    case AdvQuestWin::Go::Pets:
      return &open.pets;
    case AdvQuestWin::Go::Dex:
      return &open.dex;
    case AdvQuestWin::Go::Sets:
      return &open.sets;
    case AdvQuestWin::Go::Tower:
      return &open.tower;
    default:
      return nullptr;
  }
}
}  // namespace

// Tests both the pointer and the function behind it, so an opener that the owner left unset counts
// as no way to go.
bool AdvQuestWin::CanGo(int metric, const AdvOpeners& open) {
  const auto* fn = OpenerOf(GoFor(metric), open);
  return fn && *fn;
}

// Repeats the test of CanGo, so a call for a metric without an opener does nothing.
void AdvQuestWin::OpenFor(int metric, QWidget* owner, const AdvOpeners& open) {
  if (const auto* fn = OpenerOf(GoFor(metric), open); fn && *fn) (*fn)(owner);
}

QString AdvQuestWin::Name(int quest) {
  const int64_t t = Play::AdvQuest::Target(quest);
  // The clamp is applied to the quest before the multiplication by 4, so the index lands on the
  // first number of a quest's row. The texts without a placeholder do not show the target. With
  // metric 1 and a target of 5 the text asks for one piece of gear at +5.
  switch (Play::AdvData::Quests[static_cast<size_t>(std::clamp(quest, 0, Play::AdvQuest::Count - 1) * 4)]) {
    case 0:
      return Q(Lang::TrFormat("상자 {0}개 열기", t));
    case 1:
      return Q(Lang::TrFormat("장비 하나를 +{0}까지 강화", t));
    case 2:
      return Q(Lang::TrFormat("특성 {0}개 배우기", t));
    case 3:
      return Q(Lang::Tr("일일 상자 받기"));
    case 4:
      return Q(Lang::TrFormat("무기를 +{0}까지 강화", t));
    case 5:
      return Q(Lang::Tr("보스에게 처음 도전하기"));
    case 6:
      return Q(Lang::TrFormat("보스 공격 {0}번 피하기", t));
    case 7:
      return Q(Lang::Tr("사냥터 정하기"));
    case 8:
      return Q(Lang::Tr("축복 받기"));
    case 9:
      return Q(Lang::Tr("펫과 함께 다니기"));
    case 10:
      return Q(Lang::TrFormat("레벨 {0} 달성", t));
    case 11:
      return Q(Lang::TrFormat("지역 {0}곳 정복", t));
    case 12:
      return Q(Lang::TrFormat("몬스터 {0}종 만나기", t));
    case 13:
      return Q(Lang::TrFormat("빛나는 몬스터 {0}마리 잡기", t));
    case 14:
      return Q(Lang::TrFormat("몬스터 {0}종을 30번씩 잡기", t));
    case 15:
      return Q(Lang::TrFormat("몬스터 {0}종을 300번씩 잡기", t));
    case 16:
      return Q(Lang::TrFormat("세트 {0}개 완성", t));
    case 17:
      return Q(Lang::TrFormat("전설 장비 {0}개 모으기", t));
    case 18:
      return Q(Lang::TrFormat("모든 장비를 +{0}까지 강화", t));
    case 19:
      return Q(Lang::TrFormat("펫 {0}마리 모으기", t));
    case 20:
      return Q(Lang::TrFormat("탑 {0}층 오르기", t));
    case 21:
      return Q(Lang::TrFormat("모험 {0}개 진행하기", t));
    default:
      return Q(Lang::TrFormat("직업 {0}개를 레벨 30까지 키우기", t));
  }
}

// Gold goes through FormatNumber while gems are shown as a plain number. Any other kind is a chest
// and its amount is not shown.
QString AdvQuestWin::RewardText(int quest) {
  const int64_t amount = Play::AdvQuest::RewardAmount(quest);
  switch (Play::AdvQuest::RewardKind(quest)) {
    case 0:
      return Q(Lang::TrFormat("보석 {0}개", amount));
    case 1:
      return Q(Lang::TrFormat("골드 {0}", Play::AdvGame::FormatNumber(amount)));
    default:
      return Q(Lang::Tr("보물 상자"));
  }
}

QWidget* AdvQuestWin::RewardChip(int quest, bool dark, bool done) {
  const int kind = Play::AdvQuest::RewardKind(quest);
  auto* chip = Plain();
  chip->setObjectName("advQuestReward");
  auto* h = new QHBoxLayout(chip);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(4);
  const auto& icon = kind == 0 ? Play::AdvIcons::Gems() : kind == 1 ? Play::AdvIcons::Gold() : Play::AdvIcons::Chest();
  h->addWidget(AdvIcon::Make(icon, 14, done ? 0.5 : 1.0), 0, Qt::AlignVCenter);
  // The chip shows a bare number for gems and gold, because the icon tells which it is; the
  // tooltip gives the full wording.
  const QString text =
      kind <= 1 ? Q(Play::AdvGame::FormatNumber(Play::AdvQuest::RewardAmount(quest))) : Q(Lang::Tr("보물 상자"));
  h->addWidget(Ui::Text(text, 11.5, done ? Ui::SubTone : InkTone(dark), 600), 0, Qt::AlignVCenter);
  chip->setToolTip(RewardText(quest));
  return chip;
}

uint32_t AdvQuestWin::InkColor(bool dark) { return dark ? InkDark : AdvLook::InkLight; }

QWidget* AdvQuestWin::ProgressRow(const Play::AdvState& s, int quest, int saves, bool dark) {
  const auto [target, shown] = Play::AdvQuest::Progress(s, quest, saves);
  // A target of 1 has no steps between open and done, so there is no bar. Callers must handle the
  // null result.
  if (target < 2) return nullptr;
  Dock d;
  d.widget->setObjectName("advQuestProgress");
  // The casts prevent an integer division, which would give 0 until the target is reached. 3 of 12
  // gives 0.25, which fills 50 of a 200 wide track.
  auto* track = new AdvTrack(static_cast<double>(shown) / static_cast<double>(target), InkColor(dark));
  d.row->addWidget(track, 1, Qt::AlignVCenter);
  auto* count = Ui::Text(Pair(shown, target), 10.5, Ui::SubTone);
  count->setObjectName("advQuestCount");
  count->setContentsMargins(8, 0, 0, 0);
  d.row->addWidget(count, 0, Qt::AlignVCenter);
  return d.widget;
}

// The quest must be within 0 to Count - 1: unlike Name, the table access here does not clamp. Make
// keeps to this through the bounds of its loops.
QWidget* AdvQuestWin::Row(const Play::AdvState& s, int quest, int saves, bool dark, bool done) {
  const int metric = Play::AdvData::Quests[static_cast<size_t>(quest * 4)];
  auto* row = Plain();
  row->setObjectName("advQuestRow");
  row->setProperty("quest", quest);
  auto* v = new QVBoxLayout(row);
  v->setContentsMargins(0, 2, 0, 2);
  v->setSpacing(0);
  Dock d;
  auto* badge = Plain();
  badge->setFixedSize(18, 18);
  auto* icon = AdvIcon::Make(IconFor(metric), 18, done ? 0.45 : 1.0);
  // Icon and check mark are placed in the badge by parent, not by a layout, so that they can
  // overlap. The check is added second and therefore lies on top of the icon, in its lower right
  // corner.
  icon->setParent(badge);
  if (done) {
    auto* check = Ui::Text(AdvKit::Glyph(CheckGlyph), 10, InkTone(dark), 700);
    check->setParent(badge);
    check->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    check->setGeometry(0, 0, 18, 18);
  }
  d.row->addWidget(badge, 0, Qt::AlignVCenter);
  auto* name = Ui::Text(Name(quest), 12.5, done ? std::optional(Ui::SubTone) : std::nullopt, std::nullopt, true);
  name->setContentsMargins(8, 0, 8, 0);
  d.row->addWidget(name, 1, Qt::AlignVCenter);
  d.row->addWidget(RewardChip(quest, dark, done), 0, Qt::AlignVCenter);
  v->addWidget(d.widget);
  if (!done)
    if (QWidget* progress = ProgressRow(s, quest, saves, dark)) {
      // 26 is the badge's 18 plus the name's left margin of 8, so the bar starts under the name.
      progress->setContentsMargins(26, 2, 0, 0);
      v->addWidget(progress);
    }
  return row;
}

QWidget* AdvQuestWin::Panel(const Play::AdvState& s, const Play::AdvGame::QuestNote& recent, int saves, QWidget* owner,
                            AdvOpeners open, std::function<void()> openWindow, std::function<void()> refresh,
                            int64_t nowTick) {
  // There is no panel until a class has been chosen, so callers must expect null.
  if (s.HeroClass < 0) return nullptr;
  const bool dark = AdvKit::Dark();
  auto* panel = Plain();
  panel->setObjectName("advQuestPanel");
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  // A click can come long after the panel was built. If the owner has been deleted by then, this
  // pointer reads as null instead of dangling.
  QPointer<QWidget> keepOwner(owner);

  // Header: the title, and the count that opens the window.
  Dock head;
  head.widget->setContentsMargins(0, 0, 0, 4);
  head.row->addWidget(Ui::Text(Q(Lang::Tr("퀘스트")), 13, std::nullopt, 700), 1, Qt::AlignVCenter);
  auto* count = new AdvBox({.radius = 8, .padding = QMargins(4, 2, 4, 2)});
  count->setObjectName("advQuestCountChip");
  count->Box()->addWidget(Ui::Text(Q(Lang::Tr("퀘스트")) + QStringLiteral(" · ") +
                                       Pair(Play::AdvQuest::DoneCount(s), Play::AdvQuest::Count) + QStringLiteral(" ") +
                                       AdvKit::Glyph(ArrowGlyph),
                                   12, Ui::AccentTone));
  // The window's callback runs first and the refresh after it returns. Either may be empty.
  count->OnRelease([openWindow, refresh] {
    if (openWindow) openWindow();
    if (refresh) refresh();
  });
  head.row->addWidget(count, 0, Qt::AlignVCenter);
  v->addWidget(head.widget);

  // The quests the latest check completed, for five seconds.
  const int64_t age = nowTick - recent.AtTick;
  if (recent.Shown && !recent.Quests.empty() && age < BannerMs) {
    auto* banner = Plain();
    banner->setObjectName("advQuestBanner");
    auto* bv = new QVBoxLayout(banner);
    bv->setContentsMargins(0, 0, 0, 0);
    bv->setSpacing(2);
    // Keeps the last three of the list: with five completed quests it starts at index 2 and shows
    // 2, 3 and 4.
    const size_t first = recent.Quests.size() > 3 ? recent.Quests.size() - 3 : 0;
    for (size_t i = first; i < recent.Quests.size(); ++i) {
      const int q = recent.Quests[i];
      // A number outside the quest table is skipped, since it has no quest to name. It still takes
      // up one of the three places.
      if (q < 0 || q >= Play::AdvQuest::Count) continue;
      const QColor ink = QColor::fromRgba(AdvLook::Ink(!dark));
      // Keeps the red, green and blue of the ink and replaces its alpha with 41 of 255, about 16
      // %.
      auto* line = new AdvBox({.background = Tone::Fixed((ink.rgba() & 0x00FFFFFFu) | (41u << 24)),
                               .radius = 10,
                               .padding = QMargins(6, 5, 6, 5)},
                              true);
      line->setObjectName("advQuestDone");
      line->setProperty("quest", q);
      line->Box()->addWidget(Ui::Text(AdvKit::Glyph(CheckGlyph), 12, InkTone(dark), 700), 0, Qt::AlignVCenter);
      auto* name = Ui::Text(Name(q), 12.5, std::nullopt, 600);
      name->setContentsMargins(8, 0, 8, 0);
      line->Box()->addWidget(name, 1, Qt::AlignVCenter);
      line->Box()->addWidget(Ui::Text(Q(Lang::TrFormat("+{0}", RewardText(q).toStdString())), 11.5, InkTone(dark), 700),
                             0, Qt::AlignVCenter);
      bv->addWidget(line);
    }
    v->addWidget(banner);
    // The banner hides itself when its five seconds are over; its timer goes with it.
    auto* hide = new BannerTimer(banner);
    // The delay is what remains of the banner's time, not the full time. A panel rebuilt two
    // seconds after the completion shows the banner for three more seconds, so rebuilding does not
    // prolong it.
    hide->timer.Start(std::max<int64_t>(1, BannerMs - age), 0, [banner] { banner->hide(); });
  }

  const auto openQuests = Play::AdvQuest::Open(s, 3);
  if (openQuests.empty()) {
    auto* all = Ui::Text(Q(Lang::Tr("모든 퀘스트를 마쳤습니다!")), 12.5, Ui::SubTone);
    all->setObjectName("advQuestAllDone");
    v->addWidget(all);
  }
  for (int q : openQuests) {
    const int metric = Play::AdvData::Quests[static_cast<size_t>(q * 4)];
    // One flag governs both the arrow and the click handler, so a row shows an arrow exactly when
    // pressing it opens something.
    const bool goes = CanGo(metric, open);
    auto* box = new AdvBox({.radius = 10, .padding = QMargins(2, 4, 2, 4)});
    box->setObjectName("advQuestOpen");
    box->setProperty("quest", q);
    Dock d;
    d.row->addWidget(AdvIcon::Make(IconFor(metric), 18), 0, Qt::AlignVCenter);
    auto* name = Ui::Text(Name(q), 12.5);
    name->setContentsMargins(8, 0, 8, 0);
    d.row->addWidget(name, 1, Qt::AlignVCenter);
    d.row->addWidget(RewardChip(q, dark, false), 0, Qt::AlignVCenter);
    if (goes) d.row->addWidget(Ui::Text(AdvKit::Glyph(ArrowGlyph), 15, Ui::SubTone), 0, Qt::AlignVCenter);
    box->Box()->addWidget(d.widget);
    if (QWidget* progress = ProgressRow(s, q, saves, dark)) {
      progress->setContentsMargins(26, 3, 0, 0);
      box->Box()->addWidget(progress);
    }
    if (goes)
      box->OnRelease([metric, keepOwner, open, refresh] {
        OpenFor(metric, keepOwner, open);
        if (refresh) refresh();
      });
    v->addWidget(box);
  }
  return panel;
}

QWidget* AdvQuestWin::Panel(std::shared_ptr<Play::AdvGame> game, QWidget* owner, AdvOpeners open,
                            std::function<void()> refresh) {
  if (!game) return nullptr;
  // Works on a copy of the state, so the whole panel is built from one moment of the game.
  const Play::AdvState s = game->Current();
  return Panel(s, game->LastQuests(), SlotCount(*game), owner, std::move(open), AdvKit::Opening(game, owner, &Open),
               std::move(refresh), Sys::TickMs());
}

// The state is read while the window is being built and no handler keeps a reference to it, so s
// may be a temporary. The caller takes ownership of the dialog.
Modal* AdvQuestWin::Make(QWidget* owner, const Play::AdvState& s, int saves) {
  const bool dark = AdvKit::Dark();
  auto* m = new Modal(owner, Q(Lang::Tr("퀘스트")), {}, AdvKit::Glyph(QuestGlyph), std::nullopt, Width);
  auto* body = Plain();
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* summary = Ui::Text(Pair(Play::AdvQuest::DoneCount(s), Play::AdvQuest::Count), 12, Ui::SubTone);
  summary->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  v->addWidget(summary);
  for (int group = 0; group < 2; ++group) {
    // The table is split at FirstGroup: the first section covers 0 to FirstGroup - 1 and the
    // second FirstGroup to Count - 1. Quests must therefore stay in the order of their groups.
    const int from = group == 0 ? 0 : FirstGroup, to = group == 0 ? FirstGroup : Play::AdvQuest::Count;
    auto* section = new AdvBox({.background = Ui::RaisedTone,
                                .border = Ui::LineTone,
                                .thickness = 1,
                                .radius = 12,
                                .padding = QMargins(12, 8, 12, 8)});
    section->setObjectName("advQuestSection");
    section->Box()->setSpacing(4);
    int done = 0;
    for (int q = from; q < to; ++q) done += Play::AdvQuest::IsDone(s, q) ? 1 : 0;
    Dock head;
    head.row->addWidget(
        Ui::Text(group == 0 ? Q(Lang::Tr("첫걸음")) : Q(Lang::Tr("모험가의 길")), 13, std::nullopt, 700), 1);
    head.row->addWidget(Ui::Text(Pair(done, to - from), 11.5, Ui::SubTone));
    section->Box()->addWidget(head.widget);
    // Open quests come first and in full; the completed ones are left for the folded part below. A
    // section with nothing completed gets no expander.
    for (int q = from; q < to; ++q)
      if (!Play::AdvQuest::IsDone(s, q)) section->Box()->addWidget(Row(s, q, saves, dark, false));
    if (done > 0) {
      auto* expander = new AdvBox({.radius = 8, .padding = QMargins(0, 4, 0, 4)}, true);
      expander->setObjectName("advQuestExpander");
      expander->setToolTip(Q(Lang::Tr("완료한 퀘스트 보기")));
      auto* check = Ui::Text(AdvKit::Glyph(CheckGlyph), 12, InkTone(dark), 700);
      check->setContentsMargins(3, 0, 10, 0);
      expander->Box()->addWidget(check, 0, Qt::AlignVCenter);
      expander->Box()->addWidget(
          Ui::Text(Q(Lang::TrFormat("완료한 퀘스트 {0}개", static_cast<int64_t>(done))), 12, Ui::SubTone), 1,
          Qt::AlignVCenter);
      auto* fold = Ui::IconText(AdvKit::Glyph(FoldClosed), 11, Ui::SubTone);
      expander->Box()->addWidget(fold, 0, Qt::AlignVCenter);
      section->Box()->addWidget(expander);
      auto* folded = Plain();
      folded->setObjectName("advQuestFolded");
      auto* fv = new QVBoxLayout(folded);
      fv->setContentsMargins(0, 0, 0, 0);
      fv->setSpacing(4);
      // The completed rows are all built now, so a click on the expander merely shows or hides
      // them.
      for (int q = from; q < to; ++q)
        if (Play::AdvQuest::IsDone(s, q)) fv->addWidget(Row(s, q, saves, dark, true));
      folded->hide();
      section->Box()->addWidget(folded);
      QPointer<QWidget> f(folded);
      QPointer<AdvBox> e(expander);
      QPointer<TextBlock> g(fold);
      expander->OnRelease([f, e, g] {
        if (!f || !e || !g) return;
        // isHidden reports the widget's own hidden state. isVisible would also be false while a
        // parent is hidden, so it could not tell whether the list is folded.
        const bool show = f->isHidden();
        f->setVisible(show);
        g->SetFullText(AdvKit::Glyph(show ? FoldOpen : FoldClosed));
        e->setToolTip(show ? Q(Lang::Tr("완료한 퀘스트 접기")) : Q(Lang::Tr("완료한 퀘스트 보기")));
      });
    }
    v->addWidget(section);
  }
  v->addWidget(
      Ui::Points(Q(Lang::Tr("퀘스트는 조건을 채우면 저절로 완료되고 보상은 바로 지급됩니다.")), 12, Ui::SubTone));
  m->SetContent(AdvKit::Scrolled(body, 600));
  m->AddButton(Q(Lang::Tr("닫기")), true, [] {});
  return m;
}

void AdvQuestWin::Open(QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  if (!game) return;
  // ShowOnce receives the flag by reference and a function that builds the window, so the state
  // and the slot count are read when that function runs.
  AdvKit::ShowOnce(OpenFlag(), [&] { return Make(owner, game->Current(), SlotCount(*game)); });
}

}  // namespace Pylonar::UI
