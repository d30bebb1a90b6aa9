/*
 * Answers a linked device's game requests from the game library, one handler for all six types. A
 * registered handler reads the type again from the message and sends either one reply or a run of
 * messages closed by an end message. Covers arrive as Base64 text and are decoded before the
 * library stores them.
 */
#include "main/link/game_requests.h"

#include <openssl/evp.h>

#include <optional>
#include <vector>

#include "platform/json_fields.h"
#include "main/base/platform_hooks.h"
#include "main/link/messages.h"
#include "main/link/requests.h"
#include "main/serve/neighbours/game_library_view.h"

namespace Pylonar::Link::PylonarLink {
namespace {

namespace F = Base::JsonFields;

void Reply(Channel& ch, const Json& j) { SendJson(ch, j); }
void ReplyError(Channel& ch, const std::string& message, bool withCode = false) {
  Reply(ch, ErrorReply(message, withCode));
}

// Gives none for a length that is not a multiple of four or for characters the decoder refuses;
// empty text gives empty bytes.
std::optional<std::vector<uint8_t>> FromBase64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Four characters give at most three bytes; the extra byte keeps the buffer non-empty for empty
  // text.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded bytes, so each trailing '=' takes one off: "QQ=="
  // decodes to 3 and is cut to 1.
  size_t len = static_cast<size_t>(n);
  if (!text.empty() && text.back() == '=') --len;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

bool ServeGames(Companion::GameLibrary* lib, const ChannelPtr& ch, const Json& msg) {
  const std::string type = TypeOf(msg);
  // The cover field is added only when the library has cover information for the id.
  auto withCover = [&](const std::string& id) {
    Json ok = Request(Msg::Ok);
    if (auto info = lib->CoverInfo(id)) ok[Msg::Cover] = *info;
    return ok;
  };
  if (type == Msg::GameLibrary) {
    Json reply = Request(Msg::GameLibrary);
    reply[Msg::GameLibrary] = lib->ToJson();
    Reply(*ch, reply);
  } else if (type == Msg::CoversForPhone) {
    for (const auto& m : lib->CoversFor(F::Texts(msg, Msg::Ids))) Reply(*ch, m);
    // The end message tells the device that the run is over, also when no cover was sent.
    Reply(*ch, Request(Msg::End));
  } else if (type == Msg::GameIcons) {
    for (const auto& m : lib->IconMessages()) Reply(*ch, m);
    Reply(*ch, Request(Msg::End));
  } else if (type == Msg::CoverSearch) {
    if (!lib->CoversEnabled()) {
      ReplyError(*ch, Msg::CoversOff, true);
      return true;
    }
    try {
      // Hits go out one by one from the callback, so an error reply can follow results that were
      // already sent.
      lib->SearchCovers(F::Text(msg, Msg::Query), [&](const Companion::GameLibrary::CoverHit& hit) {
        Json result = Request(Msg::CoverResult);
        result[Msg::Name] = hit.Title;
        result[Msg::OpenAddress] = hit.Address;
        result[Msg::PictureData] = hit.Picture;
        Reply(*ch, result);
      });
      Reply(*ch, Request(Msg::End));
    } catch (const std::exception& e) {
      Base::Platform::Log(std::string("Link: cover search failed: ") + e.what());
      ReplyError(*ch, Msg::NetworkError, true);
    }
  } else if (type == Msg::CoverPick) {
    const std::string id = F::Text(msg, Msg::Id);
    // The id is checked first, so PickCover does not run for an unknown game.
    if (lib->HasGame(id) && lib->PickCover(id, F::Text(msg, Msg::OpenAddress)))
      Reply(*ch, withCover(id));
    else
      ReplyError(*ch, Msg::DefaultError);
  } else {  // cover set
    const std::string id = F::Text(msg, Msg::Id);
    bool ok = false;
    if (F::Flag(msg, Msg::Forget)) {
      // Forgetting needs just a non-empty id, not a game in the library, unlike setting a cover.
      ok = !id.empty() && lib->ForgetCover(id);
    } else if (lib->HasGame(id)) {
      const std::string b64 = F::Text(msg, Msg::PictureData);
      // Bad Base64 and an empty picture both leave ok false and end in the default error.
      if (auto bytes = FromBase64(b64)) ok = !bytes->empty() && lib->SetCover(id, *bytes);
    }
    if (ok)
      Reply(*ch, withCover(id));
    else
      ReplyError(*ch, Msg::DefaultError);
  }
  return true;
}

}  // namespace

// Must name the same types as AddGameRequests. A type registered there without a branch in
// ServeGames would be handled as a cover set.
bool IsGameRequest(const std::string& t) {
  return t == Msg::GameLibrary || t == Msg::GameIcons || t == Msg::CoverSearch || t == Msg::CoverPick ||
         t == Msg::CoverSet || t == Msg::CoversForPhone;
}

void AddGameRequests(RequestTable& table, std::shared_ptr<Companion::GameLibrary> library) {
  // Each handler holds its own shared pointer, so the library lives as long as the handlers do.
  for (const char* type : {Msg::GameLibrary, Msg::GameIcons, Msg::CoverSearch, Msg::CoverPick, Msg::CoverSet,
                           Msg::CoversForPhone})
    table.Set(type, [library](const ChannelPtr& ch, const Json& msg) { return ServeGames(library.get(), ch, msg); });
}

}  // namespace Pylonar::Link::PylonarLink
