/*
 * Keeps one save per game in step between this device and the account by comparing two things: the
 * revision the service reports and the record of what this device last sent or took. Hub messages
 * update the shared maps under playMu_ and start passes on tracked threads; PlayRound does the
 * deciding under passMu_. A pass collects newer saves, imports, merges or pushes per game, then
 * collects web minutes. Requests over the socket park a Gate in a member, and the matching Take
 * method opens it. When both locks are needed, passMu_ is taken first, and playMu_ is not held
 * while waiting for an answer.
 */
#include "main/cloud/hub/play_relay.h"

#include <openssl/sha.h>

#include <algorithm>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/cloud/hub/live_hub.h"
#include "main/play/play_merge.h"
#include "platform/text.h"

namespace Pylonar::Cloud {
namespace {

using Json = nlohmann::json;

using Base::JsonFields::Whole;

// The service's answers and the saves friends relay through it: outside JSON, read with the
// limits whatever the service checked on its side.
std::optional<Json> ParseObject(const std::string& text) {
  Json j = Base::JsonFields::Read(text);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// The separator goes in front of an id once something has been written, so "a" and "b" with ","
// give "a,b" and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& ids, const char* sep) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : sep) + id;
  return out;
}

}  // namespace

// Both references are kept for the relay's whole life, and its threads use them, so the account
// and the hub must outlive it.
PlayRelay::PlayRelay(Account& account, LiveHub& hub) : account_(account), hub_(hub) {}

PlayRelay::~PlayRelay() {
  // Comes before the joins: the ticker's sleep and the socket waits watch this flag, and without
  // it a join could last as long as the ticker's 30 minutes.
  stop_.Request();
  // A round that is still running may start another one while the first ones are joined.
  for (;;) {
    std::vector<std::thread> threads;
    {
      // The threads are moved out and joined without the lock, because a pass being joined may
      // call PlayRoundSoon, which needs threadsMu_ in Track.
      std::lock_guard lock(threadsMu_);
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
}

// saves_ has no lock of its own, so this has to be called before the first pass can run, that is
// before the hub's welcome is handed in.
void PlayRelay::Register(Play::PlaySaves saves) { saves_ = std::move(saves); }

void PlayRelay::Track(std::thread t) {
  std::lock_guard lock(threadsMu_);
  threads_.push_back(std::move(t));
}

// Expects the output of dump(): nlohmann's default object sorts its keys, so equal saves give
// equal text and the same hash whatever order the game built them in.
std::string PlayRelay::SaveFingerprint(const std::string& compactJson) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(compactJson.data()), compactJson.size(), d);
  return Sys::Hex(d, sizeof d);
}

// Without a progress callback each save counts as 0, and the sequence number then grows by the
// minimum step of 1 per changed push.
int64_t PlayRelay::Progress(const std::string& game, const Json& save) {
  return saves_.progress ? saves_.progress(game, save) : 0;
}

std::optional<Json> PlayRelay::Export(const std::string& game) {
  return saves_.exportSave ? saves_.exportSave(game) : std::nullopt;
}

void PlayRelay::KeepAside(const std::string& game, const Json& save) {
  if (saves_.keepAside) saves_.keepAside(game, save);
}

// --- Records ---------------------------------------------------------------------------------

std::optional<PlayRelay::Sent> PlayRelay::LastSent(const std::string& game) {
  // The key holds game and account id, so another account on this device starts with no record
  // instead of inheriting revisions that mean nothing to it.
  std::string text = Base::Prefs::GetString(SentPrefix + game + SentInfix + account_.Record().AccountId(), "");
  auto j = ParseObject(text);
  if (!j) return std::nullopt;
  Sent s;
  s.seq = Whole(*j, SeqKey, 0);
  s.rev = Whole(*j, RevKey, 0);
  s.progress = Whole(*j, "progress", 0);
  s.fingerprint = Base::JsonFields::Text(*j, "fingerprint");
  return s;
}

// Written after an accepted push and after an import. Without a save the fingerprint is empty, so
// the next exported save counts as changed.
void PlayRelay::NoteSent(const std::string& game, int64_t seq, int64_t rev, const std::optional<Json>& save) {
  Json j{{SeqKey, seq},
         {RevKey, rev},
         {"fingerprint", save ? SaveFingerprint(save->dump()) : std::string()},
         {"progress", save ? Progress(game, *save) : 0}};
  Base::Prefs::SetString(SentPrefix + game + SentInfix + account_.Record().AccountId(), j.dump());
}

std::optional<std::string> PlayRelay::Unsendable(const std::string& game) {
  std::lock_guard lock(playMu_);
  auto it = unsendable_.find(game);
  return it == unsendable_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

int64_t PlayRelay::WebMinutes(const std::string& game) {
  std::lock_guard lock(playMu_);
  auto it = webMinutes_.find(game);
  return it == webMinutes_.end() ? 0 : it->second;
}

// --- Hub entry points ------------------------------------------------------------------------

void PlayRelay::TakePlayState(const Json& welcome) {
  auto it = welcome.find(PlayKey);
  if (it == welcome.end() || !it->is_object()) {
    std::lock_guard lock(playMu_);
    // An empty known_ switches the relay off: PlayRound, PlayFlush and the versions and notice
    // handlers return early until a welcome carries a play object. An empty play object does
    // switch it on.
    known_.reset();
    return;
  }
  std::string account = account_.Record().AccountId();
  {
    std::lock_guard lock(playMu_);
    std::map<std::string, int64_t> revs;
    for (auto g = it->begin(); g != it->end(); ++g)
      if (g->is_number_integer()) revs[g.key()] = g->get<int64_t>();
    // Held envelopes and refused fingerprints belong to the account they came from; kept across a
    // change, they could import another account's save or hold back a good push.
    if (knownAccount_ != account) {
      held_.clear();
      unsendable_.clear();
    }
    known_ = std::move(revs);
    knownAccount_ = account;
  }
  auto minutes = welcome.find(WebMinutesKey);
  TakeWebMinutes(minutes != welcome.end() ? *minutes : Json());
  StartPlayTicker();
  PlayRoundSoon("welcome");
}

void PlayRelay::TakePlayVersions(const Json& message) {
  {
    std::lock_guard lock(playMu_);
    if (!known_) return;
    // Takes the larger revision so that a late message can't move a game backwards: known 7 and
    // message 5 stays 7. A game not seen before starts from 0.
    if (auto p = message.find(PlayKey); p != message.end() && p->is_object())
      for (auto g = p->begin(); g != p->end(); ++g)
        if (g->is_number_integer()) (*known_)[g.key()] = std::max((*known_)[g.key()], g->get<int64_t>());
  }
  if (auto s = message.find(SavesKey); s != message.end() && s->is_object())
    for (auto g = s->begin(); g != s->end(); ++g)
      if (g->is_object()) HoldIncoming(g.key(), *g);
  // The saves are held before the pass starts, which lets it use them without a read. A message
  // that this device caused itself starts no pass.
  if (Base::JsonFields::Text(message, LiveHub::OriginKey) != account_.Record().DeviceId()) PlayRoundSoon("versions");
}

void PlayRelay::TakePlayNotice(const Json& message) {
  {
    std::lock_guard lock(playMu_);
    if (!known_) return;
  }
  // TakeWebMinutes locks playMu_ itself, and the mutex is not recursive, so the lock is dropped
  // before the call and taken again after it.
  auto m = message.find(WebMinutesKey);
  TakeWebMinutes(m != message.end() ? *m : Json());
  bool waiting;
  {
    std::lock_guard lock(playMu_);
    waiting = !webMinutes_.empty();
  }
  if (waiting) PlayRoundSoon("web minutes");
}

void PlayRelay::TakeWebMinutes(const Json& minutes) {
  std::lock_guard lock(playMu_);
  // The message replaces the whole map, so a game it leaves out has no minutes waiting, and
  // anything but an object clears them all.
  webMinutes_.clear();
  if (!minutes.is_object()) return;
  for (auto g = minutes.begin(); g != minutes.end(); ++g)
    if (g->is_number_integer() && g->get<int64_t>() > 0) webMinutes_[g.key()] = g->get<int64_t>();
}

// The gate is copied under the lock and opened outside it. With no waiter the answer is dropped;
// without a minutes field the waiter gets 0, which credits nothing.
void PlayRelay::TakePlayResult(const Json& message) {
  std::shared_ptr<Gate<int64_t>> w;
  {
    std::lock_guard lock(playMu_);
    w = webWait_;
  }
  if (w) w->Open(Whole(message, MinutesKey, 0));
}

void PlayRelay::TakeReadAnswer(const Json& message) {
  std::shared_ptr<Gate<Json>> w;
  {
    std::lock_guard lock(playMu_);
    w = readWait_;
  }
  if (w) w->Open(message);
}

void PlayRelay::TakePutAnswer(const Json& message) {
  std::shared_ptr<Gate<Json>> w;
  {
    std::lock_guard lock(playMu_);
    w = putWait_;
  }
  if (w) w->Open(message);
}

void PlayRelay::HoldIncoming(const std::string& game, const Json& envelope) {
  std::lock_guard lock(playMu_);
  int64_t rev = Whole(envelope, RevKey, -1);
  auto it = held_.find(game);
  // Only a strictly higher revision replaces what is held: with 7 held, an arriving 6 or 7 is
  // ignored. An envelope without a revision counts as -1 and is kept only when nothing is held.
  if (it == held_.end() || it->second.rev < rev) held_[game] = Held{envelope, rev};
}

void PlayRelay::StartPlayTicker() {
  // The exchange lets one caller through, so the welcome of each reconnect doesn't add another
  // ticker.
  if (tickerStarted_.exchange(true)) return;
  Track(std::thread([this] {
    while (ClockSleep(TickerMs, &stop_)) {
      bool known;
      {
        std::lock_guard lock(playMu_);
        known = known_.has_value();
      }
      if (known && account_.Record().IsSignedIn()) PlayRound("ticker");
    }
  }));
}

void PlayRelay::PlayRoundSoon(const std::string& reason) {
  // The thread is tracked so that the destructor waits for it before the members it uses are gone.
  Track(std::thread([this, reason] { PlayRound(reason); }));
}

// --- The pass --------------------------------------------------------------------------------

void PlayRelay::TakeIncomingSave(const std::string& game, const Json& save, int64_t seq, int64_t rev) {
  if (saves_.importSave && saves_.importSave(game, save)) {
    // Records what the game exports after the import, not the text received. The next pass
    // compares fingerprints with a fresh export, and a game that rewrites its save on import would
    // otherwise look changed. A refused import writes no record, so the revision still counts as
    // newer next time.
    NoteSent(game, seq, rev, Export(game));
    Base::App::Log("play: took the account's save of " + game);
  } else {
    Base::App::Log("play: the game did not take the account's save of " + game);
  }
}

void PlayRelay::PlayAsk(const Json& local, const Json& incoming, int64_t seq, int64_t rev) {
  // asked_ allows one open question at a time, and while it is set PlayRound leaves the asked game
  // out.
  if (!saves_.choose || asked_.exchange(true)) return;
  Base::App::Log("play: asking which save to keep");
  // Needs the relay to be owned by a shared_ptr. The answer can come long after the pass; if the
  // relay is gone by then, it is dropped.
  std::weak_ptr<PlayRelay> weak = weak_from_this();
  saves_.choose(local, incoming, [this, weak, local, incoming, seq, rev](std::optional<bool> keepLocal) {
    auto self = weak.lock();
    if (!self) return;
    if (keepLocal) {
      // PlayRound still holds passMu_ when it calls choose, so the answer must not be given on
      // that thread before choose returns: this lock would wait for itself.
      std::lock_guard pass(passMu_);
      const std::string game = AskedGame;
      if (*keepLocal) {
        KeepAside(game, incoming);
        // Exports again because the game may have been played while the question was open; the
        // save shown then is the fallback.
        Json save = Export(game).value_or(local);
        // One above both sides, so the chosen save outranks the one it replaces: progress 40
        // against sequence 55 sends 56.
        int64_t s = std::max(Progress(game, save), seq) + 1;
        Json env = Json::object();
        env[game] = Json{{SaveKey, save.dump()}, {SeqKey, s}, {ChosenKey, true}};
        PlaySend(env, {{game, save}}, "chosen");
      } else {
        if (auto mine = Export(game)) KeepAside(game, *mine);
        TakeIncomingSave(game, incoming, seq, rev);
      }
    }
    // Cleared after the choice has been carried out, and also when no choice was made, which lets
    // a later pass ask again.
    asked_ = false;
  }, rev);
}

void PlayRelay::PlayRound(const std::string& reason) {
  std::lock_guard pass(passMu_);
  try {
    std::map<std::string, int64_t> known;
    {
      std::lock_guard lock(playMu_);
      // Between an account change and its welcome the revisions still belong to the former
      // account, so no pass runs on them.
      if (!known_ || knownAccount_ != account_.Record().AccountId()) return;
      known = *known_;
    }
    std::vector<std::string> games;
    for (const auto& g : saves_.games)
      if (!(asked_ && g == AskedGame)) games.push_back(g);
    std::map<std::string, std::optional<Sent>> records;
    std::vector<std::string> newer;
    for (const auto& g : games) {
      records[g] = LastSent(g);
      auto k = known.find(g);
      // No record counts as -1, so even revision 0 is newer on a device that has not exchanged
      // this game. With a record at 4, a known 5 is newer and a known 4 is not.
      if (k != known.end() && k->second > (records[g] ? records[g]->rev : -1)) newer.push_back(g);
    }
    std::vector<std::string> toRead;
    {
      std::lock_guard lock(playMu_);
      for (const auto& g : newer) {
        auto h = held_.find(g);
        // A held envelope spares the read only if it is at least as new as the known revision:
        // held 5 for known 5 is used, held 3 is read again.
        if ((h == held_.end() ? -1 : h->second.rev) < known[g]) toRead.push_back(g);
      }
    }
    if (!toRead.empty()) {
      auto read = PlayRead(toRead);
      // Ends the pass before anything is pushed, since deciding without the newer saves could send
      // a local one over them.
      if (!read) return;
      for (auto& [g, env] : *read) HoldIncoming(g, env);
    }
    std::map<std::string, Json> incoming;
    {
      std::lock_guard lock(playMu_);
      for (const auto& g : newer)
        if (auto h = held_.find(g); h != held_.end()) incoming[g] = h->second.envelope;
    }
    Json envelopes = Json::object();
    std::map<std::string, Json> pushed;
    auto push = [&](const std::string& g, const Json& save, int64_t seq) {
      envelopes[g] = Json{{SaveKey, save.dump()}, {SeqKey, seq}};
      pushed[g] = save;
    };
    const auto& mergeable = Play::PlayMerge::Games();
    for (const auto& g : games) {
      // One try per game, so a save that can't be parsed or merged doesn't stop the other games.
      try {
        std::optional<Json> local = Export(g);
        const std::optional<Sent>& record = records[g];
        // The next sequence number rises by the progress made since the record, and by at least 1.
        // From sequence 10 at progress 4, progress 7 gives 13 and progress 3 gives 11. Without a
        // record it is the progress itself.
        auto next = [&](const Json& save) {
          return record ? record->seq + std::max<int64_t>(Progress(g, save) - record->progress, 1) : Progress(g, save);
        };
        if (auto in = incoming.find(g); in != incoming.end()) {
          auto save = ParseObject(Base::JsonFields::Text(in->second, SaveKey));
          if (!save) continue;
          int64_t n = Whole(in->second, SeqKey, 0), s = Whole(in->second, RevKey, 0);
          if (local && !mergeable.count(g)) {
            if (!record) {
              // With no record there is no common starting point to compare from. If both saves
              // have real progress the person decides, and the game is left alone in this pass.
              if (g == AskedGame && Progress(g, *local) >= 1 && Progress(g, *save) >= 1) {
                PlayAsk(*local, *save, n, s);
                continue;
              }
              if (n < Progress(g, *local)) {
                push(g, *local, Progress(g, *local));
                continue;
              }
              KeepAside(g, *local);
            } else if (record->fingerprint != SaveFingerprint(local->dump())) {
              // Both sides changed since the record. With 13 as the local number, an incoming 12
              // loses and the local save is pushed; an incoming 13 wins the tie, and the local
              // save is set aside first.
              int64_t w = next(*local);
              if (n < w) {
                push(g, *local, w);
                continue;
              }
              KeepAside(g, *local);
            }
            // Reached without setting anything aside when the local save still matches its record,
            // as nothing unsent is lost then.
            TakeIncomingSave(g, *save, n, s);
          } else if (local) {
            // The saves pass into PlayMerge's Json type and back as text.
            auto merged = Play::PlayMerge::Merge(g, Play::PlayMerge::Json::parse(local->dump()),
                                                 Play::PlayMerge::Json::parse(save->dump()));
            Json m = Json::parse(merged.first.dump());
            if (merged.second) {
              if (saves_.importSave && saves_.importSave(g, m)) {
                KeepAside(g, *local);
                // The merged save must outrank both sources, hence one above the larger: 13 here
                // and 15 incoming gives 16. It is exported again so that the pushed text matches
                // what the game now holds.
                push(g, Export(g).value_or(m), std::max(next(*local), n) + 1);
              }
              Base::App::Log("play: merged the saves of " + g);
            } else {
              // Nothing to send back in this case, so the result is recorded under the incoming
              // sequence and revision.
              TakeIncomingSave(g, m, n, s);
            }
          } else {
            TakeIncomingSave(g, *save, n, s);
          }
        } else if (local) {
          std::string fp = SaveFingerprint(local->dump());
          // Skips an unchanged save, and also a game the service knows but this device has no
          // record of: its save did not arrive in this pass, and pushing would ignore it.
          if (known.count(g) && (!record || record->fingerprint == fp)) continue;
          {
            std::lock_guard lock(playMu_);
            // This exact content was refused before; it is tried again once the game has changed
            // it.
            if (auto u = unsendable_.find(g); u != unsendable_.end() && u->second == fp) continue;
          }
          push(g, *local, record ? next(*local) : std::max<int64_t>(Progress(g, *local), 1));
        }
      } catch (const std::exception& e) {
        Base::App::Log("play: game " + g + " failed: " + e.what());
      }
    }
    if (!pushed.empty()) PlaySend(envelopes, pushed, reason);
    // Gets the revisions copied at the start of the pass, while the records it compares them with
    // may have moved on through the push above.
    TakeWeb(known);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("play: the pass failed: ") + e.what());
  }
}

std::optional<Json> PlayRelay::PlayReadSocket(const std::vector<std::string>& games) {
  auto socket = hub_.Current();
  if (!socket || !socket->IsOpen()) return std::nullopt;
  auto wait = std::make_shared<Gate<Json>>();
  {
    std::lock_guard lock(playMu_);
    // Set before the request goes out, because the answer may arrive on another thread at once and
    // would find no gate to open.
    readWait_ = wait;
  }
  std::optional<Json> out;
  if (hub_.SocketSay(socket, Json{{LiveHub::KindKey, KindPlayRead}, {IdsKey, games}}.dump()) &&
      wait->Wait(SocketWaitMs, &stop_) == Gate<Json>::Woke::Opened) {
    Json answer = *wait->Value();
    if (auto s = answer.find(SavesKey); s != answer.end() && s->is_object()) out = *s;
  }
  std::lock_guard lock(playMu_);
  // Cleared only if it is still this call's gate, so a later caller's wait is left in place.
  if (readWait_ == wait) readWait_.reset();
  return out;
}

// An empty optional means the read failed and ends the pass; an empty map means the service
// answered but had none of these saves, and the pass goes on.
std::optional<std::map<std::string, Json>> PlayRelay::PlayRead(const std::vector<std::string>& games) {
  std::optional<Json> saves = PlayReadSocket(games);
  if (!saves) {
    try {
      auto [text, status] = account_.Api().HubRaw("GET", PlayReadPath + Joined(games, ","), nullptr, true);
      if (status != 200) {
        Base::App::Log("play: reading saves answered " + std::to_string(status) + ", skipped");
        return std::nullopt;
      }
      auto j = ParseObject(text);
      if (j && j->contains(SavesKey) && (*j)[SavesKey].is_object()) saves = (*j)[SavesKey];
      else saves = Json::object();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("play: reading saves failed: ") + e.what());
      return std::nullopt;
    }
  }
  std::map<std::string, Json> out;
  for (const auto& g : games)
    if (auto it = saves->find(g); it != saves->end() && it->is_object()) out[g] = *it;
  return out;
}

