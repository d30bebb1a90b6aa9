/*
 * Draws the collection grid, its info lines and the card and completion bar from a snapshot of the
 * adventure state. Entry numbers carry the meaning throughout: 0 to 111 are monsters, 14 for each
 * of 8 zones, 112 to 119 the zones' elites, 120 to 127 their bosses, and from 128 on the shiny
 * variants. Make copies the state once and the window keeps that copy, so kills made while it is
 * open don't show. A filter button replaces the whole grid, which takes its entries from Listed
 * and its tiers, texts and pictures from the other static helpers.
 */
#include "main/ui/play/adv_collection.h"

#include "main/ui/play/adv_records.h"

#include <algorithm>

#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_engine.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_journal.h"
#include "main/play/adventure/adv_texts.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_card_frame.h"
#include "main/ui/play/adv_look.h"
#include "main/ui/play/play_picture.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

namespace {

using AdvWin::Glyph;
using AdvWin::Q;
using Base::Lang;
using Designs::Brush;

constexpr char32_t DexGlyph = 0x25A6;
constexpr const char* Separator = " · ";
constexpr const char* Selected = "● ";
constexpr const char* Unselected = "○ ";
constexpr const char* Unknown = "?";

// Handed by reference to AdvWin::Once in Make, and read by Showing.
bool& OpenFlag() {
  static bool open = false;
  return open;
}

// The index is not checked here: callers pass an entry from 0 to Entries - 1.
int64_t CountOf(const Play::AdvState& s, int i) { return s.DexCounts[static_cast<size_t>(i)]; }

// The info line and the grid of cells for one filter setting. It has no update path: DexWin builds
// a new one when the filter changes, which also resets the info line to its prompt.
class Cells : public QWidget {
 public:
  Cells(const Play::AdvState& s, bool filter) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    info_ = Ui::Text(Tr("칸을 누르면 자세히 보여 줍니다"), 12.5, std::nullopt, 600, true);
    info_->setObjectName("advDexInfo");
    v->addWidget(info_);
    auto* gridBox = new QWidget;
    auto* grid = new QGridLayout(gridBox);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(6);
    int n = 0;
    // The position n, not the entry number, places a cell, so a filtered list closes up without
    // gaps.
    for (const int i : AdvDex::Listed(s, filter)) {
      const int64_t count = CountOf(s, i);
      const int tier = AdvDex::TierOf(i, count);
      AdvFrame::Style style;
      style.background = Ui::TextTone.WithAlpha(12);
      style.radius = 10;
      auto* cell = new AdvFrame(style);
      cell->setObjectName("advDexCell");
      // The properties let a cell be found by its entry and its tier be read without looking at
      // pixels.
      cell->setProperty("entry", i);
      cell->setProperty("tier", tier);
      cell->setFixedSize(44, 44);
      // An unmet entry shows a question mark in place of its sprite.
      if (count < 1) {
        auto* q = Ui::Text(QString::fromUtf8(Unknown), 14, Ui::SubTone, 700);
        q->setAlignment(Qt::AlignCenter);
        cell->Box()->addWidget(q);
      } else {
        auto* pic = new Picture(QSize(36, 36), [i, tier](QPainter& p, QRectF b) {
          Designs::PainterCanvas c(p);
          AdvDex::DrawCell(c, b, i, tier);
        });
        cell->Box()->addWidget(pic, 0, Qt::AlignCenter);
      }
      // The text is made now from the snapshot, so the click handler needs neither the state nor
      // this widget.
      const QString info = AdvDex::Info(s, i);
      // Guards the handler against a label that has already been deleted.
      QPointer<TextBlock> line(info_);
      cell->OnRelease([line, info] {
        if (line) line->SetFullText(info);
      });
      // Fills row by row. In the unfiltered list entry 14 stands at position 16, after the first
      // zone's elite and boss, so it lands in row 1, column 3.
      grid->addWidget(cell, n / AdvDex::Columns, n % AdvDex::Columns);
      ++n;
    }
    // The column after the last one takes the spare width, which keeps the cells together on the
    // left.
    grid->setColumnStretch(AdvDex::Columns, 1);
    v->addWidget(gridBox);
  }

 private:
  TextBlock* info_ = nullptr;
};

// Keeps the state copy and the filter for the life of the dialog, its parent.
class DexWin : public QObject {
 public:
  DexWin(Modal* dialog, const Play::AdvState& s) : QObject(dialog), state_(s) {
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    v->addWidget(Ui::Text(AdvDex::Summary(s), 12.5, Ui::SubTone, 400, true));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    all_ = Ui::Button(Tr("전체"), false);
    all_->setObjectName("advDexAll");
    open_ = Ui::Button(Tr("남은 도장"), false);
    open_->setObjectName("advDexOpen");
    buttons->addWidget(all_);
    buttons->addWidget(open_);
    buttons->addStretch(1);
    v->addLayout(buttons);
    // A layout of its own for the grid, so clearing it on a refresh leaves the summary and the
    // buttons alone.
    host_ = new QVBoxLayout;
    host_->setContentsMargins(0, 0, 0, 0);
    v->addLayout(host_);
    QObject::connect(all_, &QPushButton::clicked, this, [this] {
      filter_ = false;
      Refresh();
    });
    QObject::connect(open_, &QPushButton::clicked, this, [this] {
      filter_ = true;
      Refresh();
    });
    // Needs host_ and both buttons, so it follows their creation.
    Refresh();
    auto* scroll = AdvWin::Scroller(body, 600);
    dialog->SetContent(scroll);
    dialog->AddButton(Tr("닫기"), true);
  }

