// The 42-pixel bar above the current session: the side-mode button and the host line on the
// left, the split tools, the tools of the view's kind and the close tool on the right. It is
// never updated item by item: Render throws the content away and builds it again from the
// current tab. Tools of detached session windows (SessionWindowTools) come from the same lists.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>

#include "main/kit/tone.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/sessions/session_kinds.h"

#include <QToolButton>

class QMenu;

namespace Pylonar::UI {

// A glyph button whose glyph tone can change (the session-window tools tint their on-state).
class TintedGlyph : public QToolButton {
 public:
  TintedGlyph(const QString& glyph, double size);
  void SetTone(std::optional<Tone> tone);
  std::optional<Tone> CurrentTone() const { return tone_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString glyph_;
  double size_;
  std::optional<Tone> tone_;
};

struct BarTool {
  std::string id;  // a fixed word per tool ("info", "cad", "zoom" ...), read by tests
  QString glyph, label, tooltip;
  bool active = false;
  std::optional<Tone> tone;
  bool enabled = true;
  std::function<void()> action;
  bool separator = false;
};

class SessionBar {
 public:
  static constexpr int WideWidth = 900;
  static constexpr int StatsMs = 1000;
  static constexpr int MacroStatusMs = 250;
  static constexpr int TipDelayMs = 150;
  // Settings keys read here.
  static constexpr const char* AllScreensKey = "rdpAllScreens";
  static constexpr const char* RemoteResizeKey = "vncResizeRemote";

  // What the bar's tools do beyond the view (the window's other parts).
  struct Neighbours {
    std::function<void()> toggleFullScreen;
    std::function<void(MainWindow::Tab*)> closeTab;       // closes the tab wherever it is
    std::function<void(MainWindow::Tab*)> reconnectRdp;   // a fresh RDP view of the host into the tab
    std::function<void(MainWindow::Tab*)> spanAllScreens;
    std::function<void()> splitMenu;
    // The split's broadcast tool (none outside a split that can broadcast), and the bar above
    // the session that goes with it, built again before the toolbar.
    std::function<std::optional<BarTool>()> broadcastTool;
    std::function<void()> renderTopPanel;
    std::function<void(const std::string& page)> openSettings;
    std::function<int()> screenCount;
    std::function<std::optional<Hosts::Host>(const std::string& address)> sshHostAt;  // for VNC files
    // The tab's view has a toolbar of its own and stands alone (not in a split): no bar.
    std::function<bool(MainWindow::Tab*)> ownToolbar;
  };

  SessionBar(MainWindow* window, Neighbours neighbours);

  // Builds the bar again from the current tab (hidden with no tab, in full screen, or over a
  // view with its own toolbar).
  void Render();
  // Render, posted to the UI thread (handler of view events from any thread).
  void Post();
  // The tools of the right part in order (split tools, view tools, a separator, close).
  std::vector<BarTool> Plan();
  bool FitsWide() const;
  // The builder's tooltip rule: label + separator + tooltip unless the tooltip begins with
  // the label.
  static QString ToolTip(const QString& label, const QString& tooltip);
  static int NextVncQuality(int quality);
  static QString VncQualityName(int quality);
  bool Wide() const { return wide_; }
  QWidget* StatsText() const { return stats_; }
  // Opens the items under the tool pressed last (else under the bar).
  void ShowToolMenu(QMenu* menu);

  // The tool row of a detached session window (RDP and SSH; an empty row otherwise).
  static QWidget* SessionWindowTools(ISessionView* view, QWidget* owner);

 private:
  std::vector<BarTool> ViewTools(MainWindow::Tab* tab, bool live);
  // The tools of each kind of view.
  std::vector<BarTool> RdpTools(MainWindow::Tab* tab, RdpControls& rdp, bool live);
  std::vector<BarTool> VncTools(const Hosts::Host& host, VncControls& vnc, bool live);
  std::vector<BarTool> SshTools(const Hosts::Host& host, SshControls& ssh, bool live);
  // A tool's action that builds the bar again while the bar lives; one that opens the items
  // `fill` makes under the tool.
  std::function<void()> Rerender();
  std::function<void()> MenuOf(std::function<void(QMenu&)> fill);
  BarTool FullScreenTool();
  QToolButton* MakeButton(const BarTool& tool, bool withText);

  QPointer<MainWindow> w_;
  Neighbours neighbours_;
  bool wide_ = true;
  QPointer<QWidget> lastToolButton_;
  QPointer<QWidget> stats_;
  QPointer<QWidget> macroStatus_;
  UiTimer statsTimer_, macroTimer_;
  bool statsStarted_ = false, macroStarted_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Pylonar::UI
