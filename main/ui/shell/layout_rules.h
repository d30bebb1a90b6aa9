// The main window's rules that need no widget: the first-start size, the side column layout
// for a window width, the stored placement, tab numbering and the width of a tab's title.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QRect>
#include <QRectF>
#include <QSizeF>

namespace Pylonar::UI {

struct WindowRules {
  static constexpr double FirstWidth = 1320, FirstHeight = 840;
  static constexpr double FallbackWidth = 1600, FallbackHeight = 900;
  static constexpr int MinWidth = 400, MinHeight = 420;
  static constexpr int TitleBarHeight = 44, TabBarHeight = 40, SessionBarHeight = 42;
  static constexpr int NameMinWidth = 640, ToolsMinWidth = 560;

  // min(1320, 0.92 w) x min(840, 0.9 h) of the primary screen's working area in logical
  // pixels (the area's pixels divided by its scaling); none: 1600 x 900.
  static QSizeF FirstStartSize(std::optional<QSizeF> workingArea);
};

// What the side column shows for a window width, the current tab and the settings.
struct SideInput {
  double width = 0;           // the window's width (0 before it is measured)
  double sideWidth = 300;     // the side width setting (used clamped)
  bool tabCurrent = false;
  bool fullScreen = false;
  bool keepSidePanel = false;
  bool edgePeek = false;
  bool sideViewHome = false;  // the side view setting names the home page
  std::string sessionMode;    // the stored session side mode: panel, rail or hidden
};

struct SideLayout {
  bool sideShown = false;      // the saved-computers panel is visible
  bool collapsed = false;      // the side takes the whole body
  bool switchShown = false;    // the home / saved-computers selector is visible
  bool switchIndexHome = false;
  bool dividerShown = false;
  bool splitterShown = false;
  bool contentShown = true;
  bool railShown = false;
  bool peekWatch = false;
  // The side column: width in pixels, or stretch when `sideStretch`; its minimum.
  double sideColumn = 0, sideMinimum = 0;
  bool sideStretch = false;
  double mainMinimum = 260;    // 0 with the main column at 0 pixels (collapsed)
  bool segmentFloats = false;  // the selector floats over the home page
};

struct SideRules {
  static constexpr double DefaultWidth = 300, MinSetting = 240, MaxSetting = 560, MinColumn = 220;
  static constexpr double Splitter = 5, NarrowMain = 420, CollapsedMain = 260, Rail = 56;
  static constexpr const char* Panel = "panel";
  static constexpr const char* RailWord = "rail";
  static constexpr const char* Hidden = "hidden";
  static constexpr const char* HomeWord = "home";
  static constexpr const char* VaultWord = "vault";

  static double Clamp(double sideWidth);
  static std::string EffectiveMode(const SideInput& in);
  // The side column, switch and main column, then the rail and the peek watch.
  static SideLayout Layout(const SideInput& in);
  // panel -> rail -> hidden -> panel; anything else gives panel.
  static std::string NextMode(const std::string& mode);
};

// The stored placement: "x,y,width,height,state" with x and y in logical pixels of the
// primary screen's scaling.
struct Placement {
  double x = 0, y = 0, width = 0, height = 0;
  bool maximized = false;

  static constexpr const char* MaximizedWord = "max";
  static constexpr const char* NormalWord = "normal";

  static std::string Format(const Placement& p);
  // Numbers are read the same way in every locale; fewer than five parts or a part that is not
  // a number gives none.
  static std::optional<Placement> Parse(const std::string& text);
  // The placement to apply, or none when the window's title strip would lie off every screen
  // or the size is below the minimum. `screens` are whole screens in device pixels, `scale`
  // the primary screen's scaling. The result is in device pixels for the position and logical
  // pixels for the size, cut to the union of the screens.
  static std::optional<Placement> Fit(const Placement& stored, const std::vector<QRect>& screens, double scale,
                                      int minWidth, int minHeight);
};

struct TabRules {
  // The lowest positive number not used by another tab of the same host.
  static int NextNumber(const std::set<int>& used);
  // The widest a tab's title may be: ((max(400, W) - 330) / max(1, tabs) - 80) in 50..180.
  static double TitleWidth(double windowWidth, int tabs);
  // The tab's text: the user title as it is; else the display name with the instance number
  // right after the host title.
  static std::string Title(const std::optional<std::string>& userTitle, const std::string& displayName,
                           const std::string& hostTitle, int number, bool full);
  // The index selected after closing the tab at `index` of `count` tabs (count before the
  // close); none when no tab is left.
  static std::optional<int> AfterClose(int index, int count);
  // Where a dragged face lands: the face centres in strip coordinates, the dragged index and
  // the pointer's x.
  static int DropIndex(const std::vector<double>& centres, int dragged, double x);
};

}  // namespace Pylonar::UI
