// The split view of the main window: up to sixteen tabs side by side, laid out from a split
// tree, each pane with its header (drag it to dock the pane at an edge of the area, beside or
// in place of another pane), handles between panes, the split menu and the pane menu, and
// broadcast typing: what is typed into one SSH pane goes to the other SSH panes that are not
// left out, and the RDP panes get one common size. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "main/kit/split_tree.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/start/session_bar.h"

class QMenu;
class QLabel;
class QLineEdit;

namespace Pylonar::UI {

// What an RDP view offers the split for the common size of broadcast mode (the RDP view
// implements it next to RdpControls).
class RdpPaneSize {
 public:
  virtual ~RdpPaneSize() = default;
  virtual bool HasSurface() const = 0;
  // The size the view wants for its pane.
  virtual std::pair<int, int> WantedSize() const = 0;
  // A fixed remote size, or none: follow the pane.
  virtual void SetFixedSize(std::optional<std::pair<int, int>> size) = 0;
};

class SplitView : public QObject {
 public:
  static constexpr int MaxPanes = 16;
  static constexpr double Gap = 4, HeaderHeight = 26, HandleThickness = 8, FrameOutset = 2;
  static constexpr double DeadZone = 8, EdgeBand = 30, HintMin = 40;
  static constexpr int RdpSizeMs = 600;

  struct Neighbours {
    // Types text into an SSH view's shell (the program's SSH views).
    std::function<void(ISessionView* view, const std::string& text)> sendText;
    std::function<void()> renderBar;     // the session toolbar is built again
    std::function<void(QMenu* menu)> openMenu;  // the toolbar's menu opener
    std::function<void()> multiConnect;
    std::function<void(const std::vector<std::string>& hostIds)> saveBundle;
    // The saved snippets (title, text) offered by the broadcast bar.
    std::function<std::vector<std::pair<std::string, std::string>>()> snippets;
  };

  SplitView(MainWindow* window, Neighbours neighbours);
  static SplitView* Install(MainWindow* window, Neighbours neighbours);
  ~SplitView() override;

  // ---- the split ----
  void TogglePane(MainWindow::Tab* tab);
  void EndSplit();
  void ShowAll();
  void ReplacePane(MainWindow::Tab* pane, MainWindow::Tab* other);
  void ActivatePane(MainWindow::Tab* tab);
  void LayoutPanes(const std::vector<MainWindow::Tab*>& set);
  void PlacePanes();
  void ResizeSplit(const std::string& path, QPointF point);
  void RefreshPaneHeaders();
  // Applies a drop of `id` (a finished header drag) and lays out again.
  void ApplyDrop(const std::string& id, const Drop& drop);
  std::pair<double, double> AreaSize() const;
  SplitPtr PaneTree() const { return tree_; }
  void SetPaneTree(SplitPtr tree) { tree_ = std::move(tree); }
  QMenu* BuildSplitMenu();
  void SplitMenu();
  QMenu* PaneMenu(MainWindow::Tab* tab);
  // A tab that the connection start opened for a multi-connect joins the split.
  void JoinGroup(MainWindow::Tab* tab);

  // ---- broadcast ----
  bool BroadcastOn() const { return broadcastOn_; }
  bool BroadcastTyping() const { return broadcastTyping_; }
  const std::set<std::string>& BroadcastExcluded() const { return excluded_; }
  void SetBroadcast(bool on);
  void SetBroadcastTyping(bool on);
  void ToggleBroadcastPane(MainWindow::Tab* tab);
  std::vector<MainWindow::Tab*> BroadcastTargets() const;
  void OnTyped(ISessionView* view, const std::string& text);
  void ShareRdpSize();
  int PanesShown() const;
  // The session toolbar's broadcast tool: only in a split of two SSH or two RDP panes.
  std::optional<BarTool> BroadcastTool();
  // The bar above a split that broadcasts to SSH panes: a line for all of them, the typing
  // switch and the snippets (built again only when what it shows changed).
  void RenderBroadcastBar();
  // Sends a line (the text and Enter) to every SSH pane that is not left out.
  void SendToTargets(const std::string& text);
  QLineEdit* BroadcastInput() const { return input_; }

  // The parts a test reads.
  QWidget* Header(const std::string& id) const;
  QWidget* Frame(const std::string& id) const;
  const std::vector<QWidget*>& Handles() const { return handles_; }
  QWidget* DropHint() const { return hint_; }
  QString DropHintText() const;
  UiTimer& RdpSizeTimer() { return rdpTimer_; }

  // Header drags (the headers' handlers).
  void HeaderPressed(MainWindow::Tab* tab, QWidget* header, QPointF p);
  void HeaderMoved(MainWindow::Tab* tab, QWidget* header, QPointF p);
  void HeaderReleased(MainWindow::Tab* tab, QWidget* header);
  void HeaderCaptureLost(QWidget* header);

  // The tab is one of a split's panes.
  bool InSplit(const MainWindow::Tab* tab) const;

 private:
  QWidget* BuildPaneHeader(MainWindow::Tab* tab);
  void ColourPaneFrames();
  void RefreshBroadcast();
  void ShowDropHint(std::optional<PaneRect> rect, std::optional<Drop> drop);
  void WireTyped(MainWindow::Tab* tab);
  MainWindow::Tab* TabById(const std::string& id) const;
  void Clear();

  QPointer<MainWindow> w_;
  Neighbours neighbours_;
  SplitPtr tree_;
  std::vector<MainWindow::Tab*> shown_;
  std::map<std::string, QWidget*> headers_, frames_;
  std::vector<QWidget*> handles_;
  std::map<ISessionView*, boost::signals2::scoped_connection> typed_;
  bool broadcastOn_ = false, broadcastTyping_ = false;
  std::set<std::string> excluded_;
  std::set<std::string> grouped_;  // tabs of a multi-connect that wait for a second
  // The header drag.
  QWidget* dragged_ = nullptr;
  QPointF pressAt_;
  bool dragging_ = false;
  std::optional<Drop> target_;
  QWidget* hint_ = nullptr;
  QLabel* hintText_ = nullptr;
  UiTimer rdpTimer_;
  boost::signals2::scoped_connection tabs_;
  // The broadcast bar and what its last build showed.
  QLineEdit* input_ = nullptr;
  bool barBuilt_ = false, barTyping_ = false;
  int barTargets_ = -1;
};

}  // namespace Pylonar::UI
