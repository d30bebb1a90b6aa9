#include "main/ui/shell/main_window.h"

// The main window's layout: the side column and rail beside the main column, the shade,
// quitting and closing, and the floating label.

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSplitter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <QWindow>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/activity/transfers.h"
#include "main/security/pin_lock.h"
#include "main/kit/controls.h"
#include "main/kit/file_drop.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/kit/window_helpers.h"
#include "main/ui/shell/session_window.h"
#include "main/ui/shell/shell_parts.h"

namespace Pylonar::UI {

using Base::Prefs;

// ---- window layout -------------------------------------------------------------------------

void MainWindow::LayoutSideAndRail() {
  const SideLayout& o = side_->Layout({static_cast<double>(width()), current_ != nullptr, IsFullScreen}, body_);
  panels_->Column()->setVisible(o.contentShown);
  panels_->Column()->setMinimumWidth(static_cast<int>(o.mainMinimum));
  toasts_->raise();
  side_->TellPeek();
}

void MainWindow::StoreSideMode(const std::string& mode) {
  MainWindowSide::StoreMode(mode);
  LayoutSideAndRail();
}

void MainWindow::CycleSideMode() { StoreSideMode(MainWindowSide::NextMode()); }

void MainWindow::SetShade(bool on) {
  shadeOn_ = on;
  shade_->setVisible(on);
  if (on) {
    shade_->setGeometry(rect());
    shade_->raise();
  }
}

std::string MainWindow::LeavingText() const {
  int n = 0;
  for (auto* t : tabs_)
    if (t->View->State() == ISessionView::Connected) ++n;
  int transfers = Activity::Transfers::CountRunning(Activity::Transfers::Kind::Sftp);
  std::string message;
  if (n > 0) message = Base::LangCount::Tr("연결된 세션 {0}개가 끊어집니다.", n);
  if (transfers > 0) {
    if (!message.empty()) message += " ";
    message += Base::Lang::Tr("전송 중인 파일이 있습니다.");
  }
  return message;
}

bool MainWindow::ConfirmQuit() {
  const std::string message = LeavingText();
  if (message.empty() || !Prefs::GetBool(ConfirmQuitKey, true)) return true;
  BringToFront();
  return Dialogs::Ask(this, Tr("Pylonar를 종료할까요?"), QString::fromStdString(message), Tr("종료"), true);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  SavePlacement();
  if (neighbours_.quitting && neighbours_.quitting()) {
    e->accept();
    return;
  }
  // Hidden without a tray icon (the window's child) in a notification area, the window could
  // not be brought back: it quits instead.
  const auto icons = findChildren<QSystemTrayIcon*>();
  const bool trayShown = std::any_of(icons.begin(), icons.end(), [](QSystemTrayIcon* i) { return i->isVisible(); });
  if (!Prefs::GetBool(CloseToTrayKey, true) || !trayShown) {
    e->ignore();
    if (ConfirmQuit() && neighbours_.quit) neighbours_.quit();
    return;
  }
  e->ignore();
  hide();
  if (Security::AppLock::LocksOnHide()) Security::AppLock::Lock();
  if (!Prefs::GetBool(TrayHintShownKey, false)) {
    Prefs::SetBool(TrayHintShownKey, true);
    if (neighbours_.trayToast) neighbours_.trayToast(Tr("Pylonar가 계속 실행 중입니다"), Tr("알림 영역의 아이콘으로 창을 다시 열 수 있습니다."));
  }
}

// ---- placement -----------------------------------------------------------------------------

void MainWindow::SavePlacement() { placer_.Save(); }

void MainWindow::RestorePlacement() { placer_.Restore(); }

}  // namespace Pylonar::UI

namespace Pylonar::UI {

namespace {
// A borderless label above everything, on the floating-label tone with rounded corners.
class FloatingLabel : public QWidget {
 public:
  explicit FloatingLabel(const QString& text) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("FloatingLabel");
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(18, 10, 18, 10);
    box->addWidget(Ui::Text(text, 14, Ui::TextTone));
    adjustSize();
    setFixedSize(size());
    closer_.Start(5000, 0, [this] { close(); });
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Ui::HintTone.Color());
    const double r = 12 * Look::CornerScale();
    p.drawRoundedRect(QRectF(rect()), r, r);
  }

 private:
  UiTimer closer_;
};
}  // namespace

QWidget* MainWindow::ShowFloatingLabel(const QRect& area, const QString& text) {
  auto* label = new FloatingLabel(text);
  // Placed in the label's own pixels: centred on the area, 60 below its top.
  const double r = label->devicePixelRatioF() > 0 ? label->devicePixelRatioF() : 1.0;
  const int x = area.x() + (area.width() - static_cast<int>(label->width() * r)) / 2;
  const int y = area.y() + static_cast<int>(60 * r);
  label->move(static_cast<int>(x / r), static_cast<int>(y / r));
  label->show();
  return label;
}

}  // namespace Pylonar::UI
