// The main window's title bar: the logo and name with the window's menu, the tab area (the
// home face, the strip of tab faces, the new-tab button and the design's lights over them),
// the tools and the caption buttons; and the second bar that carries the tab area when the
// tab-position setting asks for it. UI thread only.
#pragma once

#include <functional>
#include <vector>

#include <QString>

class QAction;
class QEvent;
class QHBoxLayout;
class QObject;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace Pylonar::UI {

class CaptionButton;
class MainWindow;
class TitleBar;

class MainWindowTitle {
 public:
  explicit MainWindowTitle(MainWindow& window);
  // Builds both bars into the window's rows.
  void Build(QVBoxLayout* rows);

  QWidget* Bar() const;
  QWidget* HomeFace() const { return homeFace_; }
  QWidget* Name() const { return name_; }
  // The design's marks after the name, in place of the earlier ones; the bar owns them.
  void SetMarks(const std::vector<QWidget*>& marks);
  const std::vector<QWidget*>& Marks() const { return marks_; }
  // The tools beside the caption buttons (transfers, codes, devices ...).
  QWidget* Tools() const { return tools_; }
  // Keeps the tools hidden whatever the width.
  void SetToolsHidden(bool hidden);
  QWidget* TabBar() const { return tabBar_; }
  const std::vector<CaptionButton*>& Captions() const { return captions_; }
  // The one-time-code button: shown once it has something to open.
  void SetOpenCodes(std::function<void()> open);
  // The menu's settings entry (also Ctrl+,).
  void SetOpenSettings(std::function<void()> open) { openSettings_ = std::move(open); }
  void AddMenuEntry(const QString& text, const QString& name, std::function<void()> run);

  // The strip of tab faces, where faces go and where they are dragged.
  QWidget* TabRow() const { return tabRow_; }
  QHBoxLayout* TabRowLayout() const { return tabRowLayout_; }
  QScrollArea* TabScroll() const { return tabScroll_; }
  QWidget* Lights() const { return lights_; }

  // The name and tools by the window's width.
  void Adapt();
  // The tab area in the title bar or in the second bar, as the setting says.
  void PlaceTabArea();
  // The strip as wide as its faces, at most the room the tab area leaves.
  void FitTabRow();
  void UpdateMaximizedGlyph();
  void RenderHomeFace();
  // The window's event filter over the home face and the tab area; true when taken.
  bool Filter(QObject* watched, QEvent* event);

 private:
  MainWindow& w_;
  TitleBar* bar_ = nullptr;
  QHBoxLayout* layout_ = nullptr;
  QWidget* tabArea_ = nullptr;
  QWidget* lights_ = nullptr;
  QWidget* tabBar_ = nullptr;
  QWidget* homeFace_ = nullptr;
  QWidget* tabRow_ = nullptr;
  QHBoxLayout* tabRowLayout_ = nullptr;
  QScrollArea* tabScroll_ = nullptr;
  QToolButton* newTab_ = nullptr;
  QWidget* name_ = nullptr;
  QHBoxLayout* brandRow_ = nullptr;
  std::vector<QWidget*> marks_;
  QWidget* tools_ = nullptr;
  QToolButton* codesButton_ = nullptr;
  std::vector<CaptionButton*> captions_;
  CaptionButton* maximize_ = nullptr;
  std::function<void()> openCodes_;
  std::function<void()> openSettings_;
  std::vector<QAction*> menuEntries_;
  bool toolsHidden_ = false;
};

}  // namespace Pylonar::UI
