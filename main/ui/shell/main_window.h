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

#include "main/kit/modal.h"
#include "main/kit/session_view.h"
#include "main/ui/shell/session_window.h"
#include "main/kit/ui_timer.h"
#include "main/kit/window_notices.h"
#include "main/ui/shell/connected_views.h"
#include "main/ui/shell/layout_rules.h"
#include "main/ui/shell/main_window_detached.h"
#include "main/ui/shell/main_window_faces.h"
#include "main/ui/shell/main_window_panels.h"
#include "main/ui/shell/main_window_side.h"
#include "main/ui/shell/main_window_title.h"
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

// A session's tab: its view, the content shown in the session area, its face in the strip.
struct SessionTab {
  std::unique_ptr<ISessionView> View;
  QWidget* Content = nullptr;
  TabFace* Face = nullptr;
  std::string Id;
  int Number = 1;
  boost::signals2::scoped_connection status;
};

// Its pieces: the title bar (Title()), the tab faces (Faces()), the side column (Side()) and the
// main column with the session area (Panels()).
class MainWindow : public QWidget, public ShadedWindow, public WindowNotices {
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
  // With it on, the next start reopens the tabs the program ended with without asking.
  static constexpr const char* ReopenLastSessionsKey = "reopenLastSessions";
  static constexpr int DropMarkerMs = MainWindowPanels::DropMarkerMs;
  static constexpr double DragDeadZone = 8;

  using Tab = SessionTab;
  using GroupFace = MainWindowFaces::GroupFace;

  // What the window asks of the program around it.
  struct Neighbours {
    std::function<void()> quit;                                         // ends the program
    std::function<void(const QString& title, const QString& text)> trayToast;
    std::function<void()> quickOpen;                                    // the new-tab button
    // Hands dropped files to a session (the views' own file routes); false: not taken.
    std::function<bool(ISessionView& view, const std::vector<std::string>& paths)> sendFiles;
    // Whether the program has begun to quit (closes then go through).
    std::function<bool()> quitting;
    // The tool row of a detached tab's own window (the window owns it; null: no row).
    std::function<QWidget*(Tab& tab, QWidget* window)> sessionTools;
  };

  explicit MainWindow(Neighbours neighbours);
  void SetTrayToast(std::function<void(const QString&, const QString&)> toast) { neighbours_.trayToast = std::move(toast); }
  void SetQuickOpen(std::function<void()> open) { neighbours_.quickOpen = std::move(open); }
  void SetSendFiles(std::function<bool(ISessionView&, const std::vector<std::string>&)> send) { neighbours_.sendFiles = std::move(send); }
  // A further entry of the window's menu, between the settings and quit entries.
  void AddMenuEntry(const QString& text, const QString& name, std::function<void()> run) {
    title_->AddMenuEntry(text, name, std::move(run));
  }
  ~MainWindow() override;

  // Tabs (in strip order) and the current one; the detached ones are Detached()'s.
  const std::vector<Tab*>& Tabs() const { return tabs_; }
  Tab* CurrentTab() const { return current_; }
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
  // A small label over `area` (pixels), 60 below its top, that closes itself after 5 s.
  QWidget* ShowFloatingLabel(const QRect& area, const QString& text);
  // Moves a tab in the strip to index `to`.
  void MoveTab(Tab* tab, int to);
  std::string TabTitle(const Tab* tab, bool full) const;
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
  // What the session views ask of their window.
  void Notice(const QString& text, const QString& glyph, int durationMs) override { Notify(text, glyph, std::nullopt, durationMs); }
  void ShowView(QWidget* view) override;

  void BringToFront();
  void ToggleMaximize();
  void LayoutSideAndRail();
  void CycleSideMode();
  void StoreSideMode(const std::string& mode);
  // Dims the window while a dialog it owns is open.
  void SetShade(bool on) override;
  bool ShadeOn() const { return shadeOn_; }
  // Asks before quitting while sessions or transfers run; false: stay.
  bool ConfirmQuit();
  // What ending the program now would cut off: the connected sessions and the running
  // transfers, in one translated sentence each; empty when nothing would be lost.
  std::string LeavingText() const;
  void SavePlacement();
  void RestorePlacement();
  // The home page (the saved-computers panel and rail go into Side()).
  void SetHomePane(QWidget* home);

  // The title and tab bars with the body, which full screen hides.
  QWidget* RootWidget() const { return root_; }
  // Keeps a part built over the window (toolbar, keys ...); parts go first when the window goes.
  template <class T>
  T* Keep(std::unique_ptr<T> part) {
    T* p = part.get();
    parts_.push_back(std::move(part));
    return p;
  }
  // Raised after the current tab, the tab list or a tab's state changed (UI thread).
  boost::signals2::signal<void()> TabsChanged;
  // The views that reached the connected state and have not ended (connected_views.h); a
  // view leaves when it ends, closes with its tab or is replaced.
  ConnectedViews& Connected() { return connected_; }
  const ConnectedViews& Connected() const { return connected_; }

  // The parts (main_window_title.h, main_window_faces.h, main_window_side.h,
  // main_window_panels.h).
  MainWindowTitle& Title() { return *title_; }
  const MainWindowTitle& Title() const { return *title_; }
  MainWindowFaces& Faces() { return *faces_; }
  MainWindowDetached& Detached() { return *detached_; }
  MainWindowSide& Side() { return *side_; }
  const MainWindowSide& Side() const { return *side_; }
  MainWindowPanels& Panels() { return *panels_; }
  const MainWindowPanels& Panels() const { return *panels_; }
  QWidget* Shade() const { return shade_; }

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;
  void changeEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  friend class MainWindowTitle;
  friend class MainWindowFaces;
  friend class MainWindowDetached;
  void Build();
  Tab* TabOfView(const ISessionView* view) const;
  void OnStatusChanged(Tab* tab);
  void PlaceOverlays();
  std::vector<Tab*>::iterator Find(std::vector<Tab*>& list, Tab* tab);

  Neighbours neighbours_;
  std::vector<std::unique_ptr<QObject>> parts_;
  std::vector<std::unique_ptr<Tab>> owned_;
  std::vector<Tab*> tabs_;
  Tab* current_ = nullptr;

  QWidget* root_ = nullptr;
  std::unique_ptr<MainWindowTitle> title_ = std::make_unique<MainWindowTitle>(*this);
  std::unique_ptr<MainWindowFaces> faces_ = std::make_unique<MainWindowFaces>(*this);
  std::unique_ptr<MainWindowDetached> detached_ = std::make_unique<MainWindowDetached>(*this);
  QWidget* body_ = nullptr;
  QHBoxLayout* bodyLayout_ = nullptr;
  std::unique_ptr<MainWindowSide> side_;
  std::unique_ptr<MainWindowPanels> panels_;
  QWidget* shade_ = nullptr;
  ToastHost* toasts_ = nullptr;
  bool shadeOn_ = false;
  ConnectedViews connected_;
  std::function<void(const std::vector<Tab*>&)> paneLayout_;
  std::function<void()> paneResized_;

  WindowPlacer placer_{*this, PlacementKey, [this] { return IsFullScreen; }};
};

}  // namespace Pylonar::UI
