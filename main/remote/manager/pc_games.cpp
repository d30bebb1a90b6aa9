/*
 * Reads a linked PC's games over a device link and remembers, per PC, the game last picked.
 * Loader::Run opens a link, asks for the list, hands it over in order, then asks for covers in
 * groups and passes on each usable picture. Both the loader and SetCover read through ReadWithin,
 * whose timer closes the link, so a silent PC ends the read with an error. Cancel closes the
 * loader's link from another thread, and Run then ends without reporting a failure.
 */
#include "main/remote/manager/pc_games.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/sealing.h"
#include "main/serve/games/game_covers.h"
#include "main/serve/games/game_library.h"
#include "main/link/link_errors.h"
#include "main/link/messages.h"
#include "main/text/host_text.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Companion {

namespace PL = Link::PylonarLink;
namespace Msg = Link::Msg;
using Library = Games::GameLibrary;
using Games::GameCovers;

namespace {

constexpr const char* LogPrefix = "Games of a linked PC: ";
constexpr const char* Fallback = "?";

// One set of picks for the whole process. The mutex is needed because a loader reads it from its
// own thread while a picker may be storing a pick.
struct Picks {
  std::mutex m;
  std::map<std::string, std::string> byPeer;
};
Picks& ThePicks() {
  static Picks p;
  return p;
}

namespace JsonFields = ::Pylonar::Base::JsonFields;

// Reads one message of the link; the link is closed past `ms`, which ends the read.
nlohmann::json ReadWithin(const PL::ChannelPtr& ch, int64_t ms) {
  // Set by the timer before it closes the link, so the catch below can tell a time-out from a link
  // that broke by itself. Flag and link are captured by value and stay valid even if the callback
  // runs late.
  auto expired = std::make_shared<std::atomic<bool>>(false);
  auto watch = Sys::GetClock().Schedule(ms, 0, [ch, expired] {
    expired->store(true);
    ch->Dispose();
  });
  try {
    auto reply = PL::ReceiveJson(*ch);
    // The timer must stop before the link is used again, or it would close the link during a later
    // read.
    watch->Cancel();
    if (!reply || !reply->is_object()) throw Link::IoError("the reply is not a JSON object");
    return *reply;
  } catch (...) {
    watch->Cancel();
    if (expired->load()) throw Link::IoError("the PC did not answer in time");
    throw;
  }
}

// Turns a missing opener and an empty link into exceptions, so callers have one failure path for
// these and for what the opener itself throws.
PL::ChannelPtr OpenLink(const PcGames::Opener& opener, const Link::Peer& peer) {
  if (!opener) throw std::runtime_error("no device link service");
  auto ch = opener(peer);
  if (!ch) throw std::runtime_error("the PC cannot be reached");
  return ch;
}

}  // namespace

void PcGames::RememberPick(const std::string& peerId, const std::string& gameId) {
  // The desktop has the empty id; opening it leaves the earlier pick in place.
  if (gameId.empty()) return;
  auto& p = ThePicks();
  std::lock_guard l(p.m);
  p.byPeer[peerId] = gameId;
}

std::optional<std::string> PcGames::LastPick(const std::string& peerId) {
  auto& p = ThePicks();
  std::lock_guard l(p.m);
  auto it = p.byPeer.find(peerId);
  if (it == p.byPeer.end()) return std::nullopt;
  return it->second;
}

void PcGames::ForgetPicks() {
  auto& p = ThePicks();
  std::lock_guard l(p.m);
  p.byPeer.clear();
}

std::vector<PcGames::Game> PcGames::ParseList(const Json& reply, const std::optional<std::string>& lastPick) {
  std::vector<Game> games;
  // Points into the reply without copying. A reply lacking the inner object or its array gives an
  // empty list, not an error.
  const Json* list = nullptr;
  if (auto lib = reply.find(Msg::GameLibrary); lib != reply.end() && lib->is_object())
    if (auto it = lib->find(Library::ListKey); it != lib->end() && it->is_array()) list = &*it;
  if (!list) return games;
  for (const auto& g : *list) {
    Game game;
    game.Id = JsonFields::Text(g, Library::IdKey);
    if (game.Id.empty()) continue;
    game.Name = g.is_object() && g.contains(Library::NameKey) ? JsonFields::Text(g, Library::NameKey) : Fallback;
    // The mere presence of the version key counts; its value is not read.
    game.HasCover = g.is_object() && g.contains(Library::CoverVersionKey);
    games.push_back(std::move(game));
  }
  // Stable, so the other games keep the PC's order: a, b, c with pick c becomes c, a, b. A pick
  // that is no longer listed changes nothing.
  if (lastPick)
    std::stable_partition(games.begin(), games.end(), [&](const Game& g) { return g.Id == *lastPick; });
  return games;
}

bool PcGames::Matches(const std::string& id, const std::string& name, const std::string& search) {
  // Trimmed first, so a search of blanks alone counts as no search.
  const std::string wanted(Sys::TrimAscii(search));
  if (id.empty() || wanted.empty()) return true;
  return Text::HostText::FoldCase(name).find(Text::HostText::FoldCase(wanted)) != std::string::npos;
}

