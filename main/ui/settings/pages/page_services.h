// What the settings pages use of the program around them. The composition root fills one
// record, held by the settings opener it makes, before the window first opens; a member left
// empty means the program has no such service, and the page leaves out the rows that need it.
// UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/cloud/cloud_device.h"
#include "main/designs/splash/design_try.h"
#include "main/kit/theme_design.h"
#include "main/usb/ui/usb_recv_dialog.h"

class QString;
class QWidget;

namespace Pylonar::Cloud {
class CloudAccount;
}
namespace Pylonar::Designs {
class DesignRegistry;
class LookShare;
}
namespace Pylonar::Ssh {
class AiKeyStore;
}

namespace Pylonar::UI {

class ComponentsWork;
struct HostPageServices;
class PresenceCheck;
struct SettingsPageContext;

// What the idle games have reached, for the looks page's progress section.
struct PlayFacts {
  std::string design;       // the current design
  int adventureStage = -1;  // -1: not started
  int adventureLevel = 0;
  int fishCaught = 0, fishKinds = 0;
  double tripProgress = 0;
  std::string tripSummary;
  int bugsCollected = 0, bugKinds = 0;
  int fossilsFound = 0, fossilKinds = 0;
};

struct SettingsServices {
  // The optional parts beside the program with the one operation on them (the components page,
  // its banners and prompts).
  std::shared_ptr<ComponentsWork> components;

  // ---- General ----
  // Starts the program again (after a language change).
  std::function<void()> restart;
  // What a restart would cut off (the main window's open sessions and transfers), empty when
  // nothing; the restart question names it.
  std::function<std::string()> leaving;
  // The main window lays its tab strip out again, or its side panel.
  std::function<void()> tabStripMoved;
  std::function<void()> sidePanelChanged;
  // The home screen and the saved-computers panel show their settings again.
  std::function<void()> homeChanged;
  std::function<void()> vaultChanged;
  // Writes or removes the Send-to entry after its setting changed.
  std::function<void()> sendToChanged;
  // The main window places its floating transfer panel again.
  std::function<void()> transferPanelMoved;
  // The PIN dialog over `over`; true when a PIN was stored.
  std::function<bool(QWidget* over)> editPin;
  // The keyboard shortcuts dialog.
  std::function<void(QWidget* over)> showShortcuts;
  // A binding's display text ("Ctrl+Alt+K") for a command of the shortcut table.
  std::function<std::string(const std::string& command)> keysOf;

  // Updates: the release the updater knows of, a forced check (its answer on the UI thread:
  // the newer release, or none, or an error text) and the start of an install.
  struct Release {
    std::string version, notes;
  };
  std::function<std::optional<Release>()> latestRelease;
  std::function<void(std::function<void(std::optional<Release>, std::optional<std::string> error)>)> checkUpdate;
  std::function<void(const Release&)> installUpdate;

  // A toast of the main window: its text, whether it reports a success, and how long it shows.
  std::function<void(const QString& text, bool ok, int ms)> notify;

  // ---- Terminal ----
  // Applies the terminal settings to every open session view; the SSH views move their panels.
  std::function<void()> terminalChanged;
  std::function<void()> panelPlacesChanged;

  // ---- AI ----
  std::shared_ptr<Ssh::AiKeyStore> aiKeys;

  // ---- Account ----
  Cloud::CloudAccount* account = nullptr;
  // The signed-in account's name as the other account views show it (its e-mail address);
  // none: the account's id.
  std::function<std::string()> accountName;
  // Stores the marketing consent with the account and tells the person; `done` gets whether
  // it was taken.
  std::function<void(QWidget* owner, bool consent, std::function<void(bool)> done)> answerMarketing;
  std::function<void(QWidget* owner)> openAccount;
  std::function<void(QWidget* owner)> exportHosts;
  std::function<void(QWidget* owner)> importHosts;

  // ---- Looks ----
  std::shared_ptr<Designs::DesignRegistry> designs;
  std::shared_ptr<Designs::LookShare> lookShare;
  // The idle games' progress, and opening game `index` (0..4) over `owner`.
  std::function<PlayFacts()> playFacts;
  std::function<void(int index, QWidget* owner)> openGame;
  // The designs' seasons, which leave designs out of the list and name their last day (none:
  // the kit's own table).
  std::shared_ptr<const ThemeDesign> seasons;
  // What a design card's try button starts (empty members: the program's splash and preview).
  DesignTry::Neighbours tryOut;

  // ---- Remote desktop ----
  // The elevated step that switches route keeping on in the service ({program, args...});
  // empty: the service program's own install through the elevation prompt.
  std::vector<std::string> routeKeepSwitch;

  // ---- Host ----
  // The stream host's services and the games library; none leaves the host page out.
  std::shared_ptr<HostPageServices> host;
  // ---- Phone and devices ----
  struct Phone {
    // The phone link: whether its outside access is on, a restart after its port or address
    // changed, and its status text.
    std::function<bool()> linkEnabled;
    std::function<void()> restartLink;
    std::function<std::string()> linkStatus;
    // The devices paired with the local host (id, name), whether one is connected now, forgetting
    // one (its sessions end), starting or stopping the host after its switch, its help address.
    std::function<std::vector<std::pair<std::string, std::string>>()> paired;
    std::function<bool(const std::string& id)> connected;
    std::function<void(const std::string& id)> forget;
    std::function<void()> refreshHost;
    std::function<std::string()> helpLink;
    // The virtual display driver: whether it is there, and installing it (a worker thread
    // calls it; none on success, else the message).
    std::function<bool()> displayAvailable;
    std::function<std::optional<std::string>()> installDisplay;
    // The privileged service: usable now, and installing or removing it (a worker thread calls it).
    std::function<bool()> serviceUsable;
    std::function<void(bool install)> installService;
    // Browser sessions: ending those of the first kind, telling one of the second kind.
    std::function<void()> endWebSession, pokeWebSession;
    // Renews this PC's announcement to the account (a worker thread calls it).
    std::function<void()> announce;
    // The account's devices, which name the devices allowed or refused remote window control.
    std::function<std::vector<Cloud::CloudDevice>()> devices;
    // What the dialog of the rules for USB devices lent to this PC lists of the account.
    Usb::UsbRecvDialog::Neighbours usbReceiving;
    // The checks of the person at the PC before remote window control is allowed.
    PresenceCheck* presence = nullptr;
    // Folder picker: the chosen folders' local paths (one at most unless `many`).
    std::function<std::vector<std::string>(QWidget* owner, const QString& title, bool many, const std::string& start)>
        pickFolders;
  };
  Phone phone;

  // ---- About ----
  // Writes the problem report and gives its path; throws with a message on failure.
  std::function<std::filesystem::path()> writeReport;
};

class SettingsPagesSetup {
 public:
  // Registers the pages of this folder with the window; a page whose service `services` leaves
  // empty is left out. The pages reach the services through their context.
  static void Install(const SettingsServices& services);
  // The services of a page's context, an empty record when it has none.
  static std::shared_ptr<SettingsServices> Of(const SettingsPageContext& context);
  // Asks whether to restart now (`message` says why), naming what the restart would cut off
  // as the quit question does; true: restart.
  static bool AskRestart(const SettingsServices& services, QWidget* owner, const QString& title, const QString& message);
};

}  // namespace Pylonar::UI
