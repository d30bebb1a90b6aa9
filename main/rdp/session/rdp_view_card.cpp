/*
 * Builds three overlays as children of the view: a holder with the connection card and details
 * box, a notice, and a drop highlight. Qt's parent ownership deletes them with the view. Callers
 * first set the content with Show, then add buttons, and make the card visible with Reveal. The
 * button row and buttonList_ are changed together, so lookups by label follow the order on screen.
 */
#include "main/rdp/session/rdp_view_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/rdp/ui/q_text.h"
#include "main/designs/connecting/connect_card.h"
#include "main/kit/ui.h"

namespace Pylonar::Rdp {

namespace {
// The area behind the card: the host's last picture, when it has one, at a low opacity,
// filling the area with its proportions kept.
class CardHolder : public QWidget {
 public:
  static constexpr double Opacity = 0.28;
  using QWidget::QWidget;
  std::optional<QImage> picture;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!picture) return;
    QPainter p(this);
    p.setOpacity(Opacity);
    // The scaled picture covers the area and its overflow is cut evenly. A 1920x1080 picture in a
    // 1000x1000 area becomes 1777x1000 and is drawn from x = -388.
    const QSize fit = picture->size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRect(QPoint((width() - fit.width()) / 2, (height() - fit.height()) / 2), fit), *picture);
  }
};
}  // namespace

RdpViewCard::RdpViewCard(QWidget* view, const QString& title, const QString& endpoint, const QString& kind) {
  holder_ = new CardHolder(view);
  auto* column = new QVBoxLayout(holder_);
  column->setAlignment(Qt::AlignCenter);
  card_ = new UI::ConnectCard(title, endpoint, kind, UI::Ui::DesktopGlyph);
  card_->setFixedWidth(520);
  column->addWidget(card_, 0, Qt::AlignCenter);
  // The message takes the card's whole width, so a longer language's sentence wraps only
  // where it must and the card grows to hold its lines.
  messageLabel_ = UI::Ui::Text({}, 15, UI::Tone::Fixed(0xFFFFFFFF), 400, true);
  messageLabel_->setAlignment(Qt::AlignCenter);
  messageLabel_->setFixedWidth(472);
  card_->Message()->SetContent(messageLabel_);
  buttons_ = new QWidget;
  buttonRow_ = new QHBoxLayout(buttons_);
  buttonRow_->setContentsMargins(0, 0, 0, 0);
  buttonRow_->setSpacing(8);
  card_->Action()->SetContent(buttons_);
  detailsLabel_ = new QLabel;
  detailsLabel_->setWordWrap(true);
  detailsLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  detailsLabel_->setStyleSheet("color: #ddd; font-size: 13px; background: rgba(255,255,255,0.08); "
                               "border-radius: 8px; padding: 8px;");
  detailsLabel_->setMaximumWidth(520);
  detailsLabel_->hide();
  column->addWidget(detailsLabel_, 0, Qt::AlignCenter);
  notice_ = new QLabel(view);
  notice_->setStyleSheet("color: white; font-size: 13.5px; background: rgba(20,20,28,0.85); "
                         "border-radius: 10px; padding: 10px;");
  notice_->setFixedWidth(460);
  notice_->setWordWrap(true);
  notice_->hide();
  dropHighlight_ = new QWidget(view);
  // The highlight covers the whole area, so mouse events have to pass through it.
  dropHighlight_->setAttribute(Qt::WA_TransparentForMouseEvents);
  dropHighlight_->setStyleSheet("border: 3px solid rgba(59,130,246,0.9); background: rgba(59,130,246,0.12);");
  dropHighlight_->hide();
}

void RdpViewCard::Place(const QRect& area, int viewWidth) {
  holder_->setGeometry(area);
  dropHighlight_->setGeometry(area);
  // The notice sits in no layout and is centred by hand: in a view 1000 wide, its 460 start at x =
  // 270.
  notice_->move((viewWidth - notice_->width()) / 2, 24);
}

// Removes the buttons of the previous state, so callers add theirs after this call. It does not
// make a hidden card visible; that takes Reveal.
void RdpViewCard::Show(const std::string& message, bool busy) {
  message_ = message;
  messageLabel_->setText(Q(message));
  card_->Pill()->Set(busy, {});
  detailsLabel_->hide();
  ClearButtons();
  holder_->raise();
}

void RdpViewCard::Retext(const std::string& message) {
  message_ = message;
  messageLabel_->setText(Q(message));
}

// message_ stays as it was, so Message() still returns the sentence without the countdown.
void RdpViewCard::Line(const std::string& text) { messageLabel_->setText(Q(text)); }

void RdpViewCard::SetStep(int step) { card_->SetStep(step); }

void RdpViewCard::Reveal() {
  holder_->show();
  holder_->raise();
}

void RdpViewCard::Hide() { holder_->hide(); }

void RdpViewCard::SetBackdrop(std::optional<QImage> picture) {
  // The cast holds because the constructor makes holder_ a CardHolder and nothing replaces it.
  static_cast<CardHolder*>(holder_)->picture = std::move(picture);
  holder_->update();
}

void RdpViewCard::ClearButtons() {
  // A button's own handler can lead here, as when a cancel button shows the end card, so the
  // widget must outlive its click. The list is emptied at once, and HasButton no longer finds it.
  for (auto& [label, b] : buttonList_) b->deleteLater();
  buttonList_.clear();
}

void RdpViewCard::AddButton(const std::string& label, std::function<void()> press, bool primary) {
  auto* b = new QPushButton(Q(label), buttons_);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(primary ? "QPushButton{background:#3b82f6;color:white;border:0;border-radius:6px;padding:6px 14px;}"
                           : "QPushButton{background:rgba(255,255,255,0.12);color:white;border:0;border-radius:6px;"
                             "padding:6px 14px;}");
  QObject::connect(b, &QPushButton::clicked, buttons_, [press] { press(); });
  // The row and the list get the button at the same end. A second primary button would land before
  // the first.
  if (primary) {
    buttonRow_->insertWidget(0, b);
    buttonList_.insert(buttonList_.begin(), {label, b});
  } else {
    buttonRow_->addWidget(b);
    buttonList_.push_back({label, b});
  }
}

std::vector<std::string> RdpViewCard::Buttons() const {
  std::vector<std::string> out;
  for (const auto& [label, b] : buttonList_) out.push_back(label);
  return out;
}

bool RdpViewCard::HasButton(const std::string& label) const {
  for (const auto& [l, b] : buttonList_)
    if (l == label) return true;
  return false;
}

bool RdpViewCard::Press(const std::string& label) {
  for (auto& [l, b] : buttonList_)
    if (l == label) {
      // The click may rebuild buttonList_ through Show, so the loop must not touch its iterator or
      // label afterwards.
      b->click();
      return true;
    }
  return false;
}

void RdpViewCard::ToggleDetails(const QString& text) {
  // The text is replaced before the box opens, and also on the call that closes it.
  detailsLabel_->setText(text);
  detailsLabel_->setVisible(!detailsLabel_->isVisible());
}

void RdpViewCard::ShowNotice(const std::string& text) {
  notice_->setText(Q(text));
  // With the width fixed, this fits the height to the wrapped lines.
  notice_->adjustSize();
  notice_->show();
  notice_->raise();
}

void RdpViewCard::HideNotice() { notice_->hide(); }

void RdpViewCard::ShowDropHighlight() {
  dropHighlight_->show();
  dropHighlight_->raise();
}

void RdpViewCard::HideDropHighlight() { dropHighlight_->hide(); }

}  // namespace Pylonar::Rdp
