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

#include <QImage>
#include <QString>

#include "main/ui/settings/settings_pages.h"

class QWidget;

namespace Pylonar::UI {

// One installed game as the list shows it.
struct HostGame {
  std::string id, name, source, launch, folder;
  bool hidden = false;
  // The picture address the launcher offers (sent to the devices), the main program the
  // launcher names and the launch arguments; empty when there is none.
  std::string art, exe, args;
  bool operator==(const HostGame&) const = default;
};

// What the library knows of a game's cover.
struct HostCover {
  bool found = false;
  // The person's own cover (chosen or picked from the search), not one the lookup found.
  bool own = false;
};

// A picture of the online cover search: the service's name of the game, the address of the
// full picture and the preview's bytes.
struct HostCoverHit {
  std::string title, url, preview;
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

  // ---- A game's details ----
  // Takes a game added by hand out of the library.
  std::function<void(const std::string& id)> removeAdded;
  // Shows a folder in the file manager.
  std::function<void(const std::string& folder)> openFolder;
  // The picture file the person picks for a cover, or none.
  std::function<std::optional<std::string>(QWidget* owner, const QString& title)> pickPicture;

  // ---- Covers ----
  std::function<HostCover(const std::string& id)> findCover;
  // The stored cover's bytes, or none; throws when its file cannot be read.
  std::function<std::optional<std::string>(const std::string& id)> readCover;
  // Stores a picture as the person's own cover; false when it is refused. A worker thread
  // calls it.
  std::function<bool(const std::string& id, const std::string& picture)> storeCover;
  std::function<void(const std::string& id)> forgetCover;
  // Whether a cover service is set up; without it there is no online search and no cover
  // switch.
  std::function<bool()> coversEnabled;
  // The cover switch was turned on: failed lookups are forgotten and a fetch for the games
  // that are not hidden starts.
  std::function<void()> refetchCovers;
  // The online search: the term for a game's name; the search, which reports each picture as
  // it arrives, on the worker thread that runs it, and throws when the service cannot be
  // reached; and storing a picture of the search as the person's own cover (a worker thread
  // calls it).
  std::function<std::string(const std::string& name)> searchTerm;
  std::function<int(const std::string& term, const std::function<void(const HostCoverHit&)>& found)> searchCovers;
  std::function<bool(const std::string& id, const std::string& url)> pickCover;
};

class HostPage {
 public:
  static constexpr const char* Id = "host";
  static constexpr int PageSize = 10;
  // The games' glyph (a chess knight).
  static constexpr const char* GameGlyph = "\u265E";

  // The page over the host services of the context's services (an empty set when the program
  // gave none), which its dialogs run on too.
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

  // The details of one game over `owner`: its facts, its show switch, its cover (a picture
  // file cropped, a picture of the online search, or the own cover removed), and for games
  // added by hand their removal, over `services`. `changed` runs after every change made there.
  static std::optional<bool> GameDetails(std::shared_ptr<HostPageServices> services, QWidget* owner,
                                         const HostGame& game, std::function<void()> changed);
  // The game's stored cover; a null picture when there is none or it cannot be read.
  static QImage CoverImage(const HostPageServices& services, const std::string& id);
};

}  // namespace Pylonar::UI
