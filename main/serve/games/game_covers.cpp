/*
 * Keeps one cover picture per game on disk and gets covers from a web service, either in a
 * background fill or through a search the user picks from. A picked and a found cover are separate
 * files, and reading prefers the picked one. The fill goes from FindSoon through Look and Get to
 * the store, notes which games were tried and so spares the service repeated questions. A 429
 * answer to the fill or to a search's address requests sets a common hold that both respect.
 * Configure has to supply a service with a key before any lookup starts.
 */
#include "main/serve/games/game_covers.h"

#include <openssl/sha.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/json_fields.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/base/storage.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"

namespace Pylonar::Games {

namespace fs = std::filesystem;
using Base::Platform;
using Json = nlohmann::json;

namespace {

// State shared by all callers and the fill thread. `coverLock` guards the index of tried games and
// is recursive because MarkTried holds it while calling LoadTried. `serviceLock` guards `service`,
// and `fillLock` guards the thread handle.
struct State {
  std::recursive_mutex coverLock;
  std::mutex serviceLock;
  GameCovers::Service service;
  // The tick time before which no lookup starts; 0 means no hold. It lives in memory only, so a
  // restart clears it.
  std::atomic<int64_t> nextTry{0};
  // 1 from the moment a fill is claimed until its loop has ended, otherwise 0.
  std::atomic<int32_t> running{0};
  std::mutex fillLock;
  // Stays joinable after the fill has ended, so it must be joined before the next thread is
  // assigned.
  std::thread fill;
};

// Never deleted on purpose: destroying a std::thread that is still joinable would terminate the
// program at exit.
State& S() {
  static State* s = new State;
  return *s;
}

// The two marks that some launchers put into names.
const char* const Marks[] = {"\xE2\x84\xA2", "\xC2\xAE"};  // trade mark, registered

// Trims after the marks are gone, so a blank left in front of a mark disappears too.
std::string WithoutMarks(std::string text) {
  for (const char* m : Marks)
    for (size_t at; (at = text.find(m)) != std::string::npos;) text.erase(at, std::string_view(m).size());
  return std::string(Sys::TrimAscii(text));
}

// Only a JSON integer counts as an id; "12" as text or 12.5 gives none.
std::optional<int64_t> IntegerId(const std::optional<Json>& game) {
  if (!game || !game->is_object()) return std::nullopt;
  auto it = game->find("id");
  if (it == game->end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

namespace JsonFields = ::Pylonar::Base::JsonFields;

// None when the header is absent or not a number, so a caller must still check the size of the
// body itself.
std::optional<size_t> ContentLength(const Network::HttpResponse& r) {
  for (const auto& [k, v] : r.headers)
    if (Sys::AsciiIEquals(k, "Content-Length")) {
      try {
        return static_cast<size_t>(std::stoull(v));
      } catch (...) {
        return std::nullopt;
      }
    }
  return std::nullopt;
}

// A picture download: the answer, or none when it is refused (status, size).
std::optional<std::string> Download(GameCovers::Client& client, const std::string& url, size_t limit,
                                    GameCovers::Result* throttled = nullptr) {
  Network::HttpRequest req;
  req.url = url;
  // These headers carry the service key, so callers pass only addresses that CheckUrl has
  // accepted.
  req.headers = client.headers;
  Network::HttpResponse r = client.http->Send(req);
  // Only a caller that passes `throttled` learns of a 429; for the others it is a refused picture
  // like any other.
  if (r.status == 429 && throttled) *throttled = GameCovers::Result::Throttled;
  if (!r.Success()) return std::nullopt;
  // The announced length is checked first, then the real one, since the header may be missing or
  // wrong.
  if (auto len = ContentLength(r); len && *len > limit) return std::nullopt;
  if (r.body.size() > limit) return std::nullopt;
  return std::move(r.body);
}

void HoldBack() { S().nextTry = Sys::TickMs() + GameCovers::BackOffMs; }

}  // namespace

// ---- service ----

void GameCovers::Configure(Service service) {
  std::lock_guard lock(S().serviceLock);
  // A client made earlier keeps its old key and CA file, while SearchAddress, PicturesAddress and
  // CheckUrl read the new service at their next call.
  S().service = std::move(service);
}

// Returns a copy, so callers can use it without holding the lock.
GameCovers::Service GameCovers::Current() {
  std::lock_guard lock(S().serviceLock);
  return S().service;
}

// Only reads the settings; the result takes effect once it is given to Configure. The CA file is
// left empty, as there is no setting for it.
GameCovers::Service GameCovers::FromSettings() {
  return {Base::Prefs::GetString(AddressSetting, ""), Base::Prefs::GetString(KeySetting, ""),
          Base::Prefs::GetString(PictureHostSetting, ""), ""};
}

// ---- store ----

fs::path GameCovers::Folder() { return Base::Storage::DataFolder() / FolderName; }

// The first 8 of the 20 digest bytes, as 16 capital hex digits, so an id with characters that a
// file name cannot hold works too. A change here would cut every stored cover off from its game.
std::string GameCovers::KeyOf(const std::string& id) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(id.data()), id.size(), digest);
  return Sys::Hex(digest, 8, true);
}

fs::path GameCovers::PathOf(const std::string& id, bool picked) {
  return Folder() / ((picked ? PickedPrefix : FoundPrefix) + KeyOf(id) + Suffix);
}

// The modification time in steps of 100 ns plus a fixed offset: a file written one microsecond
// later has a version higher by 10. Throws when the file does not exist.
std::string GameCovers::VersionOf(const fs::path& file) {
  const auto t = fs::last_write_time(file);
  const auto sys = std::chrono::file_clock::to_sys(t);
  const int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count() / 100;
  return std::to_string(ticks + 621355968000000000LL);
}

GameCovers::Cover GameCovers::Find(const std::string& id) {
  // Picked before found. Read has to use the same order, or the version would belong to another
  // picture than the bytes.
  for (bool picked : {true, false}) {
    const fs::path p = PathOf(id, picked);
    if (fs::is_regular_file(p)) return {true, VersionOf(p), picked};
  }
  return {};
}

std::optional<std::string> GameCovers::Read(const std::string& id) {
  for (bool picked : {true, false}) {
    const fs::path p = PathOf(id, picked);
    if (!fs::is_regular_file(p)) continue;
    auto bytes = Sys::ReadWholeFile(p);
    // A file that exists but cannot be read is an error, not a reason to fall back to the found
    // cover.
    if (!bytes) throw std::runtime_error("cannot read " + p.string());
    return bytes;
  }
  return std::nullopt;
}

// Stores a picture as the picked cover, in the size the shrink hook gives it. Each refusal returns
// before the write, so an earlier picked cover stays in place.
bool GameCovers::Store(const std::string& id, const std::string& bytes, const Neighbours& neighbours) {
  // Checked before the hook, so an oversized picture is never decoded.
  if (id.empty() || bytes.empty() || bytes.size() > MaxInput) return false;
  std::optional<std::string> cover;
  if (neighbours.shrink) {
    try {
      cover = neighbours.shrink(bytes);
    } catch (const std::exception& e) {
      Platform::Log(std::string("Covers: picture of ") + id + " not readable: " + e.what());
    }
  }
  // A missing hook, a hook that threw and a result above the limit all end here.
  if (!cover || cover->size() > MaxCover) {
    Platform::Log("Covers: picture of " + id + " (" + std::to_string(bytes.size()) + " bytes) not stored");
    return false;
  }
  WriteAtomic(PathOf(id, true), *cover);
  Platform::Log("Covers: picked cover of " + id + " stored (" + std::to_string(cover->size()) + " bytes)");
  return true;
}

void GameCovers::Forget(const std::string& id) {
  std::error_code ec;
  // With an error code, remove does not throw when there is nothing to remove.
  fs::remove(PathOf(id, true), ec);
  Platform::Log("Covers: picked cover of " + id + " forgotten");
}

void GameCovers::WriteAtomic(const fs::path& path, const std::string& bytes) {
  // The folder may not exist before the first write.
  Sys::CreatePrivateDirs(path.parent_path());
  Base::Storage::WriteBytesAtomic(path, bytes);
}

bool GameCovers::Enabled() { return !Sys::TrimAscii(Current().key).empty(); }
bool GameCovers::Busy() { return S().running.load() == 1; }
int64_t GameCovers::NextTry() { return S().nextTry.load(); }

// Game id to the wall-clock time of its last lookup. Anything unreadable gives an empty map; the
// price is only that games are looked up again.
std::map<std::string, int64_t> GameCovers::LoadTried() {
  std::lock_guard lock(S().coverLock);
  std::map<std::string, int64_t> out;
  try {
    const auto text = Sys::ReadWholeFile(Folder() / TriedFile);
    if (!text) return out;
    const Json j = Json::parse(*text);
    if (!j.is_object()) return {};
    for (const auto& [k, v] : j.items()) {
      // Returns an empty map rather than `out`, which may already hold some entries of the damaged
      // file.
      if (!v.is_number_integer()) return {};
      out[k] = v.get<int64_t>();
    }
  } catch (...) {
    return {};
  }
  return out;
}

void GameCovers::MarkTried(const std::string& id) {
  // Held across loading and writing, so that two marks made at the same time do not lose one
  // another.
  std::lock_guard lock(S().coverLock);
  auto map = LoadTried();
  map[id] = Sys::UnixMs();
  Json j = Json::object();
  for (const auto& [k, v] : map) j[k] = v;
  // The replace handler keeps an id with invalid UTF-8 from throwing here.
  WriteAtomic(Folder() / TriedFile, j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void GameCovers::ResetTried() {
  {
    std::lock_guard lock(S().coverLock);
    std::error_code ec;
    fs::remove(Folder() / TriedFile, ec);
  }
  // Also lifts a running hold, so the next search or fill may ask at once.
  S().nextTry = 0;
}

std::vector<Json> GameCovers::ForPhone(const std::vector<std::string>& ids) {
  std::vector<std::string> unique;
  for (const auto& id : ids) {
    // The cap counts distinct ids before their covers are looked up, so an id without a cover
    // takes a place too: 200 ids, one of them without a cover, give 199 messages.
    if (unique.size() >= PhoneCovers) break;
    if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
  }
  std::vector<Json> out;
  for (const auto& id : unique) {
    const Cover c = Find(id);
    if (!c.found) continue;
    const auto bytes = Read(id);
    // The file can change or vanish between Find and Read, so the bytes are checked again.
    if (!bytes || bytes->size() > MaxCover) continue;
    out.push_back({{GameLibrary::TypeKey, CoverType},
                   {GameLibrary::IdKey, id},
                   {VersionKey, c.version},
                   {GameLibrary::DataKey, Base::Sealing::Base64Encode(*bytes)}});
  }
  return out;
}

// ---- lookup ----

std::string GameCovers::EscapeData(const std::string& text) {
  std::string out;
  // Unsigned, so that the bytes of UTF-8 text stay above 127 and are written as two hex digits: Ü
  // becomes %C3%9C.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += Sys::Hex(&c, 1, true);
    }
  }
  return out;
}

std::string GameCovers::SearchAddress(const std::string& name) {
  // An address set with or without a slash at its end gives the same result.
  std::string base = Current().address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/search/" + EscapeData(name);
}

std::string GameCovers::PicturesAddress(int64_t gameId) {
  std::string base = Current().address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/games/" + std::to_string(gameId) + "/covers";
}

// Returns the text unchanged when it is an https address on the picture host or below it,
// otherwise none. The addresses come from the service's answers or from the caller of Pick, so
// each download passes through here first.
std::optional<std::string> GameCovers::CheckUrl(const std::string& text) {
  const std::string scheme = "https://";
  if (text.size() <= scheme.size() || text.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7F) return std::nullopt;
  const size_t end = text.find_first_of("/?#", scheme.size());
  std::string authority = text.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
  // What stands before an @ is a user name, not the host: in covers.example@evil the host is evil.
  if (authority.find('@') != std::string::npos || authority.empty()) return std::nullopt;
  std::string host = authority;
  // Colons inside a bracketed IPv6 address belong to the address, so such a host is not split.
  if (const size_t colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) {
    const std::string port = host.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    host.resize(colon);
  }
  host = Sys::AsciiLower(host);
  std::string want = Sys::AsciiLower(Current().pictureHost);
  if (want.empty()) {
    // The service's own host.
    const std::string address = Current().address;
    if (address.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    // The colon is among the end marks, so a port in the service address does not become part of
    // the wanted host.
    const size_t e = address.find_first_of("/?#:", scheme.size());
    want = Sys::AsciiLower(address.substr(scheme.size(), e == std::string::npos ? std::string::npos : e - scheme.size()));
  }
  if (host.empty() || want.empty()) return std::nullopt;
  const bool same = host == want;
  // The dot is what separates a subdomain from a lookalike. With covers.example, 14 characters,
  // both img.covers.example and evilcovers.example have 18; the character at index 3 is a dot in
  // the first and an "l" in the second.
  const bool below = host.size() > want.size() + 1 && host.compare(host.size() - want.size(), want.size(), want) == 0 &&
                     host[host.size() - want.size() - 1] == '.';
  if (!same && !below) return std::nullopt;
  return text;
}

std::optional<Json> GameCovers::FirstData(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("data");
  if (it == answer.end() || !it->is_array() || it->empty()) return std::nullopt;
  // The entry may be of any JSON type; callers check that it is an object.
  return (*it)[0];
}

// The spelling that Look tries when the plain name finds nothing.
std::string GameCovers::CleanName(const std::string& text) {
  std::string s = WithoutMarks(text);
  std::replace(s.begin(), s.end(), '_', ' ');
  s = std::string(Sys::TrimAscii(s));
  // A name that already has blanks is not split further, so "Half Life2" stays as it is.
  if (s.find(' ') != std::string::npos) return s;
  // A name without blanks: words split where a small letter meets a capital or a digit.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0) {
      const char a = s[i - 1], b = s[i];
      // Only the step from a small letter counts, so "Left4Dead" becomes "Left 4Dead" and a run of
      // capitals stays together.
      const bool lower = a >= 'a' && a <= 'z';
      if (lower && ((b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))) out += ' ';
    }
    out += s[i];
  }
  return std::string(Sys::TrimAscii(out));
}

