/*
 * Rolls the affixes of a gear item and builds the panel of text lines shown for it. Roll seeds a
 * generator from the item's fields and draws kinds from the slot's pool, Text words one affix, and
 * Lines joins the two. Build stacks a title or set line, those affix lines and a hint into a new
 * widget. Nothing is cached, so the order of the random draws is what keeps an item's lines the
 * same from one call to the next.
 */
#include "main/play/adventure/art/adv_item_lines.h"

#include <algorithm>

#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_rng.h"
#include "main/play/adventure/adv_texts.h"

namespace Pylonar::Play {

using Base::Lang;

namespace AdvAffix {

// Slots outside 0 to 6 use the nearest pool, so slot 9 reads the last one. The pools are static,
// so the reference stays valid.
const std::vector<int>& Pool(int slot) {
  static const std::vector<int> pools[7] = {{1, 2, 3, 4, 5, 6, 7},     {8, 9, 10, 11, 12, 13, 17}, {8, 9, 10, 11, 12, 13, 14},
                                            {1, 2, 3, 4},              {0, 15, 11, 13},            {16, 17, 8, 9, 10, 13},
                                            {16, 17, 10, 11, 13, 4}};
  return pools[std::clamp(slot, 0, 6)];
}

std::vector<std::pair<int, int>> Roll(const Item& item) {
  int n = std::clamp(item.Rarity, 0, 4);
  std::vector<std::pair<int, int>> out;
  if (n == 0) return out;
  // The fields are packed like digits, distinct while kind < 9, region < 8 and rarity < 5. Slot 0,
  // kind 1, region 3, rarity 4 gives (1 * 8 + 3) * 5 + 4 = 59. The item's seed is added as
  // unsigned so that it wraps instead of overflowing.
  const int64_t seed = ((((static_cast<int64_t>(item.Slot) * 9 + item.Kind) * 8 + item.Region) * 5 + item.Rarity) * 1000003) +
                       static_cast<int64_t>(item.Power) * 31 + static_cast<int32_t>(static_cast<uint32_t>(item.Seed) + 7u);
  AdvRng rng(static_cast<uint64_t>(seed));
  // A copy, because drawn kinds are erased from it and the shared pool must stay whole.
  std::vector<int> pool = Pool(item.Slot);
  n = std::min(n, static_cast<int>(pool.size()));
  for (int a = 0; a < n; ++a) {
    const int i = rng.NextInt(static_cast<int32_t>(pool.size()));
    const int kind = pool[static_cast<size_t>(i)];
    pool.erase(pool.begin() + i);
    // The + 1 lets the maximum itself come up. Each affix takes two draws, kind then amount;
    // swapping or adding a draw would change the affixes of existing items.
    const int m = rng.NextInt(Max[kind] - Min[kind] + 1);
    // Region 2, rarity 3 and a base of 8 give 1.5 * 8 * 1.45 + 0.5 = 17.9, cut to 17.
    const double v = (item.Region * 0.25 + 1) * (Min[kind] + m) * (1 + item.Rarity * 0.15) + 0.5;
    // Converting a double too large for int is undefined, so such values are capped first.
    out.emplace_back(kind, v >= 2147483648.0 ? 2147483647 : static_cast<int>(v));
  }
  return out;
}

std::string Text(int kind, int v) {
  switch (kind) {
    case 0: return Lang::TrFormat("최대 체력 +{0}%", v);
    case 1: return Lang::TrFormat("공격력 +{0}", v);
    case 2: return Lang::TrFormat("치명타 확률 +{0}%", v);
    case 3: return Lang::TrFormat("치명타 피해 +{0}%", v);
    case 4: return Lang::TrFormat("공격 속도 +{0}%", v);
    case 5: return Lang::TrFormat("보스에게 주는 피해 +{0}%", v);
    case 6: return Lang::TrFormat("정예에게 주는 피해 +{0}%", v);
    case 7: return Lang::TrFormat("첫 공격 피해 +{0}%", v);
    case 8: return Lang::TrFormat("방어력 +{0}", v);
    case 9: return Lang::TrFormat("받는 피해 -{0}%", v);
    case 10: return Lang::TrFormat("체력 회복 +{0}", v);
    case 11: return Lang::TrFormat("골드 획득 +{0}%", v);
    case 12: return Lang::TrFormat("회피 +{0}%", v);
    case 13: return Lang::TrFormat("경험치 +{0}%", v);
    case 14: return Lang::TrFormat("반격 +{0}%", v);
    case 15: return Lang::TrFormat("이동 속도 +{0}%", v);
    case 16: return Lang::TrFormat("행운 +{0}", v);
    // Kind 17 and any unknown kind end here.
    default: return Lang::TrFormat("보물 발견 +{0}%", v);
  }
}

std::vector<std::string> Lines(const Item& item) {
  std::vector<std::string> out;
  for (auto [kind, value] : Roll(item)) out.push_back(Text(kind, value));
  return out;
}

}  // namespace AdvAffix

namespace AdvItemLines {

void Centre(UI::TextBlock* text) {
  if (!text) return;
  text->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
}

// The panel has no parent, so the caller owns it; the layout and labels belong to the panel and go
// with it.
QWidget* Build(const AdvState& s, const Item& item, bool showAffixes, bool showHint, double size) {
  auto* panel = new QWidget;
  auto* stack = new QVBoxLayout(panel);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(2);
  auto add = [&](UI::TextBlock* t, int topMargin = 0) {
    Centre(t);
    if (topMargin) stack->addSpacing(topMargin);
    stack->addWidget(t, 0, Qt::AlignHCenter);
  };
  const auto rarity = [](int r) { return UI::Tone::Fixed(AdvData::RarityColours[static_cast<size_t>(r)]); };
  // Rarity 4 comes first: a legendary that is also a set piece shows its name and no set line.
  if (item.Rarity >= 4) {
    add(UI::Ui::Text(QString::fromStdString(AdvGoals::ItemName(item)), size, rarity(4), 700, true));
  } else if (item.SetPiece) {
    const std::string line = AdvGoals::SetName(std::clamp(item.Region, 0, 7)) + Lang::Tr(" · ") +
                             Lang::TrFormat("{0}/5 보유", AdvState::PiecesOf(s.Pieces, std::clamp(item.Region, 0, 7)));
    add(UI::Ui::Text(QString::fromStdString(line), size, rarity(2), 700, false));
  }
  // Rolled even when the affixes are hidden, because the hint depends on whether the item has any.
  const auto lines = AdvAffix::Lines(item);
  if (showAffixes)
    for (const auto& l : lines) add(UI::Ui::Text(QString::fromStdString(l), size - 0.5, UI::Tone::Fixed(AdvAffix::Colour), 400, false));
  if (showHint && !lines.empty())
    add(UI::Ui::Text(QString::fromStdString(Lang::Tr("부가 능력은 장비마다 정해져 있어요.")), size - 2, UI::Ui::HintTone, 400, true), 2);
  return panel;
}

}  // namespace AdvItemLines
}  // namespace Pylonar::Play
