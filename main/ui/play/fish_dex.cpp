/*
 * Builds the content of the fish index, opens it as a modal, and makes the catch card, which needs
 * no game. Open hands Build's widget to the dialog, and Build fills the title, badges, fish cells
 * and junk boxes from one copy of the game's log. The colour row asks the game itself instead, and
 * a click writes the choice back before the row is rebuilt. Cells receive a getter for the window
 * rather than a pointer, and call it when clicked so that the detail opens over the index. A
 * file-wide flag, managed by Open, blocks a second index.
 */
#include "main/ui/play/fish_dex.h"

#include <algorithm>

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/play/fish/art/fish_draw.h"
#include "main/play/fish/art/fish_picture.h"
#include "main/play/fish/fish_labels.h"
#include "main/kit/badge_sprites.h"
#include "main/kit/flow_layout.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/fish_dex_cell.h"
#include "main/ui/play/play_picture.h"

namespace Pylonar::UI {

using Base::Lang;
using Play::Fish::Catch;
using Play::Fish::FishGame;
using Play::Fish::FishKind;
namespace FishKinds = Play::Fish::FishKinds;
using Play::Fish::FishPicture;
namespace Rules = Play::Fish::FishRules;
namespace Labels = Play::Fish::FishLabels;

namespace {

// Set just before the modal runs and cleared as Open ends. It has no lock, so it must stay on one
// thread.
bool DexShowing = false;

// Fixed ARGB colours, because the card's fill is white in every theme and a theme tone could
// become too light to read on it.
constexpr uint32_t CardTitle = 0xFF1E2A36u, CardText = 0xFF5A6672u;

// The colour choices: five boxes, rebuilt after every choice.
class ColourRow final : public QWidget {
 public:
  using DesignFish = decltype(FishDex::Pieces::designFish);
  ColourRow(std::shared_ptr<FishGame> game, DesignFish designFish)
      : game_(std::move(game)), designFish_(std::move(designFish)) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(8);
    Rebuild();
  }

  void Rebuild() {
    // takeAt gives up the layout item but not its widget, so both are disposed of here; the
    // trailing stretch is an item without a widget. The boxes go through deleteLater because a
    // click reaches Rebuild from a box's own mousePressEvent, and deleting that box at once would
    // destroy its handler while it runs.
    while (QLayoutItem* item = row_->takeAt(0)) {
      if (QWidget* w = item->widget()) w->deleteLater();
      delete item;
    }
    const int selected = game_->ColourIndex();
    for (int i = 0; i < Rules::Colours; ++i) {
      const bool unlocked = game_->ColourUnlocked(i);
      // If the selected colour is still locked, no box gets the accent border.
      const bool chosen = unlocked && i == selected;
      // A locked box gets an empty function, so Choice keeps the normal cursor and ignores clicks.
      // SelectColour must come before Rebuild, since the new boxes read the index from the game.
      auto* box = new Choice(unlocked ? std::function<void()>([this, i] {
        game_->SelectColour(i);
        Rebuild();
      })
                                      : std::function<void()>());
      box->setObjectName(QString("FishColour%1").arg(i));
      box->setProperty("unlocked", unlocked);
      box->setProperty("chosen", chosen);
      box->SetBorder(Tone::Resolve(chosen ? Ui::AccentTone : Ui::LineTone), chosen ? 2 : 1);
      box->setFixedWidth(104);
      auto* stack = new QVBoxLayout(box);
      stack->setContentsMargins(6, 4, 6, 4);
      stack->setSpacing(2);
      const uint32_t colour = Rules::Colour(i);
      auto* fish = new Picture(QSize(36, 36), [unlocked, colour, draw = designFish_](QPainter& p, QRectF) {
        if (draw) {
          draw(p, {18, 25}, 29, unlocked ? std::optional(colour) : std::nullopt, unlocked ? 0.6 : 0, unlocked ? 1 : 0.5);
          return;
        }
        const FishKind& kind = FishKinds::All()[0];
        // The fish is 29 wide and centred on (18, 25). Its left edge is 18 - 14.5 = 3.5, and an
        // aspect of 0.5 would make it 14.5 high with its top at 17.75.
        const double h = Play::Fish::FishDraw::Aspect(kind.Shape) * 29;
        Designs::PainterCanvas c(p);
        Play::Fish::FishDraw::Draw(c, kind.Shape, {18 - 14.5, 25 - h / 2}, 29, unlocked ? colour : kind.BodyColor,
                                   kind.BellyColor, unlocked ? 1 : 0.5, false, false);
      });
      stack->addWidget(fish, 0, Qt::AlignHCenter);
      auto* label = unlocked ? Ui::Text(Q(Rules::ColourName(i)), 11, Ui::TextTone)
                             : Ui::Text(Q(Lang::TrFormat("{0}종 잡으면", Rules::ColourThresholds[static_cast<size_t>(i)])),
                                        11, Ui::SubTone);
      label->setAlignment(Qt::AlignHCenter);
      stack->addWidget(label);
      row_->addWidget(box);
    }
    row_->addStretch();
  }

