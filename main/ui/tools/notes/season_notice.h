// The notice, on the main window's opening, that seasonal designs have come into season: up to
// three of them offered as tiles, the chosen one applied with an undo in the window's toast.
// Each season of each design is offered once; the seen seasons are kept as keys in a setting
// (the design's identifier, '@' and the season's year). UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "main/designs/registry/design_table.h"
#include "main/kit/theme_design.h"

class QWidget;

namespace Pylonar::UI {

class Modal;

class SeasonNotice {
 public:
  static constexpr const char* SeenKey = Designs::DesignTable::SeasonsSeenKey;
  static constexpr int MaxOffered = 3;
  static constexpr int UndoMs = 8000;
  static constexpr int DialogWidth = 520;

  struct Date {
    int year = 0, month = 0, day = 0;
  };
  struct Services {
    // The designs' seasons (none: the kit's own table).
    std::shared_ptr<const ThemeDesign> seasons;
    std::function<bool()> hasHosts;
    // The local date now, the current look's design.
    std::function<Date()> today;
    std::function<std::string()> currentDesign;
    // Runs the dialog after the window has finished opening.
    std::function<void(std::function<void()>)> post;
    // A design tile: a click calls `click`; `select` marks it chosen or not.
    std::function<QWidget*(const std::string& id, const QString& name, bool selected, std::function<void()> click)> tile;
    std::function<void(QWidget* tile, bool selected)> select;
    // Applies the stored design and colour mode to the program.
    std::function<void()> applyLook;
    // The window's toast with one action.
    std::function<void(const QString& text, const QString& glyph, const QString& action, std::function<void()> run,
                       int durationMs)>
        notify;
  };

  static void Check(QWidget* window, Services services);
  // The designs to offer on a date; records the seasons in season as seen when any is new.
  static std::vector<std::string> NewDesigns(const ThemeDesign& seasons, const Date& today,
                                             const std::string& currentDesign);
  static std::string SeasonKey(const ThemeDesign& seasons, const std::string& id, const Date& today);
  // The dialog; on yes, `*chosen` holds the selected design.
  static Modal* Make(QWidget* owner, const std::vector<std::string>& ids, const Services& services,
                     std::shared_ptr<std::string> chosen);
  // Stores and applies the design (with the colour mode it asks for) and offers the undo.
  static void Apply(const std::string& id, const Services& services);
};

}  // namespace Pylonar::UI
