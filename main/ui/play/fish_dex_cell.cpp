/*
 * Paints fish tiles and builds the index cells and the detail dialog around them. A cell wraps a
 * small tile in a FishClickable whose click runs ShowDetail, which puts BuildDetail's large tile,
 * fact rows and aquarium switch into a modal. Both tile sizes go through PaintTile, which works
 * from its arguments alone, while the tile widget looks up the theme. Catch data is copied when a
 * cell is made, but the aquarium section reads the game's picks afresh at each refresh. FishFrame
 * is the rounded box that the index and catch card draw on.
 */
#include "main/ui/play/fish_dex_cell.h"

#include <algorithm>

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/play/fish/art/fish_picture.h"
#include "main/play/fish/fish_labels.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/fish_dex.h"

namespace Pylonar::UI {

using Base::Lang;
using Play::Fish::FishEntry;
using Play::Fish::FishGame;
using Play::Fish::FishKind;
using Play::Fish::FishPicture;
namespace Rules = Play::Fish::FishRules;
namespace Labels = Play::Fish::FishLabels;

namespace {

// Minimum width of the label column, shared by the fact rows and the aquarium section.
constexpr double NameColumn = 110;

}  // namespace

FishFrame::FishFrame(uint32_t fill, double radius, uint32_t border, double borderWidth)
    : fill_(fill), border_(border), radius_(radius), borderWidth_(borderWidth) {}

void FishFrame::SetBorder(uint32_t border, double width) {
  border_ = border;
  borderWidth_ = width;
  update();
}

void FishFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  // A pen is centred on its path, so the path moves in by half the width. In a box 104 wide with a
  // border of 2 it runs from 1 to 103; without this the outer half of the stroke would be cut off.
  const double inset = borderWidth_ / 2;
  const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  const Designs::Brush fill = Designs::Brush::Solid(fill_);
  const Designs::Pen pen = Designs::Pen::Of(border_, borderWidth_);
  // A null brush or pen skips that part: alpha 0 means no fill, width 0 no border.
  c.Rect(r, radius_, (fill_ >> 24) ? &fill : nullptr, borderWidth_ > 0 ? &pen : nullptr);
}

FishClickable::FishClickable(std::function<void()> clicked) : clicked_(std::move(clicked)) {
  setCursor(Qt::PointingHandCursor);
}

void FishClickable::mousePressEvent(QMouseEvent* e) {
  // Pressing another button while the left one is held sets this to false and so cancels the
  // click.
  pressed_ = e->button() == Qt::LeftButton;
  e->accept();
}

void FishClickable::mouseReleaseEvent(QMouseEvent* e) {
  const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  // Cleared before the callback, because the one from Cell runs a modal dialog and the press must
  // not still be pending meanwhile. The callback comes last, so no member is used after it.
  pressed_ = false;
  e->accept();
  if (click && clicked_) clicked_();
}

// Used for tile frames; the detail's rarity text takes Rules::RarityColor instead. Values outside
// 0 to 3, negative ones included, get the last colour.
uint32_t FishDexCell::RarityColor(int rarity) {
  switch (rarity) {
    case 0: return 0xFF9AA4AEu;
    case 1: return 0xFF5FB87Au;
    case 2: return 0xFF4A9AE8u;
    case 3: return 0xFFB07AE8u;
    default: return 0xFFF0B830u;
  }
}

std::pair<uint32_t, uint32_t> FishDexCell::Background(bool sea, bool defaultMode) {
  if (defaultMode) return sea ? std::pair{0xFF1F3C5Cu, 0xFF12233Au} : std::pair{0xFF25412Fu, 0xFF16291Du};
  return sea ? std::pair{0xFFDDEEFAu, 0xFFB6D6EEu} : std::pair{0xFFE6F2DCu, 0xFFC6E0B6u};
}

// Darker than both gradients of the same mode, so the outline of an uncaught fish stays visible.
uint32_t FishDexCell::SilhouetteColor(bool defaultMode) { return defaultMode ? 0xFF08121Cu : 0xFF5A6A78u; }

