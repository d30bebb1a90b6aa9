#include "main/ui/shell/main_window.h"

// The main window's tab faces: pressing, dragging, releasing and their menu, and files
// dropped on a tab.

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

// ---- faces: press, drag, release, menu -----------------------------------------------------

void MainWindow::OnFacePressed(TabFace* face, QMouseEvent* e) {
  Tab* tab = TabOfFace(face);
  if (!tab) return;
  facePressButton_ = e->button();
  if (e->button() == Qt::MiddleButton) {
    e->accept();
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  e->accept();
  if (e->type() == QEvent::MouseButtonDblClick) {
    faceDragTab_ = nullptr;
    RenameTab(tab);
    return;
  }
  Tab* target = tab;
  if (SplitSet.size() >= 2 && Find(SplitSet, tab) != SplitSet.end() && Find(SplitSet, current_) != SplitSet.end())
    target = current_;
  SelectTab(target);
  faceDragTab_ = tab;
  faceDragAnchor_ = face->mapTo(tabRow_, e->position().toPoint()).x();
}

void MainWindow::OnFaceMoved(TabFace* face, QMouseEvent* e) {
  if (!faceDragTab_ || TabOfFace(face) != faceDragTab_ || !(e->buttons() & Qt::LeftButton)) return;
  double x = face->mapTo(tabRow_, e->position().toPoint()).x();
  if (std::abs(x - faceDragAnchor_) < DragDeadZone) return;
  std::vector<double> centres;
  for (auto* t : tabs_) centres.push_back(t->Face->mapTo(tabRow_, QPoint(t->Face->width() / 2, 0)).x());
  int j = static_cast<int>(Find(tabs_, faceDragTab_) - tabs_.begin());
  int c = TabRules::DropIndex(centres, j, x);
  if (c == j) return;
  MoveTab(faceDragTab_, c);
  // The face moved under the pointer: the anchor follows the pointer.
  tabRowLayout_->activate();
  faceDragAnchor_ = x;
}

void MainWindow::OnFaceReleased(TabFace* face, QMouseEvent* e) {
  if (facePressButton_ == Qt::MiddleButton && e->button() == Qt::MiddleButton) {
    e->accept();
    facePressButton_ = Qt::NoButton;
    if (Tab* tab = TabOfFace(face); tab && face->rect().contains(e->position().toPoint())) RequestCloseTab(tab);
    return;
  }
  if (e->button() == Qt::LeftButton && faceDragTab_) {
    faceDragTab_ = nullptr;
    SaveOpenSessions();
  }
}

void MainWindow::ShowTabMenu(Tab* tab, QPoint global) {
  if (!tab) return;
  std::string id = tab->Id;
  QPointer<MainWindow> self(this);
  auto find = [self, id]() -> Tab* {
    if (!self) return nullptr;
    for (auto* t : self->tabs_)
      if (t->Id == id) return t;
    return nullptr;
  };
  QMenu menu(this);
  auto add = [&](const QString& text, std::function<void(Tab*)> run) {
    QObject::connect(menu.addAction(text), &QAction::triggered, this, [find, run] {
      if (Tab* t = find()) run(t);
    });
  };
  add(Tr("이름 바꾸기"), [this](Tab* t) { RenameTab(t); });
  if (tab->View->State() != ISessionView::Ended) add(Tr("세션 끝내기"), [this](Tab* t) { CloseTab(t); });
  menu.addSeparator();
  add(Tr("새 창에서 열기"), [this](Tab* t) { Detach(t, false); });
  add(Tr("작은 창으로 띄우기"), [this](Tab* t) { Detach(t, true); });
  menu.addSeparator();
  add(Tr("탭 닫기"), [this](Tab* t) { RequestCloseTab(t); });
  if (tabs_.size() > 1)
    add(Tr("다른 탭 모두 닫기"), [this, find](Tab* t) {
      std::vector<std::string> others;
      for (auto* o : tabs_)
        if (o != t) others.push_back(o->Id);
      std::string keep = t->Id;
      QString text = QString::fromStdString(
          Base::Lang::TrFormat("다른 탭 {0}개를 닫고 '{1}'만 남길까요?", static_cast<int>(others.size()), TabTitle(t, true)));
      QPointer<MainWindow> alive(this);
      if (!Dialogs::Ask(this, Tr("다른 탭 모두 닫기"), text, Tr("닫기"), true) || !alive) return;
      for (const auto& oid : others)
        for (auto* o : std::vector<Tab*>(tabs_))
          if (o->Id == oid) RequestCloseTab(o);
      if (!alive) return;
      for (auto* o : tabs_)
        if (o->Id == keep) SelectTab(o);
    });
  menu.exec(global);
}

// ---- file drop -----------------------------------------------------------------------------

void MainWindow::WireDrop(Tab* tab) {
  TabFace* face = tab->Face;
  auto found = [w = QPointer<MainWindow>(this), face]() -> Tab* { return w ? w->TabOfFace(face) : nullptr; };
  auto send = [w = QPointer<MainWindow>(this)](Tab* t, const std::vector<std::string>& paths) {
    if (!w || !t) return;
    Base::App::Log("Files dropped on a tab: " + std::to_string(paths.size()));
    bool taken = w->hooks_.sendFiles && w->hooks_.sendFiles(*t->View, paths);
    if (!taken) w->Notify(Tr("이 세션은 파일을 받을 수 없습니다."), ToastHost::WarningGlyph());
  };
  FileDrop::Attach(
      tab->Content, [this, found](bool on) { ShowDropMarker(on ? found() : nullptr); },
      [found, send](const std::vector<std::string>& paths) { send(found(), paths); });
  FileDrop::Attach(
      face,
      [this, found, face](bool on) {
        if (on) face->SetDropHover(true);
        else if (Tab* t = found()) {
          face->SetDropHover(false);
          RenderFace(t);
        }
      },
      [found, send, face](const std::vector<std::string>& paths) {
        face->SetDropHover(false);
        send(found(), paths);
      });
}

void MainWindow::ShowDropMarker(Tab* tab) {
  if (!tab || !tab->Content) {
    dropMarker_->hide();
    return;
  }
  QRect r(tab->Content->mapTo(contentHost_, QPoint(0, 0)), tab->Content->size());
  dropMarker_->setGeometry(r);
  dropMarker_->show();
  dropMarker_->raise();
  QPointer<QWidget> m = dropMarker_;
  dropMarkerTimer_.Start(DropMarkerMs, 0, [m] {
    if (m) m->hide();
  });
}

}  // namespace Pylonar::UI
