/*
 * Builds the talent window, the kind picker and the summary card over one shared game. TalentWin
 * stores no talent data of its own: Fill reads the game's current state, empties the content
 * column and builds it again, and the handlers of its rows and buttons change the game and then
 * bring Fill round once more. The picker is a separate dialog whose rows come from OfferOf, worked
 * out once when it is built; a pick changes the game and closes it, and the slot row that opened
 * it then refills the window. Card, Show and Make lead to the same window, guarded by one open
 * flag.
 */
#include "main/ui/play/adv_talent.h"

#include <algorithm>

#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_rules.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/adv_card_frame.h"
#include "main/ui/play/adv_look.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

namespace {

using AdvWin::Glyph;
using AdvWin::Q;
using Base::Lang;
using Play::AdvTalent::Cost;

constexpr char32_t TalentGlyph = 0x272A;
constexpr char32_t ArrowGlyph = 0x203A;
constexpr const char* KindSuffix = " ›";
constexpr const char* ItemSeparator = " · ";
constexpr const char* LevelJoin = " ";

// A reference to a function-local static, so that Make can hand the flag itself to AdvWin::Once
// while Showing reads the same variable. It lasts as long as the process, not as long as a window.
bool& OpenFlag() {
  static bool open = false;
  return open;
}

// A radius of 3.5 is half of the 7 pixel side, which turns the square frame into a circle. Change
// both together.
QWidget* Dot(bool light) {
  AdvFrame::Style style;
  style.background = Tone::Fixed(AdvLook::Ink(light));
  style.radius = 3.5;
  auto* dot = new AdvFrame(style);
  dot->setFixedSize(7, 7);
  return dot;
}

// The dot has the same ink as the talent value lines in the slot rows and in the picker, so the
// caption explains that colour. The stretch at the end keeps dot and caption together on the left
// when the row is wider.
QWidget* Legend(bool light, double size) {
  auto* box = new QWidget;
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(5);
  h->addWidget(Dot(light), 0, Qt::AlignVCenter);
  h->addWidget(Ui::Text(Tr("재능이 더해 주는 효과"), size, Ui::SubTone), 0, Qt::AlignVCenter);
  h->addStretch(1);
  return box;
}

// The connection has the button as its context and holds its own copy of action, so it ends with
// the button when a rebuild replaces the row. In the style sheet the first two hex digits are the
// alpha: the background is fully transparent, and the disabled caption is the accent colour at
// alpha 80.
QPushButton* StepButton(const QString& caption, bool enabled, std::function<void()> action) {
  auto* b = new QPushButton(caption);
  b->setEnabled(enabled);
  b->setMinimumWidth(34);
  b->setFixedHeight(32);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton { font-size: 17px; padding: 0 10px; border: none; background: #00FFFFFF; "
                                  "color: %1; } QPushButton:disabled { color: %2; }")
                       .arg(Ui::AccentTone.Color().name(QColor::HexArgb),
                            Ui::AccentTone.WithAlpha(80).Color().name(QColor::HexArgb)));
  QObject::connect(b, &QPushButton::clicked, b, [action] { action(); });
  return b;
}

AdvFrame* Framed(const AdvFrame::Style& style, QBoxLayout::Direction d = QBoxLayout::TopToBottom) {
  return new AdvFrame(style, d);
}

