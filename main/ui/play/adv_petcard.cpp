/*
 * Shows the pets of an adventure as a small card and as a modal window with a grid. Panel and Cell
 * build their widgets from a given state and do not update them. The card leads to Open, which has
 * Make build the window; there a fill function clears the grid and builds all cells again from the
 * game's current state, and each cell's press runs it once more. The window's closures hold the
 * game weakly, so an open window does not keep it alive.
 */
#include "main/ui/play/adv_petcard.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_names.h"
#include "main/play/adventure/adv_rules.h"
#include "main/play/adventure/adv_texts.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/adv_pets.h"
#include "main/ui/play/adv_records_kit.h"
#include "main/ui/play/play_picture.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

namespace {

using AdvKit::Q;
using Base::Lang;

constexpr char32_t PetGlyph = 0x2694;
constexpr char32_t ArrowGlyph = 0x203A;

// There is one flag for the whole process, so a window opened for one owner also counts for the
// others.
bool& OpenFlag() {
  static bool open = false;
  return open;
}

QString EggHint(int area) { return Q(Lang::TrFormat("{0} 보스를 이기면 알을 얻어요", Play::AdvWords::Zone(area))); }

// The pet's sprite, or an egg at an opacity (negative: no egg).
Picture* PetPicture(int side, int pet, double eggOpacity) {
  // The pet index is read only when the opacity is negative, so a caller that wants an egg can
  // pass pet 0.
  return new Picture(QSize(side, side), [pet, eggOpacity](QPainter& p, QRectF r) {
    if (eggOpacity < 0) {
      Designs::PainterCanvas c(p);
      Play::AdvSprites::DrawFit(c, Play::AdvData::Sprites().PetSprites[static_cast<size_t>(pet)], r, std::nullopt, 1.0);
    } else {
      AdvPetArt::DrawEgg(p, r, eggOpacity);
    }
  });
}

}  // namespace

int AdvPetWin::FirstEgg(const Play::AdvState& s) {
  // A timer above zero marks an egg that is hatching. With 600 on pet 2 and 61 on pet 5, this
  // returns 2, the lower index, while SoonestEgg returns 5, the smaller time.
  for (int i = 0; i < Play::AdvState::PetCount; ++i)
    if (s.EggTimers[static_cast<size_t>(i)] > 0) return i;
  return -1;
}

int AdvPetWin::SoonestEgg(const Play::AdvState& s) {
  int best = -1;
  for (int i = 0; i < Play::AdvState::PetCount; ++i) {
    const int32_t t = s.EggTimers[static_cast<size_t>(i)];
    // Testing best < 0 first keeps -1 from being used as an index. The strict comparison leaves
    // the lower pet in place on a tie.
    if (t > 0 && (best < 0 || t < s.EggTimers[static_cast<size_t>(best)])) best = i;
  }
  return best;
}

QString AdvPetWin::StatusLine(const Play::AdvState& s) {
  // An active pet outside the range, such as -1, counts as none. The line then falls back to the
  // soonest egg's time, and without an egg to the hint for area 0.
  if (s.ActivePet >= 0 && s.ActivePet < Play::AdvState::PetCount) return Q(Play::AdvNames::PetBonus(s.ActivePet));
  const int soonest = SoonestEgg(s);
  if (soonest < 0) return EggHint(0);
  return Q(Play::AdvPets::TimeText(s.EggTimers[static_cast<size_t>(soonest)]));
}

