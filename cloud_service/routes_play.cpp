// Play saves: one save per account and play game, shared by the account's devices over REST
// (GET/PUT /play) and over the hub (play-read, play-versions). A pushed save is taken when
// the game has none yet, when its sequence is higher than the kept one's, or when the person
// chose it over the kept one; each taken save gets the game's next revision, and the other
// devices hear of it on the hub. Minutes of play earned on the web wait per game until one
// device takes them (web-play-take); the take is atomic, so two devices never credit the
// same minutes.
#include <cctype>

#include "cloud_service/service.h"
#include "platform/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

namespace {

constexpr size_t MaxGames = 64, MaxGameId = 64, MaxSave = 256 * 1024;
constexpr int64_t MaxSequence = int64_t{1} << 53;
constexpr int64_t MaxWebMinutes = 240;

bool GoodGame(const std::string& g) {
  if (g.empty() || g.size() > MaxGameId) return false;
  for (unsigned char c : g)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

nlohmann::json Envelopes(Service& s, const std::string& account, const std::vector<std::string>& games) {
  nlohmann::json out = nlohmann::json::object();
  for (const std::string& g : games) {
    if (!GoodGame(g)) continue;
    if (const std::optional<PlaySave> r = s.play().Save(account, g)) out[g] = {{"save", r->save}, {"seq", r->seq}, {"rev", r->rev}};
  }
  return out;
}

std::vector<std::string> GameList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size() && out.size() <= MaxGames) {
    const size_t comma = text.find(',', start);
    const std::string g = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!g.empty()) out.push_back(g);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (out.size() > MaxGames) throw BadRequest("too many games");
  return out;
}

struct Pushed {
  std::string game, save;
  int64_t seq = 0;
  bool chosen = false;
};

// The pushed envelopes that are well formed; `bad` names the first that is not.
std::vector<Pushed> ReadPush(const nlohmann::json& saves, std::string* bad) {
  std::vector<Pushed> out;
  if (!saves.is_object()) return *bad = "saves must be an object", out;
  if (saves.size() > MaxGames) return *bad = "too many games", out;
  for (const auto& [game, env] : saves.items()) {
    Pushed p{game, JF::Text(env, "save"), env.is_object() ? JF::Int64(env, "seq", -1) : -1, env.is_object() && JF::Flag(env, "chosen")};
    if (!GoodGame(game) || !env.is_object() || p.save.size() > MaxSave || p.seq < 0 || p.seq > MaxSequence || !ParseLimited(p.save).is_object()) {
      if (bad->empty()) *bad = "the save of " + CutText(game, MaxGameId) + " is not one to keep";
      continue;
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Keeps what may be kept and tells the other devices; the answer per game.
nlohmann::json Take(Service& s, const std::string& account, const std::string& device, const std::vector<Pushed>& pushed) {
  nlohmann::json answer = nlohmann::json::object(), revisions = nlohmann::json::object(), taken = nlohmann::json::object();
  for (const Pushed& p : pushed) {
    const auto [accepted, seq, rev] =
        s.play().Push(account, device, {.game = p.game, .save = p.save, .seq = p.seq, .rev = 0}, p.chosen, s.Now());
    answer[p.game] = {{"accepted", accepted}, {"seq", seq}, {"rev", rev}};
    revisions[p.game] = rev;
    if (accepted) taken[p.game] = {{"save", p.save}, {"seq", seq}, {"rev", rev}};
  }
  if (!taken.empty()) {
    nlohmann::json play = nlohmann::json::object();
    for (const auto& [g, env] : taken.items()) play[g] = env["rev"];
    s.hub().ToAccount(account, {{"type", "play-versions"}, {"origin", device}, {"play", play}, {"saves", taken}}, device);
  }
  return answer;
}

Reply Read(Service& s, Request& req) {
  return Ok({{"saves", Envelopes(s, req.caller.account, GameList(req.Query("games")))}});
}

Reply Write(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  std::string bad;
  std::vector<Pushed> pushed = ReadPush(body.contains("saves") ? body["saves"] : nlohmann::json(), &bad);
  // The program marks a refused save as one not to send again until it changes.
  if (!bad.empty()) return ErrorReply(400, "bad-save", {{"detail", bad}});
  return Ok({{"saves", Take(s, req.caller.account, req.caller.device, pushed)}});
}

// Minutes of play the person earned on the web; every device of the account hears of them.
Reply AddWebMinutes(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string game = JF::Text(body, "game");
  const int64_t minutes = JF::Int64(body, "minutes", 0);
  if (!GoodGame(game)) throw BadRequest("game is not a game id");
  if (minutes < 1 || minutes > MaxWebMinutes) throw BadRequest("minutes must be 1 to 240");
  s.play().AddWebMinutes(req.caller.account, game, minutes);
  nlohmann::json welcome = nlohmann::json::object();
  PlayWelcome(s, req.caller.account, welcome);
  s.hub().ToAccount(req.caller.account, {{"type", "web-play"}, {"webMinutes", welcome["webMinutes"]}});
  return Ok();
}

}  // namespace

void PlayWelcome(Service& s, const std::string& account, nlohmann::json& welcome) {
  nlohmann::json play = nlohmann::json::object(), minutes = nlohmann::json::object();
  for (const PlayRevision& r : s.play().Revisions(account)) play[r.game] = r.rev;
  for (const GameMinutes& m : s.play().WebMinutes(account)) minutes[m.game] = m.minutes;
  // Always there, empty or not: without it the program keeps its saves to itself.
  welcome["play"] = play;
  welcome["webMinutes"] = minutes;
}

bool PlaySaid(Service& s, HubPeer& peer, const std::string& type, const nlohmann::json& message) {
  if (type == "play-read") {
    std::vector<std::string> games = JF::Texts(message, "ids");
    if (games.size() > MaxGames) games.resize(MaxGames);
    peer.Send(nlohmann::json{{"type", "play-read-result"}, {"saves", Envelopes(s, peer.account, games)}}.dump());
  } else if (type == "play-versions") {
    // Over the hub a save that is not one to keep is left out of the answer, which the
    // program takes as refused.
    std::string bad;
    std::vector<Pushed> pushed = ReadPush(message.contains("saves") ? message["saves"] : nlohmann::json(), &bad);
    peer.Send(nlohmann::json{{"type", "play-put-result"}, {"saves", Take(s, peer.account, peer.device, pushed)}}.dump());
  } else if (type == "web-play-take") {
    const std::string game = JF::Text(message, "game");
    // The minutes of `game` waiting for the account, taken at once.
    const int64_t minutes = GoodGame(game) ? s.play().TakeWebMinutes(peer.account, game) : 0;
    peer.Send(nlohmann::json{{"type", "web-play-result"}, {"game", game}, {"minutes", minutes}}.dump());
  } else {
    return false;
  }
  return true;
}

void AddPlayRoutes(std::vector<Route>& routes) {
  routes.push_back({"GET", {"play"}, Auth::Approved, Read});
  routes.push_back({"PUT", {"play"}, Auth::Approved, Write});
  routes.push_back({"POST", {"play", "web-minutes"}, Auth::AccountApproved, AddWebMinutes});
}

}  // namespace Pylonar::CloudService