// Does all its work in the constructor and keeps no fields. As a QObject child of the dialog it is
// deleted with it. The rows show the state at the time of building and are not refreshed, which is
// enough because a pick closes the dialog.
class PickerWin : public QObject {
 public:
  PickerWin(Modal* dialog, std::shared_ptr<Play::AdvGame> game, int slot, bool light) : QObject(dialog) {
    const Play::AdvState s = game->Current();
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    // The rows hold the dialog and the game without owning them. If the game is gone, a release
    // changes nothing but still closes the dialog.
    QPointer<Modal> keep(dialog);
    std::weak_ptr<Play::AdvGame> weak = game;
    for (int j = 0; j < AdvInsWin::Kinds; ++j) {
      const auto o = AdvInsWin::OfferOf(s, slot, j);
      // A kind that is neither current nor affordable has its name and value drawn in the muted
      // tone, whether the points or the two-slot limit rule it out.
      const bool bright = o.Current || o.Affordable;
      AdvFrame::Style style;
      style.radius = 12;
      style.padding = QMargins(12, 8, 12, 8);
      style.background = o.Current ? Ui::AccentTone.WithAlpha(25) : Ui::CardTone;
      style.border = o.Current ? Ui::AccentTone : Ui::LineTone;
      style.thickness = o.Current ? 2 : 1;
      auto* row = Framed(style);
      row->setObjectName("advTalentKind");
      // The properties publish the offer on the widget, so a row found by its object name can be
      // checked without reading its texts.
      row->setProperty("kind", j);
      row->setProperty("level", o.Level);
      row->setProperty("taken", o.Taken);
      row->setProperty("current", o.Current);
      row->setProperty("affordable", o.Affordable);
      row->Box()->setSpacing(1);
      row->Box()->addWidget(Ui::Text(Q(Play::AdvTalent::KindName(j)), 13.5, bright ? std::nullopt : std::optional(Ui::SubTone), 700));
      row->Box()->addWidget(Ui::Text(Q(Play::AdvTalent::ValueText(j, o.Level)), 11.5,
                                     bright ? Tone::Fixed(AdvLook::Ink(light)) : Ui::SubTone, 400, true));
      // A row carries one note at most, and the taken note wins over the boss hint. OfferOf counts
      // other slots only, so the current kind doesn't get the note even if two others share it.
      if (o.Taken && !o.Current) {
        auto* t = Ui::Text(Tr("다른 두 부위에서 이미 쓰고 있습니다"), 11, Ui::SubTone);
        t->setObjectName("advTalentTaken");
        row->Box()->addWidget(t);
      } else if (Play::AdvTalent::BossIndex(j) >= 0) {
        row->Box()->addWidget(Ui::Text(Q(Lang::TrFormat("보스전: {0}", Play::AdvTalent::BossHint(j))), 11, Ui::AccentTone));
      }
      // Only a kind that would change something and can be paid for gets a handler; the other rows
      // stay unclickable. The game is changed before the dialog closes, because the talent window
      // reads the state again as soon as the picker returns.
      if (o.Affordable && !o.Current) {
        const int level = o.Level;
        row->OnRelease([weak, keep, slot, j, level] {
          if (auto g = weak.lock()) g->Change(slot, j, level);
          if (keep) keep->Close(true);
        });
      }
      v->addWidget(row);
    }
    auto* scroll = AdvWin::Scroller(body, 600);
    dialog->SetContent(scroll);
    dialog->AddButton(Tr("닫기"), true);
  }
};

// Lives as a child of its dialog, so dialog_ stays valid as long as this object does. The scroller
// and the close button are made once; only what lies in content_ is replaced.
class TalentWin : public QObject {
 public:
  // Fill comes last because it needs light_, content_ and game_. The look is read once here, so
  // rebuilds keep the same ink while the window is open.
  TalentWin(Modal* dialog, std::shared_ptr<Play::AdvGame> game) : QObject(dialog), dialog_(dialog), game_(std::move(game)) {
    light_ = Look::Current()->IsLight();
    auto* body = new QWidget;
    content_ = new QVBoxLayout(body);
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(8);
    auto* scroll = AdvWin::Scroller(body, 600);
    dialog->SetContent(scroll);
    dialog->AddButton(Tr("닫기"), true);
    Fill();
  }

 private:
  // The order matters: addWidget gives w its parent, and a widget shown without one would become a
  // window of its own. The explicit show makes it visible at once, where the layout alone would
  // wait for the event loop.
  void Add(QWidget* w) {
    content_->addWidget(w);
    w->show();
  }