QWidget* AdvPetWin::Panel(const Play::AdvState& s, QWidget* owner, std::shared_ptr<Play::AdvGame> game,
                          std::function<void()> refresh) {
  const bool active = s.ActivePet >= 0 && s.ActivePet < Play::AdvState::PetCount;
  auto* card =
      new AdvBox({.background = Ui::TextTone.WithAlpha(10), .radius = 12, .padding = QMargins(12, 10, 12, 10)}, true);
  card->setObjectName("advPetCard");
  // Negative means the active pet's sprite, 1.0 a hatching egg and 0.3 a faint egg when nothing
  // hatches.
  const double egg = active ? -1 : FirstEgg(s) >= 0 ? 1.0 : 0.3;
  auto* picture = PetPicture(30, active ? s.ActivePet : 0, egg);
  picture->setObjectName("advPetCardPicture");
  // The opacity is also kept as a property because it cannot be read back from the painted
  // picture; the tests check it there.
  picture->setProperty("eggOpacity", egg);
  card->Box()->addWidget(picture, 0, Qt::AlignVCenter);
  auto* texts = AdvKit::Stack(2, QMargins(10, 0, 0, 0));
  auto* v = texts->layout();
  auto* title = Ui::Text(active ? Q(Lang::TrFormat("함께하는 펫: {0}", Play::AdvNames::Pet(s.ActivePet)))
                                : Q(Lang::Tr("함께하는 펫이 없어요")),
                         13.5, std::nullopt, 700);
  title->setObjectName("advPetCardTitle");
  v->addWidget(title);
  auto* status = Ui::Text(StatusLine(s), 12, Ui::SubTone, std::nullopt, true);
  status->setObjectName("advPetCardStatus");
  v->addWidget(status);
  card->Box()->addWidget(texts, 1, Qt::AlignVCenter);
  card->Box()->addWidget(Ui::Text(AdvKit::Glyph(ArrowGlyph), 18, Ui::SubTone), 0, Qt::AlignVCenter);
  // The card itself is built from the state alone, so a null game still gives a card; Open returns
  // at once for one.
  card->OnRelease(AdvKit::Opening(game, owner, &Open, std::move(refresh)));
  return card;
}

QWidget* AdvPetWin::Cell(const Play::AdvState& s, int pet, bool dark, std::shared_ptr<Play::AdvGame> game,
                         std::function<void()> changed) {
  // Being active requires being owned, so a state that names an unhatched pet as active marks no
  // cell. A hatched pet also counts as owned whatever its timer says.
  const bool owned = Play::AdvPets::Hatched(s, pet), active = owned && s.ActivePet == pet;
  const int32_t left = s.EggTimers[static_cast<size_t>(pet)];
  const bool hatching = !owned && left > 0;
  auto* cell = new AdvBox(AdvKit::Cell(active, Ui::AccentTone, 12, QMargins(8, 8, 8, 8),
                                       active ? Ui::AccentTone.WithAlpha(25) : Ui::RaisedTone));
  cell->setObjectName("advPetCell");
  cell->setProperty("pet", pet);
  cell->setProperty("active", active);
  cell->Box()->setSpacing(2);
  // An egg that is not hatching is drawn at 0.18, fainter than the 0.3 of the card.
  const double egg = owned ? -1 : hatching ? 1.0 : 0.18;
  auto* picture = PetPicture(40, pet, egg);
  picture->setProperty("eggOpacity", egg);
  cell->Box()->addWidget(picture, 0, Qt::AlignHCenter);
  auto* name = Ui::Text(owned ? Q(Play::AdvNames::Pet(pet)) : QStringLiteral("???"), 12, std::nullopt, 700, true);
  name->setAlignment(Qt::AlignCenter);
  cell->Box()->addWidget(name);
  QString detail;
  Tone detailTone = Ui::SubTone;
  if (owned) {
    detail = Q(Play::AdvNames::PetBonus(pet));
    detailTone = Tone::Fixed(AdvLook::Ink(!dark));
  } else if (hatching) {
    detail = Q(Play::AdvPets::TimeText(left));
  } else if (pet >= 8) {
    // Pets from 8 on take their floor from EggFloors, starting at index 0: pet 9 reads entry 1.
    // The pets below 8 use their own index as the area whose boss gives the egg.
    detail = Q(Lang::TrFormat("탑 {0}층에서 알을 얻어요",
                              static_cast<int64_t>(Play::AdvData::EggFloors[static_cast<size_t>(pet - 8)])));
  } else {
    detail = EggHint(pet);
  }
  auto* line = Ui::Text(detail, 10.5, detailTone, std::nullopt, true);
  line->setObjectName("advPetDetail");
  line->setAlignment(Qt::AlignCenter);
  cell->Box()->addWidget(line);
  if (owned) {
    auto* state =
        Ui::Text(active ? Q(Lang::Tr("함께하는 중")) : Q(Lang::Tr("눌러서 데려가기")), 11, Ui::AccentTone, 600);
    state->setAlignment(Qt::AlignCenter);
    cell->Box()->addWidget(state);
  }
  // Only an owned pet that is not active gets a handler, so the other cells cannot be pressed.
  if (owned && !active) {
    std::weak_ptr<Play::AdvGame> weak = game;
    // The pet is set before changed() runs, because the refill reads the game's current state and
    // would otherwise draw the old choice. The refill also replaces the pressed cell, so nothing
    // after it may use that cell.
    cell->OnRelease([weak, pet, changed] {
      if (auto g = weak.lock()) g->SetActivePet(pet);
      if (changed) changed();
    });
  }
  return cell;
}

