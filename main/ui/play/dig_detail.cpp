/*
 * Builds the detail view of one fossil kind and shows it in a modal dialog. Build looks up the
 * kind and its log entry, then stacks a lit stage, the name, the rarity and the fact rows; a kind
 * without an entry gets a silhouette, a placeholder name and a hint on when it turns up. The log
 * is read only during Build, so the view is a snapshot and does not follow later finds.
 */
#include "main/ui/play/dig_detail.h"

#include <QGridLayout>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/whole_numbers.h"
#include "main/designs/art/canvas.h"
#include "main/kit/qt_text.h"
#include "main/play/bugs/art/bug_sprites.h"
#include "main/play/bugs/bug_labels.h"
#include "main/play/dig/art/dig_sprites.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/bug_detail.h"
#include "main/ui/play/dig_exhibits.h"
#include "main/ui/play/dig_museum.h"

namespace Pylonar::UI {

using Base::Lang;
using Play::Fossils::DigEntry;
using Play::Fossils::DigKind;
namespace DigKinds = Play::Fossils::DigKinds;

namespace {

constexpr uint32_t StageTop = 0xFF3A2E26u, StageBottom = 0xFF1A1512u, StageLight = 0x55FFE2B0u;

QWidget* Row(const QString& label, const QString& value) { return BugDetail::Row(label, value, 700); }

class Stage final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    Designs::PainterCanvas c(p);
    c.Fill(QRectF(rect()), Designs::Brush::Vertical({{0, StageTop}, {1, StageBottom}}), 12);
  }
};

}  // namespace

DigDetail::Lit::Lit(int kindId, std::optional<DigEntry> entry, bool bonus)
    : kindId_(kindId), entry_(std::move(entry)), bonus_(bonus) {}

// Paints only the light and the fossil; the dark gradient behind them comes from the Stage widget
// that holds this one.
void DigDetail::Lit::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Designs::PainterCanvas c(p);
  const double w = width(), h = height();
  Designs::Pushed clip(c);
  QPainterPath bounds;
  bounds.addRect(0, 0, w, h);
  clip.Clip(bounds);
  const Designs::Brush light = Designs::Brush::Radial({{0, StageLight}, {1, 0x00FFFFFFu}});
  // The circle is centred on the middle of the top edge with a radius of 1.1 times the height, so
  // the light fades to nothing just past the bottom edge. The clip above cuts off the half that
  // lies over the top.
  c.Ellipse(QRectF(w / 2 - 1.1 * h, -1.1 * h, 2.2 * h, 2.2 * h), &light, nullptr);
  const QRectF box(0.08 * w, 0.1 * h, 0.84 * w, 0.8 * h);
  // An entry with a bonus is drawn without a piece mask; any other entry passes the mask of its
  // found pieces, with the missing ones in their own style. With no entry the kind appears as a
  // silhouette.
  if (entry_)
    Play::Fossils::DigSprites::Draw(c, kindId_, box, bonus_ ? std::nullopt : std::optional<int>(entry_->Mask), 1,
                                    std::nullopt, DigExhibits::MissingPiece);
  else
    Play::Fossils::DigSprites::Draw(c, kindId_, box, std::nullopt, 1, DigExhibits::Silhouette);
}

// Sizes under 10 keep one decimal in the user's locale, so 7.5 may read 7,5; from 10 up a whole
// number is shown without digit grouping. The conversion saturates, so a huge size cannot overflow
// the integer.
QString DigDetail::SizeText(double size) {
  if (size < 10) return QLocale().toString(size, 'f', 1);
  return QString::number(Base::SaturatingInt32(size));
}

