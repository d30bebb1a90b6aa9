// The games of a linked PC for the picker that opens a stream with a game: the list and its
// order (the last pick of each PC first), the search rule, and the loader that reads the list
// and the covers over a device link, every wait bounded, ending at once when cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/link/link.h"
#include "main/link/peer.h"

namespace Pylonar::Companion {

class PcGames {
 public:
  using Json = nlohmann::json;
  using ChannelPtr = Link::PylonarLink::ChannelPtr;
  // A device link to the PC; throws, or gives none, when the PC cannot be reached.
  using Opener = std::function<ChannelPtr(const Link::Peer&)>;

  static constexpr int64_t WaitMs = 20000;
  static constexpr size_t CoversPerRequest = 12;
  static constexpr size_t MaxCoverBytes = 2097152;
  // The desktop tile's id (the stream opener opens the plain desktop for it).
  static constexpr const char* DesktopId = "";

  struct Game {
    std::string Id, Name;
    bool HasCover = false;
  };

  // The last pick per PC, for this run of the program only.
  static void RememberPick(const std::string& peerId, const std::string& gameId);
  static std::optional<std::string> LastPick(const std::string& peerId);
  static void ForgetPicks();

  // The games of a list reply, without those lacking an id, the last pick first.
  static std::vector<Game> ParseList(const Json& reply, const std::optional<std::string>& lastPick);
  // Whether a tile shows under the search text.
  static bool Matches(const std::string& id, const std::string& name, const std::string& search);

  // What the loader reports (from its own thread).
  struct Events {
    std::function<void(const std::string& failureText)> Failed;
    // The list; returns once the tiles exist.
    std::function<void(const std::vector<Game>&)> Listed;
    std::function<void(const std::string& id, const std::vector<uint8_t>& picture)> Cover;
    // Whether a tile of this id exists.
    std::function<bool(const std::string& id)> HasTile;
  };

  // One loader of one picker; Cancel (from any thread) ends it silently.
  class Loader {
   public:
    Loader(Opener opener, Link::Peer peer, Events events);
    void Run();
    void Cancel();
    bool Cancelled() const { return cancelled_; }

   private:
    Json Next();
    Opener opener_;
    Link::Peer peer_;
    Events events_;
    std::atomic<bool> cancelled_{false};
    std::mutex m_;
    ChannelPtr channel_;
  };

  // One set-cover request on its own link: a new picture, or the cover's removal. True when
  // the PC took it.
  static bool SetCover(const Opener& opener, const Link::Peer& peer, const std::string& id,
                       const std::optional<std::vector<uint8_t>>& picture);
  // The failure text of a list reply that is not the list.
  static std::string FailureText(const Json& reply);
};

}  // namespace Pylonar::Companion