// The flag stands for the dark scheme: true for Look::Dark, false for anything else.
bool FishDexCell::DefaultMode() { return Look::Current()->Scheme() == Look::Dark; }

void FishDexCell::PaintTile(Designs::Canvas& c, const FishKind& kind, const FishEntry* entry, const TileLook& s,
                            bool defaultMode, double cornerScale) {
  const QRectF box(0, 0, s.width, s.height);
  const double radius = s.corner * cornerScale;
  QPainterPath clip;
  clip.addRoundedRect(box, radius, radius);
  {
    // Keeps the square gradient and the pictures inside the rounded corners. The frame is drawn
    // after this block, outside the clip.
    Designs::Pushed pushed(c);
    pushed.Clip(clip);
    const auto [top, bottom] = Background(kind.Sea, defaultMode);
    c.Fill(box, Designs::Brush::Vertical({{0, top}, {1, bottom}}));
    const QRectF picture = box.adjusted(s.inset, s.inset, -s.inset, -s.inset);
    // A small tile shows a shiny catch by drawing the fish itself shiny. The large one draws it
    // plain here and adds a shiny copy in the corner below.
    if (entry) FishPicture::Draw(c, kind, picture, 1, false, !s.large && entry->Shiny > 0, std::nullopt);
    else FishPicture::Draw(c, kind, picture, s.large ? 0.6 : 0.55, false, false, SilhouetteColor(defaultMode));
    // The copy sits 8 from the right and bottom edges: on the 328 by 150 tile it spans 272 to 320
    // across and 110 to 142 down.
    if (s.large && entry && entry->Shiny > 0)
      FishPicture::Draw(c, kind, QRectF(s.width - 8 - 48, s.height - 8 - 32, 48, 32), 1, false, true, std::nullopt);
    if (!s.large) {
      const QFont font = Ui::FontOf(9);
      const QString number = QString::number(kind.Id);
      const QRectF at = Designs::PainterCanvas::BoxOf(number, font, {0, 0});
      const uint32_t colour = defaultMode ? 0xFFB8C6D2u : 0xB3FFFFFFu;
      // Half the measured size is added to the corner offset (5, 2) because the position is the
      // text's centre. A number 12 wide and 10 high is placed at (11, 7).
      c.Text(number, font, {5 + at.width() / 2, 2 + at.height() / 2}, colour);
    }
  }
  const Designs::Pen frame =
      Designs::Pen::Of(RarityColor(kind.Rarity), 2, Designs::Pen::Cap::Flat, entry || s.large ? 1 : 0.45);
  // The pen is 2 wide, so its path lies 1 inside the tile and the radius shrinks by 1 to match.
  // With a corner scale of 0 that would be -1, hence the floor.
  c.Rect(box.adjusted(1, 1, -1, -1), std::max(0.0, radius - 1), nullptr, &frame);
}

QWidget* FishDexCell::Tile(const FishKind& kind, std::optional<FishEntry> entry, TileLook look) {
  class TileView final : public QWidget {
   public:
    TileView(const FishKind& k, std::optional<FishEntry> e, TileLook s) : kind_(k), entry_(std::move(e)), look_(s) {
      setFixedSize(static_cast<int>(s.width), static_cast<int>(s.height));
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      Designs::PainterCanvas c(p);
      // Theme and corner scale are read at each paint, so a repaint is enough to follow a theme
      // change.
      PaintTile(c, kind_, entry_ ? &*entry_ : nullptr, look_, DefaultMode(), Look::CornerScale());
    }

   private:
    FishKind kind_;
    std::optional<FishEntry> entry_;
    TileLook look_;
  };
  return new TileView(kind, std::move(entry), look);
}

