#include "main/ui/shell/main_window_faces.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/kit/file_drop.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/shell/shell_parts.h"

namespace Pylonar::UI {

namespace {

using Tab = SessionTab;

Tone StateTone(const ISessionView& view) {
  int state = view.State();
  return state == ISessionView::Connecting  ? Ui::WarningTone
         : state == ISessionView::Connected ? Ui::OkTone
                                            : Ui::DangerTone;
}

bool In(const std::vector<Tab*>& list, const Tab* tab) { return std::find(list.begin(), list.end(), tab) != list.end(); }

}  // namespace

// ---- how a face shows its tab --------------------------------------------------------------

void MainWindowFaces::Render(Tab* tab) {
  if (!tab || !tab->Face) return;
  const auto& split = w_.SplitSet;
  if (split.size() >= 2 && In(split, tab)) {
    if (tab != split.front()) {
      tab->Face->hide();
      return;
    }
    RenderGroup(tab);
    return;
  }
  Tone dot = StateTone(*tab->View);
  bool shell = tab->View->Has("terminal");
  tab->Face->Render(QString::fromStdString(w_.TabTitle(tab, true)), shell ? Ui::ShellGlyph : Ui::DesktopGlyph, dot,
                    tab == w_.CurrentTab(), TabRules::TitleWidth(w_.width(), static_cast<int>(w_.Tabs().size())));
  // A new title (the session's own name, a rename) changes the face's width: the strip follows
  // it, now and once the face is laid out again.
  MainWindowTitle& title = w_.Title();
  title.FitTabRow();
  QTimer::singleShot(0, &w_, [&title] { title.FitTabRow(); });
}

void MainWindowFaces::RenderGroup(Tab* tab) {
  const auto& split = w_.SplitSet;
  Tab* current = w_.CurrentTab();
  bool grouped = In(split, current);
  std::vector<std::pair<Tone, bool>> dots;
  QStringList titles;
  for (auto* pane : split) {
    dots.emplace_back(StateTone(*pane->View), pane->View->State() == ISessionView::Connected);
    titles << QString::fromStdString(w_.TabTitle(pane, true));
  }
  const Tab* named = grouped ? current : split.front();
  QString title = QString::fromStdString(
      Base::Lang::TrFormat("{0} 외 {1}개", w_.TabTitle(named, false), static_cast<int>(split.size()) - 1));
  bool broadcast = group_.broadcastOn && group_.broadcastOn();
  tab->Face->RenderGroup(dots, title, titles.join(QStringLiteral(" · ")), grouped, broadcast);
}

void MainWindowFaces::RenderAll() {
  for (auto* t : w_.Tabs()) Render(t);
  MainWindowTitle& title = w_.Title();
  title.RenderHomeFace();
  title.FitTabRow();
  title.Lights()->raise();
  title.Lights()->update();
  // A face shown for the first time knows its width only once it is laid out: fit again then.
  QTimer::singleShot(0, &w_, [&title] {
    title.FitTabRow();
    title.Lights()->update();
  });
}

Tab* MainWindowFaces::TabOf(const TabFace* face) const {
  for (auto* t : w_.Tabs())
    if (t->Face == face) return t;
  return nullptr;
}

void MainWindowFaces::Forget(const Tab* tab) {
  if (dragTab_ == tab) dragTab_ = nullptr;
}

// ---- faces: press, drag, release, menu -----------------------------------------------------

void MainWindowFaces::Pressed(TabFace* face, QMouseEvent* e) {
  Tab* tab = TabOf(face);
  if (!tab) return;
  pressButton_ = e->button();
  if (e->button() == Qt::MiddleButton) {
    e->accept();
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  e->accept();
  if (e->type() == QEvent::MouseButtonDblClick) {
    dragTab_ = nullptr;
    w_.RenameTab(tab);
    return;
  }
  Tab* target = tab;
  const auto& split = w_.SplitSet;
  if (split.size() >= 2 && In(split, tab) && In(split, w_.CurrentTab())) target = w_.CurrentTab();
  w_.SelectTab(target);
  dragTab_ = tab;
  dragAnchor_ = face->mapTo(w_.Title().TabRow(), e->position().toPoint()).x();
}

void MainWindowFaces::Moved(TabFace* face, QMouseEvent* e) {
  if (!dragTab_ || TabOf(face) != dragTab_ || !(e->buttons() & Qt::LeftButton)) return;
  QWidget* row = w_.Title().TabRow();
  double x = face->mapTo(row, e->position().toPoint()).x();
  if (std::abs(x - dragAnchor_) < MainWindow::DragDeadZone) return;
  const auto& tabs = w_.Tabs();
  std::vector<double> centres;
  for (auto* t : tabs) centres.push_back(t->Face->mapTo(row, QPoint(t->Face->width() / 2, 0)).x());
  int j = static_cast<int>(std::find(tabs.begin(), tabs.end(), dragTab_) - tabs.begin());
  int c = TabRules::DropIndex(centres, j, x);
  if (c == j) return;
  w_.MoveTab(dragTab_, c);
  // The face moved under the pointer: the anchor follows the pointer.
  w_.Title().TabRowLayout()->activate();
  dragAnchor_ = x;
}

void MainWindowFaces::Released(TabFace* face, QMouseEvent* e) {
  if (pressButton_ == Qt::MiddleButton && e->button() == Qt::MiddleButton) {
    e->accept();
    pressButton_ = Qt::NoButton;
    if (Tab* tab = TabOf(face); tab && face->rect().contains(e->position().toPoint())) w_.RequestCloseTab(tab);
    return;
  }
  if (e->button() == Qt::LeftButton && dragTab_) {
    dragTab_ = nullptr;
    w_.SaveOpenSessions();
  }
}

void MainWindowFaces::Menu(TabFace* face, QPoint global) {
  Tab* tab = TabOf(face);
  if (!tab) return;
  std::string id = tab->Id;
  QPointer<MainWindow> self(&w_);
  auto find = [self, id]() -> Tab* {
    if (!self) return nullptr;
    for (auto* t : self->Tabs())
      if (t->Id == id) return t;
    return nullptr;
  };
  MainWindow* w = &w_;
  QMenu menu(w);
  auto add = [&](const QString& text, std::function<void(Tab*)> run) {
    QObject::connect(menu.addAction(text), &QAction::triggered, w, [find, run] {
      if (Tab* t = find()) run(t);
    });
  };
  add(Tr("이름 바꾸기"), [w](Tab* t) { w->RenameTab(t); });
  if (tab->View->State() != ISessionView::Ended) add(Tr("세션 끝내기"), [w](Tab* t) { w->CloseTab(t); });
  menu.addSeparator();
  add(Tr("새 창에서 열기"), [w](Tab* t) { w->Detached().Detach(t, false); });
  add(Tr("작은 창으로 띄우기"), [w](Tab* t) { w->Detached().Detach(t, true); });
  menu.addSeparator();
  add(Tr("탭 닫기"), [w](Tab* t) { w->RequestCloseTab(t); });
  if (w->Tabs().size() > 1)
    add(Tr("다른 탭 모두 닫기"), [w](Tab* t) {
      std::vector<std::string> others;
      for (auto* o : w->Tabs())
        if (o != t) others.push_back(o->Id);
      std::string keep = t->Id;
      QString text = QString::fromStdString(
          Base::Lang::TrFormat("다른 탭 {0}개를 닫고 '{1}'만 남길까요?", static_cast<int>(others.size()), w->TabTitle(t, true)));
      QPointer<MainWindow> alive(w);
      if (!Dialogs::Ask(w, Tr("다른 탭 모두 닫기"), text, Tr("닫기"), true) || !alive) return;
      for (const auto& oid : others)
        for (auto* o : std::vector<Tab*>(w->Tabs()))
          if (o->Id == oid) w->RequestCloseTab(o);
      if (!alive) return;
      for (auto* o : w->Tabs())
        if (o->Id == keep) w->SelectTab(o);
    });
  menu.exec(global);
}

// ---- file drop -----------------------------------------------------------------------------

void MainWindowFaces::WireDrop(Tab* tab) {
  TabFace* face = tab->Face;
  QPointer<MainWindow> self(&w_);
  auto found = [self, face]() -> Tab* { return self ? self->Faces().TabOf(face) : nullptr; };
  auto send = [self](Tab* t, const std::vector<std::string>& paths) {
    if (!self || !t) return;
    Base::App::Log("Files dropped on a tab: " + std::to_string(paths.size()));
    bool taken = self->neighbours_.sendFiles && self->neighbours_.sendFiles(*t->View, paths);
    if (!taken) self->Notify(Tr("이 세션은 파일을 받을 수 없습니다."), ToastHost::WarningGlyph());
  };
  FileDrop::Attach(
      tab->Content,
      [self, found](bool on) {
        if (!self) return;
        Tab* t = on ? found() : nullptr;
        self->Panels().ShowDropMarker(t ? t->Content : nullptr);
      },
      [found, send](const std::vector<std::string>& paths) { send(found(), paths); });
  FileDrop::Attach(
      face,
      [this, found, face](bool on) {
        if (on) face->SetDropHover(true);
        else if (Tab* t = found()) {
          face->SetDropHover(false);
          Render(t);
        }
      },
      [found, send, face](const std::vector<std::string>& paths) {
        face->SetDropHover(false);
        send(found(), paths);
      });
}

}  // namespace Pylonar::UI
