/*
 * Builds the sets window and its summary row from one AdvState; neither follows later changes. The
 * summary's button leads to Open, which guards the one-window flag and hands the game's current
 * state to Make. Make lays out set cards and legendary cells in two grids. Both take their sprite
 * cell from PieceSprite or LegendSprite and their image from ItemPicture, which fades what the
 * hero does not own.
 */
#include "main/ui/play/adv_sets.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_rules.h"
#include "main/play/adventure/adv_texts.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_records_kit.h"
#include "main/ui/play/play_picture.h"

namespace Pylonar::UI {

namespace {

using AdvKit::Q;
using Base::Lang;

constexpr char32_t SetsGlyph = 0x2694;

bool& OpenFlag() {
  static bool open = false;
  return open;
}

// r indexes the colour table unchecked; the callers pass constants, 2 for sets and 4 for
// legendaries.
Tone Rarity(int r) { return Tone::Fixed(Play::AdvData::RarityColours[static_cast<size_t>(r)]); }

// The lambda copies cell and opacity because it paints after this function has returned. The
// properties repeat them so that a test can tell owned from missing without reading pixels.
QWidget* ItemPicture(std::pair<int, int> cell, double opacity) {
  auto* pic = new Picture(QSize(28, 28), [cell, opacity](QPainter& p, QRectF r) {
    Designs::PainterCanvas c(p);
    Play::AdvSprites::DrawFit(c, Play::AdvData::Sprites().ItemSprite(cell.first, cell.second), r, std::nullopt,
                              opacity);
  });
  pic->setObjectName("advSetsItem");
  pic->setProperty("row", cell.first);
  pic->setProperty("column", cell.second);
  pic->setProperty("opacity", opacity);
  return pic;
}

}  // namespace

QString AdvSetsWin::PiecesText(const Play::AdvState& s) { return Q(Play::AdvSets::Summary(s)); }

QString AdvSetsWin::BonusLine(int percent) {
  return Q(Lang::TrFormat("모든 능력 +{0}%", static_cast<int64_t>(percent)));
}

// The row is the piece's slot plus 2, the column is the set: piece 4 of set 3 has slot 6 and gives
// (8, 3). Values out of range are clamped.
std::pair<int, int> AdvSetsWin::PieceSprite(int set, int piece) {
  return {Play::AdvData::SetPieceSlots[static_cast<size_t>(std::clamp(piece, 0, 4))] + 2, std::clamp(set, 0, 7)};
}

// Legendaries n and n + 1, for even n, share column n / 2. The even one has a row per class; the
// odd one takes row 7 or 8 by the column's parity. For class 1, n = 6 gives (1, 3), n = 7 gives
// (8, 3) and n = 5 gives (7, 2).
std::pair<int, int> AdvSetsWin::LegendSprite(int n, int heroClass) {
  const int column = std::clamp(n, 0, 15) / 2;
  if (n % 2 == 0) return {std::clamp(heroClass, 0, 2), column};
  return {column % 2 == 0 ? 7 : 8, column};
}

QWidget* AdvSetsWin::Summary(const Play::AdvState& s, QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  auto* row = new QWidget;
  row->setObjectName("advSetsSummary");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  auto* texts = AdvKit::Stack(2);
  auto* v = texts->layout();
  v->addWidget(Ui::Text(PiecesText(s), 13, std::nullopt, 700));
  // One percent per complete set, so two sets read +2%. With none, the line is not created at all.
  if (const int c = s.CompleteSets(); c > 0) {
    auto* bonus = Ui::Text(BonusLine(c * 100 / 100), 12, Ui::SubTone);
    bonus->setObjectName("advSetsBonus");
    v->addWidget(bonus);
  }
  h->addWidget(texts, 1, Qt::AlignVCenter);
  auto* open = Ui::Button(Q(Lang::Tr("세트 도감")), false);
  open->setObjectName("advSetsOpen");
  QFont f = open->font();
  f.setWeight(QFont::Bold);
  open->setFont(f);
  // Open reads the game again, so the window can show newer gear than the s this row was built
  // from.
  QObject::connect(open, &QPushButton::clicked, AdvKit::Opening(game, owner, &Open));
  h->addWidget(open, 0, Qt::AlignVCenter);
  return row;
}

// Both bonus lines hang on the count a: with 4 pieces the three-piece line is full, while the
// five-piece line and the border still wait for the fifth. Missing pieces are drawn faintly, so a
// card has five pictures whatever is owned.
QWidget* AdvSetsWin::SetCard(const Play::AdvState& s, int set) {
  const int a = Play::AdvState::PiecesOf(s.Pieces, set);
  const bool complete = a == 5;
  const Tone setTone = Rarity(2);
  auto* card = new AdvBox(AdvKit::Cell(complete, setTone, 14, QMargins(12, 10, 12, 10), Ui::TextTone.WithAlpha(10)));
  card->setObjectName("advSetCard");
  card->setProperty("set", set);
  card->Box()->setSpacing(4);
  auto* head = new QHBoxLayout;
  head->addWidget(Ui::Text(Q(Play::AdvGoals::SetName(set)), 13, std::nullopt, 700), 1);
  head->addWidget(Ui::Text(QStringLiteral("%1/5").arg(a), 12, complete ? setTone : Ui::SubTone, 700));
  card->Box()->addLayout(head);
  auto* pieces = new QHBoxLayout;
  pieces->setSpacing(6);
  for (int p = 0; p < 5; ++p)
    pieces->addWidget(ItemPicture(PieceSprite(set, p), Play::AdvState::HasPiece(s.Pieces, set, p) ? 1.0 : 0.22));
  pieces->addStretch(1);
  card->Box()->addLayout(pieces);
  const Tone dim = Ui::SubTone.WithAlpha(178);
  auto* three = Ui::Text(Q(Lang::TrFormat("3개: {0}", Play::AdvGoals::SetBonusText(set))), 12,
                         a < 3 ? std::optional(dim) : std::nullopt, a < 3 ? 400 : 700, true);
  three->setObjectName("advSetThree");
  three->setProperty("full", a >= 3);
  card->Box()->addWidget(three);
  auto* five = Ui::Text(Q(Lang::TrFormat("5개: {0}", BonusLine(1).toStdString())), 12,
                        complete ? std::nullopt : std::optional(dim), complete ? 700 : 400);
  five->setObjectName("advSetFive");
  five->setProperty("full", complete);
  card->Box()->addWidget(five);
  return card;
}

// Ownership depends on n alone; the class only picks the name and the sprite, and is clamped so
// that a state with a class below 0 reads as class 0.
QWidget* AdvSetsWin::LegendCell(const Play::AdvState& s, int n) {
  const bool owned = Play::AdvState::HasLegend(s.Legends, n);
  const int hero = std::clamp(s.HeroClass, 0, 2);
  const Tone legend = Rarity(4);
  auto* cell = new AdvBox(AdvKit::Cell(owned, legend, 12, QMargins(8, 8, 8, 8), Ui::TextTone.WithAlpha(10)), true);
  cell->setObjectName("advLegendCell");
  cell->setProperty("legend", n);
  auto* icon = ItemPicture(LegendSprite(n, hero), owned ? 1.0 : 0.22);
  cell->Box()->addWidget(icon, 0, Qt::AlignVCenter);
  cell->Box()->addSpacing(8);
  auto* texts = AdvKit::Stack(1);
  auto* v = texts->layout();
  v->addWidget(Ui::Text(Q(Play::AdvGoals::LegendName(n, hero)), 11.5, owned ? legend : Ui::SubTone, 700, true));
  v->addWidget(Ui::Text(Q(Play::AdvGoals::LegendBonusText(n)), 11,
                        owned ? std::nullopt : std::optional(Ui::SubTone.WithAlpha(178)), 400, true));
  cell->Box()->addWidget(texts, 1, Qt::AlignVCenter);
  return cell;
}

Modal* AdvSetsWin::Make(QWidget* owner, const Play::AdvState& s) {
  auto* m =
      new Modal(owner, Q(Lang::Tr("세트와 전설 장비")), PiecesText(s), AdvKit::Glyph(SetsGlyph), std::nullopt, Width);
  auto* body = AdvKit::Stack(8);
  auto* v = body->layout();
  v->addWidget(Ui::Points(
      Q(Lang::Tr("같은 세트의 장비 조각을 3개 모으면 세트 보너스가, 5개를 모두 모으면 추가 보너스가 붙습니다.")), 12,
      Ui::SubTone));
  // Fills two equally stretched columns row by row: item 5 lands in row 2, column 1. make runs
  // before grid returns, so the callers' lambdas may hold s by reference.
  auto grid = [](auto make, int count) {
    auto* w = new QWidget;
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(0);
    g->setColumnStretch(0, 1);
    g->setColumnStretch(1, 1);
    for (int i = 0; i < count; ++i) g->addWidget(make(i), i / 2, i % 2);
    return w;
  };
  v->addWidget(grid([&s](int i) { return SetCard(s, i); }, Sets));
  auto* heading = Ui::Text(Q(Lang::Tr("전설 장비")), 14, std::nullopt, 700);
  heading->setContentsMargins(0, 6, 0, 0);
  v->addWidget(heading);
  v->addWidget(grid([&s](int i) { return LegendCell(s, i); }, Legends));
  m->SetContent(AdvKit::Scrolled(body, 560));
  m->AddButton(Q(Lang::Tr("닫기")), true, [] {});
  return m;
}

// The state is read inside the builder, when the window is made. The by-value game pointer keeps
// the adventure alive until ShowOnce returns.
void AdvSetsWin::Open(QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  if (!game) return;
  AdvKit::ShowOnce(OpenFlag(), [&] { return Make(owner, game->Current()); });
}

}  // namespace Pylonar::UI
