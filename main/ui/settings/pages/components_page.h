// The components page of the settings window (id `components`), the banners other pages show
// next to features that need a component, the question that lists components to install, the
// one-time prompt of the host page and the once-per-run offer of requested components. At most
// one component operation runs at a time across the page and every banner. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QString>

#include "main/kit/tone.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/settings_pages.h"

class QWidget;

namespace Pylonar::UI {

class Components;
class ComponentsWork;

class ComponentsPage {
 public:
  static constexpr const char* Id = "components";
  static constexpr const char* PromptShownKey = "componentsPromptShown";
  static constexpr int64_t PromptDelayMs = 500;
  static constexpr int64_t OfferDelayMs = 1000;

  // The program-wide operation state.
  struct Shared {
    bool busy = false;
    std::string status;
    std::map<int32_t, std::string> messages;
    std::optional<std::vector<int32_t>> pending;
  };

  static QWidget* Build(const SettingsPageContext& context);
  // The label and tone of a state (a state outside the table reads as missing).
  static std::pair<QString, Tone> Look(int32_t state);
  static QString Title(int32_t id);
  static QString Description(int32_t id);
  // A one-line state banner of the context's components with a button to the page (shown
  // through the context's opener); none when the component is not offered.
  static QWidget* Banner(QWidget* panel, int32_t id, const SettingsPageContext& context);
  // True when the person chose to install.
  static bool AskInstall(QWidget* owner, const QString& title, const std::vector<int32_t>& ids);
  // Posted each time the host page is shown: asks once ever, 500 ms later, about the prompt
  // list's components of the context that need action.
  static void PromptComponents(QWidget* window, const SettingsPageContext& context);
  // Once per run (not while the app is locked): offers the components the installation asked
  // for, of the opener's services; the page opens through `opener`, which outlives the offer.
  static void OfferRequested(QWidget* mainWindow, SettingsOpener& opener);
  // Opens the settings window on the page (or shows it in the open one), which then installs
  // `ids` of the opener's components; nothing opens without an opener.
  static void OpenComponents(QWidget* owner, const std::vector<int32_t>& ids, SettingsOpener* opener);
};

// The program's components and the one operation on them at a time: its state, the shown rows
// and banners that follow it, the host page's prompt and the offer of the requested components.
// The program makes one (with make_shared), which the settings services hold. UI thread only.
class ComponentsWork : public std::enable_shared_from_this<ComponentsWork> {
 public:
  explicit ComponentsWork(std::shared_ptr<Components> parts) : parts_(std::move(parts)) {}
  Components* Parts() const { return parts_.get(); }
  ComponentsPage::Shared& State() { return state_; }
  // The ones of `ids` this program looks after.
  std::vector<int32_t> Offered(const std::vector<int32_t>& ids) const;
  // Installs `ids` as one operation (nothing while another runs).
  void Install(const std::vector<int32_t>& ids);
  // Runs one operation on a thread of its own; busy until its end is back on the UI thread.
  void Run(std::function<void()> operation);
  // Rebuilds every shown row and banner from the current states.
  void RefreshAll();
  // Keeps `refresh` of a shown row or banner while `w` lives.
  void Watch(QWidget* w, std::function<void()> refresh);

 private:
  friend class ComponentsPage;
  std::shared_ptr<Components> parts_;
  ComponentsPage::Shared state_;
  std::vector<std::pair<QPointer<QWidget>, std::function<void()>>> refreshers_;
  UiTimer prompt_, offer_;
  bool offered_ = false;
};

}  // namespace Pylonar::UI
