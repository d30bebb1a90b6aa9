// The main window's tab faces: how each face shows its tab (or the split group its tab heads),
// pressing, dragging and releasing a face, its menu, and files dropped on a face or on a tab's
// content. UI thread only.
#pragma once

#include <functional>

#include <QPoint>
#include <Qt>

class QMenu;
class QMouseEvent;

namespace Pylonar::UI {

class MainWindow;
class TabFace;
struct SessionTab;

class MainWindowFaces {
 public:
  // The face of a split's first pane stands for the whole group; the split view tells how.
  struct GroupFace {
    std::function<bool()> broadcastOn;
    std::function<void()> endSplit;
    std::function<void(QMenu& menu)> fillMenu;  // the group face's context menu
  };

  explicit MainWindowFaces(MainWindow& window) : w_(window) {}

  void SetGroup(GroupFace group) { group_ = std::move(group); }
  const GroupFace& Group() const { return group_; }

  // Shows the tab (a tab of a split group shows the group, or nothing behind its first pane).
  void Render(SessionTab* tab);
  // Every face, the home face and the strip's width, now and once the faces are laid out.
  void RenderAll();

  void Pressed(TabFace* face, QMouseEvent* e);
  void Moved(TabFace* face, QMouseEvent* e);
  void Released(TabFace* face, QMouseEvent* e);
  // The face's context menu at `global`.
  void Menu(TabFace* face, QPoint global);
  // Takes files dropped on the tab's face and content to its session.
  void WireDrop(SessionTab* tab);
  // The docked tab of a face, or null.
  SessionTab* TabOf(const TabFace* face) const;
  // The tab is closing: a drag of its face ends.
  void Forget(const SessionTab* tab);

 private:
  void RenderGroup(SessionTab* tab);

  MainWindow& w_;
  GroupFace group_;
  SessionTab* dragTab_ = nullptr;
  double dragAnchor_ = 0;
  Qt::MouseButton pressButton_ = Qt::NoButton;
};

}  // namespace Pylonar::UI