  // Takes one snapshot for the whole pass, so the points line, the switch and the slot rows agree
  // with each other. The handlers made here capture values from that snapshot, which is why each
  // change must be followed by another Fill.
  void Fill() {
    const Play::AdvState s = game_->Current();
    ClearLayout(content_);
    auto* header = new QWidget;
    auto* h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(Legend(light_, 12), 1);
    auto* points = Ui::Text(Q(Lang::TrFormat("남은 점수 {0} · 레벨 {1}", Play::AdvTalent::Points(s), s.HeroLevel)), 13,
                            Play::AdvTalent::Points(s) > 0 ? Ui::AccentTone : Ui::SubTone, 700);
    points->setObjectName("advTalentPoints");
    h->addWidget(points, 0, Qt::AlignVCenter);
    Add(header);
    Add(AutoRow(s));
    for (int i = 0; i < Play::AdvState::GearSlots; ++i) Add(SlotRow(s, i));
    auto* buttons = new QWidget;
    auto* grid = new QGridLayout(buttons);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    auto* clear = Ui::Button(Tr("모두 비우기"), false);
    clear->setObjectName("advTalentClear");
    auto* suggest = Ui::Button(Tr("추천대로 한 번 배분"), false);
    suggest->setObjectName("advTalentSuggest");
    // Passing false leaves every slot empty, while true places the points as suggested for the
    // class.
    QObject::connect(clear, &QPushButton::clicked, this, [this] {
      game_->ResetTalents(false);
      Fill();
    });
    QObject::connect(suggest, &QPushButton::clicked, this, [this] {
      game_->ResetTalents(true);
      Fill();
    });
    grid->addWidget(clear, 0, 0);
    grid->addWidget(suggest, 0, 1);
    Add(buttons);
    Add(Ui::Points(Tr("재능 점수는 레벨마다 1점씩 생깁니다.\n"
                      "단계 n은 1부터 n까지 더한 만큼의 점수가 듭니다.\n"
                      "같은 재능은 두 부위까지만 올릴 수 있습니다.\n"
                      "직접 고치면 자동 배분이 꺼집니다."),
                   12, Ui::SubTone));
    content_->addStretch(1);
  }