QWidget* FishDexCell::Cell(std::shared_ptr<FishGame> game, const FishKind& kind, std::optional<FishEntry> entry,
                           Owner owner) {
  // The click keeps copies, so the detail shows the entry as it was when the cell was made. The
  // owner is asked for at click time, and an empty getter gives a null owner.
  auto* cell = new FishClickable([game, kind, entry, owner] { ShowDetail(owner ? owner() : nullptr, game, kind, entry); });
  cell->setObjectName(QString("FishCell%1").arg(kind.Id));
  cell->setFixedWidth(76 + 8);
  auto* stack = new QVBoxLayout(cell);
  stack->setContentsMargins(0, 0, 8, 8);
  stack->setSpacing(3);
  stack->addWidget(Tile(kind, entry, {76, 64, 6, 10, false}));
  auto* name = Ui::Text(entry ? Q(kind.Name()) : QString(Labels::UnknownName), 11.5, std::nullopt, 600);
  name->setAlignment(Qt::AlignHCenter);
  name->setFixedWidth(76);
  stack->addWidget(name);
  return cell;
}

// The first column takes the spare width, which pushes the value to the right edge.
QWidget* FishDexCell::Row(const QString& label, const QString& value) {
  auto* row = new QWidget;
  auto* grid = new QGridLayout(row);
  grid->setContentsMargins(0, 2, 0, 2);
  grid->setColumnMinimumWidth(0, NameColumn);
  grid->setColumnStretch(0, 1);
  grid->addWidget(Ui::Text(label, 13, Ui::SubTone), 0, 0);
  auto* v = Ui::Text(value, 13, std::nullopt, 600);
  v->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(v, 0, 1, Qt::AlignRight);
  return row;
}

QWidget* FishDexCell::AquariumSection(std::shared_ptr<FishGame> game, const FishKind& kind) {
  auto* section = new QWidget;
  section->setObjectName("FishAquarium");
  auto* outer = new QVBoxLayout(section);
  outer->setContentsMargins(0, 6, 0, 0);
  outer->setSpacing(0);
  class TopLine final : public QWidget {
   public:
    TopLine() { setFixedHeight(1); }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.fillRect(rect(), QColor::fromRgba(Tone::Resolve(Ui::LineTone)));
    }
  };
  outer->addWidget(new TopLine);
  auto* body = new QWidget;
  auto* grid = new QGridLayout(body);
  grid->setContentsMargins(0, 10, 0, 0);
  grid->setColumnMinimumWidth(0, NameColumn);
  grid->setColumnStretch(0, 1);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  const QString title = Tr("수족관에 넣기");
  texts->addWidget(Ui::Text(title, 13.5, std::nullopt, 600));
  auto* status = Ui::Text(QString(), 12, Ui::SubTone, std::nullopt, true);
  status->setObjectName("FishAquariumStatus");
  texts->addWidget(status);
  grid->addLayout(texts, 0, 0);
  auto* toggle = new Switch(QString(), false);
  toggle->setObjectName("FishAquariumSwitch");
  toggle->setMinimumWidth(0);
  toggle->setAccessibleName(title);
  toggle->setContentsMargins(12, 0, 0, 0);
  grid->addWidget(toggle, 0, 1, Qt::AlignVCenter);
  outer->addWidget(body);

  const int id = kind.Id;
  // Sets the switch and status from the game's current picks. When MaxPicks are chosen, a kind
  // among them can still be switched off, while one that is not has its switch disabled.
  auto refresh = [game, id, toggle, status] {
    const std::vector<int> picks = game->AquariumPicks();
    const bool chosen = std::find(picks.begin(), picks.end(), id) != picks.end();
    const bool full = !chosen && static_cast<int>(picks.size()) >= FishGame::MaxPicks;
    toggle->SetOn(chosen);
    toggle->setEnabled(!full);
    status->SetFullText(full ? Q(Lang::TrFormat("수족관이 가득 찼어요. ({0}마리까지)", FishGame::MaxPicks))
                             : Q(Lang::TrFormat("수족관에 {0} / {1}마리", static_cast<int>(picks.size()),
                                                FishGame::MaxPicks)));
  };
  refresh();
  toggle->Toggled.connect([game, id, refresh](bool on) {
    const std::vector<int> picks = game->AquariumPicks();
    const bool chosen = std::find(picks.begin(), picks.end(), id) != picks.end();
    // Should SetOn in refresh raise this signal, the game already agrees with the new state, and
    // returning here prevents a loop.
    if (on == chosen) return;
    game->SetInAquarium(id, on);
    // The picks are read again, so the switch falls back if the game did not take the change.
    refresh();
  });
  return section;
}

