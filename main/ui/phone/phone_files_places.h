// Where the phone files window is on one phone and what it has read there: the storage roots,
// the pinned folders (kept in the settings per phone, in order), the folder shown and the pinned
// folder it was reached from, the listing shown, the listings read before, the last deep search
// and the place a load is under way for. The rules of going in and up live here. No widgets;
// UI thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "main/phone/files/phone_files_client.h"

namespace Pylonar::UI {

class PhoneFilesPlaces {
 public:
  using Client = Link::PhoneFilesClient;

  static constexpr const char* PinsKey = "phoneFilesPins";  // followed by '.' and the phone's id

  explicit PhoneFilesPlaces(std::string phoneId);

  // ---- the pins ----
  std::vector<std::string> Pins() const;
  bool Pinned(const std::string& path) const;
  // Adds the folder to the pins, or takes it off them.
  void TogglePin(const std::string& path);

  // ---- the roots ----
  const std::vector<Client::Root>& Roots() const { return roots_; }
  void SetRoots(std::vector<Client::Root> roots) { roots_ = std::move(roots); }
  // The storage root a phone path lies in: the root whose path is the path or leads it.
  const Client::Root* RootOf(const std::string& path) const;
  std::string RootLabel(const std::string& path) const;
  // The path as the person reads it: the root's label, then the folders below it.
  std::string DisplayPath(const std::string& path) const;
  // The title of a pinned folder: its root's label when it is a root, else its last folder.
  std::string PinTitle(const std::string& path) const;

  // ---- the place shown (none: the places view) ----
  const std::optional<std::string>& Current() const { return current_; }
  const std::optional<std::string>& PinBase() const { return pinBase_; }
  bool InFolder() const { return current_.has_value(); }
  // Enters a folder from the list or the crumbs: a pinned folder entered from the places view
  // becomes the pin base; a folder outside the pin base's tree forgets it.
  void Enter(const std::string& path);
  // Enters a place of the side pane: a pinned folder (it becomes the pin base) or a root.
  void EnterPlace(const std::string& path, bool pinned);
  // One step up: from the pin base or a root to the places view, else to the parent folder.
  // False where there is no step (one root and no pin).
  bool Up();

  // ---- what was read ----
  const std::vector<Client::Entry>& Listing() const { return listing_; }
  void SetListing(std::vector<Client::Entry> entries) { listing_ = std::move(entries); }
  // The listing read before of a folder, none when it was not read.
  const std::vector<Client::Entry>* Cached(const std::string& path) const;
  void Keep(const std::string& path, std::vector<Client::Entry> entries) { cache_[path] = std::move(entries); }
  const std::optional<Client::Found>& Deep() const { return deep_; }
  void SetDeep(std::optional<Client::Found> found) { deep_ = std::move(found); }
  // A load of the place shown starts; whether the place shown is still the one a load was
  // started for.
  void StartLoad() { loading_ = current_; }
  bool StillLoading(const std::optional<std::string>& path) const { return loading_ == path && current_ == path; }

 private:
  const std::string phoneId_;
  std::optional<std::string> current_, pinBase_, loading_;
  std::vector<Client::Root> roots_;
  std::vector<Client::Entry> listing_;
  std::map<std::string, std::vector<Client::Entry>> cache_;
  std::optional<Client::Found> deep_;
};

}  // namespace Pylonar::UI