// Has three outcomes: the saves object on an answer, nothing when the socket is closed, fails or
// stays silent, which sends the caller on to PUT, and an exception when the hub answers without
// saves, which skips PUT.
std::optional<Json> PlayRelay::PlayViaSocket(const Json& envelopes) {
  auto socket = hub_.Current();
  if (!socket || !socket->IsOpen()) return std::nullopt;
  auto wait = std::make_shared<Gate<Json>>();
  {
    std::lock_guard lock(playMu_);
    putWait_ = wait;
  }
  // A destructor does the clearing because the function can leave by return or by exception.
  struct Clear {
    PlayRelay* r;
    std::shared_ptr<Gate<Json>> w;
    ~Clear() {
      std::lock_guard lock(r->playMu_);
      if (r->putWait_ == w) r->putWait_.reset();
    }
  } clear{this, wait};
  if (!hub_.SocketSay(socket, Json{{LiveHub::KindKey, LiveHub::KindPlayVersions}, {SavesKey, envelopes}}.dump()))
    return std::nullopt;
  if (wait->Wait(SocketWaitMs, &stop_) != Gate<Json>::Woke::Opened) return std::nullopt;
  Json answer = *wait->Value();
  auto s = answer.find(SavesKey);
  if (s == answer.end() || !s->is_object()) throw PlayRefusedException("the hub refused the saves");
  return *s;
}