QWidget* FishDexCell::BuildDetail(std::shared_ptr<FishGame> game, const FishKind& kind,
                                  std::optional<FishEntry> entry) {
  auto* content = new QWidget;
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(4);
  stack->addWidget(Tile(kind, entry, {328, 150, 14, 14, true}), 0, Qt::AlignHCenter);

  auto* heading = new QHBoxLayout;
  heading->setContentsMargins(0, 8, 0, 0);
  heading->setSpacing(8);
  auto* name = Ui::Text(entry ? Q(kind.Name()) : QString(Labels::UnknownName), 18, std::nullopt, 700);
  name->setObjectName("FishName");
  heading->addWidget(name);
  heading->addWidget(Ui::Text(QString("No. %1").arg(kind.Id), 12, Ui::SubTone), 0, Qt::AlignVCenter);
  heading->addStretch();
  stack->addLayout(heading);

  auto* rarity = Ui::Text(Q(Rules::RarityName(kind.Rarity)) + " · " + (kind.Sea ? Tr("바닷물고기") : Tr("민물고기")),
                          13, Tone::Fixed(Rules::RarityColor(kind.Rarity)), 600);
  rarity->setContentsMargins(0, 0, 0, 6);
  stack->addWidget(rarity);

  if (entry) {
    stack->addWidget(Row(Tr("가장 큰 크기"), Q(Rules::FormatNumber(entry->Best))));
    QString catches = Q(Lang::TrFormat("{0}마리", entry->Count));
    if (entry->Shiny >= 1) catches += " · " + Q(Lang::TrFormat("황금빛 {0}마리", entry->Shiny));
    stack->addWidget(Row(Tr("잡은 수"), catches));
    // Milliseconds since the epoch, shown in local time. A time of 0 or less gets no row, as does
    // an empty spot below.
    if (entry->FirstAt > 0)
      stack->addWidget(Row(Tr("처음 잡은 때"),
                           QDateTime::fromMSecsSinceEpoch(entry->FirstAt).toLocalTime().toString("yyyy-MM-dd HH:mm")));
    if (!entry->Spot.empty()) stack->addWidget(Row(Tr("잡은 곳"), Q(entry->Spot)));
    stack->addWidget(Row(Tr("잘 잡히는 때"), Q(Labels::WhereText(kind))));
    stack->addWidget(AquariumSection(std::move(game), kind));
  } else {
    // An uncaught kind still shows its rarity, water and best times, but not its name.
    stack->addWidget(Row(Tr("잘 잡히는 때"), Q(Labels::WhereText(kind))));
    auto* hint = Ui::Text(Tr("아직 잡지 못한 물고기예요. 잘 잡히는 때에 낚싯대를 드리워 보세요."), 13, Ui::SubTone,
                          std::nullopt, true);
    hint->setObjectName("FishHint");
    hint->setContentsMargins(0, 6, 0, 0);
    stack->addWidget(hint);
  }
  return content;
}

// The dialog lives on the stack, so it and this call end together. It does not touch the index's
// showing flag.
void FishDexCell::ShowDetail(QWidget* owner, std::shared_ptr<FishGame> game, const FishKind& kind,
                             std::optional<FishEntry> entry) {
  Modal dialog(owner, Q(FishDex::Title()), QString(), FishDex::Glyph(), std::nullopt, 380);
  dialog.SetContent(BuildDetail(std::move(game), kind, std::move(entry)));
  dialog.AddButton(Tr("닫기"), true);
  dialog.ShowModal();
}

}  // namespace Pylonar::UI