Modal* AdvPetWin::Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  const bool dark = AdvKit::Dark();
  const Play::AdvState s = game->Current();
  // The title takes its count from the state read here and is not rebuilt; later choices refill
  // only the grid.
  auto* m = new Modal(owner, Q(Lang::TrFormat("펫 {0} / 12", static_cast<int64_t>(AdvKit::Bits(s.Pets)))), {},
                      AdvKit::Glyph(PetGlyph), std::nullopt, Width);
  auto* body = AdvKit::Stack(8);
  auto* v = body->layout();
  auto* grid = new QWidget;
  grid->setObjectName("advPetGrid");
  auto* g = new QGridLayout(grid);
  g->setContentsMargins(0, 0, 0, 0);
  g->setSpacing(0);
  // Equal stretch keeps the three columns the same width, whatever their texts.
  for (int c = 0; c < 3; ++c) g->setColumnStretch(c, 1);
  v->addWidget(grid);
  v->addWidget(Ui::Points(Q(Lang::Tr("알은 활동한 시간만큼 자라 부화합니다. 함께하는 펫 하나가 보너스를 줍니다.")), 12,
                          Ui::SubTone));
  // Filling the grid: every cell's change fills it again from the game's state.
  auto fill = std::make_shared<std::function<void()>>();
  // The function holds the game, the grid and itself without owning them. A strong pointer to
  // itself would form a cycle that is never freed.
  std::weak_ptr<Play::AdvGame> weak = game;
  QPointer<QWidget> keepGrid(grid);
  *fill = [weak, keepGrid, dark, fill = std::weak_ptr<std::function<void()>>(fill)] {
    auto gm = weak.lock();
    // With the game or the grid gone there is nothing to fill, so the old cells are left alone.
    if (!gm || !keepGrid) return;
    ClearLayout(keepGrid->layout());
    const Play::AdvState now = gm->Current();
    auto* layout = static_cast<QGridLayout*>(keepGrid->layout());
    // Cells run row by row in threes: pet 7 lands in row 2, column 1, both counted from zero.
    for (int pet = 0; pet < Play::AdvState::PetCount; ++pet)
      layout->addWidget(Cell(now, pet, dark, gm,
                             [fill] {
                               if (auto f = fill.lock()) (*f)();
                             }),
                        pet / 3, pet % 3);
  };
  (*fill)();
  // This connection holds the only lasting strong pointer to the fill function. Without it the
  // function would be freed when Make returns, and a press would change the pet but not redraw the
  // grid. The function is emptied when the window is destroyed.
  QObject::connect(m, &QObject::destroyed, [fill] { *fill = nullptr; });
  m->SetContent(AdvKit::Scrolled(body, 560));
  m->AddButton(Q(Lang::Tr("닫기")), true, [] {});
  return m;
}

void AdvPetWin::Open(QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  if (!game) return;
  // Make is handed over as a callback, so ShowOnce decides whether a window is built at all. The
  // callback moves the game pointer out and must therefore run at most once.
  AdvKit::ShowOnce(OpenFlag(), [&] { return Make(owner, std::move(game)); });
}

}  // namespace Pylonar::UI
