// The rules of an SSH view's side panels that hold without widgets: where a panel is placed
// (the view's own side column, one of the two places the main window arranges, or a window
// of its own) and how wide it is.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "main/ssh/sftp/ui/side_column.h"

namespace Pylonar::Ssh {

class SidePanels {
 public:
  enum class Kind { Sftp, Commands, Ai };

  // The four placements; any other text reads as the default.
  static constexpr const char* InView = "view";
  static constexpr const char* MainRight = "main-right";
  static constexpr const char* MainBottom = "main-bottom";
  static constexpr const char* OwnWindow = "window";

  static constexpr int MinWidth = Sftp::SideColumn::PanelMinWidth;

  // Settings of the SFTP and commands panels (the AI panel keeps none).
  static const char* WidthKey(Kind kind);
  static const char* PlacementKey(Kind kind);
  static const char* BeforeWindowKey(Kind kind);

  // At least MinWidth, at most the larger of that and 0.7 × available.
  static int ClampPanelWidth(int width, int available);
  // A stored width above 0 (SFTP and commands panels only) clamped; else the kind's share of
  // the available width (the main window's when it places the panel).
  static int PanelWidth(Kind kind, int stored, int available, bool placedByMain);
  // The placement in force: the override, else the stored setting, else the default; a main
  // window placement outside the main window and an unknown text read as the default.
  static std::string Placement(Kind kind, const std::optional<std::string>& override, const std::string& stored,
                               bool inMainWindow);
  static bool IsMainPlacement(const std::string& placement);
  // The height of a panel in the main window's bottom place: a third of the window, within 200..420.
  static int BottomHeight(int available);
  // The override after the person closed the panel's own window: the placement it had before
  // the window when that was a main-window one, else the default.
  static std::string AfterWindowClosed(const std::string& beforeWindow);
};

}  // namespace Pylonar::Ssh
