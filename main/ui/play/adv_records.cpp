/*
 * Builds the records window and keeps its pages up to date. Make ties a dialog to a shared
 * session, and the session swaps whole pages inside one scroll area. A page is put together from
 * one copy of the game's state, and its panels get a callback that builds the page again after
 * they have changed something. The chosen page goes through the settings: SwitchTo writes it and
 * Refresh reads it back. The tab, hint and refresh callbacks hold the session weakly, so they do
 * nothing once it is gone.
 */
#include "main/ui/play/adv_records.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/play/adventure/adv_game.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/play/adventure/adv_rules.h"
#include "main/ui/play/adv_chests.h"
#include "main/ui/play/adv_forge_win.h"
#include "main/ui/play/adv_goals_panel.h"
#include "main/ui/play/adv_map.h"
#include "main/ui/play/adv_now.h"
#include "main/ui/play/adv_petcard.h"
#include "main/ui/play/adv_quest.h"
#include "main/ui/play/adv_sets.h"
#include "main/ui/play/adv_skills.h"
#include "main/ui/play/adv_tower_win.h"

namespace Pylonar::UI {

namespace {

using AdvKit::Q;
using Base::Lang;

constexpr char32_t RecordsGlyph = 0x2694;

// Handed out by reference: Open passes it to ShowOnce as the guard against a second window, and
// Showing reads the same flag.
bool& OpenFlag() {
  static bool open = false;
  return open;
}

QWidget* Column(int spacing) { return AdvKit::Stack(spacing); }

// A null child is skipped, so the result of a panel that may be missing can be passed straight in.
// The column must come from Column, since the cast to a vertical layout is not checked.
void Add(QWidget* column, QWidget* child, Qt::Alignment align = {}) {
  if (child) static_cast<QVBoxLayout*>(column->layout())->addWidget(child, 0, align);
}

// Two equal columns, both aligned to the top.
QWidget* TwoColumns(QWidget* left, QWidget* right, int spacing) {
  auto* w = new QWidget;
  auto* g = new QGridLayout(w);
  g->setContentsMargins(0, 0, 0, 0);
  g->setHorizontalSpacing(spacing);
  // Both columns get the same stretch even when one side is null, so a lone column, such as the
  // times without the kills, keeps to its half.
  g->setColumnStretch(0, 1);
  g->setColumnStretch(1, 1);
  if (left) g->addWidget(left, 0, 0, Qt::AlignTop);
  if (right) g->addWidget(right, 0, 1, Qt::AlignTop);
  return w;
}

QString TabName(int page) {
  switch (page) {
    case 0:
      return Q(Lang::Tr("개요"));
    case 1:
      return Q(Lang::Tr("장비"));
    case 2:
      return Q(Lang::Tr("기록과 일지"));
    default:
      return Q(Lang::Tr("수집"));
  }
}

}  // namespace

// The clamp guards against a stored number outside the pages: 7 gives page 3 and -1 gives page 0.
// Without a stored value it is page 0.
int AdvRecord::StoredPage() { return std::clamp(Base::Prefs::GetInt(PageKey, 0), 0, Pages - 1); }

bool AdvRecord::Showing() { return OpenFlag(); }

QWidget* AdvRecord::Tabs(int selected, std::function<void(int)> pick) {
  auto* frame =
      new AdvBox({.background = Ui::TextTone.WithAlpha(15), .radius = 14, .padding = QMargins(3, 3, 3, 3)}, true);
  frame->setObjectName("advRecordTabs");
  for (int page = 0; page < Pages; ++page) {
    const bool on = page == selected;
    auto* tab = new AdvBox({.background = on ? std::optional(Ui::RaisedTone) : std::nullopt,
                            .radius = 11,
                            .padding = QMargins(0, 8, 0, 8)});
    tab->setObjectName("advRecordTab");
    tab->setProperty("page", page);
    tab->setProperty("selected", on);
    auto* label = Ui::Text(TabName(page), 13, on ? Ui::AccentTone : Ui::SubTone, on ? 700 : 500);
    label->setAlignment(Qt::AlignCenter);
    tab->Box()->addWidget(label);
    // The selected tab gets no hover and no handler, so a click on it does not build the page
    // again. The handler owns a copy of pick, because picking a page replaces this whole tab bar.
    if (!on) {
      tab->SetHover(Ui::TextTone.WithAlpha(12));
      tab->OnRelease([pick, page] {
        if (pick) pick(page);
      });
    }
    frame->Box()->addWidget(tab, 1);
  }
  return frame;
}

QWidget* AdvRecord::Card(QWidget* content) {
  auto* card = new AdvBox({.background = Ui::RaisedTone,
                           .border = Ui::LineTone,
                           .thickness = 1,
                           .radius = 16,
                           .padding = QMargins(14, 14, 14, 14)});
  card->setObjectName("advRecordCard");
  if (content) card->Box()->addWidget(content);
  return card;
}

// The note is left out when empty and the title then has the row to itself. The title is also set
// as a property on the card, so a section can be found by it.
QWidget* AdvRecord::Section(const QString& title, const QString& note, QWidget* content) {
  auto* stack = Column(10);
  auto* head = new QWidget;
  auto* h = new QHBoxLayout(head);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(Ui::Text(title, 14, std::nullopt, 700), 1);
  if (!note.isEmpty()) {
    auto* n = Ui::Text(note, 12, Ui::SubTone);
    n->setObjectName("advRecordNote");
    h->addWidget(n);
  }
  Add(stack, head);
  Add(stack, content);
  auto* card = Card(stack);
  card->setProperty("title", title);
  return card;
}

// The openers made here from the game can always be called and do nothing once the game is gone.
// Those for talents, dex and hunt are copied from the services and may be empty, so callers test
// them before the call.
AdvOpeners AdvRecord::Openers(const Services& services) {
  AdvOpeners o;
  std::weak_ptr<Play::AdvGame> weak = services.game;
  // Turns a function of owner and game into an opener that takes the owner alone. It keeps the
  // game weakly, and the lock holds the game for the length of the call.
  auto with = [weak](auto fn) {
    return [weak, fn](QWidget* owner) {
      if (auto g = weak.lock()) fn(owner, g);
    };
  };
  o.chests = with([](QWidget* owner, auto g) { AdvChestWin::Show(owner, g); });
  o.pets = with([](QWidget* owner, auto g) { AdvPetWin::Open(owner, g); });
  o.sets = with([](QWidget* owner, auto g) { AdvSetsWin::Open(owner, g); });
  o.tower = with([](QWidget* owner, auto g) { AdvTowerWin::Open(owner, g); });
  o.skills = with([](QWidget* owner, auto g) { AdvSkillWin::Open(owner, g); });
  o.talents = services.openTalents;
  o.dex = services.openDex;
  o.hunt = services.openHunt;
  o.forge = [weak](QWidget* owner, int slot) {
    if (auto g = weak.lock()) AdvForgeWin::Show(owner, g, slot);
  };
  return o;
}

// The session.

Modal* AdvRecord::Session::Dialog() const { return dialog_; }
QWidget* AdvRecord::Session::Scroller() const { return scroller_; }

// Two conditions are checked at the time of the call: the session still exists, and its dialog has
// not been destroyed, which clears the guarded pointer.
std::function<void()> AdvRecord::Session::Forwarder() {
  std::weak_ptr<Session> weak = weak_from_this();
  return [weak] {
    if (auto s = weak.lock(); s && s->dialog_) s->Refresh();
  };
}

namespace {
// Puts a new page into the scroller; the old one goes once the event loop is back (a page is
// often replaced from a handler of one of its own controls).
void Replace(QScrollArea* scroll, QWidget* page) {
  // setWidget would delete the previous page on the spot. Taking it out first hands its ownership
  // back, so that its deletion can be put off.
  if (QWidget* old = scroll->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  scroll->setWidget(page);
  // The callers set the scroll bars right after this, and a bar cuts its value to its range, so
  // the page gets its size now and not in a later layout pass.
  page->adjustSize();
}
}  // namespace

// The page number is clamped and stored before the widgets are checked, so the choice is kept even
// when there is no scroller to show it in.
void AdvRecord::Session::SwitchTo(int page) {
  page_ = std::clamp(page, 0, Pages - 1);
  Base::Prefs::SetNumber(PageKey, page_);
  auto* scroll = qobject_cast<QScrollArea*>(scroller_.data());
  if (!scroll || !tabsHolder_) return;
  auto* holder = tabsHolder_->layout();
  // takeAt gives up the layout item, which must be deleted here, but not the widget it holds. The
  // old tab bar is deleted later because this often runs from a click on one of its tabs.
  while (QLayoutItem* item = holder->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  std::weak_ptr<Session> weak = weak_from_this();
  holder->addWidget(Tabs(page_, [weak](int n) {
    if (auto s = weak.lock()) s->SwitchTo(n);
  }));
  Replace(scroll, Page(page_));
  scroll->verticalScrollBar()->setValue(0);
  scroll->horizontalScrollBar()->setValue(0);
}

// The scroll positions are read before the page is replaced, since the new page starts with its
// own. The tab bar is not rebuilt: SwitchTo has stored the page that the bar shows, and the same
// number is read back here.
void AdvRecord::Session::Refresh() {
  auto* scroll = qobject_cast<QScrollArea*>(scroller_.data());
  if (!scroll) return;
  const int x = scroll->horizontalScrollBar()->value(), y = scroll->verticalScrollBar()->value();
  page_ = StoredPage();
  Replace(scroll, Page(page_));
  scroll->horizontalScrollBar()->setValue(x);
  scroll->verticalScrollBar()->setValue(y);
}

// Kind 1 switches to the gear page without opening a window, and kind 2 closes the dialog for a
// fight. The other listed kinds open a window over the owner and refresh when the opener returns;
// an unlisted kind just refreshes.
void AdvRecord::Session::OnAction(int kind) {
  const AdvOpeners open = Openers(services_);
  auto refresh = [this] {
    if (dialog_) Refresh();
  };
  switch (kind) {
    case 0:
      open.chests(owner_);
      refresh();
      break;
    case 1:
      SwitchTo(1);
      break;
    case 2: {
      // The fight window comes once this window has closed.
      if (dialog_) dialog_->Close(std::nullopt);
      // The timer holds the game and not the session, because the session may be gone with its
      // dialog by the time the timer fires.
      std::weak_ptr<Play::AdvGame> weak = services_.game;
      QTimer::singleShot(0, [weak] {
        if (auto g = weak.lock()) g->FightBoss(true);
      });
      break;
    }
    case 3:
      open.tower(owner_);
      refresh();
      break;
    case 4:
      // This opener comes from the services and may be empty; the refresh follows either way.
      if (open.talents) open.talents(owner_);
      refresh();
      break;
    case 5:
      open.pets(owner_);
      refresh();
      break;
    default:
      refresh();
      break;
  }
}

QWidget* AdvRecord::Session::Page(int page) {
  auto game = services_.game;
  // One copy of the state serves the whole page, so its cards agree with each other.
  const Play::AdvState s = game->Current();
  const bool dark = AdvKit::Dark();
  // Windows opened from the page go over the dialog; the window's own owner stands in when there
  // is no dialog.
  QWidget* owner = dialog_ ? static_cast<QWidget*>(dialog_.data()) : owner_;
  const auto forward = Forwarder();
  const AdvOpeners open = Openers(services_);
  auto* root = Column(12);
  root->setObjectName("advRecordPage");
  root->setProperty("page", page);
  switch (page) {
    case 0: {
      std::weak_ptr<Session> weak = weak_from_this();
      if (QWidget* hints = AdvNowPanel::Make(s, [weak](int kind) {
            if (auto self = weak.lock()) self->OnAction(kind);
          }))
        Add(root, Card(hints));
      auto* left = Column(12);
      if (QWidget* savePanel = SlotPanel(owner, game)) Add(left, Card(savePanel));
      Add(left, HeroCard(s, dark, owner, game, forward));
      Add(left, StatsCard(s));
      auto* right = Column(12);
      Add(right,
          Section(Q(Lang::Tr("기술")), Q(Lang::Tr("레벨이 오르면 열려요")), AdvSkillWin::Summary(s, owner, game)));
      // Two things leave this section out: a service that is not set and a panel function that
      // returns null. The decorations below follow the same rule.
      if (services_.talentPanel)
        if (QWidget* points = services_.talentPanel(s, owner, forward))
          Add(right, Section(Q(Lang::Tr("특성")),
                             Q(Lang::TrFormat("남은 포인트 {0} / {1}", static_cast<int64_t>(Play::AdvTalent::Points(s)),
                                              static_cast<int64_t>(s.HeroLevel))),
                             points));
      Add(right, Section(Q(Lang::Tr("펫")), QStringLiteral("%1 / 12").arg(AdvKit::Bits(s.Pets)),
                         AdvPetWin::Panel(s, owner, game, forward)));
      if (services_.decoPanel)
        if (QWidget* decos = services_.decoPanel(s, owner, forward))
          Add(right, Section(Q(Lang::Tr("장식")),
                             Q(Lang::TrFormat("{0} / {1}", static_cast<int64_t>(AdvKit::Bits(s.DecosOwned)),
                                              static_cast<int64_t>(Play::AdvData::DecoCount))),
                             decos));
      auto* map = Column(0);
      // The function stays empty without a hunt service, so the map panel can tell that there is
      // nothing to call.
      std::function<void(int)> hunt;
      if (open.hunt) hunt = [open, owner](int a) { open.hunt(owner, a); };
      Add(map, AdvMap::Panel(s, dark, hunt, forward));
      Add(map, AdvTowerWin::Summary(s, dark, owner, game, forward));
      Add(right, Section(Q(Lang::Tr("지도")), QStringLiteral("%1 / 8").arg(AdvMapRow::Reached(s)), map));
      if (services_.sound) Add(right, SoundPanel(*services_.sound));
      Add(right, Ui::Text(Q(Lang::Tr("모험은 PC를 활발히 쓰는 동안 1분에 한 걸음씩 나아갑니다.")), 12, Ui::SubTone,
                          std::nullopt, true));
      Add(root, TwoColumns(left, right, 16));
      break;
    }
    case 1:
      Add(root, Section(Q(Lang::Tr("장비")), Q(Lang::Tr("장비를 누르면 강화할 수 있어요")),
                        GearGrid(s, owner, services_, forward)));
      Add(root, Section(Q(Lang::Tr("세트")), {}, AdvSetsWin::Summary(s, owner, game)));
      break;
    case 2: {
      // Without the kills panel the times take its place.
      QWidget* kills = services_.dexKills ? services_.dexKills(s, owner) : nullptr;
      QWidget* times = Section(Q(Lang::Tr("활동 시간")), {}, TimesCard(s));
      Add(root, kills ? TwoColumns(Section(Q(Lang::Tr("물리친 몬스터")), {}, kills), times, 12)
                      : TwoColumns(times, nullptr, 12));
      Add(root, AdvJournalWin::Card(s, game->Slots(), owner, services_.openCard));
      break;
    }
    default: {
      auto* left = Column(12);
      if (services_.dexProgress) Add(left, services_.dexProgress(s, dark));
      // Maps a goal's kind to its window. Kinds 2 and 5 share the tower, and a kind not listed
      // opens nothing.
      AdvGoalsWin::Opener goal = [open](int kind, QWidget* over) {
        switch (kind) {
          case 1:
            if (open.talents) open.talents(over);
            break;
          case 2:
          case 5:
            open.tower(over);
            break;
          case 6:
            open.pets(over);
            break;
          case 10:
            open.sets(over);
            break;
          case 11:
            if (open.dex) open.dex(over);
            break;
          case 13:
            open.skills(over);
            break;
          default:
            break;
        }
      };
      Add(left, AdvGoalsWin::Panel(s, owner, goal, forward));
      QWidget* quests = AdvQuestWin::Panel(game, owner, open, forward);
      Add(root, TwoColumns(left->layout()->count() ? Card(left) : nullptr, quests ? Card(quests) : nullptr, 16));
      // An empty left column was given to no card and so has no parent that would delete it; it is
      // dropped here.
      if (!left->layout()->count()) left->deleteLater();
      break;
    }
  }
  // The stretch takes up spare height at the bottom, so a short page keeps its cards together at
  // the top.
  static_cast<QVBoxLayout*>(root->layout())->addStretch(1);
  return root;
}

// The order matters: the session's dialog, scroller and tab holder must be set before SwitchTo,
// which returns early without the last two and builds a page that uses the dialog as the owner of
// its windows.
std::pair<Modal*, std::shared_ptr<AdvRecord::Session>> AdvRecord::Make(QWidget* owner, Services services) {
  auto session = std::make_shared<Session>(owner, std::move(services));
  auto* m = new Modal(owner, Q(Lang::Tr("모험 기록")), {}, AdvKit::Glyph(RecordsGlyph), std::nullopt, Width);
  m->setObjectName("advRecords");
  session->dialog_ = m;
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto* holder = new QWidget;
  holder->setObjectName("advRecordTabsHolder");
  auto* hl = new QVBoxLayout(holder);
  hl->setContentsMargins(0, 0, 0, 12);
  v->addWidget(holder);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("advRecordScroll");
  // The page follows the width of the view. It has to, as the horizontal scroll bar is switched
  // off.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFixedHeight(ScrollHeight);
  scroll->setStyleSheet("background: transparent");
  v->addWidget(scroll, 1);
  session->scroller_ = scroll;
  session->tabsHolder_ = holder;
  session->SwitchTo(StoredPage());
  m->SetContent(body);
  // On a low screen the pages get what is left beside the header, the tabs and the footer.
  QPointer<QScrollArea> keepScroll(scroll);
  // 200 is set aside for the parts around the page. With 700 available the scroller gets 500; 900
  // would give 700 and is cut to 600; 300 would give 100 and is raised to 240.
  m->Fitted.connect([keepScroll](int available) {
    if (keepScroll) keepScroll->setFixedHeight(std::clamp(available - 200, 240, ScrollHeight));
  });
  m->AddButton(Q(Lang::Tr("닫기")), true, [] {});
  // The session lives with the dialog.
  QObject::connect(m, &QObject::destroyed, [keep = session]() mutable { keep.reset(); });
  // The destroyed connection holds a strong reference, so a caller may drop the returned session,
  // as Open does.
  return {m, session};
}

// A missing game is turned away here because Page uses the game without a check.
void AdvRecord::Open(QWidget* owner, Services services) {
  if (!services.game) return;
  // The session lives with the dialog.
  AdvKit::ShowOnce(OpenFlag(), [&] { return Make(owner, std::move(services)).first; });
}

}  // namespace Pylonar::UI