 private:
  // Acts on the press itself, unlike FishClickable, which waits for the release. The fill of 0 has
  // no alpha, so only the border is painted.
  class Choice final : public FishFrame {
   public:
    explicit Choice(std::function<void()> chosen) : FishFrame(0, 10), chosen_(std::move(chosen)) {
      if (chosen_) setCursor(Qt::PointingHandCursor);
    }

   protected:
    void mousePressEvent(QMouseEvent* e) override {
      e->accept();
      if (chosen_ && e->button() == Qt::LeftButton) chosen_();
    }

   private:
    std::function<void()> chosen_;
  };

  std::shared_ptr<FishGame> game_;
  DesignFish designFish_;
  QHBoxLayout* row_;
};

// A count of 0 hides what the junk is: the picture stays blank, the name is the unknown label and
// the number a dash.
QWidget* JunkBox(int junk, int count, const decltype(FishDex::Pieces::junkArt)& junkArt) {
  auto* box = new FishFrame(Tone::Resolve(Ui::RaisedTone), 10 * Look::CornerScale());
  box->setObjectName(QString("FishJunk%1").arg(junk));
  auto* stack = new QVBoxLayout(box);
  stack->setContentsMargins(6, 6, 6, 6);
  stack->setSpacing(1);
  stack->addWidget(new Picture(QSize(96, 36), [junk, count, art = junkArt](QPainter& p, QRectF r) {
    if (count > 0 && art) art(p, junk, r);
  }));
  auto* name = Ui::Text(count > 0 ? Q(FishKinds::JunkName(junk)) : QString(Labels::UnknownName), 12.5);
  name->setAlignment(Qt::AlignHCenter);
  name->setFixedWidth(96);
  stack->addWidget(name);
  auto* n = Ui::Text(count > 0 ? Q(Lang::TrFormat("{0}개", count)) : QString("—"), 11, Ui::SubTone);
  n->setAlignment(Qt::AlignHCenter);
  stack->addWidget(n);
  // The margin of 8 to the right and below lies outside the painted frame and keeps neighbouring
  // boxes apart.
  auto* outer = new QWidget;
  auto* margin = new QVBoxLayout(outer);
  margin->setContentsMargins(0, 0, 8, 8);
  margin->addWidget(box);
  return outer;
}

}  // namespace

std::string FishDex::Title() { return Lang::Tr("물고기 도감"); }
QString FishDex::Glyph() { return QString::fromUtf8("\xE2\x89\x8B"); }

bool FishDex::Showing() { return DexShowing; }