// The client takes the key and the CA file as they are now. `maxBody` is the limit for every
// answer it receives, JSON and pictures alike.
GameCovers::Client GameCovers::NewClient(size_t maxBody) {
  const Service s = Current();
  Network::HttpOptions options;
  options.timeoutMs = TimeoutMs;
  options.connectTimeoutMs = TimeoutMs;
  options.caFile = s.caFile;
  options.maxBodyBytes = maxBody;
  Client c;
  c.http = std::make_unique<Network::HttpClient>(nullptr, options);
  c.headers = {{"Authorization", "Bearer " + std::string(Sys::TrimAscii(s.key))}, {"User-Agent", "Pylonar/1"}};
  return c;
}

GameCovers::Answer GameCovers::Get(Client& client, const std::string& address, int64_t delayMs) {
  // The pause comes before the request, so requests stay apart even when the one before failed.
  Sys::GetClock().SleepMs(delayMs);
  try {
    Network::HttpRequest req;
    req.url = address;
    req.headers = client.headers;
    const Network::HttpResponse r = client.http->Send(req);
    if (r.status == 429) return {std::nullopt, true, Result::Throttled};
    // Any other status without success counts as an answer: the service was reached but has
    // nothing for this game.
    if (!r.Success()) return {std::nullopt, true, Result::Missing};
    // The cover server's answer, read with the limits of outside JSON (refused text throws as
    // text that is not JSON does).
    return {Base::JsonFields::ReadOrThrow<Json>(r.body), false, Result::Stored};
  } catch (const Network::HttpError&) {
    // Only transport errors become Unreachable. An answer that is not valid JSON leaves Get as an
    // exception.
    return {std::nullopt, true, Result::Unreachable};
  }
}