 private:
  // Swaps the grid for one with the current filter and moves the filled mark to the button in
  // force.
  void Refresh() {
    ClearLayout(host_);
    auto* grid = AdvDex::Grid(state_, filter_);
    grid->setObjectName("advDexGrid");
    host_->addWidget(grid);
    grid->show();
    all_->setText(QString::fromUtf8(filter_ ? Unselected : Selected) + Tr("전체"));
    open_->setText(QString::fromUtf8(filter_ ? Selected : Unselected) + Tr("남은 도장"));
  }

  Play::AdvState state_;
  bool filter_ = false;
  QVBoxLayout* host_ = nullptr;
  QPushButton* all_ = nullptr;
  QPushButton* open_ = nullptr;
};

}  // namespace

QString AdvDex::EntryName(int entry) { return AdvRecord::MonsterName(std::clamp(entry, 0, Entries - 1)); }

// Any value other than 1 and 2 gives the top tier's name.
QString AdvDex::TierName(int tier) {
  switch (tier) {
    case 1: return Tr("동");
    case 2: return Tr("은");
    // The same word names a weekday: the tier has a context of its own.
    default: return Q(Lang::TrContext("금#도장"));
  }
}

// Monsters and elites have separate thresholds: 5 kills make tier 2 for an elite, while a monster
// needs 30.
int AdvDex::TierOf(int entry, int64_t count) {
  if (entry < 112) return Play::AdvStamp::Tier(count);
  if (entry < 120) return Play::AdvStamp::EliteTier(count);
  return 0;
}

// Zone r contributes 14r to 14r + 13, then 112 + r and 120 + r; zone 1 gives 14 to 27, 113 and
// 121. The filter keeps monsters alone, including those never met, since a count of 0 is also
// below 300.
std::vector<int> AdvDex::Listed(const Play::AdvState& s, bool filter) {
  std::vector<int> out;
  for (int r = 0; r < 8; ++r) {
    for (int n = 0; n < 14; ++n) {
      const int i = r * 14 + n;
      if (!filter || CountOf(s, i) < 300) out.push_back(i);
    }
    if (!filter) {
      out.push_back(112 + r);
      out.push_back(120 + r);
    }
  }
  if (!filter)
    for (int i = 128; i < Entries; ++i) out.push_back(i);
  return out;
}

// Takes a fraction and shows at most one decimal: 0.0083 becomes 0.8% and 1 becomes 100%.
QString AdvDex::PercentText(double fraction) {
  return Q(Lang::Format("{0:0.#}", {Lang::Arg(fraction * 100)})) + QStringLiteral("%");
}

// DexBonus counts in ten-thousandths, so 83 stands for 0.83 % and is shown as 0.8%. The silver
// number includes the monsters that went on to gold.
QString AdvDex::Summary(const Play::AdvState& s) {
  return Q(Lang::TrFormat("은 도장 {0} · 금 도장 {1} / {2} · 전투력 +{3}",
                          {Play::AdvStamp::SilverCount(s), Play::AdvStamp::GoldCount(s), 112,
                           PercentText(Play::AdvEngine::DexBonus(s) / 10000.0).toStdString()}));
}

QString AdvDex::Info(const Play::AdvState& s, int entry) {
  const int64_t count = CountOf(s, entry);
  if (count <= 0) return Tr("아직 만나지 못했습니다");
  QString out = EntryName(entry) + QString::fromUtf8(Separator) +
                Q(Lang::TrFormat("{0}마리 처치", Play::AdvGame::FormatNumber(count)));
  // Stays 0 for bosses and shiny variants, which have no stamps, and so leaves out the hint.
  int64_t next = 0;
  bool first = false;
  if (entry < 112) {
    next = Play::AdvStamp::ToNext(count);
    // Below the second tier's threshold the hint speaks of the next stamp, from there on of the
    // gold one. A monster with 29 kills is 1 short of the next stamp; with 30 it is 270 short of
    // gold.
    first = count < 30;
  } else if (entry < 120) {
    next = Play::AdvStamp::EliteToNext(count);
    first = count < 5;
  }
  if (next > 0)
    out += QString::fromUtf8(Separator) +
           Q(first ? Lang::TrFormat("다음 도장까지 {0}마리", Play::AdvGame::FormatNumber(next))
                   : Lang::TrFormat("금 도장까지 {0}마리", Play::AdvGame::FormatNumber(next)));
  return out;
}

