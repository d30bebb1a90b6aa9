/*
 * Shows a button with an unread-count badge and opens the notice list under it as a popup. Two
 * subscriptions to the notices store drive it: one keeps the badge current for the bell's whole
 * life, the other redraws the list, together with a timer, and ends when the popup hides. A click
 * on a row closes the popup first and opens the notice later from the event loop. Pointers that
 * can outlive their widgets are held as QPointer and tested before use.
 */
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/kit/controls.h"
#include "main/kit/ui.h"
#include "main/ui/notices/notice_panel.h"

namespace Pylonar::UI {

using Base::Lang;
using Base::Notices;

namespace {
// The flyout: a popup window that closes on a click outside it.
class Flyout : public QFrame {
 public:
  explicit Flyout(QWidget* parent) : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint) {
    // Closing also frees the window, so the bell keeps it in a QPointer that turns null by itself.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("NoticeFlyout");
    setWindowTitle(QString::fromStdString(Base::Lang::Tr("알림")));
  }
  std::function<void()> closed;

 protected:
  // An outside click, a second press of the bell and the bell's destructor all hide the popup, so
  // the clean-up hangs on this event and not on one particular way of closing.
  void hideEvent(QHideEvent* e) override {
    QFrame::hideEvent(e);
    if (auto c = std::move(closed)) c();
  }
};
}  // namespace

NoticeBell::NoticeBell(QWidget* owner, NoticeNeighbours neighbours) : owner_(owner), neighbours_(std::move(neighbours)) {
  setObjectName("NoticeBell");
  setText(QString(QChar(0x2691)));
  setFont(Ui::FontOf(14));
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setMinimumSize(32, 28);
  setCursor(Qt::PointingHandCursor);
  setAutoRaise(true);
  badge_ = new QLabel(this);
  badge_->setObjectName("NoticeBadge");
  badge_->setTextFormat(Qt::PlainText);
  badge_->setAlignment(Qt::AlignCenter);
  badge_->setFont(Ui::FontOf(8.5, 700));
  badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
  badge_->setMinimumSize(13, 13);
  badge_->setStyleSheet(QString("QLabel{color:white;background:%1;border:1.5px solid #1e1f24;border-radius:7px;padding:0 3px;}")
                            .arg(QColor::fromRgba(Ui::Danger.Color().rgba()).name()));
  QPointer<NoticeBell> self(this);
  // The work is handed to UiTimer::Post and not done inside the signal, so the bell may be gone
  // when it runs; self is tested at that point.
  changed_ = Notices::Changed().connect([self] {
    UiTimer::Post([self] {
      if (self) self->UpdateBadge();
    });
  });
  connect(this, &QToolButton::clicked, this, [this] { Open(); });
  UpdateBadge();
}

NoticeBell::~NoticeBell() {
  // The bell's members still exist here, so the popup's closed callback can disconnect
  // openChanged_ and stop refresh_.
  if (flyout_) flyout_->close();
}

void NoticeBell::UpdateBadge() {
  const int n = Notices::UnreadCount();
  const std::string text = NoticeRules::BadgeText(n);
  badge_->setVisible(!text.empty());
  badge_->setText(QString::fromStdString(text));
  // The size must follow the new text before PlaceBadge, which centres the badge by its width and
  // height.
  badge_->adjustSize();
  PlaceBadge();
  setToolTip(n <= 0 ? QString::fromStdString(Lang::Tr("알림"))
                    : QString::fromStdString(Base::LangCount::Tr("읽지 않은 알림 {0}개", n)));
}

void NoticeBell::resizeEvent(QResizeEvent* e) {
  QToolButton::resizeEvent(e);
  PlaceBadge();
}

// Over the glyph's lower right corner.
void NoticeBell::PlaceBadge() {
  // At the minimum size of 32 by 28 with a 13 by 13 badge this gives x = 16 + 8 - 6 = 18 and y =
  // 14 + 5 - 6 = 13.
  badge_->move(std::max(0, width() / 2 + 8 - badge_->width() / 2), std::max(0, height() / 2 + 5 - badge_->height() / 2));
}

void NoticeBell::Open() {
  if (flyout_) {
    flyout_->close();
    return;
  }
  auto* flyout = new Flyout(window());
  flyout_ = flyout;
  auto* v = new QVBoxLayout(flyout);
  v->setContentsMargins(0, 0, 0, 0);
  auto* card = new CardFrame(14);
  card->fill = Ui::Surface;
  card->border = Ui::Line;
  auto* c = new QVBoxLayout(card);
  c->setContentsMargins(0, 0, 0, 0);
  QPointer<Flyout> fp(flyout);
  QPointer<QWidget> owner = owner_;
  NoticeNeighbours neighbours = neighbours_;
  auto* list = new NoticeList(owner_, [] { return Notices::All(); }, neighbours_, [fp, owner, neighbours](const Base::Notice& n) {
    // The timer's context is qApp because the popup and its list are on their way out; the lambda
    // carries its own copy of the notice for the same reason.
    if (fp) fp->close();
    // After the click has finished: the dialog runs its own loop.
    QTimer::singleShot(0, qApp, [owner, neighbours, n] { OpenNotice(owner, n, neighbours); });
  });
  list_ = list;
  c->addWidget(list);
  v->addWidget(card);
  QPointer<NoticeList> lp(list);
  openChanged_ = Notices::Changed().connect([lp] {
    UiTimer::Post([lp] {
      if (lp && lp->isVisible()) lp->Refresh();
    });
  });
  // Redraws even when the store is unchanged, since relative times and the state of approval
  // requests move with the clock.
  refresh_.Start(NoticeRules::RefreshMs, NoticeRules::RefreshMs, [lp] {
    if (lp) lp->Refresh();
  });
  flyout->closed = [self = QPointer<NoticeBell>(this)] {
    if (!self) return;
    self->openChanged_.disconnect();
    self->refresh_.Stop();
  };
  list->Refresh();
  // The popup's width is needed below to align the right edges, so it is sized after the list is
  // filled.
  flyout->adjustSize();
  // Below the bell, right edges aligned, kept on the bell's screen.
  QPoint at = mapToGlobal(QPoint(width(), height())) - QPoint(flyout->width(), 0);
  if (QScreen* s = screen()) {
    const QRect area = s->availableGeometry();
    // With a screen from 0 to 1919 and a popup 400 wide, x stays within 0 and 1519. The inner max
    // keeps the upper bound from falling below the lower one, which std::clamp does not allow.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - flyout->width())));
  }
  flyout->move(at);
  flyout->show();
}

}  // namespace Pylonar::UI