// The control paints from its own copy of the kind, so the caller's reference may end first. Sizes
// lose their fraction (78.9 becomes 78), and shiny has no effect on an uncaught kind.
QWidget* FishDex::FishImage(const FishKind& kind, double width, double height, bool caught, bool shiny) {
  return new Picture(QSize(static_cast<int>(width), static_cast<int>(height)), [kind, caught, shiny](QPainter& p, QRectF r) {
    Designs::PainterCanvas c(p);
    if (caught) FishPicture::Draw(c, kind, r, 1, false, shiny, std::nullopt);
    else FishPicture::Draw(c, kind, r, 0.8, false, false, Tone::Resolve(Ui::LineTone));
  });
}

QWidget* FishDex::Build(std::shared_ptr<FishGame> game, std::function<QWidget*()> owner, const Pieces& pieces) {
  // A copy, so the title, badges, cells and junk counts agree with one another even if the game
  // records a catch while the window is open.
  const Play::Fish::FishLog log = game->Current();
  auto* content = new QWidget;
  content->setObjectName("FishDex");
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(8);

  auto* title = Ui::Text(Q(Labels::RankTitle(Rules::MilestonesReached(log))) + " · " +
                             Q(Lang::TrFormat("{0} / {1}종", log.Caught(), FishKinds::Count)),
                         14, Ui::HeadTone);
  title->setObjectName("FishDexTitle");
  // The title line carries a badge for each catch milestone reached, in the order reached.
  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(6);
  titleLine->addWidget(title);
  // Keeps the index within the sprites there are. Three milestones give badges 0, 1 and 2; the
  // rank title above uses the uncapped number.
  const int reached = std::min(Rules::MilestonesReached(log), BadgeSprites::Count);
  for (int i = 0; i < reached; ++i) {
    auto* badge = new Picture(QSize(28, 20), [i](QPainter& p, QRectF r) { BadgeSprites::Draw(p, r, i); });
    badge->setObjectName(QString("FishDexBadge%1").arg(i));
    titleLine->addWidget(badge);
  }
  titleLine->addStretch(1);
  stack->addLayout(titleLine);
  stack->addWidget(Ui::Points(Tr("잡은 물고기는 색으로, 아직 못 잡은 물고기는 그림자로 보여요. 칸을 누르면 자세히 볼 수 있어요."),
                              12.5, Ui::SubTone));
  if (const auto& banner = pieces.aquariumBanner) {
    if (QWidget* b = banner(owner)) stack->addWidget(b);
  }

  auto* colours = new QVBoxLayout;
  colours->setSpacing(6);
  colours->addWidget(Ui::Text(Tr("호수 색"), 13.5));
  colours->addWidget(new ColourRow(game, pieces.designFish));
  stack->addLayout(colours);

  auto* area = new QScrollArea;
  area->setObjectName("FishDexScroll");
  // Lets the inner widget follow the view's width, which the flow layouts need in order to wrap.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setMaximumHeight(480);
  area->setStyleSheet("background: transparent");
  auto* inner = new QWidget;
  auto* list = new QVBoxLayout(inner);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(6);
  auto* cells = new QWidget;
  auto* cellFlow = new FlowLayout(cells, 0);
  cellFlow->setContentsMargins(0, 0, 0, 0);
  for (const FishKind& kind : FishKinds::All()) {
    // This points into the local log, which is gone once Build returns, so the cell below is given
    // a copy. A kind without an entry passes nullopt and appears as uncaught.
    const auto* entry = log.EntryOf(kind.Id);
    cellFlow->addWidget(FishDexCell::Cell(game, kind, entry ? std::optional(*entry) : std::nullopt, owner));
  }
  list->addWidget(cells);
  list->addWidget(Ui::Text(Tr("건져 올린 물건"), 13.5));
  auto* junk = new QWidget;
  auto* junkFlow = new FlowLayout(junk, 0);
  junkFlow->setContentsMargins(0, 0, 0, 0);
  for (int j = 0; j < FishKinds::JunkCount; ++j) junkFlow->addWidget(JunkBox(j, log.JunkCount(j), pieces.junkArt));
  list->addWidget(junk);
  list->addStretch();
  area->setWidget(inner);
  stack->addWidget(area);
  return content;
}