  QWidget* AutoRow(const Play::AdvState& s) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* v = new QVBoxLayout;
    v->setSpacing(2);
    v->addWidget(Ui::Text(Tr("자동 배분"), 13.5, std::nullopt, 600));
    v->addWidget(Ui::Text(s.AutoTalentsOn ? Tr("레벨이 오를 때마다 직업에 맞게 재능을 올립니다.")
                                          : Tr("재능은 직접 고른 대로 남습니다."),
                          11.5, Ui::SubTone, 400, true));
    h->addLayout(v, 1);
    auto* sw = new Switch(QString(), s.AutoTalentsOn);
    sw->setObjectName("advTalentAuto");
    sw->setMinimumWidth(0);
    h->addSpacing(12);
    h->addWidget(sw, 0, Qt::AlignVCenter);
    sw->Toggled.connect([this](bool on) {
      // A toggle that already matches the game sends no change and causes no rebuild.
      if (on == game_->Current().AutoTalentsOn) return;
      game_->SetAutoTalents(on);
      QPointer<QObject> alive(this);
      // Fill replaces the switch that is emitting this signal, so the rebuild is posted to run
      // after its event. The window may be closed by then, and alive turns null in that case.
      UiTimer::Post([this, alive] {
        if (alive) Fill();
      });
    });
    return row;
  }

  QWidget* SlotRow(const Play::AdvState& s, int i) {
    // The step buttons capture n and k by value. At level 2 the minus button sends level 1;
    // without the rebuild a second click would send 1 again instead of 0.
    const int n = s.TalentLevels[static_cast<size_t>(i)], k = s.TalentKinds[static_cast<size_t>(i)];
    AdvFrame::Style style;
    style.radius = 12;
    style.padding = QMargins(12, 4, 4, 4);
    style.background = Ui::CardTone;
    style.border = Ui::LineTone;
    style.thickness = 1;
    auto* row = Framed(style, QBoxLayout::LeftToRight);
    row->setObjectName("advTalentSlot");
    row->setProperty("slot", i);
    auto* name = Ui::Text(AdvWin::SlotName(i), 12, Ui::SubTone);
    name->setFixedWidth(60);
    row->Box()->addWidget(name, 0, Qt::AlignVCenter);
    AdvFrame::Style cardStyle;
    cardStyle.radius = 8;
    cardStyle.padding = QMargins(4, 4, 4, 4);
    cardStyle.background = Tone::Fixed(0x00FFFFFFu);
    auto* card = Framed(cardStyle);
    card->setObjectName("advTalentSlotKind");
    card->Box()->setSpacing(1);
    // An empty slot still stores a kind number, so k has a meaning only when n is above 0.
    auto* kind = Ui::Text((n > 0 ? Q(Play::AdvTalent::KindName(k)) : Tr("재능 없음")) + QString::fromUtf8(KindSuffix), 13,
                          n > 0 ? std::nullopt : std::optional(Ui::SubTone), 700);
    kind->setObjectName("advTalentKindLine");
    card->Box()->addWidget(kind);
    if (n > 0) {
      auto* value = Ui::Text(Q(Play::AdvTalent::ValueText(k, n)), 11, Tone::Fixed(AdvLook::Ink(light_)), 400, true);
      value->setObjectName("advTalentValue");
      card->Box()->addWidget(value);
    }
    // ShowModal returns once the picker is closed, and the picker is destroyed before the rebuild
    // starts. Fill runs even when nothing was picked.
    card->OnRelease([this, i] {
      std::unique_ptr<Modal> picker(AdvInsWin::MakePicker(dialog_, game_, i, light_));
      picker->ShowModal();
      picker.reset();
      Fill();
    });
    row->Box()->addWidget(card, 1, Qt::AlignVCenter);
    auto* pips = Ui::Text(AdvInsWin::Pips(n), 11, Ui::AccentTone);
    pips->setObjectName("advTalentPips");
    pips->setContentsMargins(6, 0, 2, 0);
    row->Box()->addWidget(pips, 0, Qt::AlignVCenter);
    auto* minus = StepButton(QStringLiteral("-"), n > 0, [this, i, k, n] {
      game_->Change(i, k, n - 1);
      Fill();
    });
    minus->setObjectName("advTalentMinus");
    row->Box()->addWidget(minus, 0, Qt::AlignVCenter);
    // Going from level n to n + 1 costs n + 1 points, so level 2 needs 3 points left. Level 0 is
    // excluded because a first level needs a kind, which the picker supplies, and level 3 is the
    // top.
    auto* plus = StepButton(QStringLiteral("+"), n >= 1 && n <= 2 && Play::AdvTalent::Points(s) >= n + 1, [this, i, k, n] {
      game_->Change(i, k, n + 1);
      Fill();
    });
    plus->setObjectName("advTalentPlus");
    row->Box()->addWidget(plus, 0, Qt::AlignVCenter);
    return row;
  }

  Modal* dialog_;
  std::shared_ptr<Play::AdvGame> game_;
  bool light_ = false;
  QVBoxLayout* content_ = nullptr;
};

}  // namespace

// Returns three marks for any input: level 2 gives two filled and one hollow, 5 counts as 3 and -1
// as 0.
QString AdvInsWin::Pips(int level) {
  const int n = std::clamp(level, 0, 3);
  return QString(n, QChar(0x25CF)) + QString(3 - n, QChar(0x25CB));
}

