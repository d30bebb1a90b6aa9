// The program's one top-level window: its own title bar with the session tab strip and the
// caption buttons, the body with the side column, the splitter and the main column (the home
// page or the current session), and over it the dimming shade and the toast place. Closing it
// hides it to the tray or, with the tray setting off, quits after asking. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "main/ui/kit/session_view.h"
#include "main/ui/shell/session_window.h"
#include "main/ui/kit/ui_timer.h"
#include "main/ui/shell/connected_views.h"
#include "main/ui/shell/layout_rules.h"
#include "main/ui/shell/main_window_panels.h"
#include "main/ui/shell/main_window_side.h"
#include "main/ui/shell/toast_host.h"
#include "main/ui/shell/window_placer.h"

class QHBoxLayout;
class QGridLayout;
class QSplitter;
class QScrollArea;
class QToolButton;
class QAction;

namespace Pylonar::UI {

class TabFace;
class TitleBar;
class CaptionButton;
class SideSplitter;
class Surface;

class MainWindow : public QWidget {
 public:
  // Settings keys.
  static constexpr const char* PlacementKey = "windowPlacement";
  static constexpr const char* SideWidthKey = MainWindowSide::SideWidthKey;
  static constexpr const char* SideViewKey = MainWindowSide::SideViewKey;
  static constexpr const char* KeepSidePanelKey = MainWindowSide::KeepSidePanelKey;
  static constexpr const char* SessionSideModeKey = MainWindowSide::SessionSideModeKey;
  static constexpr const char* SessionSidePanelKey = MainWindowSide::SessionSidePanelKey;
  static constexpr const char* EdgePeekKey = MainWindowSide::EdgePeekKey;
  static constexpr const char* TabsBelowKey = "tabsBelowTitle";
  static constexpr const char* CloseToTrayKey = "closeToTray";
  static constexpr const char* TrayHintShownKey = "trayHintShown";
  static constexpr const char* ConfirmQuitKey = "confirmQuit";
  static constexpr const char* OpenSessionsKey = "openSessions";
  static constexpr int DropMarkerMs = 500;
  static constexpr double DragDeadZone = 8;

  struct Tab {
    std::unique_ptr<ISessionView> View;
    QWidget* Content = nullptr;
    TabFace* Face = nullptr;
    std::string Id;
    int Number = 1;
    boost::signals2::scoped_connection status;
  };

  // What the window asks of the program around it.
  struct Hooks {
    std::function<void()> quit;                                         // ends the program
    std::function<void(const QString& title, const QString& text)> trayToast;
    std::function<void()> quickOpen;                                    // the new-tab button
    // Hands dropped files to a session (the views' own file routes); false: not taken.
    std::function<bool(ISessionView& view, const std::vector<std::string>& paths)> sendFiles;
    // Whether the program has begun to quit (closes then go through).
    std::function<bool()> quitting;
  };

  explicit MainWindow(Hooks hooks);
  void SetTrayToast(std::function<void(const QString&, const QString&)> toast) { hooks_.trayToast = std::move(toast); }
  void SetQuickOpen(std::function<void()> open) { hooks_.quickOpen = std::move(open); }
  void SetSendFiles(std::function<bool(ISessionView&, const std::vector<std::string>&)> send) { hooks_.sendFiles = std::move(send); }
  // The title bar's one-time-code button: shown once it has something to open.
  void SetOpenCodes(std::function<void()> open);
  // The menu's settings entry (also Ctrl+,).
  void SetOpenSettings(std::function<void()> open) { openSettings_ = std::move(open); }
  // A further entry of the window's menu, between the settings and quit entries.
  void AddMenuEntry(const QString& text, const QString& name, std::function<void()> run);
  ~MainWindow() override;

  // Tabs (in strip order), the current one, and the detached ones.
  const std::vector<Tab*>& Tabs() const { return tabs_; }
  Tab* CurrentTab() const { return current_; }
  const std::vector<Tab*>& DetachedTabs() const { return detached_; }
  SessionWindow* DetachedWindow(Tab* tab) const;
  std::vector<Tab*> SplitSet;
  bool IsFullScreen = false;

