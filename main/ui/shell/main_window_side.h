// The main window's side column: the saved-computers panel or its rail, the splitter that sets
// the column's width, and the home / saved-computers selector of very narrow windows. It lays
// them out from the window's width and the side settings, and tells the peek watch when the
// saved-computers peek starts or stops. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "main/ui/shell/layout_rules.h"

class QHBoxLayout;
class QToolButton;
class QWidget;

namespace Pylonar::UI {

class SideSplitter;

class MainWindowSide {
 public:
  // Settings keys.
  static constexpr const char* SideWidthKey = "sideWidth";
  static constexpr const char* SideViewKey = "sideView";
  static constexpr const char* KeepSidePanelKey = "keepSidePanel";
  static constexpr const char* SessionSideModeKey = "sessionSideMode";
  static constexpr const char* SessionSidePanelKey = "sessionSidePanel";
  static constexpr const char* EdgePeekKey = "edgePeek";

  // The column and its splitter go into `row` of `body`, ahead of what follows there.
  MainWindowSide(QWidget* window, QWidget* body, QHBoxLayout* row);
  // The selector over `body`, made once the rest of the body is in place.
  void BuildSwitch(QWidget* body);
  // Follows the body's width with the selector while it shows.
  void PlaceSwitch(QWidget* body);

  // What the window is like now.
  struct Facts {
    double width = 0;
    bool tabCurrent = false, fullScreen = false;
  };
  // Lays the side out and returns what it decided (the main column follows it).
  const SideLayout& Layout(const Facts& facts, QWidget* body);
  const SideLayout& Last() const { return side_; }
  // The session side mode (panel, rail or hidden), stored; the caller lays out again.
  static void StoreMode(const std::string& mode);
  static std::string NextMode();
  void SetPeekWatch(std::function<void(bool)> watch);
  // Tells the peek watch when the last layout started or stopped the peek.
  void TellPeek();
  // Asks for a new layout (a switch of the selector, a reset of the splitter).
  void SetRelayout(std::function<void()> relayout) { relayout_ = std::move(relayout); }

  // The splitter's drag (a width, stored when `done`) and double click (the default width).
  void Dragged(double width, bool done);
  void Reset();
  int Width() const;

  QWidget* Panel() const { return panel_; }
  QWidget* Rail() const { return rail_; }
  QWidget* Switch() const { return switchBand_; }
  void SetPanelContent(QWidget* content);
  void SetRailContent(QWidget* content);

 private:
  void SwitchChanged(int index);

  QHBoxLayout* row_ = nullptr;
  QWidget* column_ = nullptr;
  QWidget* panel_ = nullptr;
  QWidget* rail_ = nullptr;
  QWidget* switchBand_ = nullptr;
  std::vector<QToolButton*> segments_;
  SideSplitter* splitter_ = nullptr;
  SideLayout side_;
  std::function<void(bool)> peekWatch_;
  bool peekWatching_ = false;
  std::function<void()> relayout_;
};

}  // namespace Pylonar::UI
