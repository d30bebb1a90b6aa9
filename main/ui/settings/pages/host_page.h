// The host page of the settings window (id `host`): this PC as a stream host for the person's
// other devices. The virtual display (installing its driver when a choice needs it), the
// doubled refresh of virtual displays, and, behind the master switch of the game features,
// keeping a game on the GPU, the frame-rate cap, pausing the game, the components they need
// and the list of installed games that the devices are offered. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "main/ui/settings/settings_pages.h"

class QWidget;

namespace Pylonar::UI {

// One installed game as the list shows it.
struct HostGame {
  std::string id, name, source, launch, folder;
  bool hidden = false;
  bool operator==(const HostGame&) const = default;
};

// What the page asks of the program; a member left empty leaves its row out.
struct HostPageServices {
  // The installed games with their hidden flags, in name order.
  std::function<std::vector<HostGame>()> games;
  std::function<void(const std::string& id, bool hidden)> setHidden;
  std::function<void(const std::string& name, const std::string& path)> addGame;
  // Programs on the drives that look like games and are not listed yet: (name, path). Runs on
  // a worker thread.
  std::function<std::vector<std::pair<std::string, std::string>>()> scan;
  // The program file the person picks to add, or none.
  std::function<std::optional<std::string>(QWidget* owner)> pickProgram;
  // Stores the master switch of the game features and tells the devices.
  std::function<void(bool on)> setGameFeatures;
  // The virtual display: whether its driver is there, and installing it (the failure text or
  // none; runs on a worker thread).
  std::function<bool()> virtualDisplayAvailable;
  std::function<std::optional<std::string>()> installVirtualDisplay;
  // Whether the GPU's driver interface can hold a game on it.
  std::function<bool()> gpuDriver;
};

class HostPage {
 public:
  static constexpr const char* Id = "host";
  static constexpr int PageSize = 10;

  static QWidget* Build(const SettingsPageContext& context);
  // Posted after the page was shown: the one-time question about missing components.
  static void Shown(const SettingsPageContext& context);

  // Games list helpers: the position of a source in the filter (7 for an unknown one), its
  // name and colour; the launch text as shown (a relative one joined to the folder); a path of
  // more than `parts` parts cut to its last `parts` behind a mark.
  static int SourceOrder(const std::string& source);
  static QString SourceName(const std::string& source);
  static uint32_t SourceColour(const std::string& source);
  static QString LaunchPath(const HostGame& game);
  static QString ShortPath(const QString& path, int parts = 3);
};

}  // namespace Pylonar::UI
