// The phone and devices page of the settings window (id `phone`): this PC's name for the other
// devices, how they reach it (the known-address dial, relayed lines, serving them at all, the
// phone link's outside access with its port and address), the folders phones may browse, PC
// management rights, the built-in remote desktop host, the remote-control permissions and
// remote window control, paired devices, the OBS password, clipboard and phone content, and
// received files. Every row writes the setting its feature reads. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QString>

#include "main/ui/settings/settings_pages.h"

class QWidget;

namespace Pylonar::UI {

class PhonePage {
 public:
  static constexpr const char* Id = "phone";
  // The port and address inputs apply this long after the last key.
  static constexpr int DebounceMs = 1500;
  // The status line shows the link's status this long after a restart.
  static constexpr int StatusAfterMs = 4000;
  // Settings of this page without a reader of their own elsewhere.
  static constexpr const char* DeviceNameKey = "deviceName";
  // Read by the program's USB and drive decisions for the account's other devices.
  static constexpr const char* CompanionAccessKey = "companionAccess";

  static QWidget* Build(const SettingsPageContext& context);

  // The port a text gives when it is a whole number 1..65535 other than the stored one.
  static std::optional<int32_t> PortToStore(const QString& text, int32_t stored);
  // The OBS password: stored sealed (nothing is stored while no vault seals it), read opened.
  static void StoreObsPassword(const std::string& clear);
  static std::string ObsPassword();
};

// The folders of this PC that phones may browse (a section of the phone page).
class PhoneFilesSection {
 public:
  static void Build(QWidget* page, const std::shared_ptr<SettingsServices>& services, bool forSearch);
};

// Whether the other devices may manage this PC, and run the sensitive actions too.
class PcManageSection {
 public:
  static void Build(QWidget* page);
};

// The remote desktop host for paired devices, the remote-control permissions and remote window
// control with the devices already decided.
class RemoteControlSections {
 public:
  static void Build(QWidget* page, const std::shared_ptr<SettingsServices>& services);
};

}  // namespace Pylonar::UI
