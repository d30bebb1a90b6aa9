/*
 * Builds and swaps what is laid over the video panel: a pane with one content widget at a time,
 * and a separate notice box. ShowConnecting and ShowEnded both put their widget in through
 * SetContent, which disposes of the one before. `card_` tells whether a connecting card is still
 * in play; CardHold uses it, together with `cardHoldUntil_`, to keep the card up briefly after the
 * picture starts. Button presses and the end of the hold go out through `actions_`.
 */
#include "main/remote/viewer/ui/pc_stream_overlay.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/designs/connecting/connect_card.h"
#include "main/kit/look.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace {
using Base::Lang;
using UI::Q;

// The overlay host's nearly opaque near-black.
class OverlayPane : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0x0B, 0x0E, 0x14, 0xF2)); }
};

class NoticePane : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const double r = 10 * UI::Look::CornerScale();
    path.addRoundedRect(QRectF(rect()), r, r);
    p.fillPath(path, QColor(0x10, 0x14, 0x1C, 0xE6));
  }
};
}  // namespace

PcStreamOverlay::PcStreamOverlay(QWidget* video, std::string pcName, Actions actions)
    : pcName_(std::move(pcName)), actions_(std::move(actions)) {
  overlay_ = new OverlayPane(video);
  auto* overlayLayout = new QVBoxLayout(overlay_);
  overlayLayout->setAlignment(Qt::AlignCenter);
  notice_ = new NoticePane(video);
  auto* nl = new QVBoxLayout(notice_);
  nl->setContentsMargins(12, 8, 12, 8);
  noticeText_ = UI::Ui::Text({}, 12.5, UI::Tone::Fixed(0xFFFFFFFF), 400, true);
  nl->addWidget(noticeText_);
  // Clicks on the notice go through to the picture below it.
  notice_->setAttribute(Qt::WA_TransparentForMouseEvents);
  notice_->hide();
}

// Setting the widget that is already shown changes nothing; without that check it would be taken
// out and scheduled for deletion while still in use.
void PcStreamOverlay::SetContent(QWidget* content) {
  if (content_ == content) return;
  auto* layout = overlay_->layout();
  if (content_) {
    layout->removeWidget(content_);
    // Out of the overlay at once; freed once the event that led here (a button's) is done.
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  content_ = content;
  if (content) layout->addWidget(content);
}

void PcStreamOverlay::ShowConnecting(uint64_t generation, bool connected) {
  // The same attempt keeps its card and only moves its step. A new generation gets a new card, and
  // so does one whose card was dropped by ShowEnded or CardHold.
  if (!card_ || cardGeneration_ != generation) {
    cardGeneration_ = generation;
    cardHoldUntil_ = 0;
    auto* card = new UI::ConnectCard(Q(pcName_), std::nullopt, Q(Lang::Tr("PC 화면")), UI::Ui::DesktopGlyph,
                                     UI::ConnectCard::StreamSteps());
    auto* line = UI::Ui::Text(Q(Lang::TrFormat("{0}에 연결하는 중입니다.", pcName_)), 14, UI::Tone::Fixed(0xFFFFFFFF),
                              600, true);
    line->setAlignment(Qt::AlignCenter);
    line->setMaximumWidth(360);
    card->Message()->SetContent(line);
    auto* cancel = UI::Ui::Button(Q(Lang::Tr("취소")), true);
    QObject::connect(cancel, &QPushButton::clicked, overlay_, [this] { actions_.cancel(); });
    auto* holder = new QWidget;
    auto* hl = new QVBoxLayout(holder);
    hl->setContentsMargins(0, 14, 0, 0);
    hl->addWidget(cancel, 0, Qt::AlignCenter);
    card->Action()->SetContent(holder);
    card_ = card;
    SetContent(card);
  }
  card_->SetStep(connected ? 1 : 0);
}

void PcStreamOverlay::ShowEnded(const std::string& reason, const std::optional<QString>& retry) {
  // With no card in play CardHold returns false. The card widget itself is removed by SetContent
  // at the end of this method.
  card_ = nullptr;
  auto* panel = new QWidget;
  panel->setMaximumWidth(520);
  auto* v = new QVBoxLayout(panel);
  v->setAlignment(Qt::AlignCenter);
  auto* main = UI::Ui::Text(Q(reason.empty() ? Lang::Tr("연결이 끊어졌습니다.") : reason), 15, UI::Tone::Fixed(0xFFFFFFFF),
                            400, true);
  main->setAlignment(Qt::AlignCenter);
  main->setObjectName("endText");
  v->addWidget(main);
  if (retry) {
    auto* line = UI::Ui::Text(*retry, 13, UI::Tone::Fixed(0xE0FFFFFF), 400, true);
    line->setAlignment(Qt::AlignCenter);
    line->setObjectName("retryText");
    line->setContentsMargins(0, 6, 0, 0);
    v->addWidget(line);
  }
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 16, 0, 0);
  row->setAlignment(Qt::AlignCenter);
  auto* again = UI::Ui::Button(Q(Lang::Tr("다시 연결")), true);
  auto* close = UI::Ui::Button(Q(Lang::Tr("닫기")), false);
  for (auto* btn : {again, close}) {
    btn->setContentsMargins(5, 0, 5, 0);
    row->addWidget(btn);
  }
  QObject::connect(again, &QPushButton::clicked, overlay_, [this] { actions_.reconnect(); });
  QObject::connect(close, &QPushButton::clicked, overlay_, [this] { actions_.close(); });
  v->addLayout(row);
  SetContent(panel);
}