  // Adds a session's tab (the window owns the view from here on) and selects it.
  Tab* AddTab(std::unique_ptr<ISessionView> view, std::string id = {});
  void SelectTab(Tab* tab);
  // The split view lays out the panes of a selection itself: `layout` gets the tabs shown
  // together (the split's panes when a pane is selected, else the one tab or none) after every
  // selection, `resized` follows size changes of the session area.
  void SetPaneLayout(std::function<void(const std::vector<Tab*>& shown)> layout, std::function<void()> resized);
  // Takes a docked tab's content out of the session area's grid (the split places it by hand),
  // or puts it back in.
  void FreeContent(Tab* tab, bool free);
  // The docked or detached tab with this identifier, or null.
  Tab* FindTab(const std::string& id) const;
  // Puts a new view into the tab in place of its old one, which is closed.
  void ReplaceView(Tab* tab, std::unique_ptr<ISessionView> view);
  void SelectTabByNumber(int n);
  bool SelectTabById(const std::string& id);
  // Closes the view and removes the tab; the neighbour that moves into its place is selected.
  void CloseTab(Tab* tab);
  // The close of the face's button, a middle click and the menu: running transfers are asked about.
  void RequestCloseTab(Tab* tab);
  void RenameTab(Tab* tab);
  void Detach(Tab* tab, bool pictureInPicture, SessionWindow::Placement placement = {});
  // Raised when a detached tab's window closed and the tab is back in the strip: whether the
  // window was full screen, and whether the program closed it through the tab's close command.
  boost::signals2::signal<void(Tab*, bool fullScreen, bool byProgram)> DetachedClosed;
  // A small label over `area` (pixels), 60 below its top, that closes itself after 5 s.
  QWidget* ShowFloatingLabel(const QRect& area, const QString& text);
  void Reattach(Tab* tab);
  // Moves a tab in the strip to index `to`.
  void MoveTab(Tab* tab, int to);
  std::string TabTitle(const Tab* tab, bool full) const;
  void RenderFace(Tab* tab);
  void RenderFaces();
  bool HasTab(const std::string& hostId) const;
  // The open-session list (host ids of the strip, joined with ",").
  void SaveOpenSessions();

  // Sessions by identifier, as a device's remote control asks for them. FocusSession selects
  // the tab or raises its detached window (false: no such session); CloseSession closes a
  // docked tab; CloseSessionEverywhere closes the detached window that holds it, then its tab.
  bool FocusSession(const std::string& id);
  void CloseSession(const std::string& id);
  void CloseSessionEverywhere(const std::string& id);
  // Shows the docked tabs of those identifiers side by side (in that order, each once); false
  // when fewer than two of them exist.
  bool ShowSideBySide(const std::vector<std::string>& ids);
  // Every session, docked tabs first, then detached ones.
  std::vector<Tab*> SessionViews() const;
  // The session tab whose view shows `widget`, or null.
  Tab* TabOfWidget(const QWidget* widget) const;
  // JPEG thumbnails (ThumbnailWidth wide) of the connected RDP sessions whose picture changed
  // since the digest kept in `digests` (tab id -> digest), each under `limit` bytes; the
  // digests are updated.
  static constexpr int ThumbnailWidth = 320;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Thumbnails(std::map<std::string, std::string>& digests,
                                                                       size_t limit) const;

  // Toasts.
  ToastHost* Toasts() const { return toasts_; }
  void Notify(const QString& text, const QString& glyph, std::optional<ToastHost::Action> action = std::nullopt,
              int durationMs = ToastHost::DefaultMs);
  void UpdateToast(const std::string& key, const QString& text, const QString& glyph);

  void BringToFront();
  void ToggleMaximize();
  void LayoutSideAndRail();
  void CycleSideMode();
  void StoreSideMode(const std::string& mode);
  void PlaceTabArea();
  void AdaptTitleBar();
  void SetShade(bool on);
  bool ShadeOn() const { return shadeOn_; }
  // Asks before quitting while sessions or transfers run; false: stay.
  bool ConfirmQuit();
  void SavePlacement();
  void RestorePlacement();
  void ShowDropMarker(Tab* tab);
  // The pages a later part fills: the home page and the saved-computers panel and rail.
  void SetHomePane(QWidget* home);
  void SetVaultPanel(QWidget* panel) { side_->SetPanelContent(panel); }
  void SetVaultRail(QWidget* rail) { side_->SetRailContent(rail); }

  // The bar above the session (hidden until a session toolbar fills it), and the title and tab
  // bars that full screen hides.
  QWidget* SessionBar() const { return sessionBar_; }
  QWidget* RootWidget() const { return root_; }
  // Keeps a part built over the window (toolbar, keys ...); parts go first when the window goes.
  template <class T>
  T* Keep(std::unique_ptr<T> part) {
    T* p = part.get();
    parts_.push_back(std::move(part));
    return p;
  }
  // The band above the session that the split's broadcast bar fills (hidden while empty).
  QWidget* TopPanelHost() const { return topPanelHost_; }
  // The places at the right of and below the session area where the current session may put
  // a panel of its own: the session adds its widget to the place's layout and takes it back.
  QWidget* PanelPlace(bool bottom) const { return panels_->Place(bottom); }
  // Shows each place that holds a shown widget, `rightWidth` wide or `bottomHeight` high, and
  // hides the others.
  void FitPanelPlaces(int rightWidth, int bottomHeight) { panels_->Fit(rightWidth, bottomHeight); }
  // The face of a split's first pane stands for the whole group; the split view tells how.
  struct GroupFace {
    std::function<bool()> broadcastOn;
    std::function<void()> endSplit;
    std::function<void(QMenu& menu)> fillMenu;  // the group face's context menu
  };
  void SetGroupFace(GroupFace group) { group_ = std::move(group); }
  // Raised after the current tab, the tab list or a tab's state changed (UI thread).
  boost::signals2::signal<void()> TabsChanged;
  // The views that reached the connected state and have not ended (connected_views.h); a
  // view leaves when it ends, closes with its tab or is replaced.
  ConnectedViews& Connected() { return connected_; }
  const ConnectedViews& Connected() const { return connected_; }