QString AdvDex::Title(const Play::AdvState& s) {
  return Tr("도감") + QStringLiteral(" (") + QString::number(s.CountWhere()) + QStringLiteral(" / ") +
         QString::number(Entries) + QStringLiteral(")");
}

QWidget* AdvDex::Grid(const Play::AdvState& s, bool filter) { return new Cells(s, filter); }

// Paints the sprite first, then the marks over its corners: sparkle or kind marker at the top
// right, tier dot at the bottom right.
void AdvDex::DrawCell(Designs::Canvas& c, const QRectF& b, int entry, int tier) {
  const auto cell = Play::AdvSprites::CellOf(entry);
  Play::AdvSprites::DrawFit(c, *cell.sheet, b, cell.palette, 1.0);
  const double w = b.width(), h = b.height();
  if (entry >= 128) Play::AdvSprites::DrawSpark(c, b.x() + w - 4, b.y() + 3, 1.5, 0);
  if (entry >= 112 && entry <= 127) {
    const Brush mark = Brush::Solid(entry < 120 ? EliteMark : AdvLook::Accent);
    c.Ellipse(QRectF(b.x() + w - 5, b.y() - 1, 6, 6), &mark);
  }
  // Tier 0 gets no dot. The tier is capped at 3 before it becomes an index, so a higher one can't
  // run past the three colours.
  if (tier > 0) {
    const Brush dot = Brush::Solid(TierColours[static_cast<size_t>(std::min(tier, 3) - 1)]);
    c.Ellipse(QRectF(b.x() + w - 7, b.y() + h - 7, 8, 8), &dot);
  }
}

QWidget* AdvDex::Card(const Play::AdvState& s, QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  auto* card = new QWidget;
  card->setObjectName("advDexCard");
  auto* h = new QHBoxLayout(card);
  h->setContentsMargins(0, 0, 0, 0);
  auto* v = new QVBoxLayout;
  v->setSpacing(2);
  v->addWidget(Ui::Text(QString::number(s.CountWhere()) + QStringLiteral(" / ") + QString::number(Entries), 14,
                        std::nullopt, 700));
  v->addWidget(Ui::Text(Summary(s), 12, Ui::SubTone, 400, true));
  h->addLayout(v, 1);
  auto* open = Ui::Button(Tr("도감 열기"), false);
  open->setObjectName("advDexCardOpen");
  // The card doesn't keep the game alive. Once the game is gone a click does nothing, and a
  // deleted owner reads as null.
  std::weak_ptr<Play::AdvGame> weak = game;
  QPointer<QWidget> keepOwner(owner);
  QObject::connect(open, &QPushButton::clicked, open, [weak, keepOwner] {
    // The window takes the state at the click, which may be newer than the numbers on the card.
    if (auto g = weak.lock()) Show(keepOwner, g);
  });
  h->addWidget(open, 0, Qt::AlignVCenter);
  return card;
}

QWidget* AdvDex::CompletionBar(const Play::AdvState& s, bool light) {
  // Clamped so the fill can't be wider than the track; the label, the bar and the property share
  // this one value.
  const double f = std::clamp(Play::AdvStamp::Completion(s), 0.0, 1.0);
  auto* box = new QWidget;
  box->setObjectName("advDexCompletion");
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  auto* h = new QHBoxLayout;
  h->addWidget(Ui::Text(Tr("모험 달성도"), 14, std::nullopt, 700), 1);
  auto* percent = Ui::Text(PercentText(f), 14, Tone::Fixed(AdvLook::Ink(light)), 800);
  percent->setObjectName("advDexPercent");
  h->addWidget(percent);
  v->addLayout(h);
  const uint32_t ink = AdvLook::Ink(light);
  auto* bar = new Picture(QSize(272, 8), [f, ink](QPainter& p, QRectF r) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0x1F808080u));
    p.drawRoundedRect(r, 4, 4);
    p.setBrush(QColor::fromRgba(ink));
    p.drawRoundedRect(QRectF(0, 0, r.width() * f, r.height()), 4, 4);
  });
  bar->setObjectName("advDexBar");
  bar->setProperty("fraction", f);
  v->addWidget(bar);
  v->addWidget(Ui::Text(Tr("지역, 도감, 도장, 세트, 전설, 펫, 퀘스트와 접속 시간이 모두 달성도에 들어갑니다."), 11.5, Ui::SubTone,
                        400, true));
  return box;
}

bool AdvDex::Showing() { return OpenFlag(); }

Modal* AdvDex::Make(QWidget* owner, std::shared_ptr<Play::AdvGame> game) {
  // Checked first because the builder below dereferences the game.
  if (!game) return nullptr;
  return AdvWin::Once(OpenFlag(), [&] {
    // One snapshot serves the title and the content, so their counts agree.
    const Play::AdvState s = game->Current();
    auto* m = new Modal(owner, Title(s), {}, Glyph(DexGlyph), std::nullopt, Width);
    new DexWin(m, s);
    return m;
  });
}

void AdvDex::Show(QWidget* owner, std::shared_ptr<Play::AdvGame> game) { AdvWin::Run(Make(owner, std::move(game))); }

}  // namespace Pylonar::UI