std::optional<Json> PlayRelay::PlayViaPut(const Json& envelopes) {
  try {
    Json body{{SavesKey, envelopes}};
    auto [text, status] = account_.Api().HubRaw("PUT", PlayPath, &body, true);
    // Only 400 counts as a refusal and blocks this content. Other failures return nothing and
    // write no record, so a later pass sees the same change and tries again.
    if (status == 400) throw PlayRefusedException("the service refused the saves");
    if (status != 200) {
      Base::App::Log("play: pushing saves answered " + std::to_string(status) + ", kept for later");
      return std::nullopt;
    }
    auto j = ParseObject(text);
    if (!j || !j->contains(SavesKey) || !(*j)[SavesKey].is_object()) return std::nullopt;
    return (*j)[SavesKey];
  } catch (const PlayRefusedException&) {
    // The refusal is itself a std::exception; without this handler the next one would swallow it
    // and PlaySend would not mark the save.
    throw;
  } catch (const std::exception& e) {
    Base::App::Log(std::string("play: pushing saves failed: ") + e.what());
    return std::nullopt;
  }
}

void PlayRelay::PlaySend(const Json& envelopes, const std::map<std::string, Json>& saves, const std::string& reason) {
  std::vector<std::string> ids;
  for (const auto& [g, s] : saves) ids.push_back(g);
  try {
    std::optional<Json> answer = PlayViaSocket(envelopes);
    if (!answer) answer = PlayViaPut(envelopes);
    if (!answer) return;
    bool again = false;
    for (const auto& [g, save] : saves) {
      // A game missing from the answer counts as not accepted.
      Json a = answer->contains(g) ? (*answer)[g] : Json::object();
      int64_t rev = Whole(a, RevKey, 0);
      if (a.is_object() && a.value(AcceptedKey, false)) NoteSent(g, Whole(a, SeqKey, 0), rev, save);
      else again = true;
      std::lock_guard lock(playMu_);
      // Raised even when the push was not accepted: the higher revision makes the follow-up pass
      // fetch the save that stood in the way.
      if (known_) (*known_)[g] = std::max((*known_)[g], rev);
    }
    Base::App::Log("play: pushed " + Joined(ids, ", ") + " for " + reason + (again ? " (not all accepted)" : ""));
    if (again) PlayRoundSoon("not accepted");
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(playMu_);
      // The refusal covers the whole message, so each game in it is marked by the fingerprint of
      // the save that was sent.
      for (const auto& [g, save] : saves) unsendable_[g] = SaveFingerprint(save.dump());
    }
    Base::App::Log("play: the saves of " + Joined(ids, ", ") + " were refused: " + e.what());
  }
}

