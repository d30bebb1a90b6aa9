// The records window's cards: the hero, the stats, the gear grid, the activity times, the save
// saves and the sound switches.
#include <algorithm>
#include <cmath>

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_engine.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_icons.h"
#include "main/play/adventure/adv_journal.h"
#include "main/play/adventure/adv_sound.h"
#include "main/play/adventure/adv_texts.h"
#include "main/play/adventure/art/adv_hero.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/flow_layout.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_collection.h"
#include "main/ui/play/adv_icon.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/adv_now.h"
#include "main/ui/play/adv_pack_block.h"
#include "main/ui/play/adv_pick.h"
#include "main/ui/play/adv_records.h"
#include "main/ui/play/play_picture.h"

namespace Pylonar::UI {

namespace {

using AdvKit::Q;
using Base::Lang;
using Play::AdvGame;

const QString Percent = QStringLiteral("%");

// A rounded value kept inside 64 bits (NaN gives 0).
int64_t Whole(double rounded) {
  // NaN has to be caught first: it fails both comparisons below and would reach the cast.
  if (std::isnan(rounded)) return 0;
  // Converting a double outside the range of int64_t is undefined. The limit of 9.2e18 lies just
  // under 2^63, about 9.22e18, so larger values end at the largest integer and the cast sees only
  // values that fit.
  if (rounded >= 9.2e18) return INT64_MAX;
  if (rounded <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(rounded);
}
// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3. The gear slots use this one.
int64_t AwayFromZero(double v) { return Whole(std::round(v)); }
// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The
// stats rows use this one, so at an exact half the two roundings can differ by one.
int64_t ToEven(double v) { return Whole(std::nearbyint(v)); }

// A negative class, which stands for no hero, reads row 0, and a class above 2 reads row 2, so the
// index stays within the three classes. The result refers to the table itself.
const std::array<double, 8>& RowOf(const Play::AdvState& s) {
  return Play::AdvData::ClassStats[static_cast<size_t>(s.HeroClass < 0 ? 0 : std::min(s.HeroClass, 2))];
}

QWidget* Plain(bool horizontal = false) { return AdvKit::Stack(0, {}, horizontal); }

// The cast is not checked, so this is for widgets with a box layout, such as those from Plain.
QBoxLayout* BoxOf(QWidget* w) { return static_cast<QBoxLayout*>(w->layout()); }

// Indexed by grade minus one: grade 1 takes the first colour and grade 3 the last.
const std::array<uint32_t, 3> StampColours{0xFFC08A55u, 0xFFB8C4D0u, 0xFFE0A526u};

}  // namespace

namespace {

QString ZoneWord(int zone) {
  switch (zone) {
    case 0:
      return Q(Lang::Tr("들판"));
    case 1:
      return Q(Lang::Tr("숲"));
    case 2:
      return Q(Lang::Tr("사막"));
    case 3:
      return Q(Lang::TrContext("수정#monster"));
    case 4:
      return Q(Lang::Tr("얼음"));
    case 5:
      return Q(Lang::Tr("불꽃"));
    case 6:
      return Q(Lang::Tr("구름"));
    default:
      return Q(Lang::Tr("어둠"));
  }
}

// The body families of the creature sheets, in sheet order (sheet mod 8).
QString FamilyWord(int family) {
  switch (family) {
    case 0:
      return Q(Lang::Tr("슬라임"));
    case 1:
      return Q(Lang::Tr("딱정벌레"));
    case 2:
      return Q(Lang::Tr("박쥐"));
    case 3:
      return Q(Lang::Tr("야수"));
    case 4:
      return Q(Lang::Tr("버섯"));
    case 5:
      return Q(Lang::Tr("유령"));
    case 6:
      return Q(Lang::Tr("골렘"));
    default:
      return Q(Lang::Tr("뱀"));
  }
}

// Takes 0 to 111 and does not check it. Each area has 14 creatures in a row, so creature 30
// belongs to area 2. The sheet gives the rest: for sheet 19, 19 mod 8 = 3 picks the body and 19 /
// 8 = 2 picks the third name pattern.
QString RegularName(int creature) {
  const int zone = creature / 14, sheet = Play::AdvData::CreatureSheetOf[static_cast<size_t>(creature)];
  // The two words are translated on their own and then put into a translated pattern, so a
  // language can choose their order.
  const std::string z = ZoneWord(zone).toStdString(), f = FamilyWord(sheet % 8).toStdString();
  QString name;
  switch (sheet / 8) {
    case 0:
      name = Q(Lang::TrFormat("{0} {1}", z, f));
      break;
    case 1:
      name = Q(Lang::TrFormat("{0} 큰 {1}", z, f));
      break;
    case 2:
      name = Q(Lang::TrFormat("{0} 날쌘 {1}", z, f));
      break;
    default:
      name = Q(Lang::TrFormat("{0} 늙은 {1}", z, f));
      break;
  }
  // Creatures of one area with one body are told apart by a number.
  int before = 0;
  // Counts the earlier creatures of the same area with the same sheet. Area 2 starts at 28: if
  // creature 30 shares its sheet with 28 but not with 29, the count is 1 and the name ends in 2.
  // The first one keeps the plain name. The whole sheet number is compared, so different patterns
  // of one body are not counted together.
  for (int c = zone * 14; c < creature; ++c) before += Play::AdvData::CreatureSheetOf[static_cast<size_t>(c)] == sheet;
  return before == 0 ? name : name + QStringLiteral(" %1").arg(before + 1);
}

}  // namespace

// Each range is shifted to start at 0 before its own lookup: 113 is the elite of area 1 and 121 is
// boss 1.
QString AdvRecord::MonsterName(int index) {
  if (index >= 0 && index < 112) return RegularName(index);
  if (index >= 112 && index < 120) return Q(Lang::TrFormat("{0}의 수문장", Play::AdvWords::Zone(index - 112)));
  if (index >= 120 && index < 128) return Q(Play::AdvWords::Boss(index - 120));
  const auto& shiny = Play::AdvData::ShinyBases;
  // The upper end follows the length of the table, so a longer table needs no change here. Index
  // 130 takes entry 2, and its name is built on the regular name of that creature, number
  // included.
  if (index >= 128 && index < 128 + static_cast<int>(shiny.size()))
    return Q(Lang::TrFormat("빛나는 {0}", RegularName(shiny[static_cast<size_t>(index - 128)]).toStdString()));
  return QStringLiteral("???");
}

QString AdvRecord::StatLabel(int which) {
  switch (which) {
    case 0:
      return Q(Lang::Tr("공격력"));
    case 1:
      return Q(Lang::Tr("방어력"));
    default:
      return Q(Lang::Tr("최대 체력"));
  }
}

// Slots 5 and 6 give health, 0 and 3 attack, and the rest defence. Item power counts in
// hundredths: a power of 250 becomes 2.5, and with an attack factor of 4 the slot shows 10. Health
// multiplies two factors of the class row.
std::pair<QString, int64_t> AdvRecord::SlotStat(const Play::AdvState& s, int slot) {
  const auto& row = RowOf(s);
  const double b = s.ItemPower(slot) / 100.0;
  if (slot == 5 || slot == 6) return {StatLabel(2), AwayFromZero(b * row[2] * row[7])};
  if (slot == 0 || slot == 3) return {StatLabel(0), AwayFromZero(b * row[0])};
  return {StatLabel(1), AwayFromZero(b * row[1])};
}

QString AdvRecord::SlotStatText(const Play::AdvState& s, int slot) {
  const auto [label, value] = SlotStat(s, slot);
  return Q(Lang::TrFormat("{0} +{1}", label.toStdString(), AdvGame::FormatNumber(value)));
}

QString AdvRecord::RankTitle(int level) {
  // Ten levels share a title: level 37 gives 3. Negative levels count as 0, and from level 100 on
  // the result is 10, which falls to the last title.
  switch (level < 100 ? std::max(level, 0) / 10 : 10) {
    case 0:
      return Q(Lang::Tr("풋내기 모험가"));
    case 1:
      return Q(Lang::Tr("견습 모험가"));
    case 2:
      return Q(Lang::Tr("떠돌이 검객"));
    case 3:
      return Q(Lang::Tr("숙련 모험가"));
    case 4:
      return Q(Lang::Tr("베테랑"));
    case 5:
      return Q(Lang::Tr("용사"));
    case 6:
      return Q(Lang::Tr("영웅"));
    case 7:
      return Q(Lang::Tr("챔피언"));
    case 8:
      return Q(Lang::Tr("전설의 용사"));
    case 9:
      return Q(Lang::Tr("수호자"));
    default:
      return Q(Lang::Tr("신화"));
  }
}

QString AdvRecord::SlotName(int slot) {
  switch (slot) {
    case 0:
      return Q(Lang::Tr("무기"));
    case 1:
      return Tr("투구");
    case 2:
      return Tr("갑옷");
    case 3:
      return Tr("장갑");
    case 4:
      return Tr("장화");
    case 5:
      return Q(Lang::Tr("반지"));
    default:
      return Q(Lang::Tr("목걸이"));
  }
}

double AdvRecord::Journey(const Play::AdvState& s) {
  int sum = 0;
  for (int v : Play::AdvData::StripMarks) sum += v;
  // With areas that sum to 100, the whole journey is 6000 steps and 1500 steps fill a quarter. The
  // NaN test is needed because clamp passes NaN through, and 0 / 0 would give one.
  const double f = static_cast<double>(s.Steps) / (60.0 * sum);
  return std::clamp(std::isnan(f) ? 0.0 : f, 0.0, 1.0);
}

std::vector<std::pair<QString, QString>> AdvRecord::Stats(const Play::AdvState& s) {
  const int64_t power = Play::AdvEngine::PowerOf(s);
  // Multiplying before the integer division keeps the percentage: gear 100 of power 300 gives 33.
  // The level's share is shown as 100 minus this, so the two rows add up to 100 in spite of the
  // rounding down. A power below 1 gives 0 and avoids a division by zero.
  const int64_t share = power >= 1 ? s.GearPower() * 100 / power : 0;
  const auto& row = RowOf(s);
  const double p = static_cast<double>(power) / 100.0;
  // The order of the rows is fixed, because StatsCard picks the icons by the same index.
  return {
      {Q(Lang::Tr("전투력")), Q(AdvGame::FormatNumber(power))},
      {QStringLiteral("· ") + Q(Lang::Tr("장비에서")), QString::number(share) + Percent},
      {QStringLiteral("· ") + Q(Lang::Tr("레벨에서")), QString::number(100 - share) + Percent},
      {StatLabel(0), Q(AdvGame::FormatNumber(ToEven(p * row[0])))},
      {StatLabel(1), Q(AdvGame::FormatNumber(ToEven(p * row[1])))},
      {StatLabel(2), Q(AdvGame::FormatNumber(ToEven(p * row[2] * row[7])))},
      {Q(Lang::Tr("치명타 확률")), QString::number(ToEven(row[4] * 100)) + Percent},
      {Q(Lang::Tr("골드")), Q(AdvGame::FormatNumber(s.Gold))},
      {Q(Lang::Tr("물리친 몬스터")), Q(AdvGame::FormatNumber(s.Kills))},
      {Q(Lang::Tr("모험한 시간")), Q(AdvGame::FormatDuration(s.Steps))},
  };
}

// Works on the given state except for the name, which comes from the game; without a game the name
// is taken as empty. The buttons hold the game weakly and the widgets through guarded pointers,
// since a click can come long after the card was built.
QWidget* AdvRecord::HeroCard(const Play::AdvState& s, bool dark, QWidget* owner, std::shared_ptr<Play::AdvGame> game,
                             std::function<void()> refresh) {
  // No hero, a negative class, is drawn and named as class 0.
  const int hero = std::max(s.HeroClass, 0);
  auto* stack = Plain();
  BoxOf(stack)->setSpacing(8);
  auto* portrait = new AdvBox({.background = Tone::Fixed(dark ? PortraitDark : PortraitLight), .radius = 14});
  portrait->setFixedHeight(170);
  portrait->setObjectName("advHeroPortrait");
  // The picture is painted after this function has returned, so its function keeps its own copy of
  // the state.
  portrait->Box()->addWidget(new Picture(QSize(150, 150),
                                         [s, hero](QPainter& p, QRectF r) {
                                           Designs::PainterCanvas c(p);
                                           Play::AdvHero::DrawFit(c, Play::AdvHero::LookOf(&s, hero), r);
                                         }),
                             0, Qt::AlignCenter);
  BoxOf(stack)->addWidget(portrait);
  const std::string saveName = game ? game->SaveName() : std::string();
  auto* name = Ui::Text(AdvNowPanel::DisplayName(saveName, hero), 19, std::nullopt, 800);
  name->setObjectName("advHeroName");
  name->setAlignment(Qt::AlignCenter);
  BoxOf(stack)->addWidget(name);
  auto* level = Ui::Text(
      Q(Lang::TrFormat("레벨 {0} {1}", static_cast<int64_t>(s.HeroLevel), AdvPick::ClassName(hero).toStdString())),
      13.5, std::nullopt, 700);
  level->setAlignment(Qt::AlignCenter);
  BoxOf(stack)->addWidget(level);
  auto* rank = Ui::Text(RankTitle(s.HeroLevel), 12.5, Ui::SubTone);
  rank->setAlignment(Qt::AlignCenter);
  BoxOf(stack)->addWidget(rank);
  const double f = Journey(s);
  auto* bar = new Picture([f, dark](QPainter& p, QRectF r) {
    p.setPen(Qt::NoPen);
    p.setBrush(Ui::TextTone.WithAlpha(30).Color());
    p.drawRoundedRect(r, 3.5, 3.5);
    if (f > 0) {
      p.setBrush(QColor::fromRgba(dark ? AdvLook::Accent : AdvLook::InkLight));
      // The fill is at least 7 wide, as much as the bar is high, which leaves room for its rounded
      // ends. At a width of 270, a fraction of 0.01 would be 2.7 and becomes 7, and 0.5 gives 135.
      // A fraction of 0 draws no fill.
      p.drawRoundedRect(QRectF(0, 0, std::max(7.0, r.width() * f), 7), 3.5, 3.5);
    }
  });
  bar->setObjectName("advHeroJourney");
  bar->setProperty("fraction", f);
  bar->setMinimumWidth(270);
  bar->setFixedHeight(7);
  BoxOf(stack)->addWidget(bar);
  auto* buttons = new QWidget;
  auto* grid = new QGridLayout(buttons);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(2, 1);
  grid->setColumnMinimumWidth(1, 8);
  auto* rename = Ui::Button(Q(Lang::Tr("이름 바꾸기")), false);
  rename->setObjectName("advHeroRename");
  auto* change = Ui::Button(Q(Lang::Tr("직업 바꾸기")), false);
  change->setObjectName("advHeroChange");
  grid->addWidget(rename, 0, 0);
  grid->addWidget(change, 0, 2);
  BoxOf(stack)->addWidget(buttons);
  std::weak_ptr<Play::AdvGame> weak = game;
  QPointer<QWidget> keepOwner(owner);
  QPointer<TextBlock> keepName(name);
  // The prompt waits for the user, and the page may be built again in the meantime; the label is
  // therefore checked again before it is written. A cancelled prompt leaves everything as it was.
  QObject::connect(rename, &QPushButton::clicked, [weak, keepOwner, keepName, hero] {
    auto g = weak.lock();
    if (!g) return;
    const QString label = Tr("영웅 이름");
    const auto answer = Dialogs::Prompt(keepOwner, Tr("이름 바꾸기"), label, Q(g->SaveName()), Tr("바꾸기"));
    if (!answer) return;
    try {
      g->SetSaveName(answer->toStdString());
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Adventure: the hero's name was not saved: ") + e.what());
      Dialogs::Info(keepOwner, Tr("이름 바꾸기"), Tr("영웅 이름을 저장하지 못했습니다."));
    }
    // The name is read back from the game and not taken from the answer, so after a failed save
    // the label shows what the game holds.
    if (keepName) keepName->SetFullText(AdvNowPanel::DisplayName(g->SaveName(), hero));
  });
  // The refresh comes after the pick has returned and also runs when nothing was chosen. It may be
  // empty, as it is by default.
  QObject::connect(change, &QPushButton::clicked, [weak, keepOwner, refresh] {
    if (auto g = weak.lock()) AdvPick::Open(keepOwner, g, AdvPick::Mode::ChangeClass);
    if (refresh) refresh();
  });
  return Card(stack);
}

QWidget* AdvRecord::StatsCard(const Play::AdvState& s) {
  namespace I = Play::AdvIcons;
  const auto& art = Play::AdvData::Sprites();
  // One entry for each row of Stats, in the same order. The loop below indexes this array by row
  // number, so a row added to Stats needs an entry here too.
  const std::array<const Play::Spr*, 10> icons{nullptr,           nullptr,           nullptr,      &art.ItemSprite(5, 0),
                                               &art.ItemSprite(3, 0), &I::Veteran(), &art.Singles[24], &I::Gold(),
                                               &I::Hunt(),        nullptr};
  auto* stack = Plain();
  stack->setObjectName("advStats");
  BoxOf(stack)->setSpacing(7);
  const auto rows = Stats(s);
  for (size_t i = 0; i < rows.size(); ++i) {
    auto* row = Plain(true);
    row->setObjectName("advStatRow");
    row->setProperty("value", rows[i].second);
    if (icons[i]) {
      BoxOf(row)->addWidget(AdvIcon::Make(*icons[i], 16), 0, Qt::AlignVCenter);
    } else {
      // A row without an icon gets a gap as wide as one, so the labels line up.
      auto* gap = new QWidget;
      gap->setFixedWidth(16);
      BoxOf(row)->addWidget(gap);
    }
    BoxOf(row)->addSpacing(8);
    BoxOf(row)->addWidget(Ui::Text(rows[i].first, 13, Ui::SubTone), 1, Qt::AlignVCenter);
    BoxOf(row)->addWidget(Ui::Text(rows[i].second, 13, std::nullopt, 700), 0, Qt::AlignVCenter);
    BoxOf(stack)->addWidget(row);
  }
  return Card(stack);
}

// Fills a grid of four columns with one cell per gear slot and then the extra cells of the
// services. The running cell number gives the place: cell 5 is row 1, column 1.
QWidget* AdvRecord::GearGrid(const Play::AdvState& s, QWidget* owner, const Services& services,
                             std::function<void()> refresh) {
  const bool forging = s.Steps >= ForgeFromStep;
  const AdvOpeners open = Openers(services);
  auto* stack = Plain();
  BoxOf(stack)->setSpacing(6);
  auto* grid = new QWidget;
  auto* g = new QGridLayout(grid);
  g->setContentsMargins(0, 0, 0, 0);
  g->setSpacing(0);
  for (int c = 0; c < 4; ++c) g->setColumnStretch(c, 1);
  const int hero = std::max(s.HeroClass, 0);
  QPointer<QWidget> keepOwner(owner);
  int cell = 0;
  for (int i = 0; i < Play::AdvState::GearSlots; ++i, ++cell) {
    const auto& item = s.ItemAt(i);
    // The rarity is clamped to the five colours; an empty slot takes the colour of rarity 0.
    const uint32_t rc = Play::AdvData::RarityColours[static_cast<size_t>(item ? std::clamp(item->Rarity, 0, 4) : 0)];
    // An empty slot shows a sample picture from region 0. The weapon slot uses the class number as
    // the kind, and the other slots are shifted by 2 to come after the three weapons: slot 1 shows
    // kind 3 and slot 6 kind 8.
    const auto sprite = item ? std::pair{item->Kind, item->Region} : i == 0 ? std::pair{hero, 0} : std::pair{i + 2, 0};
    auto* box = new AdvBox(AdvKit::Cell(item.has_value(), Tone::Fixed(rc), 12, QMargins(6, 8, 6, 8)));
    box->setObjectName("advGearCell");
    box->setProperty("slot", i);
    box->Box()->setSpacing(2);
    const double opacity = item ? 1.0 : 0.3;
    box->Box()->addWidget(new Picture(QSize(36, 36),
                                      [sprite, opacity](QPainter& p, QRectF r) {
                                        Designs::PainterCanvas c(p);
                                        Play::AdvSprites::DrawFit(
                                            c,
                                            Play::AdvData::Sprites().ItemSprite(std::clamp(sprite.first, 0, 8),
                                                                                std::clamp(sprite.second, 0, 7)),
                                            r, std::nullopt, opacity);
                                      }),
                          0, Qt::AlignHCenter);
    auto centred = [box](TextBlock* t) {
      t->setAlignment(Qt::AlignCenter);
      box->Box()->addWidget(t);
    };
    if (!item) {
      // With a starter label, the empty cell shows the slot's figure as +0 and that label below.
      // Without one it shows the slot's name and the text for an empty place.
      const auto starter = Play::AdvGoals::SlotLabel(i, hero);
      centred(Ui::Text(
          starter ? Q(Lang::TrFormat("{0} {1}", SlotStat(s, i).first.toStdString(), std::string("+0"))) : SlotName(i),
          11, Ui::SubTone));
      centred(Ui::Text(starter ? Q(*starter) : Q(Lang::Tr("빈 칸")), 10.5, Ui::SubTone));
    } else {
      const int level = s.Enhance[static_cast<size_t>(i)];
      // Level 3 puts +3 before the figure; level 0 puts nothing there.
      const QString prefix = level >= 1 ? QStringLiteral("+%1 ").arg(level) : QString();
      centred(Ui::Text(prefix + SlotStatText(s, i), 11.5, std::nullopt, 700));
      centred(Ui::Text(Q(Play::AdvGoals::ItemName(*item)), 10.5, Tone::Fixed(rc)));
      // The cell has room for one extra line, and the bonus text goes before the set count: a set
      // piece that has a bonus text shows just the bonus.
      if (const auto legend = Play::AdvGoals::ItemBonusText(*item)) {
        centred(Ui::Text(Q(*legend), 10, Tone::Fixed(rc), std::nullopt, true));
      } else if (item->SetPiece) {
        centred(Ui::Text(
            Q(Lang::TrFormat("세트 {0}/5", static_cast<int64_t>(Play::AdvState::PiecesOf(s.Pieces, item->Region)))), 10,
            Tone::Fixed(Play::AdvData::RarityColours[2])));
      }
    }
    // A cell can be pressed only when it holds an item and the hero has made enough steps. The
    // page is refreshed after the forge opener returns, so the new level shows.
    if (forging && item)
      box->OnRelease([keepOwner, open, i, refresh] {
        if (open.forge) open.forge(keepOwner, i);
        if (refresh) refresh();
      });
    g->addWidget(box, cell / 4, cell % 4);
  }
  if (services.gearCell)
    for (int kind = 0; kind < 2; ++kind)
      if (QWidget* extra = services.gearCell(kind, owner, refresh)) {
        // The number moves on only when a cell was really made, so a missing first extra leaves no
        // hole. After seven slots the extras are cells 7 and 8: the last place of row 1 and the
        // first of row 2.
        g->addWidget(extra, cell / 4, cell % 4);
        ++cell;
      }
  BoxOf(stack)->addWidget(grid);
  // The same condition that makes the cells clickable picks the text, so the hint to press an item
  // does not appear before pressing one works.
  auto* foot =
      Ui::Text(forging ? Q(Lang::Tr("장비를 누르면 대장간이 열립니다")) + QStringLiteral(" · ") +
                             Q(Lang::TrFormat("보석 {0}개", static_cast<int64_t>(s.Gems)))
                       : Q(Lang::TrFormat("{0}걸음부터 강화할 수 있어요", static_cast<int64_t>(ForgeFromStep))),
               12, Ui::SubTone);
  foot->setObjectName("advGearFoot");
  BoxOf(stack)->addWidget(foot);
  return stack;
}

QWidget* AdvRecord::TimesCard(const Play::AdvState& s) {
  // The order must match the index of MinutesByKind, since one number picks both the name and the
  // minutes.
  static constexpr const char* Kinds[3] = {"RDP", "SSH", "VNC"};
  auto* stack = Plain();
  BoxOf(stack)->setSpacing(6);
  BoxOf(stack)->addWidget(
      Ui::Text(Q(Lang::Tr("원격 세션을 연 채로 보낸 시간입니다.")), 11.5, Ui::SubTone, std::nullopt, true));
  for (size_t k = 0; k < 3; ++k) {
    auto* row = Plain(true);
    row->setObjectName("advTimesRow");
    BoxOf(row)->addWidget(Ui::Text(QString::fromLatin1(Kinds[k]), 13, Ui::SubTone), 1, Qt::AlignVCenter);
    const int64_t minutes = s.MinutesByKind[k];
    // Grade 0 shows no stamp. A higher grade indexes the three stamp colours after subtracting 1,
    // so it must not go past 3.
    if (const int grade = Play::AdvStamp::Milestones(minutes); grade > 0) {
      auto* badge = Ui::Text(AdvDex::TierName(grade), 11, Tone::Fixed(StampColours[static_cast<size_t>(grade - 1)]), 700);
      badge->setObjectName("advTimesStamp");
      badge->setContentsMargins(0, 0, 8, 0);
      BoxOf(row)->addWidget(badge, 0, Qt::AlignVCenter);
    }
    BoxOf(row)->addWidget(Ui::Text(Q(AdvGame::FormatDuration(minutes)), 13, std::nullopt, 600), 0, Qt::AlignVCenter);
    BoxOf(stack)->addWidget(row);
  }
  return stack;
}

// A single save still gets the panel when another can be added, because the button is then the
// reason to show it.
QWidget* AdvRecord::SlotPanel(QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  if (!game) return nullptr;
  const auto saves = game->Slots();
  const bool canAdd = game->CanAddSlot();
  if (saves.size() < 2 && !canAdd) return nullptr;
  auto* stack = Plain();
  stack->setObjectName("advSlots");
  BoxOf(stack)->setSpacing(6);
  BoxOf(stack)->addWidget(Ui::Text(Q(Lang::Tr("저장 칸")), 13, Ui::SubTone, 700));
  auto* wrap = new QWidget;
  auto* flow = new FlowLayout(wrap, 8);
  std::weak_ptr<Play::AdvGame> weak = game;
  for (const auto& slot : saves) {
    auto* card = new AdvBox({.background = Ui::CardTone,
                             .border = slot.IsCurrent ? Ui::AccentTone : Ui::LineTone,
                             .thickness = slot.IsCurrent ? 2 : 1,
                             .radius = 14,
                             .padding = QMargins(12, 8, 12, 8)});
    card->setObjectName("advSlotCard");
    card->setProperty("slot", slot.Index);
    card->setProperty("current", slot.IsCurrent);
    card->Box()->setSpacing(2);
    // A save without a name is shown under the name of its class.
    card->Box()->addWidget(
        Ui::Text(slot.Name.empty() ? AdvPick::ClassName(slot.HeroClass) : Q(slot.Name), 14, std::nullopt, 700));
    // Areas count from 0 in the save and from 1 on the card, so area 0 reads as the first.
    QString line = Q(Lang::TrFormat("레벨 {0} · {1}번째 지역", static_cast<int64_t>(slot.HeroLevel),
                                    static_cast<int64_t>(slot.Zone + 1)));
    if (slot.Ascended) line += Q(Lang::Tr(" · 완주"));
    card->Box()->addWidget(Ui::Text(line, 12, Ui::SubTone));
    // The card of the current save has no handler, as there is nothing to switch to. The others
    // keep the save's index by value, since the list ends with this function.
    if (!slot.IsCurrent) {
      const int index = slot.Index;
      card->OnRelease([weak, index] {
        if (auto g = weak.lock()) g->SwitchSlot(index);
      });
    }
    flow->addWidget(card);
  }
  if (canAdd) {
    auto* add = Ui::Button(Q(Lang::Tr("새 모험 시작")), false);
    add->setObjectName("advSlotAdd");
    QPointer<QWidget> keepOwner(owner);
    QObject::connect(add, &QPushButton::clicked, [weak, keepOwner] {
      if (auto g = weak.lock()) AdvPick::Open(keepOwner, g, AdvPick::Mode::NewAdventure);
    });
    flow->addWidget(add);
  }
  BoxOf(stack)->addWidget(wrap);
  return stack;
}

// The handlers keep a reference to the sound object, so it must outlive the panel.
QWidget* AdvRecord::SoundPanel(Play::AdvSound& sound) {
  auto* panel = Plain();
  panel->setObjectName("advSound");
  BoxOf(panel)->setSpacing(6);
  auto* row = Plain(true);
  BoxOf(row)->setSpacing(16);
  auto* music = new QCheckBox(Q(Lang::Tr("모험 음악")));
  music->setObjectName("advSoundMusic");
  // The state is set before the handlers are connected further down. Setting it afterwards would
  // fire toggled and write the value just read back into the sound object.
  music->setChecked(sound.MusicOn());
  auto* effects = new QCheckBox(Q(Lang::Tr("효과음")));
  effects->setObjectName("advSoundEffects");
  effects->setChecked(sound.EffectsOn());
  QObject::connect(music, &QCheckBox::toggled, [&sound](bool on) { sound.SetMusicOn(on); });
  QObject::connect(effects, &QCheckBox::toggled, [&sound](bool on) { sound.SetEffectsOn(on); });
  BoxOf(row)->addWidget(music);
  BoxOf(row)->addWidget(effects);
  BoxOf(row)->addStretch(1);
  BoxOf(panel)->addWidget(row);
  // The music pack's block under the switches; it shows nothing while the music is off.
  QWidget* pack = AdvPackBlock::Make(sound);
  BoxOf(panel)->addWidget(pack);
  // Qt calls the handlers of a signal in the order of their connection, so the one above has
  // already switched the music when the block is refreshed. With the block as context, the
  // connection ends when the block is destroyed.
  QObject::connect(music, &QCheckBox::toggled, pack, [pack] { AdvPackBlock::Refresh(pack); });
  return panel;
}

}  // namespace Pylonar::UI