// Meant to be asked repeatedly while the picture runs. The first call starts the hold or drops the
// card, later ones compare the clock with the deadline, and a zero `cardHoldUntil_` means no hold
// has begun.
bool PcStreamOverlay::CardHold() {
  if (!card_) return false;
  if (cardHoldUntil_ == 0) {
    // Quick steps of 350 ms or less get no hold, and neither does a card that is no longer the
    // pane's content. Clearing `card_` only ends the tracking; the widget stays in the pane until
    // SetContent replaces it.
    if (card_->StepMs() <= 350 || content_ != card_) {
      card_ = nullptr;
      return false;
    }
    card_->SetStep(2);
    cardHoldUntil_ = Sys::TickMs() + card_->StepMs();
    // Set 30 ms past the deadline so that a CardHold call made from `held` finds the time over.
    // With StepMs at 500 and the clock at 10000, the hold ends at 10500 and the timer is due at
    // 10530.
    cardTimer_.Start(card_->StepMs() + 30, 0, [this] { actions_.held(); });
  }
  if (Sys::TickMs() < cardHoldUntil_) return true;
  card_ = nullptr;
  cardHoldUntil_ = 0;
  return false;
}

void PcStreamOverlay::ShowNotice(const QString& text) {
  noticeText_->SetFullText(text);
  notice_->show();
  notice_->adjustSize();
  notice_->raise();
}

void PcStreamOverlay::HideNotice() { notice_->hide(); }

bool PcStreamOverlay::NoticeShown() const { return notice_->isVisible(); }

// The notice is measured again under its width limit before it is moved, as its position depends
// on its size. In an area of 1280 by 720 at the origin, a box of 300 by 40 goes to 965, 665, since
// QRect's right and bottom are 1279 and 719. A hidden box is left where it was.
void PcStreamOverlay::Place(const QRect& r) {
  overlay_->setGeometry(r);
  if (notice_->isVisible()) {
    notice_->setMaximumWidth(420);
    notice_->adjustSize();
    notice_->move(r.right() - 14 - notice_->width(), r.bottom() - 14 - notice_->height());
    notice_->raise();
  }
}

// The pane goes up first and the notice second, which leaves the notice on top.
void PcStreamOverlay::Raise() {
  overlay_->raise();
  notice_->raise();
}

// Ends a pending hold timer, whose callback uses this object.
void PcStreamOverlay::Stop() { cardTimer_.Stop(); }

}  // namespace Pylonar::Companion