void FishDex::Open(QWidget* owner, std::shared_ptr<FishGame> game, const Pieces& pieces) {
  if (DexShowing || !game) return;
  Modal dialog(owner, Q(Title()), QString(), Glyph(), std::nullopt, 680);
  // A callback may keep the getter longer than the dialog lives; it then returns null instead of a
  // dangling pointer.
  QPointer<Modal> self(&dialog);
  dialog.SetContent(Build(game, [self]() -> QWidget* { return self.data(); }, pieces));
  dialog.AddButton(Tr("닫기"), true);
  // Raised only after the content is built, so an exception from Build cannot leave it set.
  DexShowing = true;
  // Clears the flag on every way out, including an exception from ShowModal. Being declared after
  // the dialog, it is destroyed first, so the flag is already down when the dialog is torn down.
  struct Guard {
    ~Guard() { DexShowing = false; }
  } guard;
  dialog.ShowModal();
}

QWidget* FishDex::CatchCard(const Catch& c, const Pieces& pieces) {
  auto* card = new FishFrame(0xFFFFFFFFu, 16);
  card->setObjectName("FishCatchCard");
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(10);
  if (c.Kind) {
    row->addWidget(FishImage(*c.Kind, 78, 40, true, c.Shiny));
  } else {
    const int junk = c.Junk;
    row->addWidget(new Picture(QSize(60, 40), [junk, art = pieces.junkArt](QPainter& p, QRectF r) {
      if (art) art(p, junk, r);
    }));
  }
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* head = new QHBoxLayout;
  head->setSpacing(4);
  // Stays empty for a junk number outside 0 to JunkCount - 1, which must not reach JunkName.
  QString title;
  if (c.Kind) title = Q(c.Kind->Name()) + " " + Q(Rules::FormatNumber(c.Size));
  else if (c.Junk >= 0 && c.Junk < FishKinds::JunkCount) title = Q(FishKinds::JunkName(c.Junk));
  auto* name = Ui::Text(title, 15, Tone::Fixed(CardTitle), 700);
  name->setObjectName("FishCatchTitle");
  head->addWidget(name);
  int n = 0;
  for (const auto& badge : Labels::Badges(c)) {
    auto* chip = new FishFrame(badge.Colour, 6);
    chip->setObjectName(QString("FishBadge%1").arg(n++));
    auto* l = new QHBoxLayout(chip);
    l->setContentsMargins(5, 1, 5, 1);
    auto* label = Ui::Text(Q(badge.Label), 10.5, Tone::Fixed(0xFFFFFFFFu), 800);
    label->setObjectName("FishBadgeLabel");
    l->addWidget(label);
    head->addWidget(chip, 0, Qt::AlignVCenter);
  }
  head->addStretch();
  texts->addLayout(head);
  const QString line =
      c.Kind ? Q(Rules::RarityName(c.Kind->Rarity)) + " · " + Q(Rules::FormatWeight(c.Weight)) + " · " +
                   Q(Lang::TrFormat("{0}에서", c.Spot))
             : Tr("쓸모없는 물건이 걸려 올라왔어요.");
  auto* description = Ui::Text(line, 12, Tone::Fixed(CardText), std::nullopt, true);
  description->setObjectName("FishCatchLine");
  description->setMaximumWidth(300);
  texts->addWidget(description);
  auto* right = new QWidget;
  right->setLayout(texts);
  // As the top layout of a widget, this one would otherwise take the style's default margins on
  // top of the card's own.
  texts->setContentsMargins(0, 0, 0, 0);
  row->addWidget(right, 0, Qt::AlignVCenter);
  // setGraphicsEffect passes ownership to the card. The shadow is black at alpha 0x2E, 46 of 255
  // or about 18 percent.
  auto* shadow = new QGraphicsDropShadowEffect(card);
  shadow->setOffset(0, 6);
  shadow->setBlurRadius(18);
  shadow->setColor(QColor::fromRgba(0x2E000000u));
  card->setGraphicsEffect(shadow);
  return card;
}

}  // namespace Pylonar::UI
