// The per-host folder lists of the transfer window: local places, the ten folder slots of
// each side and the folder pairs, with the path comparisons they use. Nothing is cached:
// every call reads the store afresh, so windows of one host see each other's changes.
//
// Storage: each list is one text setting holding a JSON object keyed by the saved host's id;
// writing one host's entry keeps the others, and an unreadable text reads as nothing stored.
// The remote slots of a host in the vault live in the host's option bag instead, so they
// follow the host record.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "main/hosts/host.h"
#include "main/ssh/folder_bookmarks.h"

namespace Pylonar::Sftp {

class FolderLists {
 public:
  using Place = Ssh::FolderBookmarks::Place;
  enum class Side { Local, Remote };
  using Slots = std::array<std::string, 10>;

  struct Pair {
    std::string Name;
    std::string Local;
    std::string Remote;
    bool operator==(const Pair&) const = default;
  };

  // Setting keys, their default text, and the JSON member names.
  static constexpr const char* PlacesKey = "transferPlaces";
  static constexpr const char* SlotsKey = "transferSlots";
  static constexpr const char* PairsKey = "transferPairs";
  static constexpr const char* LinkedKey = "transferLinkedBrowsing";
  static constexpr const char* EmptyStore = "{}";
  // The option-bag member of a saved host's remote slots.
  static constexpr const char* RemoteSlotsOption = "transferRemoteSlots";
  static constexpr const char* NameMember = "name";
  static constexpr const char* PathMember = "path";
  static constexpr const char* LocalMember = "local";
  static constexpr const char* RemoteMember = "remote";
  // The short texts of slot labels: the root, and the home marker shown whole.
  static constexpr const char* RootLabel = "/";
  static constexpr const char* HomeLabel = "~";

  // Local places: the host's list, or the four defaults when it has none stored.
  static std::vector<Place> LoadPlaces(const Hosts::Host& host);
  static void SavePlaces(const Hosts::Host& host, const std::vector<Place>& list);
  static std::vector<Place> DefaultPlaces();
  // The shown name of a place: the default names are stored untranslated.
  static std::string PlaceName(const std::string& name);
  // The list with the folder added (named after its last part), or removed when present.
  static std::vector<Place> TogglePlace(std::vector<Place> list, const std::string& folder);
  // The position of the first place at `folder`.
  static std::optional<size_t> PlaceAt(const std::vector<Place>& list, const std::string& folder);

  static Slots LoadSlots(const Hosts::Host& host, Side side);
  static void SaveSlots(const Hosts::Host& host, Side side, const Slots& held);
  // The first slot (0-based) that holds `folder`; none for an empty folder.
  static std::optional<size_t> CurrentSlot(const Slots& held, Side side, const std::string& folder);

  static std::vector<Pair> LoadPairs(const Hosts::Host& host);
  static void SavePairs(const Hosts::Host& host, const std::vector<Pair>& list);
  // The list with `pair` appended and any pair of the same two folders (local folder by
  // local equality, remote folder as typed) removed.
  static std::vector<Pair> WithPair(std::vector<Pair> list, const Pair& pair);
  static bool Linked();
  static void SetLinked(bool on);

  // Local folders: one trailing "/" removed (the root keeps it), then compared as they are,
  // since this system's file names are case-sensitive.
  static bool SamePlace(const std::string& a, const std::string& b);
  // Remote folders: trailing "/" removed from paths longer than one character, then compared
  // as they are.
  static bool SameRemotePath(const std::string& a, const std::string& b);
  static bool SameFolder(Side side, const std::string& a, const std::string& b);
  // The short name of a slot's folder.
  static std::string SlotLabel(const std::string& path);
  // `path` below `root` as a relative path with `separator`; empty for the root itself, none
  // when the path is outside. Compared as the texts are (both sides are case-sensitive here).
  static std::optional<std::string> RelativeUnder(const std::string& root, const std::string& path, char separator);
  // The last part of a folder path; empty for a root.
  static std::string LastPart(const std::string& path);
};

}  // namespace Pylonar::Sftp
