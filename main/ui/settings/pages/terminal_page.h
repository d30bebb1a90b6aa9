// The terminal page of the settings window (id `ssh`): the terminal's look with a live
// preview, its behaviour and the defaults of SSH connections. UI thread only.
#pragma once

#include <optional>
#include <string>

#include "main/ui/settings/settings_pages.h"

class QWidget;

namespace Pylonar::UI {

class TerminalPage {
 public:
  static QWidget* Build(const SettingsPageContext& context);
  // A choice key as a number; none when it is not one (read in the C locale whatever the
  // person's locale says).
  static std::optional<double> Number(const std::string& key);
  // The key of a number choice ("1.15", "14").
  static std::string KeyOf(double value);
};

}  // namespace Pylonar::UI