// One full lookup: search, a second search if needed, the picture list, then the picture. The
// result tells FindSoon what to do: Stored and Missing mark the game as tried, Unreachable does
// not, and Throttled ends the fill.
GameCovers::Result GameCovers::Look(Client& client, const GameLibrary::Game& game, const Neighbours& neighbours) {
  const std::string name = WithoutMarks(game.Name);
  if (name.size() < 2) return Result::Missing;
  Answer r = Get(client, SearchAddress(name), FillDelayMs);
  if (r.failed) return r.kind;
  auto id = IntegerId(FirstData(*r.json));
  if (!id) {
    const std::string alt = CleanName(name);
    // The same name is not sent twice; only a spelling that differs is worth another request.
    if (alt != name && alt.size() >= 2) {
      r = Get(client, SearchAddress(alt), FillDelayMs);
      if (r.failed) return r.kind;
      id = IntegerId(FirstData(*r.json));
    }
  }
  if (!id) return Result::Missing;
  r = Get(client, PicturesAddress(*id), FillDelayMs);
  if (r.failed) return r.kind;
  const auto first = FirstData(*r.json);
  const auto url = first && first->is_object() ? CheckUrl(JsonFields::Text(*first, "url")) : std::nullopt;
  if (!url) return Result::Missing;
  // Download has no pause of its own, so it is made here.
  Sys::GetClock().SleepMs(FillDelayMs);
  // Missing unless Download reports a 429, so an ordinary refusal does not stop the fill.
  Result throttled = Result::Missing;
  const auto body = Download(client, *url, MaxDownload, &throttled);
  if (!body) return throttled;
  std::optional<std::string> cover = neighbours.shrink ? neighbours.shrink(*body) : std::nullopt;
  if (!cover || cover->size() > MaxCover) return Result::Missing;
  // Checked after the download, because the user may have picked a cover while the lookup ran.
  if (Find(game.Id).picked) return Result::Stored;
  WriteAtomic(PathOf(game.Id, false), *cover);
  Platform::Log("Covers: found cover of " + game.Id + " stored (" + std::to_string(cover->size()) + " bytes)");
  return Result::Stored;
}

