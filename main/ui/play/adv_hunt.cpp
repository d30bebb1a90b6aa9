/*
 * Builds the window of one zone from a single copy of the game's state: counts, the monster grid,
 * a status line and the hunt buttons. The zone is checked once on entry, and the helpers below
 * index the kill counts with it unchecked. Drawing and text read only that copy, while the buttons
 * act on the live game through a weak pointer. A shared flag, handed to the helper that builds the
 * window, limits it to one at a time.
 */
#include "main/ui/play/adv_hunt.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/play/adventure/adv_engine.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_hunts.h"
#include "main/play/adventure/adv_texts.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_card_frame.h"
#include "main/ui/play/adv_collection.h"
#include "main/ui/play/play_picture.h"

namespace Pylonar::UI {

namespace {

using AdvWin::Glyph;
using AdvWin::Q;
using Base::Lang;

constexpr char32_t HuntGlyph = 0x2691;
constexpr const char* TitleSeparator = ". ";
constexpr const char* Unknown = "?";


// The one flag behind the single-window rule: Make passes it by reference to AdvWin::Once and
// Showing reads it. It has no lock, so all use must stay on the UI thread.
bool& OpenFlag() {
  static bool open = false;
  return open;
}

// Expects z in 0..7, which Make has already checked.
QWidget* Body(const Play::AdvState& s, int z) {
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  // DexCounts holds the 8 x 14 = 112 monsters first and then one elite entry per zone, so zone 2
  // reads its elites at 114.
  const auto shinies = Play::AdvHunts::ZoneShinies(s, z);
  v->addWidget(Ui::Text(Q(Lang::TrFormat("만난 몬스터 {0}/14 · 빛나는 몬스터 {1}/{2} · 정예 {3}마리",
                                         {Play::AdvHunts::ZoneSeen(s, z), shinies.Caught, shinies.Total,
                                          Play::AdvGame::FormatNumber(s.DexCounts[static_cast<size_t>(112 + z)])})),
                        12.5, Ui::SubTone, 400, true));
  // A silver stamp takes 30 and a gold one 300.
  v->addWidget(Ui::Text(Q(Lang::TrFormat("은 도장 {0} · 금 도장 {1}", Play::AdvHunts::ZoneAtLeast(s, z, 30),
                                         Play::AdvHunts::ZoneAtLeast(s, z, 300))),
                        12.5, Ui::SubTone));
  v->addWidget(AdvHuntWin::Grid(s, z));
  const bool canHunt = Play::AdvEngine::CanHuntZone(s, z);
  // The order matters: hunting here wins over passing through, and both win over the notice that
  // the zone is still closed. Ascended heroes are not passing through any zone, so for them the
  // second case is skipped. A huntable zone where nothing is going on gets no status line.
  TextBlock* status = nullptr;
  if (s.HuntZone == z) status = Ui::Text(Tr("영웅들이 이곳에서 사냥하고 있습니다"), 13, Ui::AccentTone, 600);
  else if (z == s.Zone && !s.Ascended) status = Ui::Text(Tr("영웅들이 지금 이 지역을 지나고 있습니다"), 13, std::nullopt, 600);
  else if (!canHunt)
    status = Ui::Text(Q(Lang::TrFormat("{0}지역은 아직 사냥할 수 없습니다. 먼저 이 지역을 지나가야 합니다.", z + 1)), 13,
                      Ui::SubTone, 400, true);
  if (status) {
    status->setObjectName("advHuntStatus");
    v->addWidget(status);
  }
  if (canHunt) {
    // Before ascending, a hunt holds up the current zone and lowers the rewards, so that text
    // carries the extra warning.
    auto* hint = Ui::Points(s.Ascended ? Tr("사냥하는 동안에는 이 지역의 몬스터만 만납니다.\n"
                                            "30걸음마다 모자란 세트 부위를 지닌 정예가 나타납니다.")
                                       : Tr("사냥하는 동안에는 이 지역의 몬스터만 만나고, 지금 지역은 나아가지 않습니다.\n"
                                            "경험치와 골드는 조금 줄고, 30걸음마다 모자란 세트 부위를 지닌 정예가 나타납니다."),
                            12, Ui::SubTone);
    hint->setObjectName("advHuntHint");
    v->addWidget(hint);
  }
  return body;
}

}  // namespace

// Needs a zone in 0..7, since the entry number indexes DexCounts directly. Cell i of zone z is
// entry z * 14 + i, so cell 3 of zone 2 is entry 31.
QWidget* AdvHuntWin::Grid(const Play::AdvState& s, int z) {
  auto* box = new QWidget;
  box->setObjectName("advHuntGrid");
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(4);
  for (int i = 0; i < Play::AdvHunts::Monsters; ++i) {
    const int e = z * Play::AdvHunts::Monsters + i;
    const bool met = s.DexCounts[static_cast<size_t>(e)] >= 1;
    const bool shiny = Play::AdvHunts::ShinyCaught(s, e);
    AdvFrame::Style style;
    style.background = Ui::TextTone.WithAlpha(12);
    style.radius = 8;
    style.padding = QMargins(3, 3, 3, 3);
    auto* cell = new AdvFrame(style);
    cell->setObjectName("advHuntCell");
    cell->setProperty("entry", e);
    cell->setProperty("met", met);
    cell->setProperty("shiny", shiny);
    cell->setFixedHeight(50);
    // An unmet monster gets neither picture nor tooltip, so the grid does not give away its name.
    if (!met) {
      auto* q = Ui::Text(QString::fromUtf8(Unknown), 12, Ui::SubTone, 700);
      q->setAlignment(Qt::AlignCenter);
      cell->Box()->addWidget(q);
    } else {
      // The painter runs long after this call, so it captures the entry and the shiny mark by
      // value and never touches s.
      cell->Box()->addWidget(new Picture(QSize(40, 40),
                                         [e, shiny](QPainter& p, QRectF b) {
                                           Designs::PainterCanvas c(p);
                                           DrawCell(c, b, e, shiny);
                                         }),
                             0, Qt::AlignCenter);
      cell->setToolTip(AdvDex::EntryName(e));
    }
    // Seven columns: cell 9 goes to row 1, column 2.
    grid->addWidget(cell, i / 7, i % 7);
  }
  return box;
}

void AdvHuntWin::DrawCell(Designs::Canvas& c, const QRectF& b, int creature, bool shinyCaught) {
  const auto cell = Play::AdvSprites::CellOf(creature);
  Play::AdvSprites::DrawFit(c, *cell.sheet, b, cell.palette, 1.0);
  // The spark sits near the top right corner: in a 40 wide box at the origin, its position is (36,
  // 3).
  if (shinyCaught) Play::AdvSprites::DrawSpark(c, b.x() + b.width() - 4, b.y() + 3, 1.5, 0);
}

bool AdvHuntWin::Showing() { return OpenFlag(); }

// Returns null for a zone outside 0..7 or a missing game, before the open flag is involved. The
// content is not refreshed if the game moves on while the window is open.
Modal* AdvHuntWin::Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game, int z) {
  if (z < 0 || z > 7 || !game) return nullptr;
  return AdvWin::Once(OpenFlag(), [&] {
    const Play::AdvState s = game->Current();
    auto* m = new Modal(owner, QString::number(z + 1) + QString::fromUtf8(TitleSeparator) + Q(Play::AdvWords::Zone(z)), {},
                        Glyph(HuntGlyph), std::nullopt, Width);
    m->SetContent(Body(s, z));
    m->AddButton(Tr("닫기"), false);
    // The handlers hold the game weakly, so an open window does not keep it alive, and a click
    // after it is gone does nothing.
    std::weak_ptr<Play::AdvGame> weak = game;
    // A negative HuntZone means no hunt. Stopping is offered in the hunted zone and also in the
    // zone the heroes would return to: with a hunt in 2 and the heroes' own zone 5, the windows of
    // 2 and 5 have the button, that of 4 does not.
    if (s.HuntZone >= 0 && (z == s.HuntZone || z == s.Zone)) {
      auto* stop = m->AddButton(Tr("사냥 멈추기"), false, [weak] {
        if (auto g = weak.lock()) g->SetHunt(-1);
      });
      stop->setObjectName("advHuntStop");
      stop->setStyleSheet(QStringLiteral("QPushButton { font-weight: 700; background: %1; color: %2; }")
                              .arg(Ui::AccentTone.WithAlpha(45).Color().name(QColor::HexArgb),
                                   Ui::AccentTone.Color().name(QColor::HexArgb)));
    }
    // Independent of the stop button, so a window can carry both; starting here during a hunt
    // elsewhere passes the new zone without stopping the old hunt first.
    if (Play::AdvEngine::CanHuntZone(s, z) && s.HuntZone != z) {
      auto* start = m->AddButton(Tr("여기서 사냥하기"), true, [weak, z] {
        if (auto g = weak.lock()) g->SetHunt(z);
      });
      start->setObjectName("advHuntStart");
      QFont f = start->font();
      f.setWeight(QFont::Bold);
      start->setFont(f);
    }
    return m;
  });
}

void AdvHuntWin::Show(QWidget* owner, std::shared_ptr<Play::AdvGame> game, int zone) {
  AdvWin::Run(Make(owner, std::move(game), zone));
}

}  // namespace Pylonar::UI
