// The general page of the settings window (id `general`): window behaviour, start-up, the app
// lock, updates and shortcuts. Its rows write the settings their readers use. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "main/ui/settings/settings_pages.h"

class QComboBox;
class QWidget;

namespace Pylonar::UI {

class GeneralPage {
 public:
  static QWidget* Build(const SettingsPageContext& context);
  // The lock-mode items: no automatic lock, lock on hide, four idle times in minutes.
  static std::vector<std::pair<std::string, QString>> LockModes();
  // The PIN buttons of the app-lock section (set or change; with a PIN also lock and remove).
  static void RenderLockButtons(std::shared_ptr<SettingsServices> services, QWidget* panel, QComboBox* modes);
  // Shows the no-automatic-lock item without running the row's handler.
  static void SelectLockMode(QComboBox* modes);
  // The phones allowed to unlock the app and the requests waiting for an answer.
  static void RenderUnlockPhones(QWidget* panel);
  // The note of one global hotkey: registered, taken by another program, or not registered.
  static QString HotkeyNote(const std::string& label, const std::string& keys, const std::optional<std::string>& problem);
};

}  // namespace Pylonar::UI