// Returns null for an unknown kind id. Otherwise the widget has no parent yet and the caller must
// take ownership.
QWidget* DigDetail::Build(int kindId, const Play::Fossils::DigLog& log) {
  const DigKind* kind = DigKinds::Find(kindId);
  if (!kind) return nullptr;
  const DigEntry* found = log.EntryOf(kindId);
  // The entry is copied because the stage paints long after this call, when a pointer into the log
  // might no longer hold.
  const std::optional<DigEntry> entry = found ? std::optional(*found) : std::nullopt;
  const bool bonus = log.HasBonus(kindId);
  const int pieces = entry ? entry->Count() : 0;

  auto* content = new QWidget;
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(2);
  auto* stage = new Stage;
  stage->setFixedHeight(250);
  auto* stageLayout = new QVBoxLayout(stage);
  stageLayout->setContentsMargins(0, 0, 0, 0);
  auto* lit = new Lit(kindId, entry, bonus);
  lit->setObjectName("FossilStage");
  stageLayout->addWidget(lit);
  stack->addWidget(stage);

  // Only the name is withheld until the first piece is found; the rarity, group, size and piece
  // count are shown either way.
  auto* name = Ui::Text(entry ? Q(kind->Name()) : QString(DigMuseum::UnknownName), 20, std::nullopt, 800);
  name->setObjectName("FossilName");
  name->setContentsMargins(0, 12, 0, 0);
  stack->addWidget(name);
  const QString rarity = Q(Play::Bugs::BugSprites::TierName(kind->Rarity)) +
                         (bonus ? QString(DigMuseum::ListSeparator) + Tr("보너스 발굴") : QString());
  auto* rarityLine = Ui::Text(rarity, 13, Tone::Fixed(Play::Bugs::BugSprites::TierColor(kind->Rarity)), 700);
  rarityLine->setObjectName("FossilRarity");
  stack->addWidget(rarityLine);

  auto* facts = new QWidget;
  facts->setObjectName("FossilFacts");
  auto* rows = new QVBoxLayout(facts);
  rows->setContentsMargins(0, 12, 0, 0);
  rows->setSpacing(6);
  rows->addWidget(Row(Tr("분류"), Q(DigKinds::GroupName(kind->Group)) + DigMuseum::ListSeparator +
                                      Q(DigKinds::ClassName(DigKinds::ClassOf(kind->Group)))));
  rows->addWidget(Row(Q(Lang::TrContext("크기#화석")), Q(Lang::TrFormat("약 {0}cm", SizeText(kind->Size).toStdString()))));
  rows->addWidget(Row(Tr("조각"), QString::number(pieces) + DigMuseum::CountSeparator + QString::number(kind->Pieces)));
  if (entry) {
    const QString date = Q(Play::Bugs::BugLabels::FormatDate(entry->FoundAt));
    // A find without a recorded source shows the date alone, with no dangling separator.
    rows->addWidget(Row(Tr("처음 발견"), entry->Source.empty() ? date : date + DigMuseum::ListSeparator + Q(entry->Source)));
  }
  stack->addWidget(facts);

  if (!entry) {
    // The night hint comes first, so a nocturnal kind that also has a season never mentions the
    // season. A season outside 1 to 4 counts as none and gets the general hint.
    const QString hint = kind->Nocturnal ? Tr("밤에 더 자주 나와요.")
                         : kind->Season >= 1 && kind->Season <= 4
                             ? Q(Lang::TrFormat("{0}에 더 자주 나와요.", DigKinds::SeasonName(kind->Season)))
                             : Tr("원격 세션을 열어 두면 언젠가 흙 속에서 나와요.");
    auto* hintText = Ui::Text(hint, 12.5, Ui::SubTone, std::nullopt, true);
    hintText->setObjectName("FossilHint");
    hintText->setContentsMargins(0, 10, 0, 0);
    stack->addWidget(hintText);
  }
  return content;
}

// The content is built before the dialog, so an unknown kind gives an empty result and no window
// appears. In the other case the call blocks until the dialog closes and passes on its result.
std::optional<bool> DigDetail::Open(QWidget* owner, int kindId, const Play::Fossils::DigLog& log) {
  QWidget* content = Build(kindId, log);
  if (!content) return std::nullopt;
  Modal dialog(owner, Tr("화석 박물관"), QString(), QString::fromUtf8(DigMuseum::Glyph), std::nullopt, 420);
  dialog.SetContent(content);
  dialog.AddButton(Tr("닫기"), true);
  return dialog.ShowModal();
}

}  // namespace Pylonar::UI