  // The parts a test reads.
  QWidget* TitleBarWidget() const;
  QWidget* HomeFace() const;
  QWidget* NameLabel() const { return name_; }
  QWidget* TitleTools() const { return titleTools_; }
  // Keeps the title bar's tools (transfers, codes, devices) hidden whatever the width.
  void SetTitleToolsHidden(bool hidden);
  // The side column (main_window_side.h).
  const MainWindowSide& Side() const { return *side_; }
  QWidget* SidePanel() const { return side_->Panel(); }
  QWidget* ContentHost() const { return contentHost_; }
  QWidget* ContentColumn() const { return contentColumn_; }
  // Told whenever the saved-computers peek watch starts (true) or stops (false).
  void SetPeekWatch(std::function<void(bool)> watch) { side_->SetPeekWatch(std::move(watch)); }
  QWidget* DropMarker() const { return dropMarker_; }
  QWidget* Shade() const { return shade_; }
  QWidget* TabBar() const;
  const std::vector<CaptionButton*>& CaptionButtons() const { return captions_; }
  int SideColumnWidth() const { return side_->Width(); }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void changeEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  friend class TabFace;
  void Build();
  void WireDrop(Tab* tab);
  Tab* TabOfFace(const TabFace* face) const;
  Tab* TabOfView(const ISessionView* view) const;
  void OnStatusChanged(Tab* tab);
  void OnFacePressed(TabFace* face, QMouseEvent* e);
  void OnFaceMoved(TabFace* face, QMouseEvent* e);
  void OnFaceReleased(TabFace* face, QMouseEvent* e);
  void ShowTabMenu(Tab* tab, QPoint global);
  void RenderHomeFace();
  void RenderGroupFace(Tab* tab);
  void FitTabRow();
  void PlaceOverlays();
  void UpdateMaximizedGlyph();
  std::vector<Tab*>::iterator Find(std::vector<Tab*>& list, Tab* tab);

  Hooks hooks_;
  std::function<void()> openCodes_;
  std::function<void()> openSettings_;
  std::vector<QAction*> menuEntries_;
  QToolButton* codesButton_ = nullptr;
  std::vector<std::unique_ptr<QObject>> parts_;
  std::vector<std::unique_ptr<Tab>> owned_;
  std::vector<Tab*> tabs_, detached_;
  std::map<Tab*, QPointer<SessionWindow>> detachedBy_;
  Tab* current_ = nullptr;

  QWidget* root_ = nullptr;
  TitleBar* titleBar_ = nullptr;
  QWidget* tabArea_ = nullptr;
  // The design's string of lights laid over the tab strip.
  QWidget* tabLights_ = nullptr;
  QWidget* tabBar_ = nullptr;
  QHBoxLayout* titleLayout_ = nullptr;
  QWidget* homeFace_ = nullptr;
  QWidget* tabRow_ = nullptr;
  QHBoxLayout* tabRowLayout_ = nullptr;
  QScrollArea* tabScroll_ = nullptr;
  QToolButton* newTab_ = nullptr;
  QWidget* name_ = nullptr;
  QWidget* titleTools_ = nullptr;
  std::vector<CaptionButton*> captions_;
  CaptionButton* maximize_ = nullptr;
  QWidget* body_ = nullptr;
  QHBoxLayout* bodyLayout_ = nullptr;
  std::unique_ptr<MainWindowSide> side_;
  QWidget* contentColumn_ = nullptr;
  QWidget* contentHost_ = nullptr;
  QWidget* sessionBar_ = nullptr;
  QWidget* topPanelHost_ = nullptr;
  GroupFace group_;
  QGridLayout* contentGrid_ = nullptr;
  std::unique_ptr<MainWindowPanels> panels_;
  QWidget* homePane_ = nullptr;
  QWidget* dropMarker_ = nullptr;
  QWidget* shade_ = nullptr;
  ToastHost* toasts_ = nullptr;
  bool shadeOn_ = false;
  bool toolsHidden_ = false;
  ConnectedViews connected_;
  std::function<void(const std::vector<Tab*>&)> paneLayout_;
  std::function<void()> paneResized_;

  Tab* faceDragTab_ = nullptr;
  double faceDragAnchor_ = 0;
  Qt::MouseButton facePressButton_ = Qt::NoButton;

  WindowPlacer placer_{*this, PlacementKey, [this] { return IsFullScreen; }};
  UiTimer dropMarkerTimer_;
};

}  // namespace Pylonar::UI