std::string PcGames::FailureText(const Json& reply) {
  // The reason is looked for in the code and, when that is empty, in the message, so either field
  // can select one of the two fixed texts.
  std::string reason = JsonFields::Text(reply, Msg::Code);
  if (reason.empty()) reason = JsonFields::Text(reply, Msg::Message);
  if (reason == Msg::GameLibrary) return Base::Lang::Tr("그 PC가 게임 목록을 나누지 않습니다. 그 PC의 설정에서 켤 수 있습니다.");
  if (reason == Msg::NotAvailable) return Base::Lang::Tr("그 PC에서 게임 목록을 쓸 수 없습니다.");
  const std::string message = JsonFields::Text(reply, Msg::Message);
  return Base::Lang::Tr("게임 목록을 받지 못했습니다") + " - " + (message.empty() ? std::string(Msg::DefaultError) : message);
}

PcGames::Loader::Loader(Opener opener, Link::Peer peer, Events events)
    : opener_(std::move(opener)), peer_(std::move(peer)), events_(std::move(events)) {}

void PcGames::Loader::Cancel() {
  // Set before the link is closed, so that the read this breaks finds the flag and Run stays
  // silent.
  cancelled_ = true;
  std::lock_guard l(m_);
  if (channel_) channel_->Dispose();
}

PcGames::Json PcGames::Loader::Next() { return ReadWithin(channel_, WaitMs); }

void PcGames::Loader::Run() {
  bool listed = false;
  try {
    auto ch = OpenLink(opener_, peer_);
    {
      std::lock_guard l(m_);
      channel_ = ch;
      // Covers a Cancel that came while the link was still being opened and found no channel to
      // close. With both sides under the lock, whichever comes second closes the link.
      if (cancelled_) ch->Dispose();
    }
    if (cancelled_) return;
    PL::SendJson(*ch, Json{{Msg::Type, Msg::GameLibrary}});
    Json reply = Next();
    if (JsonFields::Text(reply, Msg::Type) != Msg::GameLibrary) {
      if (!cancelled_ && events_.Failed) events_.Failed(FailureText(reply));
      ch->Dispose();
      return;
    }
    auto games = ParseList(reply, LastPick(peer_.Id));
    if (cancelled_) return;
    if (events_.Listed) events_.Listed(games);
    // From here on a failure is only logged, since the viewer already has its tiles.
    listed = !games.empty();
    std::vector<std::string> ids;
    for (const auto& g : games)
      if (g.HasCover) ids.push_back(g.Id);
    // With 14 covers the groups hold 12 and 2; the minimum keeps the last one inside the list.
    for (size_t at = 0; at < ids.size() && !cancelled_; at += CoversPerRequest) {
      std::vector<std::string> group(ids.begin() + long(at), ids.begin() + long(std::min(ids.size(), at + CoversPerRequest)));
      PL::SendJson(*ch, Json{{Msg::Type, Msg::CoversForPhone}, {Msg::Ids, group}});
      for (;;) {
        Json cover = Next();
        // A message of another type ends the group, so the PC may send fewer covers than were
        // asked for. The time limit applies to each message, not to the group.
        if (JsonFields::Text(cover, Msg::Type) != GameCovers::CoverType) break;
        const std::string id = JsonFields::Text(cover, Library::IdKey);
        auto bytes = Base::Sealing::Base64Decode(JsonFields::Text(cover, Library::DataKey));
        // Skips this cover but keeps reading: leaving the loop here would make the rest of the
        // group look like the answer to the next request.
        if (!bytes || bytes->empty() || bytes->size() > MaxCoverBytes) continue;
        if (!events_.HasTile || !events_.HasTile(id)) continue;
        if (events_.Cover) events_.Cover(id, std::vector<uint8_t>(bytes->begin(), bytes->end()));
      }
    }
    ch->Dispose();
  } catch (const std::exception& e) {
    if (cancelled_) return;
    Base::App::Log(std::string(LogPrefix) + e.what());
    if (!listed && events_.Failed) events_.Failed(Base::Lang::Tr("게임 목록을 받지 못했습니다") + " - " + e.what());
  }
}

bool PcGames::SetCover(const Opener& opener, const Link::Peer& peer, const std::string& id,
                       const std::optional<std::vector<uint8_t>>& picture) {
  try {
    auto ch = OpenLink(opener, peer);
    Json request{{Msg::Type, Msg::CoverSet}, {Msg::Id, id}};
    // A request carries either the picture or the removal flag. An empty vector still counts as a
    // picture.
    if (picture) request[Msg::PictureData] = Base::Sealing::Base64Encode(std::string(picture->begin(), picture->end()));
    else request[Msg::Forget] = true;
    PL::SendJson(*ch, request);
    Json reply = ReadWithin(ch, WaitMs);
    const bool ok = JsonFields::Text(reply, Msg::Type) == Msg::Ok;
    Base::App::Log(std::string(LogPrefix) + "cover of " + id + (picture ? " set: " : " removed: ") + (ok ? "ok" : reply.dump()));
    ch->Dispose();
    return ok;
  } catch (const std::exception& e) {
    Base::App::Log(std::string(LogPrefix) + "cover of " + id + ": " + e.what());
    return false;
  }
}

}  // namespace Pylonar::Companion
