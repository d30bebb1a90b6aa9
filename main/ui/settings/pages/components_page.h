// The components page of the settings window (id `components`), the banners other pages show
// next to features that need a component, the question that lists components to install, the
// one-time prompt of the host page and the once-per-run offer of requested components. At most
// one component operation runs at a time across the page and every banner. UI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "main/kit/tone.h"
#include "main/ui/settings/settings_pages.h"

class QWidget;

namespace Pylonar::UI {

class ComponentsPage {
 public:
  static constexpr const char* Id = "components";
  static constexpr const char* PromptShownKey = "componentsPromptShown";
  static constexpr int64_t PromptDelayMs = 500;
  static constexpr int64_t OfferDelayMs = 1000;

  // The window-wide operation state.
  struct Shared {
    bool busy = false;
    std::string status;
    std::map<int32_t, std::string> messages;
    std::optional<std::vector<int32_t>> pending;
  };
  static Shared& State();

  static QWidget* Build(const SettingsPageContext& context);
  // The label and tone of a state (a state outside the table reads as missing).
  static std::pair<QString, Tone> Look(int32_t state);
  static QString Title(int32_t id);
  static QString Description(int32_t id);
  // A one-line state banner with a button to the page (shown through `opener`); none when the
  // component is not offered.
  static QWidget* Banner(QWidget* panel, int32_t id, SettingsOpener* opener);
  // True when the person chose to install.
  static bool AskInstall(QWidget* owner, const QString& title, const std::vector<int32_t>& ids);
  // Posted each time the host page is shown: asks once ever, 500 ms later, about the prompt
  // list's components that need action.
  static void PromptComponents(QWidget* window, SettingsOpener* opener);
  // Once per run (not while the app is locked): offers the components the installation asked
  // for; the page opens through `opener`, which outlives the offer.
  static void OfferRequested(QWidget* mainWindow, SettingsOpener& opener);
  // Opens the settings window on the page (or shows it in the open one), which then installs
  // `ids`; nothing opens without an opener.
  static void OpenComponents(QWidget* owner, const std::vector<int32_t>& ids, SettingsOpener* opener);
  // Installs `ids` as one operation (nothing while another runs).
  static void Install(const std::vector<int32_t>& ids);
  // Rebuilds every shown row and banner from the current states.
  static void RefreshAll();
  static void ResetForTests();
};

}  // namespace Pylonar::UI