// Chooses the games to look up and starts the fill on its own thread, then returns without
// waiting. Does nothing while lookups are switched off, no key is set, a hold lasts or another
// fill runs.
void GameCovers::FindSoon(const std::vector<GameLibrary::Game>& games, const Neighbours& neighbours) {
  if (!Base::Prefs::GetBool(LookupSetting, true) || !Enabled() || !neighbours.shrink || Sys::TickMs() < S().nextTry)
    return;
  const auto tried = LoadTried();
  const int64_t cutoff = Sys::UnixMs() - RetryAfterMs;
  std::vector<GameLibrary::Game> candidates;
  for (const auto& g : games) {
    if (candidates.size() >= FillCandidates) break;
    if (g.Art || Find(g.Id).found) continue;
    auto it = tried.find(g.Id);
    // A game tried exactly RetryAfterMs ago lies on the cutoff and is asked about again.
    if (it != tried.end() && it->second > cutoff) continue;
    candidates.push_back(g);
  }
  // Has to come before `running` is claimed: returning after the claim without a thread would
  // leave it at 1 and block all later fills.
  if (candidates.empty()) return;
  // Exchange tests and sets in one step, so of two simultaneous calls only one starts a fill.
  if (S().running.exchange(1) == 1) return;
  std::lock_guard lock(S().fillLock);
  // Assigning to a thread that is still joinable would terminate the program.
  if (S().fill.joinable()) S().fill.join();  // the last fill has ended (running was 0)
  // The games and hooks are captured as copies, since the caller's may be gone while the thread
  // still runs.
  S().fill = std::thread([candidates, neighbours] {
    int found = 0;
    try {
      Client client = NewClient(MaxDownload);
      for (const auto& g : candidates) {
        // Read again for each game, so that switching lookups off stops a running fill.
        if (!Base::Prefs::GetBool(LookupSetting, true)) break;
        Result r;
        try {
          r = Look(client, g, neighbours);
        } catch (const std::exception& e) {
          Platform::Log("Covers: lookup of " + g.Id + " failed: " + e.what());
          // One unreadable answer or picture costs its own game only; it counts as tried and the
          // loop goes on.
          r = Result::Missing;
        }
        if (r == Result::Throttled) {
          HoldBack();
          Platform::Log("Covers: the cover service asks to wait; lookups pause for 30 minutes");
          // Leaves before MarkTried, so this game and the rest are candidates again after the
          // hold.
          break;
        }
        if (r != Result::Unreachable) {
          MarkTried(g.Id);
          if (r == Result::Stored) ++found;
        }
      }
    } catch (const std::exception& e) {
      Platform::Log(std::string("Covers: fill failed: ") + e.what());
    }
    S().running = 0;
    Platform::Log("Covers: fill found " + std::to_string(found) + " of " + std::to_string(candidates.size()));
  });
}