void PlayRelay::PlayFlush() {
  {
    std::lock_guard lock(playMu_);
    if (!known_) return;
  }
  // Shared with the thread, because the wait of 8 seconds is shorter than a single socket wait of
  // 15 and the pass may still open the gate after this function has returned.
  auto done = std::make_shared<Gate<bool>>();
  Track(std::thread([this, done] {
    PlayRound("exit");
    done->Open(true);
  }));
  done->Wait(FlushWaitMs);
}

void PlayRelay::TakeWeb(const std::map<std::string, int64_t>& revisions) {
  if (!saves_.credit) return;
  bool credited = false;
  for (const auto& g : saves_.games) {
    try {
      int64_t minutes = WebMinutes(g);
      if (minutes < 1) continue;
      if (g == SpecialGame && specialFlag_) continue;
      auto r = revisions.find(g);
      auto sent = LastSent(g);
      // Minutes are credited only to a save that has caught up with the account; otherwise the
      // newer save could replace the credited one.
      if (r != revisions.end() && r->second > (sent ? sent->rev : -1)) continue;
      bool may = false;
      try {
        may = !saves_.mayTake || saves_.mayTake(g);
      } catch (...) {
        // A failing check counts as a no, and the minutes stay for a later pass.
        may = false;
      }
      if (!may) continue;
      auto socket = hub_.Current();
      // There is no REST way to take minutes, so without an open socket they wait.
      if (!socket || !socket->IsOpen()) return;
      auto wait = std::make_shared<Gate<int64_t>>();
      {
        std::lock_guard lock(playMu_);
        webWait_ = wait;
      }
      auto clear = [&] {
        std::lock_guard lock(playMu_);
        if (webWait_ == wait) webWait_.reset();
      };
      if (!hub_.SocketSay(socket, Json{{LiveHub::KindKey, KindWebTake}, {GameKey, g}}.dump()) ||
          wait->Wait(SocketWaitMs, &stop_) != Gate<int64_t>::Woke::Opened) {
        clear();
        return;
      }
      clear();
      int64_t got = wait->Value().value_or(0);
      {
        std::lock_guard lock(playMu_);
        // The answer settles this game's minutes, even when it is 0, so the next pass does not ask
        // for them again.
        webMinutes_.erase(g);
      }
      if (got >= 1) {
        saves_.credit(g, got);
        Base::App::Log("play: credited " + std::to_string(got) + " web minutes to " + g);
        credited = true;
      }
    } catch (const std::exception& e) {
      Base::App::Log("play: web minutes of " + g + " failed: " + e.what());
    }
  }
  // The credit changed a save after this pass had done its pushing, so another pass has to send
  // it.
  if (credited) PlayRoundSoon("web credited");
}

}  // namespace Pylonar::Cloud
