/*
 * Shows the endless tower as a summary card and as a window with the current zone, the perks, the
 * milestones and a button to enter or leave. Both are built from a single state and are not
 * updated in place: picking a perk changes the game and closes the window, and the card takes a
 * refresh callback from its caller. A release on an unlocked card leads to Open, which lets one
 * window exist at a time and builds it through Make. The handlers inside the window hold the game
 * weakly, so they don't keep it alive.
 */
#include "main/ui/play/adv_tower_win.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/whole_numbers.h"
#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_icons.h"
#include "main/play/adventure/adv_texts.h"
#include "main/play/adventure/adv_tower.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/adv_records_kit.h"
#include "main/ui/play/play_picture.h"

namespace Pylonar::UI {

namespace {

using AdvKit::Q;
using Base::Lang;

constexpr char32_t TowerGlyph = 0x2694;
const QString Separator = QStringLiteral(" · ");

// Passed by reference to AdvKit::ShowOnce, which needs the same variable on every call to notice a
// window that is already open.
bool& OpenFlag() {
  static bool open = false;
  return open;
}

// AdvLook::Ink expects whether the look is light, while this file passes dark around, hence the
// negation.
Tone Ink(bool dark) { return Tone::Fixed(AdvLook::Ink(!dark)); }

QString FloorText(int floor) { return Q(Lang::TrFormat("지금 {0}층", static_cast<int64_t>(floor))); }
QString BestText(int floor) { return Q(Lang::TrFormat("최고 {0}층", static_cast<int64_t>(floor))); }
QString InTowerText() { return Q(Lang::Tr("탑을 오르는 중")); }

QWidget* Stack(int spacing, QMargins margins = {}) { return AdvKit::Stack(spacing, margins); }

}  // namespace

// Floors count from 1, ten to a zone, and the six zones repeat every 60 floors. Floors 1 to 10
// give 0, floor 11 gives 1, floor 60 gives 59 / 10 = 5, and floor 61 gives 6 - 6 = 0. Floor 0 also
// gives 0, because the division rounds towards zero.
int AdvTowerWin::ZoneOf(int floor) { return (floor - 1) / 10 - ((floor - 1) / 60) * 6; }

QString AdvTowerWin::ZoneName(int zone) { return Q(Play::AdvTower::FloorKindName(zone)); }

QString AdvTowerWin::ZoneText(int zone) {
  // The second remainder brings negative zones into range: -1 becomes 5, and 6 becomes 0. The
  // default branch therefore stands for zone 5 alone.
  switch (((zone % 6) + 6) % 6) {
    case 0:
      return Q(Lang::Tr("몬스터가 골드를 넉넉히 떨어뜨리는 층입니다."));
    case 1:
      return Q(Lang::Tr("싸울 때마다 경험치를 두 배로 얻는 층입니다."));
    case 2:
      return Q(Lang::Tr("빛나는 몬스터가 두 배로 자주 나타나는 층입니다."));
    case 3:
      return Q(Lang::Tr("보물이 많은 대신 오르는 데 시간이 더 걸리는 층입니다."));
    case 4:
      return Q(Lang::Tr("보석이 묻힌 층입니다. 조금 천천히 오릅니다."));
    default:
      return Q(Lang::Tr("강한 수호자가 지키는 층입니다. 이기면 보석을 더 받습니다."));
  }
}

// Every kind outside 0 to 8 gets the last name, so a wrong index would go unnoticed here. PerkList
// and PerkChoice both keep k below TowerUpgradeCount before they call it.
QString AdvTowerWin::PerkName(int kind) {
  switch (kind) {
    case 0:
      return Q(Lang::Tr("강철 의지"));
    case 1:
      return Q(Lang::Tr("지혜의 샘"));
    case 2:
      return Q(Lang::Tr("황금 손"));
    case 3:
      return Q(Lang::Tr("보스 사냥꾼"));
    case 4:
      return Q(Lang::Tr("바람 걸음"));
    case 5:
      return Q(Lang::Tr("대장장이의 손길"));
    case 6:
      return Q(Lang::Tr("보석 눈"));
    case 7:
      return Q(Lang::Tr("행운의 상자"));
    case 8:
      return Q(Lang::Tr("반짝이는 눈"));
    default:
      return Q(Lang::Tr("전설의 부름"));
  }
}

// The lock is tested first, so floors already stored don't show until the tower is open. Being in
// the tower counts as well as a best floor, which covers a first climb that has no best floor yet.
// With floor 12, best 15 and a climb under way the text has three parts: current floor, best floor
// and the climbing note.
QString AdvTowerWin::StatusText(const Play::AdvState& s) {
  if (!s.Ascended) return Q(Lang::Tr("마지막 지역의 보스를 이기면 열려요"));
  if (s.BestFloor != 0 || s.InTower) {
    QString text = FloorText(s.Floor) + Separator + BestText(s.BestFloor);
    if (s.InTower) text += Separator + InTowerText();
    return text;
  }
  return Q(Lang::Tr("아직 오르지 않았어요"));
}

// A locked card is still drawn, with a faded icon and a muted title, and its status line says how
// to unlock it.
QWidget* AdvTowerWin::Summary(const Play::AdvState& s, bool dark, QWidget* owner, std::shared_ptr<Play::AdvGame> game,
                              std::function<void()> refresh) {
  const bool unlocked = s.Ascended;
  auto* card = new AdvBox({.background = s.InTower ? Ui::AccentTone.WithAlpha(25) : Ui::TextTone.WithAlpha(10),
                           .radius = 12,
                           .padding = QMargins(12, 10, 12, 10),
                           .margin = QMargins(0, 8, 0, 0)},
                          true);
  card->setObjectName("advTowerCard");
  const double opacity = unlocked ? 1.0 : 0.35;
  // The opacity is captured by value because the painting happens after this function has
  // returned.
  auto* icon = new Picture(QSize(26, 26), [opacity](QPainter& p, QRectF r) {
    Designs::PainterCanvas c(p);
    Play::AdvSprites::DrawFit(c, Play::AdvIcons::Tower(), r, std::nullopt, opacity);
  });
  icon->setObjectName("advTowerIcon");
  icon->setProperty("opacity", opacity);
  card->Box()->addWidget(icon, 0, Qt::AlignVCenter);
  auto* texts = Stack(2, QMargins(10, 0, 0, 0));
  texts->layout()->addWidget(Ui::Text(Q(Lang::Tr("끝없는 탑")), 13.5, unlocked ? Ink(dark) : Ui::SubTone, 700));
  auto* status = Ui::Text(StatusText(s), 12, Ui::SubTone, std::nullopt, true);
  status->setObjectName("advTowerStatus");
  texts->layout()->addWidget(status);
  card->Box()->addWidget(texts, 1);
  // The mark tells that perk offers are waiting; the choice itself is made in the window.
  if (!s.TowerOffers.empty()) {
    auto* mark = Ui::Text(QStringLiteral("!"), 16, Ink(dark), 700);
    mark->setObjectName("advTowerMark");
    card->Box()->addWidget(mark, 0, Qt::AlignVCenter);
  }
  // A locked card gets no release handler, so the window can't be reached from it.
  if (unlocked) card->OnRelease(AdvKit::Opening(game, owner, &Open, std::move(refresh)));
  return card;
}

// Lists the perks with at least one level, in kind order, and puts a single line in their place
// when there are none.
QWidget* AdvTowerWin::PerkList(const Play::AdvState& s) {
  auto* list = Stack(3, QMargins(0, 4, 0, 0));
  list->setObjectName("advTowerPerks");
  list->layout()->addWidget(Ui::Text(Q(Lang::Tr("탑의 은혜")), 13, std::nullopt, 700));
  bool any = false;
  for (int k = 0; k < Play::AdvState::TowerUpgradeCount; ++k) {
    const int level = s.TowerUpgrades[static_cast<size_t>(k)];
    if (level < 1) continue;
    any = true;
    auto* row = new QWidget;
    row->setObjectName("advTowerPerk");
    row->setProperty("kind", k);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(
        Ui::Text(Q(Lang::TrFormat("{0} Lv {1}", PerkName(k).toStdString(), static_cast<int64_t>(level))), 12.5), 1);
    h->addWidget(Ui::Text(Q(Play::AdvGoals::BoonText(k, level)), 12.5, Ui::SubTone));
    list->layout()->addWidget(row);
  }
  if (!any) {
    auto* none = Ui::Text(Q(Lang::Tr("아직 받은 은혜가 없어요")), 12, Ui::SubTone);
    none->setObjectName("advTowerNoPerk");
    list->layout()->addWidget(none);
  }
  return list;
}

QWidget* AdvTowerWin::Milestones(const Play::AdvState& s) {
  auto* w = Stack(4, QMargins(0, 4, 0, 0));
  w->layout()->addWidget(Ui::Text(Q(Lang::Tr("이정표")), 13, std::nullopt, 700));
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  for (int m : Play::AdvData::TowerMilestones) {
    // Compares with the best floor, not the current one, so a milestone once reached stays lit
    // when the climber is lower again. Reaching exactly floor m counts.
    const bool reached = s.BestFloor >= m;
    auto* chip = new AdvBox({.background = reached ? Tone::Fixed(AdvLook::Accent) : Ui::TextTone.WithAlpha(15),
                             .radius = 8,
                             .padding = QMargins(8, 3, 8, 3)});
    chip->setObjectName("advTowerChip");
    chip->setProperty("floor", m);
    chip->setProperty("reached", reached);
    chip->Box()->addWidget(Ui::Text(Q(Lang::TrFormat("{0}층", static_cast<int64_t>(m))), 12,
                                    reached ? Tone::Fixed(ReachedText) : Ui::SubTone, 700));
    row->addWidget(chip);
  }
  row->addStretch(1);
  // QLayout has no addLayout, so the cast relies on AdvKit::Stack giving its widget a QVBoxLayout.
  // Make depends on the same for its body.
  static_cast<QVBoxLayout*>(w->layout())->addLayout(row);
  return w;
}

// Each offer becomes a button that buys one level and then calls close. The levels shown come from
// s and would be out of date after a purchase, which is why the caller passes a close that ends
// the dialog.
QWidget* AdvTowerWin::PerkChoice(const Play::AdvState& s, bool dark, std::shared_ptr<Play::AdvGame> game,
                                 std::function<void()> close) {
  auto* card = new AdvBox({.background = Ui::RaisedTone,
                           .border = Tone::Fixed(AdvLook::Accent),
                           .thickness = 2,
                           .radius = 14,
                           .padding = QMargins(12, 12, 12, 12)});
  card->setObjectName("advTowerChoice");
  card->Box()->setSpacing(6);
  card->Box()->addWidget(Ui::Text(QStringLiteral("★ ") + Q(Lang::Tr("은혜를 하나 고르세요")), 14, Ink(dark), 800));
  card->Box()->addWidget(Ui::Text(Q(Lang::Tr("고른 은혜가 한 단계 오릅니다. 은혜는 5단계까지 오릅니다.")), 12,
                                  Ui::SubTone, std::nullopt, true));
  std::weak_ptr<Play::AdvGame> weak = game;
  for (int32_t k : s.TowerOffers) {
    // The number comes from the saved offers and is used below as an index into TowerUpgrades, so
    // one outside the array is skipped.
    if (k < 0 || k >= Play::AdvState::TowerUpgradeCount) continue;
    auto* button =
        new AdvBox({.background = Ui::AccentTone.WithAlpha(35), .radius = 12, .padding = QMargins(12, 8, 12, 8)});
    button->setObjectName("advTowerOffer");
    button->setProperty("kind", k);
    button->Box()->setSpacing(1);
    // Shows the level the perk would have after the pick: one held at level 2 is offered as Lv 3.
    // The line below it describes a single step, where PerkList describes the whole level.
    button->Box()->addWidget(
        Ui::Text(Q(Lang::TrFormat("{0} Lv {1}", PerkName(k).toStdString(),
                                  static_cast<int64_t>(s.TowerUpgrades[static_cast<size_t>(k)] + 1))),
                 13, std::nullopt, 700));
    button->Box()->addWidget(Ui::Text(Q(Play::AdvGoals::BoonText(k, 1)), 12, Ui::SubTone));
    button->OnRelease([weak, k, close] {
      if (auto g = weak.lock()) g->BuyTowerUpgrade(k);
      if (close) close();
    });
    card->Box()->addWidget(button);
  }
  return card;
}

// The game must not be null here, since it is read at once; Open checks that before calling.
Modal* AdvTowerWin::Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  const bool dark = AdvKit::Dark();
  const Play::AdvState s = game->Current();
  const int z = ZoneOf(s.Floor);
  auto* m = new Modal(owner, Q(Lang::Tr("끝없는 탑")), {}, AdvKit::Glyph(TowerGlyph), std::nullopt, Width);
  auto* body = Stack(8);
  auto* v = static_cast<QVBoxLayout*>(body->layout());
  v->addWidget(Ui::Text(FloorText(s.Floor) + Separator + BestText(s.BestFloor) + Separator +
                            Q(Lang::TrFormat("탑 전설 {0}개", static_cast<int64_t>(AdvKit::Bits(s.TowerLegends)))),
                        13, std::nullopt, 600));
  v->addWidget(Ui::Text(Q(Lang::TrFormat("구역: {0}", ZoneName(z).toStdString())), 13, Ui::AccentTone, 600));
  v->addWidget(Ui::Text(ZoneText(z), 12, Ui::SubTone, std::nullopt, true));
  if (s.InTower) v->addWidget(Ui::Text(InTowerText(), 13, Ui::AccentTone, 600));
  // The choice's handler outlives this call, so it holds the dialog through a QPointer, which
  // turns null when the dialog is destroyed.
  QPointer<Modal> dialog(m);
  if (!s.TowerOffers.empty())
    v->addWidget(PerkChoice(s, dark, game, [dialog] {
      if (dialog) dialog->Close(true);
    }));
  v->addWidget(PerkList(s));
  v->addWidget(Milestones(s));
  v->addWidget(Ui::Points(
      Q(Lang::Tr("탑에서는 층마다 몬스터가 강해집니다. 열 층마다 보스가 지키고, 이기면 은혜를 고를 수 있습니다.")), 12,
      Ui::SubTone));
  m->SetContent(AdvKit::Scrolled(body, 560));
  m->AddButton(Q(Lang::Tr("닫기")), false, [] {});
  std::weak_ptr<Play::AdvGame> weak = game;
  // One button serves both directions, chosen by the snapshot: it leaves the tower when the
  // climber is inside and enters it otherwise. Either way mode is set before it gets its object
  // name below.
  QPushButton* mode = nullptr;
  if (s.InTower) {
    mode = m->AddButton(Q(Lang::Tr("탑에서 나가기")), false, [weak] {
      if (auto g = weak.lock()) g->SetTower(false);
    });
    mode->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; font-weight: 700; }")
                            .arg(Ui::AccentTone.WithAlpha(45).Color().name(QColor::HexArgb))
                            .arg(Ui::AccentTone.Color().name(QColor::HexArgb)));
  } else {
    mode = m->AddButton(Q(Lang::Tr("탑에 들어가기")), true, [weak] {
      if (auto g = weak.lock()) g->SetTower(true);
    });
    // Changes a copy of the button's own font, so its family and size are kept and only the weight
    // differs.
    QFont f = mode->font();
    f.setWeight(QFont::Bold);
    mode->setFont(f);
  }
  mode->setObjectName("advTowerMode");
  return m;
}

// The builder captures game by reference and moves it out, so ShowOnce has to call it at most once
// and before Open returns.
void AdvTowerWin::Open(QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  if (!game) return;
  AdvKit::ShowOnce(OpenFlag(), [&] { return Make(owner, std::move(game)); });
}

}  // namespace Pylonar::UI