void GameCovers::WaitForFill() {
  // The fill thread never takes this lock, so joining while holding it cannot deadlock.
  std::lock_guard lock(S().fillLock);
  if (S().fill.joinable()) S().fill.join();
}

// Runs on the caller's thread and calls `onFound` for each picture as it arrives. Returns the
// number shown; throws when the service cannot be reached for the first request.
int GameCovers::Search(const std::string& name, const std::function<void(const Found&)>& onFound,
                       const Neighbours& neighbours) {
  const std::string text = WithoutMarks(name);
  // Counted in bytes after the marks are removed, so letters outside ASCII count more than once.
  if (text.size() < 2 || text.size() > 100) return 0;
  if (!Enabled() || !neighbours.shrinkSmall || Sys::TickMs() < S().nextTry) return 0;
  Client client = NewClient(MaxDownload);
  Platform::Log("Covers: search for " + text);
  Answer r = Get(client, SearchAddress(text), SearchDelayMs);
  if (r.kind == Result::Unreachable) throw std::runtime_error("the cover service cannot be reached");
  if (r.kind == Result::Throttled) {
    HoldBack();
    return 0;
  }
  std::vector<Json> games;
  // Any other failed answer leaves `games` empty, and the search ends with 0.
  if (!r.failed && r.json->is_object()) {
    auto data = r.json->find("data");
    if (data != r.json->end() && data->is_array())
      for (const auto& g : *data) {
        // Four games with three pictures each: a search shows 12 pictures at most.
        if (games.size() >= 4) break;
        if (g.is_object()) games.push_back(g);
      }
  }
  int count = 0;
  for (const auto& g : games) {
    const auto id = IntegerId(g);
    if (!id) continue;
    const std::string gameName = JsonFields::Text(g, "name");
    Answer list = Get(client, PicturesAddress(*id), SearchDelayMs);
    if (list.kind == Result::Throttled) {
      HoldBack();
      break;
    }
    // A list that fails costs only its own game; the others are still shown.
    if (list.failed || !list.json->is_object()) continue;
    auto data = list.json->find("data");
    if (data == list.json->end() || !data->is_array()) continue;
    int seen = 0;
    for (const auto& p : *data) {
      if (seen >= 3) break;
      if (!p.is_object()) continue;
      // Counted before the address is checked, so a refused picture takes one of the three places.
      ++seen;
      const auto full = CheckUrl(JsonFields::Text(p, "url"));
      if (!full) continue;
      // Without a usable thumbnail the full picture serves as the preview.
      const std::string preview = CheckUrl(JsonFields::Text(p, "thumb")).value_or(*full);
      std::optional<std::string> body;
      try {
        body = Download(client, preview, MaxDownload);
      } catch (const Network::HttpError&) {
        continue;
      }
      if (!body) continue;
      std::optional<std::string> small;
      try {
        small = neighbours.shrinkSmall(*body);
      } catch (const std::exception&) {
      }
      if (!small) continue;
      // Passes on the full address, not the thumbnail's, since Pick downloads it.
      onFound(Found{gameName, *full, *small});
      ++count;
    }
  }
  Platform::Log("Covers: search gave " + std::to_string(count) + " pictures of " + std::to_string(games.size()) + " games");
  return count;
}

// Downloads the chosen picture and stores it as the picked cover. Every refusal and every
// std::exception, a failed connection or write among them, comes back as false.
bool GameCovers::Pick(const std::string& id, const std::string& url, const Neighbours& neighbours) {
  if (id.empty()) return false;
  const auto address = CheckUrl(url);
  if (!address) return false;
  try {
    // MaxInput rather than MaxDownload, the same limit that Store applies.
    Client client = NewClient(MaxInput);
    const auto body = Download(client, *address, MaxInput);
    return body && Store(id, *body, neighbours);
  } catch (const std::exception& e) {
    Platform::Log(std::string("Covers: pick failed: ") + e.what());
    return false;
  }
}

}  // namespace Pylonar::Games
