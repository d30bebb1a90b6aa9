#include "main/ui/start/full_screen.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QWindow>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/sessions/session_kinds.h"

namespace Pylonar::UI {

namespace {
QString G(char32_t c) { return QString::fromUcs4(&c, 1); }

// Puts a shown window above the others or back among them without making its native window
// again, which would take the native windows of its children (a video player's) with it.
void StayOnTop(QWidget* w, bool on) {
  Qt::WindowFlags flags = w->windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, on);
  QWindow* handle = w->windowHandle();
  if (!handle) {
    w->setWindowFlags(flags);
    return;
  }
  w->overrideWindowFlags(flags);
  handle->setFlags(flags);
}
}  // namespace

FullscreenBar::FullscreenBar(QWidget* owner, const QRect& screen, const QString& title, std::function<void()> leave,
                             std::function<void()> close, const QString& closeTip,
                             std::function<void(std::function<void(QMenu*)>)> macro)
    : QWidget(owner), title_(title), closeTip_(closeTip), hasMacro_(bool(macro)), leave_(std::move(leave)), close_(std::move(close)) {
  setObjectName("FullscreenBar");
  setWindowTitle(title.isEmpty() ? QStringLiteral("FullscreenBar") : title);
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 4, 6, 4);
  row->setSpacing(4);
  row->addWidget(Ui::Text(title, 13, Ui::TextTone, 600), 1, Qt::AlignVCenter);
  if (macro) {
    auto* m = Ui::GlyphButton(G(0x25B6), Tr("매크로"), 12, Ui::HighlightTone);
    m->setObjectName("bar-macro");
    QPointer<QToolButton> anchor = m;
    QObject::connect(m, &QToolButton::clicked, this, [macro, anchor] {
      macro([anchor](QMenu* menu) {
        if (anchor && menu) Ui::Menu(menu, anchor, Ui::Below);
      });
    });
    row->addWidget(m);
  }
  auto* back = Ui::GlyphButton(G(0x2922), Tr("전체 화면 나가기"), 12, Ui::TextTone);
  back->setObjectName("bar-leave");
  QObject::connect(back, &QToolButton::clicked, this, [this] { PressLeave(); });
  row->addWidget(back);
  auto* x = Ui::GlyphButton(G(0x2715), closeTip, 12, Ui::DangerTone);
  x->setObjectName("bar-close");
  QObject::connect(x, &QToolButton::clicked, this, [this] { PressClose(); });
  row->addWidget(x);
  int w = std::clamp(sizeHint().width(), 260, 520);
  setFixedSize(w, 36);
  move(screen.x() + (screen.width() - w) / 2, screen.y() + 6);
}

void FullscreenBar::PressClose() {
  if (close_) close_();
}
void FullscreenBar::PressLeave() {
  if (leave_) {
    auto l = leave_;
    l();
  }
}

void FullscreenBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  double r = 10 * Look::CornerScale();
  p.setBrush(Ui::CardTone.Color());
  p.setPen(QPen(Ui::LineTone.Color(), 1));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}

FullScreen::FullScreen(MainWindow* window, Neighbours neighbours) : w_(window), neighbours_(std::move(neighbours)) {}

FullScreen::~FullScreen() {
  if (bar_) delete bar_.data();
}

bool FullScreen::On() const { return w_ && w_->IsFullScreen; }

void FullScreen::Toggle() {
  if (!w_) return;
  MainWindow* w = w_;
  w->IsFullScreen = !w->IsFullScreen;
  MainWindow::Tab* tab = w->CurrentTab();
  if (w->IsFullScreen) {
    saved_ = w->windowState();
    w->Title().Bar()->hide();
    w->Title().TabBar()->hide();
    w->RootWidget()->setContentsMargins(0, 0, 0, 0);
    StayOnTop(w, true);
    w->setWindowState(Qt::WindowFullScreen);
    w->show();
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    QRect area = screen ? screen->geometry() : QRect(w->pos(), w->size());
    QString title = tab ? QString::fromStdString(w->TabTitle(tab, true)) : QString();
    bool ssh = tab && SessionKinds::Ssh(tab->View.get());
    QString tip = tab && !ssh ? Tr("세션을 끊고 탭을 닫습니다") : Tr("탭을 닫습니다");
    std::function<void()> close;
    if (tab) {
      std::string id = tab->Id;
      QPointer<MainWindow> wp = w;
      close = [this, wp, id] {
        MainWindow::Tab* t = wp ? wp->FindTab(id) : nullptr;
        if (t && neighbours_.closeTab) neighbours_.closeTab(t);
      };
    } else {
      close = [] {};
    }
    std::function<void(std::function<void(QMenu*)>)> macro;
    if (RdpControls* rdp = tab ? SessionKinds::Rdp(tab->View.get()) : nullptr; rdp && rdp->HasMacroRunner()) {
      QPointer<MainWindow> wp = w;
      macro = [rdp, wp](std::function<void(QMenu*)> show) {
        auto* menu = new QMenu(wp);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        rdp->MacroToolClick(*menu);
        if (menu->isEmpty()) delete menu;
        else show(menu);
      };
    }
    bar_ = new FullscreenBar(w, area, title, [this] { Toggle(); }, close, tip, macro);
    bar_->show();
    bar_->raise();
    w->Notify(Tr("전체 화면입니다. Ctrl+Esc를 누르거나 위쪽 막대에서 나갈 수 있습니다."), G(0x25A1), std::nullopt,
              NoticeMs);
  } else {
    if (bar_) {
      bar_->hide();
      bar_->deleteLater();
    }
    bar_ = nullptr;
    w->Title().Bar()->show();
    w->Title().TabBar()->setVisible(Base::Prefs::GetBool(MainWindow::TabsBelowKey, false));
    StayOnTop(w, false);
    Qt::WindowStates back = saved_ & Qt::WindowFullScreen ? Qt::WindowNoState : saved_;
    w->setWindowState(back);
    w->show();
  }
  Base::App::Log(std::string("Full screen ") + (w->IsFullScreen ? "on" : "off"));
  if (neighbours_.renderBar) neighbours_.renderBar();
  w->LayoutSideAndRail();
}

}  // namespace Pylonar::UI