// The hero level is the total of points, and spent - Cost(c) is what the other slots use. The slot
// keeps its level when that fits, otherwise the offer drops to 1. With levels 1, 1, 0, 2 spent is
// 1 + 1 + 3 = 5: at hero level 11 another kind in the last of these slots keeps level 2, as 11 >=
// 5 + 3 - 3. At hero level 5 the empty slot gets level 1 but can't afford it, as 5 < 5 + 1.
AdvInsWin::Offer AdvInsWin::OfferOf(const Play::AdvState& s, int slot, int kind) {
  const size_t i = static_cast<size_t>(std::clamp(slot, 0, Play::AdvState::GearSlots - 1));
  const int c = s.TalentLevels[i], f = std::max(c, 1), spent = Play::AdvTalent::Spent(s);
  Offer o;
  // The count leaves out slot i itself, so a kind is taken only when two other slots hold it.
  o.Taken = Play::AdvTalent::KindCount(s, kind, static_cast<int>(i)) > 1;
  o.Current = c > 0 && s.TalentKinds[i] == kind;
  o.Level = s.HeroLevel >= spent + Cost(f) - Cost(c) ? f : 1;
  o.Affordable = !o.Taken && s.HeroLevel >= spent + Cost(o.Level) - Cost(c);
  return o;
}

Modal* AdvInsWin::MakePicker(QWidget* owner, std::shared_ptr<Play::AdvGame> game, int slot, bool light) {
  auto* m = new Modal(owner, Q(Lang::TrFormat("{0} 재능 고르기", AdvWin::SlotName(slot).toStdString())), {}, Glyph(TalentGlyph),
                      std::nullopt, PickerWidth);
  // The pointer isn't kept because m, as the QObject parent, deletes the PickerWin.
  new PickerWin(m, std::move(game), std::clamp(slot, 0, Play::AdvState::GearSlots - 1), light);
  return m;
}

// The summary is a picture of s and doesn't follow later changes; afterOpen is the caller's chance
// to replace the card. It runs even when the game is gone and no window could be opened.
QWidget* AdvInsWin::Card(const Play::AdvState& s, QWidget* owner, std::shared_ptr<Play::AdvGame> game,
                         std::function<void()> afterOpen) {
  QStringList items;
  for (int i = 0; i < Play::AdvState::GearSlots; ++i) {
    const int n = s.TalentLevels[static_cast<size_t>(i)];
    if (n > 0)
      items << Q(Play::AdvTalent::KindName(s.TalentKinds[static_cast<size_t>(i)])) + QString::fromUtf8(LevelJoin) +
                   QString::number(n);
  }
  AdvFrame::Style style;
  style.radius = 12;
  style.padding = QMargins(12, 10, 12, 10);
  style.background = Ui::TextTone.WithAlpha(10);
  auto* card = new AdvFrame(style, QBoxLayout::LeftToRight);
  card->setObjectName("advTalentCard");
  auto* v = new QVBoxLayout;
  v->setSpacing(2);
  auto* line = Ui::Text(items.isEmpty() ? Tr("재능 없음") : items.join(QString::fromUtf8(ItemSeparator)), 13.5, std::nullopt,
                        700, true);
  line->setObjectName("advTalentSummary");
  v->addWidget(line);
  v->addWidget(Legend(Look::Current()->IsLight(), 12));
  card->Box()->addLayout(v, 1);
  card->Box()->addWidget(Ui::Text(Glyph(ArrowGlyph), 18, Ui::SubTone), 0, Qt::AlignVCenter);
  std::weak_ptr<Play::AdvGame> weak = game;
  QPointer<QWidget> keepOwner(owner);
  card->OnRelease([weak, keepOwner, afterOpen] {
    if (auto g = weak.lock()) Show(keepOwner, g);
    if (afterOpen) afterOpen();
  });
  return card;
}

bool AdvInsWin::Showing() { return OpenFlag(); }

Modal* AdvInsWin::Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  // Without a game nothing is built and the open flag is left alone.
  if (!game) return nullptr;
  return AdvWin::Once(OpenFlag(), [&] {
    auto* m = new Modal(owner, Tr("재능"), {}, Glyph(TalentGlyph), std::nullopt, Width);
    new TalentWin(m, std::move(game));
    return m;
  });
}

void AdvInsWin::Show(QWidget* owner, std::shared_ptr<Play::AdvGame> game) { AdvWin::Run(Make(owner, std::move(game))); }

}  // namespace Pylonar::UI
