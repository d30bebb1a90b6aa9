/*
 * Builds a card that covers its parent and shows what a RemoteApp session is doing: waiting for a
 * window, running programs, or counting down to its end. The constructor lays out the fixed parts
 * once, and Refresh then fills them from the session, which is the only source of the state shown.
 * Clicks go straight back to the session, except for the close button, which calls the owner's
 * callback. The card does not watch the session itself, so Refresh has to be called when something
 * there changes.
 */
#include "main/rdp/remoteapp/rail_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/rdp/remoteapp/rail_session.h"
#include "main/rdp/ui/q_text.h"
#include "main/kit/ui.h"
#include "platform/text.h"

namespace Pylonar::Rdp {

using Base::Lang;

namespace {
const UI::Tone White = UI::Tone::Fixed(0xFFFFFFFFu);
const UI::Tone SoftWhite = UI::Tone::Fixed(0xCCFFFFFFu);
}  // namespace

std::string RailCard::ProgramName(const Hosts::Host& host) {
  // Trailing bars go first, so that "||calc||" gives "calc" and not an empty name. A path such as
  // C:\Apps\calc.exe gives calc.exe, and one ending in a slash falls back to the host's title.
  std::string p(Sys::TrimAscii(host.RemoteAppProgram));
  while (!p.empty() && p.back() == '|') p.pop_back();
  if (const size_t slash = p.find_last_of("\\/|"); slash != std::string::npos) p = p.substr(slash + 1);
  return p.empty() ? host.Title() : p;
}

// The session is kept by reference and used by the click handlers, so it must outlive the card.
RailCard::RailCard(RailSession& session, const Hosts::Host& host, std::function<void()> close, QWidget* parent)
    : QWidget(parent), session_(session) {
  setObjectName("RailCard");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The scroll area and its page are transparent so that the colour filled in paintEvent shows
  // through.
  scroll->setStyleSheet("QScrollArea{background:transparent;} QScrollArea > QWidget > QWidget{background:transparent;}");
  outer->addWidget(scroll);
  auto* page = new QWidget;
  auto* centre = new QVBoxLayout(page);
  centre->setAlignment(Qt::AlignCenter);
  auto* column = new QWidget;
  column->setFixedWidth(460);
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(24, 24, 24, 24);
  col->setSpacing(14);
  centre->addWidget(column, 0, Qt::AlignCenter);
  scroll->setWidget(page);

  auto* title = UI::Ui::Text(Q(Lang::TrFormat("{0} 원격 프로그램", ProgramName(host))), 18, White, 600);
  title->setAlignment(Qt::AlignCenter);
  col->addWidget(title);
  auto* subtitle = UI::Ui::Text(Q(Lang::TrFormat("{0}에서 실행 중", host.Title())), 13, SoftWhite, std::nullopt, true);
  subtitle->setAlignment(Qt::AlignCenter);
  col->addWidget(subtitle);
  status_ = UI::Ui::Text(Q(Lang::Tr("프로그램 창을 기다리는 중…")), 13, SoftWhite, std::nullopt, true);
  status_->setAlignment(Qt::AlignCenter);
  col->addWidget(status_);

  list_ = new QWidget;
  listColumn_ = new QVBoxLayout(list_);
  listColumn_->setContentsMargins(0, 0, 0, 0);
  listColumn_->setSpacing(6);
  col->addWidget(list_);

  countdown_ = new QWidget;
  auto* cd = new QVBoxLayout(countdown_);
  cd->setContentsMargins(0, 0, 0, 0);
  cd->setSpacing(10);
  countdownText_ = UI::Ui::Text({}, 13, White, std::nullopt, true);
  countdownText_->setAlignment(Qt::AlignCenter);
  cd->addWidget(countdownText_);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  launch_ = UI::Ui::Button(Q(Lang::Tr("다시 실행")), true);
  QObject::connect(launch_, &QPushButton::clicked, this, [this] { session_.LaunchProgram(); });
  row->addWidget(launch_);
  end_ = UI::Ui::Button(Q(Lang::Tr("지금 끝내기")), false);
  QObject::connect(end_, &QPushButton::clicked, this, [this] { session_.EndIfNoWindows(); });
  row->addWidget(end_);
  row->addStretch(1);
  cd->addLayout(row);
  col->addWidget(countdown_);

  close_ = UI::Ui::Button(Q(Lang::Tr("닫기")), false);
  // The callback is copied into the handler and may be empty, in which case the button does
  // nothing.
  QObject::connect(close_, &QPushButton::clicked, this, [close] {
    if (close) close();
  });
  col->addWidget(close_, 0, Qt::AlignCenter);

  // The card is in no layout of its parent, so it takes the parent's size here and follows later
  // changes through eventFilter.
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  // Comes last because Refresh uses the labels, the list and the countdown made above.
  Refresh();
}

void RailCard::Refresh() {
  // Deleted later and not at once, because a refresh may come from a click on one of these
  // buttons, whose signal would still be running.
  for (QPushButton* b : programs_) b->deleteLater();
  programs_.clear();
  for (const RailSession::Program& p : session_.Programs()) {
    auto* b = new QPushButton(list_);
    b->setCursor(Qt::PointingHandCursor);
    b->setProperty(ActiveClass, p.Active);
    b->setStyleSheet(p.Active ? "QPushButton{background:rgba(59,130,246,0.35);border:1px solid rgba(59,130,246,0.9);"
                                "border-radius:8px;}"
                              : "QPushButton{background:rgba(255,255,255,0.10);border:0;border-radius:8px;}"
                                "QPushButton:hover{background:rgba(255,255,255,0.18);}");
    auto* r = new QHBoxLayout(b);
    r->setContentsMargins(12, 8, 12, 8);
    r->setSpacing(10);
    // QImage reads the pixels in place, with rows of Width * 4 bytes, so a 16 x 16 icon needs 1024
    // bytes. A shorter buffer would be read past its end; such a program is listed without an
    // icon.
    if (p.HasIcon && p.Icon.Width > 0 && p.Icon.Height > 0 &&
        p.Icon.Pixels.size() >= static_cast<size_t>(p.Icon.Width) * p.Icon.Height * 4) {
      QImage icon(p.Icon.Pixels.data(), p.Icon.Width, p.Icon.Height, p.Icon.Width * 4, QImage::Format_ARGB32);
      auto* mark = new QLabel;
      mark->setFixedSize(20, 20);
      mark->setPixmap(QPixmap::fromImage(icon.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
      r->addWidget(mark);
    }
    std::string text = p.Title;
    if (p.Minimized) text += " · " + Lang::Tr("최소화됨");
    r->addWidget(UI::Ui::Text(Q(text), 13.5, White), 1);
    b->setMinimumHeight(38);
    // Copied so that the handler holds the number and not a reference to the loop's entry, which
    // is gone by the time of a click.
    const uint32_t id = p.Id;
    QObject::connect(b, &QPushButton::clicked, this, [this, id] { session_.ActivateProgram(id); });
    listColumn_->addWidget(b);
    programs_.push_back(b);
  }
  const bool counting = session_.CountdownActive();
  // The waiting text shows only with no programs and no countdown. A countdown hides it even while
  // the list is empty.
  status_->setVisible(session_.Programs().empty() && !counting);
  countdown_->setVisible(counting);
  // Set even while the countdown is hidden, so CountdownText can return a text that is not on
  // screen; CountdownShown tells the two apart.
  countdownText_->SetFullText(
      Q(Lang::TrFormat("프로그램 창이 모두 닫혔습니다. {0}초 뒤에 세션을 마칩니다.", session_.SecondsLeft())));
}

// isHidden reports what Refresh chose for this widget itself, whereas isVisible would also be
// false while the card or its parent is not yet shown.
bool RailCard::StatusShown() const { return !status_->isHidden(); }
bool RailCard::CountdownShown() const { return !countdown_->isHidden(); }
QString RailCard::CountdownText() const { return countdownText_->FullText(); }

bool RailCard::eventFilter(QObject* watched, QEvent* event) {
  // The event is passed on and not consumed, so the parent still handles its own resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void RailCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // An opaque fill over the whole card, so nothing of the parent shows behind the text.
  p.fillRect(rect(), QColor(18, 22, 34));
}

}  // namespace Pylonar::Rdp
