#include "main/ui/shell/main_window.h"

// The main window's layout: the title bar's tools, the tab area, the side column and rail
// with their splitter, the shade, quitting and closing.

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
#include "main/base/prefs.h"
#include "main/activity/transfers.h"
#include "main/security/pin_lock.h"
#include "main/ui/kit/controls.h"
#include "main/ui/kit/file_drop.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/motion.h"
#include "main/ui/kit/ui.h"
#include "main/ui/kit/window_helpers.h"
#include "main/ui/shell/session_window.h"
#include "main/ui/shell/shell_parts.h"

namespace Pylonar::UI {

using Base::Prefs;

// ---- window layout -------------------------------------------------------------------------

void MainWindow::AdaptTitleBar() {
  int w = width();
  if (w <= 0) return;
  name_->setVisible(w >= WindowRules::NameMinWidth);
  titleTools_->setVisible(!toolsHidden_ && w >= WindowRules::ToolsMinWidth);
}

void MainWindow::SetTitleToolsHidden(bool hidden) {
  toolsHidden_ = hidden;
  AdaptTitleBar();
}

void MainWindow::PlaceTabArea() {
  bool below = Prefs::GetBool(TabsBelowKey, false);
  if (below) {
    titleLayout_->removeWidget(tabArea_);
    tabArea_->setParent(tabBar_);
    tabBar_->layout()->addWidget(tabArea_);
    tabBar_->setVisible(!IsFullScreen);
    // The title bar keeps its columns: a spacer stands where the tab area was.
    titleLayout_->insertStretch(1, 1);
  } else if (tabArea_->parentWidget() != titleBar_) {
    tabBar_->layout()->removeWidget(tabArea_);
    tabArea_->setParent(titleBar_);
    if (auto* item = titleLayout_->itemAt(1); item && item->spacerItem()) titleLayout_->removeItem(item);
    titleLayout_->insertWidget(1, tabArea_, 1);
    tabBar_->hide();
  }
  tabArea_->show();
}

void MainWindow::LayoutSideAndRail() {
  SideInput in;
  in.width = width();
  in.sideWidth = Prefs::GetNumber(SideWidthKey, SideRules::DefaultWidth);
  in.tabCurrent = current_ != nullptr;
  in.fullScreen = IsFullScreen;
  in.keepSidePanel = Prefs::GetBool(KeepSidePanelKey, false);
  in.edgePeek = Prefs::GetBool(EdgePeekKey, false);
  in.sideViewHome = Prefs::GetString(SideViewKey, SideRules::VaultWord) == SideRules::HomeWord;
  bool panel = Prefs::GetBool(SessionSidePanelKey, true);
  in.sessionMode = Prefs::GetString(SessionSideModeKey, panel ? SideRules::Panel : SideRules::Hidden);
  side_ = SideRules::Layout(in);
  const SideLayout& o = side_;
  vaultPanel_->setVisible(o.sideShown);
  vaultRail_->setVisible(o.railShown);
  sideColumn_->setVisible(o.sideShown || o.railShown);
  splitter_->setVisible(o.splitterShown);
  splitter_->SetDivider(o.dividerShown);
  if (o.sideStretch) {
    sideColumn_->setMinimumWidth(static_cast<int>(o.sideMinimum));
    sideColumn_->setMaximumWidth(QWIDGETSIZE_MAX);
    bodyLayout_->setStretchFactor(sideColumn_, 1);
  } else {
    int w = static_cast<int>(o.sideColumn);
    sideColumn_->setMinimumWidth(w);
    sideColumn_->setMaximumWidth(w);
    bodyLayout_->setStretchFactor(sideColumn_, 0);
  }
  contentColumn_->setVisible(o.contentShown);
  contentColumn_->setMinimumWidth(static_cast<int>(o.mainMinimum));
  // The selector: a band across the top of the side list, or floating over the home page.
  sideSwitchBand_->setVisible(o.switchShown);
  if (o.switchShown) {
    sideSegments_[0]->setChecked(!o.switchIndexHome);
    sideSegments_[1]->setChecked(o.switchIndexHome);
    static_cast<Surface*>(sideSwitchBand_)->SetFill(o.segmentFloats ? std::nullopt : std::optional<Tone>(Ui::BandTone));
    sideSwitchBand_->setGeometry(0, 0, body_->width(), sideSwitchBand_->sizeHint().height());
    sideSwitchBand_->raise();
    static_cast<SidePanelFrame*>(vaultPanel_)->SetTopInset(o.segmentFloats ? 0 : sideSwitchBand_->height());
  } else {
    static_cast<SidePanelFrame*>(vaultPanel_)->SetTopInset(0);
  }
  toasts_->raise();
  if (o.peekWatch != peekWatching_) {
    peekWatching_ = o.peekWatch;
    if (peekWatch_) peekWatch_(peekWatching_);
  }
}

void MainWindow::SetPeekWatch(std::function<void(bool)> watch) {
  peekWatch_ = std::move(watch);
  if (peekWatch_ && peekWatching_) peekWatch_(true);
}

void MainWindow::StoreSideMode(const std::string& mode) {
  Prefs::SetString(SessionSideModeKey, mode);
  Prefs::SetBool(SessionSidePanelKey, mode != SideRules::Hidden);
  LayoutSideAndRail();
}

void MainWindow::CycleSideMode() {
  bool panel = Prefs::GetBool(SessionSidePanelKey, true);
  StoreSideMode(SideRules::NextMode(Prefs::GetString(SessionSideModeKey, panel ? SideRules::Panel : SideRules::Hidden)));
}

void MainWindow::SideSwitchChanged(int index) {
  std::string word = index == 1 ? SideRules::HomeWord : SideRules::VaultWord;
  Prefs::SetString(SideViewKey, word);
  Base::App::Log("Side view: " + word);
  LayoutSideAndRail();
}

void MainWindow::SplitterDragged(double width, bool done) {
  int w = static_cast<int>(std::clamp(width, SideRules::MinColumn, 4000.0));
  sideColumn_->setMinimumWidth(w);
  sideColumn_->setMaximumWidth(w);
  if (done) Prefs::SetNumber(SideWidthKey, w);
}

void MainWindow::SplitterReset() {
  Prefs::SetNumber(SideWidthKey, SideRules::DefaultWidth);
  LayoutSideAndRail();
}

int MainWindow::SideColumnWidth() const { return sideColumn_->isVisible() ? sideColumn_->width() : 0; }

void MainWindow::SetShade(bool on) {
  shadeOn_ = on;
  shade_->setVisible(on);
  if (on) {
    shade_->setGeometry(rect());
    shade_->raise();
  }
}

bool MainWindow::ConfirmQuit() {
  int n = 0;
  for (auto* t : tabs_)
    if (t->View->State() == ISessionView::Connected) ++n;
  int transfers = Activity::Transfers::CountRunning(Activity::Transfers::Kind::Sftp);
  if ((n == 0 && transfers == 0) || !Prefs::GetBool(ConfirmQuitKey, true)) return true;
  BringToFront();
  std::string message;
  if (n > 0) message = Base::Lang::TrFormat("연결된 세션 {0}개가 끊어집니다.", n);
  if (transfers > 0) {
    if (!message.empty()) message += " ";
    message += Base::Lang::Tr("전송 중인 파일이 있습니다.");
  }
  return Dialogs::Ask(this, Tr("Pylonar를 종료할까요?"), QString::fromStdString(message), Tr("종료"), true);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  SavePlacement();
  if (hooks_.quitting && hooks_.quitting()) {
    e->accept();
    return;
  }
  // Hidden without a tray icon (the window's child) in a notification area, the window could
  // not be brought back: it quits instead.
  const auto icons = findChildren<QSystemTrayIcon*>();
  const bool trayShown = std::any_of(icons.begin(), icons.end(), [](QSystemTrayIcon* i) { return i->isVisible(); });
  if (!Prefs::GetBool(CloseToTrayKey, true) || !trayShown) {
    e->ignore();
    if (ConfirmQuit() && hooks_.quit) hooks_.quit();
    return;
  }
  e->ignore();
  hide();
  if (Security::AppLock::LocksOnHide()) Security::AppLock::Lock();
  if (!Prefs::GetBool(TrayHintShownKey, false)) {
    Prefs::SetBool(TrayHintShownKey, true);
    if (hooks_.trayToast) hooks_.trayToast(Tr("Pylonar가 계속 실행 중입니다"), Tr("알림 영역의 아이콘으로 창을 다시 열 수 있습니다."));
  }
}

// ---- placement -----------------------------------------------------------------------------

void MainWindow::SavePlacement() { placer_.Save(); }

void MainWindow::RestorePlacement() { placer_.Restore(); }

void MainWindow::FitPanelPlaces(int rightWidth, int bottomHeight) {
  auto holds = [](QWidget* place) {
    for (QWidget* child : place->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!child->isHidden()) return true;
    return false;
  };
  bool right = holds(panelRight_), bottom = holds(panelBottom_);
  panelRight_->setVisible(right);
  panelBottom_->setVisible(bottom);
  if (right) {
    int total = std::max(panelSplitH_->width(), rightWidth + 1);
    panelSplitH_->setSizes({total - rightWidth, rightWidth});
  }
  if (bottom) {
    int total = std::max(panelSplitV_->height(), bottomHeight + 1);
    panelSplitV_->setSizes({total - bottomHeight, bottomHeight});
  }
}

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
