// The cover store on disk, and the lookups (fill, search, pick) against a loopback HTTPS
// cover service with a CA made by the test; time is the fake clock, so the request spacing
// and the 30-minute hold cost nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "main/base/prefs.h"
#include "main/serve/games/game_covers.h"
#include "main/serve/games/test_cover_service.h"
#include "main/serve/media/pictures.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/ports.h"

namespace Pylonar::Games {
namespace {
namespace fs = std::filesystem;
namespace T = Pylonar::Tests;
using Media::Pictures;
using Result = GameCovers::Result;
using Json = nlohmann::json;

// All bytes get the same shade, so the picture is a flat grey. The cast to size_t comes before the
// multiplication, which keeps large sizes from overflowing int.
std::string Jpeg(int w, int h, uint8_t shade) {
  Pictures::Rgb p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, shade)};
  return Pictures::EncodeJpeg(p, 90);
}

// Art stays unset here, because FindSoon passes over a game that brings its own art.
GameLibrary::Game G(const std::string& id, const std::string& name) { return {id, name, "steam", "x", "", {}, {}, {}}; }

// Fixture for the store alone, without a service. The fake shrink hook cuts its input to
// `shrinkTo` bytes, so a test sets the size of the result exactly, and `shrinks` tells whether
// Store got as far as the hook.
class CoverStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook reads `shrinkTo` at each call, so a test can change it between two calls to Store.
    // Input shorter than `shrinkTo` comes back whole, so "picked" is stored as it is.
    n.shrink = [this](const std::string& b) -> std::optional<std::string> {
      ++shrinks;
      return b.substr(0, shrinkTo);
    };
  }
  GameCovers::Neighbours n;
  int shrinks = 0;
  size_t shrinkTo = 1000;
};

TEST_F(CoverStore, SizeLimitsOfInputAndResult) {
  // MaxInput itself is still accepted, one byte more is not.
  EXPECT_TRUE(GameCovers::Store("g", std::string(GameCovers::MaxInput, 'a'), n));
  EXPECT_EQ(shrinks, 1);
  EXPECT_FALSE(GameCovers::Store("g", std::string(GameCovers::MaxInput + 1, 'a'), n));
  EXPECT_EQ(shrinks, 1);  // refused before the hook
  EXPECT_FALSE(GameCovers::Store("", "abc", n));
  EXPECT_FALSE(GameCovers::Store("g", "", n));
  // The inputs of 200000 bytes are longer than either `shrinkTo`, so the hook's result has exactly
  // the size under test: 180000 is stored, 180001 is refused.
  shrinkTo = 180000;
  EXPECT_TRUE(GameCovers::Store("g", std::string(200000, 'b'), n));
  EXPECT_EQ(fs::file_size(GameCovers::PathOf("g", true)), 180000u);
  shrinkTo = 180001;
  EXPECT_FALSE(GameCovers::Store("g", std::string(200000, 'c'), n));
  EXPECT_EQ(GameCovers::Read("g")->substr(0, 1), "b");  // the stored cover stays
  // Neighbours without a shrink hook: Store refuses instead of writing the raw bytes.
  EXPECT_FALSE(GameCovers::Store("g", "abc", {}));
}

TEST_F(CoverStore, PickedWinsOverFoundUntilForgotten) {
  EXPECT_FALSE(GameCovers::Find("g").found);
  EXPECT_EQ(GameCovers::Read("g"), std::nullopt);
  // Written directly, since Store writes picked covers only.
  GameCovers::WriteAtomic(GameCovers::PathOf("g", false), "found");
  // The version comes from the modification time. Moving the found file an hour back makes sure
  // that the two versions differ, however quickly the writes follow each other.
  fs::last_write_time(GameCovers::PathOf("g", false), fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto found = GameCovers::Find("g");
  EXPECT_TRUE(found.found);
  EXPECT_FALSE(found.picked);
  ASSERT_TRUE(GameCovers::Store("g", "picked", n));
  const auto picked = GameCovers::Find("g");
  EXPECT_TRUE(picked.picked);
  EXPECT_NE(picked.version, found.version);
  EXPECT_EQ(GameCovers::Read("g"), "picked");
  GameCovers::Forget("g");
  // Forget removes the picked file alone. The found one was never touched, so it shows again with
  // its old version.
  EXPECT_EQ(GameCovers::Find("g").version, found.version);
  EXPECT_EQ(GameCovers::Read("g"), "found");
  GameCovers::Forget("g");  // a missing file is no error
  // Keys: SHA-1 of the id as it is; "abc" begins A9993E364706816A.
  EXPECT_EQ(GameCovers::KeyOf("abc"), "A9993E364706816A");
  // The id is hashed without folding case, so two ids that differ only in case get separate files.
  EXPECT_NE(GameCovers::KeyOf("Abc"), GameCovers::KeyOf("abc"));
}

TEST_F(CoverStore, PhoneMessagesAreUniqueCappedAndBase64) {
  std::vector<std::string> ids;
  for (int i = 0; i < 250; ++i) {
    ids.push_back("id" + std::to_string(i));
    GameCovers::WriteAtomic(GameCovers::PathOf(ids.back(), false), "ab");
  }
  // The list now begins id0, id0, id1. The repeat sits inside the first 200 places, where it would
  // cost a message if repeats were counted.
  ids.insert(ids.begin() + 1, "id0");
  auto messages = GameCovers::ForPhone(ids);
  EXPECT_EQ(messages.size(), 200u);  // the repeat yields nothing and takes no place
  EXPECT_EQ(messages[0]["id"], "id0");
  EXPECT_EQ(messages[1]["id"], "id1");
  // "ab" is two bytes, which Base64 turns into three characters and one pad sign.
  EXPECT_EQ(messages[0]["data"], "YWI=");
  EXPECT_EQ(messages[0]["type"], GameCovers::CoverType);
  EXPECT_EQ(messages[0]["version"], GameCovers::Find("id0").version);
  // WriteAtomic goes round the size check in Store, so this shows that ForPhone checks the size
  // itself. "none" has no file at all; both ids are left out without an error.
  GameCovers::WriteAtomic(GameCovers::PathOf("big", true), std::string(180001, 'x'));
  EXPECT_TRUE(GameCovers::ForPhone({"big", "none"}).empty());
}

TEST_F(CoverStore, TriedIndexSurvivesDamageAndResets) {
  T::ScopedFakeClock clock;
  EXPECT_TRUE(GameCovers::LoadTried().empty());
  GameCovers::MarkTried("a");
  clock->Advance(5);
  GameCovers::MarkTried("b");
  auto tried = GameCovers::LoadTried();
  EXPECT_EQ(tried["b"] - tried["a"], 5);
  // One value of the wrong type discards the whole index, not just its own entry. MarkTried then
  // starts from an empty map, which is why only "c" is left afterwards.
  T::WriteFile(GameCovers::Folder() / GameCovers::TriedFile, "{\"a\": \"not a number\"}");
  EXPECT_TRUE(GameCovers::LoadTried().empty());
  GameCovers::MarkTried("c");  // rewritten whole
  EXPECT_EQ(GameCovers::LoadTried().size(), 1u);
  GameCovers::ResetTried();
  EXPECT_TRUE(GameCovers::LoadTried().empty());
  GameCovers::ResetTried();  // no file: only the hold is cleared
  EXPECT_EQ(GameCovers::NextTry(), 0);
}

TEST(CoverNames, UrlsNamesAndTheKey) {
  // The four values are the service address, the key, the picture host and the CA file.
  GameCovers::Configure({"https://covers.example/api", "  ", "", ""});
  EXPECT_FALSE(GameCovers::Enabled());  // a key of blanks only
  GameCovers::Configure({"https://covers.example/api", " k ", "", ""});
  EXPECT_TRUE(GameCovers::Enabled());
  // No picture host is set, so the host of the service address, covers.example, decides. It and
  // names below it pass, in any case and with any numeric port; a name that merely ends in the
  // same letters, or that continues after it, does not.
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://covers.example/p.png", true},      {"https://img.covers.example/p.png", true},
      {"https://COVERS.example:8443/p", true},     {"http://covers.example/p.png", false},
      {"https://evilcovers.example/p.png", false}, {"https://covers.example.evil/p", false},
      {"https://covers.example@evil/p", false},    {"https://covers.example:x/p", false},
      {"https://covers.example/a b", false},       {"covers.example/p", false},
  };
  for (const auto& c : cases) EXPECT_EQ(GameCovers::CheckUrl(c.url).has_value(), c.ok) << c.url;
  // A picture host that is set replaces the service's own host, so the API host is then refused
  // for pictures.
  GameCovers::Configure({"https://api.covers.example", "k", "pics.example", ""});
  EXPECT_TRUE(GameCovers::CheckUrl("https://cdn.pics.example/p"));
  EXPECT_FALSE(GameCovers::CheckUrl("https://api.covers.example/p"));
  // Escaping works on UTF-8 bytes: Ü is the two bytes C3 9C and gives two escapes, while the
  // hyphen stays as it is.
  EXPECT_EQ(GameCovers::SearchAddress("Half-Life 2: Ü"), "https://api.covers.example/search/Half-Life%202%3A%20%C3%9C");
  EXPECT_EQ(GameCovers::CleanName("Some_Game\xE2\x84\xA2"), "Some Game");
  // Split at f/L and at e/2, where a small letter meets a capital or a digit.
  EXPECT_EQ(GameCovers::CleanName("HalfLife2"), "Half Life 2");
  EXPECT_EQ(GameCovers::CleanName("Portal"), "Portal");
  // An empty list and a "data" that is an object rather than a list both count as no result.
  EXPECT_EQ(GameCovers::FirstData(Json::parse(R"({"data":[]})")), std::nullopt);
  EXPECT_EQ(GameCovers::FirstData(Json::parse(R"({"data":{"id":1}})")), std::nullopt);
}

// ---- against the service ----

class CoverLookup : public ::testing::Test {
 protected:
  // The service has to exist before Configure, because its address holds the port it listens on.
  // The picture host is given without a port, since CheckUrl compares host names only.
  void SetUp() override {
    dir_ = T::MakeTempDir("covers");
    service_ = std::make_unique<Testing::CoverService>(dir_ / "ca.pem");
    GameCovers::Configure({service_->Base() + "/api", "secret-key", "localhost", (dir_ / "ca.pem").string()});
    n_.shrink = [](const std::string& b) { return Pictures::Cover(b); };
    n_.shrinkSmall = [](const std::string& b) { return Pictures::Preview(b); };
    // Route runs for each request and reads the fixture's fields at that moment, so a test changes
    // the service's behaviour by setting a field.
    service_->SetHandler([this](const std::string& t) { return Route(t); });
  }
  void TearDown() override {
    // The fill thread may still be sending requests, so it has to end before the service goes
    // away.
    GameCovers::WaitForFill();
    service_.reset();
  }
  // Search: names in `ids_`; picture lists: one cover per game below /pic/.
  Testing::Reply Route(const std::string& target) {
    // Checked before the path, so a throttled service answers 429 to searches, lists and pictures
    // alike.
    if (throttle_) return {429, "{}"};
    const std::string search = "/api/search/";
    if (target.rfind(search, 0) == 0) {
      std::string name = target.substr(search.size());
      // Only the escaped blank is undone, which is enough for the names in `ids_`: "Half%20Life"
      // becomes "Half Life".
      for (size_t at; (at = name.find("%20")) != std::string::npos;) name.replace(at, 3, " ");
      auto it = ids_.find(name);
      // The outer object is one level and the brackets add `nested_` - 1. With 64 that is the
      // object and 63 arrays, 64 levels in all.
      if (nested_ > 0 && it != ids_.end())  // a known game, its answer nested this deep
        return {200, R"({"data": [{"id": )" + std::to_string(it->second) + R"(}], "more": )" + std::string(nested_ - 1, '[') +
                         std::string(nested_ - 1, ']') + "}"};
      Json data = Json::array();
      // The service's name differs from the one asked for, so a test can see which of the two a
      // search reports. An unknown name gets an empty list with status 200, not an error.
      if (it != ids_.end()) data.push_back({{"id", it->second}, {"name", it->first + " (service)"}});
      return {200, Json{{"data", data}}.dump()};
    }
    if (target.rfind("/api/games/", 0) == 0) {
      // The prefix has 11 characters. In "/api/games/11/covers" the next slash is at 13, so the id
      // is the two characters between.
      const std::string id = target.substr(11, target.find('/', 11) - 11);
      Json data = Json::array();
      // One entry for each host, all on the same port, so that only the host name decides whether
      // CheckUrl accepts an entry.
      for (const auto& host : pictureHosts_)
        data.push_back({{"url", "https://" + host + ":" + std::to_string(service_->Port()) + "/pic/" + id + ".jpg"},
                        {"thumb", "https://" + host + ":" + std::to_string(service_->Port()) + "/pic/" + id + "-s.jpg"}});
      return {200, Json{{"data", data}}.dump()};
    }
    if (target.rfind("/pic/", 0) == 0) {
      // The download succeeds and claims to be a JPEG; only decoding shows that it is no picture.
      if (target.find("bad") != std::string::npos) return {200, "not a picture", "image/jpeg"};
      return {200, picture_, "image/jpeg"};
    }
    return {404, "{}"};
  }
  std::vector<std::string> Targets() {
    std::vector<std::string> out;
    for (const auto& s : service_->Requests()) out.push_back(s.target);
    return out;
  }
  // FindSoon only starts the fill, so the requests are counted after it has ended. The result
  // covers all requests since the last ClearRequests, not just those of this run.
  int Run(const std::vector<GameLibrary::Game>& games) {
    GameCovers::FindSoon(games, n_);
    GameCovers::WaitForFill();
    return static_cast<int>(service_->Requests().size());
  }

  fs::path dir_;
  std::unique_ptr<Testing::CoverService> service_;
  GameCovers::Neighbours n_;
  std::map<std::string, int> ids_ = {{"Alpha", 11}, {"Half Life", 12}, {"Gamma", 13}};
  std::vector<std::string> pictureHosts_ = {"localhost"};
  // Square on purpose: the stored cover is 600 by 900, so the size shows that the hook has worked
  // on it.
  std::string picture_ = Jpeg(1000, 1000, 120);
  bool throttle_ = false;
  int nested_ = 0;
};

TEST_F(CoverLookup, AFillStoresFoundCoversAndSkipsWhatItNeedNotLookUp) {
  T::ScopedFakeClock clock;
  // Find only asks whether the file exists, so one byte is enough to count as a cover.
  GameCovers::WriteAtomic(GameCovers::PathOf("has", true), "x");
  auto withArt = G("art", "Gamma");
  withArt.Art = "https://launcher.example/gamma.jpg";
  const int64_t started = Sys::TickMs();
  Run({G("a", "Alpha\xC2\xAE"), G("h", "HalfLife"), G("none", "Nothing Known"), withArt, G("has", "Gamma")});
  // Alpha: search, list, picture. HalfLife: search, second search, list, picture. Nothing
  // Known: one search (the clean name is the same).
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/api/search/Alpha", "/api/games/11/covers", "/pic/11.jpg",
                                                 "/api/search/HalfLife", "/api/search/Half%20Life",
                                                 "/api/games/12/covers", "/pic/12.jpg", "/api/search/Nothing%20Known"}));
  for (const auto& s : service_->Requests()) EXPECT_EQ(s.authorization, "Bearer secret-key");
  // Alpha takes three requests, HalfLife four and Nothing Known one, eight in all. The pauses pass
  // on the fake clock, which is why TickMs shows them.
  EXPECT_GE(Sys::TickMs() - started, 8 * 1000);  // a pause before every request
  EXPECT_TRUE(GameCovers::Find("a").found);
  EXPECT_FALSE(GameCovers::Find("a").picked);
  auto stored = Pictures::Decode(*GameCovers::Read("a"));
  EXPECT_EQ(stored.width, 600);
  EXPECT_EQ(stored.height, 900);
  EXPECT_FALSE(GameCovers::Find("none").found);
  auto tried = GameCovers::LoadTried();
  // "art" and "has" were dropped before the lookup, so they leave no entry.
  EXPECT_EQ(tried.size(), 3u);
  EXPECT_TRUE(tried.count("none"));  // missing counts as tried
  // Nothing is asked again within 30 days; a game tried 30 days ago or earlier is.
  service_->ClearRequests();
  EXPECT_EQ(Run({G("none", "Nothing Known")}), 0);
  // Day 29: the recorded time is still later than the cutoff, so the game is skipped. One more day
  // puts it on the cutoff, which no longer holds it back.
  clock->SetUnixMs(Sys::UnixMs() + GameCovers::RetryAfterMs - 24 * 3600 * 1000);
  EXPECT_EQ(Run({G("none", "Nothing Known")}), 0);
  clock->SetUnixMs(Sys::UnixMs() + 24 * 3600 * 1000);
  EXPECT_EQ(Run({G("none", "Nothing Known")}), 1);
}

TEST_F(CoverLookup, PictureHostsAndUnusablePicturesAreMissing) {
  T::ScopedFakeClock clock;
  pictureHosts_ = {"127.0.0.1"};  // the same server, another host: refused before any download
  Run({G("a", "Alpha")});
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/api/search/Alpha", "/api/games/11/covers"}));
  EXPECT_FALSE(GameCovers::Find("a").found);
  // A refused address is an answer like any other, so the game is not asked about again until the
  // retry time has passed.
  EXPECT_TRUE(GameCovers::LoadTried().count("a"));
  // A picture that cannot be read is logged and counts as missing.
  GameCovers::ResetTried();
  // Without the reset above, "a" would be skipped as already tried and this second run would ask
  // nothing.
  pictureHosts_ = {"localhost"};
  picture_ = "not a picture at all";
  Run({G("a", "Alpha")});
  EXPECT_FALSE(GameCovers::Find("a").found);
  EXPECT_TRUE(GameCovers::LoadTried().count("a"));
  // A picked cover is never replaced: the lookup reports it stored and writes nothing.
  picture_ = Jpeg(1000, 1000, 120);
  GameCovers::WriteAtomic(GameCovers::PathOf("a", true), "mine");
  // Look is called directly, because FindSoon would drop a game that already has a cover and never
  // reach the check made after the download.
  GameCovers::Client client = GameCovers::NewClient(GameCovers::MaxDownload);
  EXPECT_EQ(GameCovers::Look(client, G("a", "Alpha"), n_), Result::Stored);
  EXPECT_FALSE(fs::exists(GameCovers::PathOf("a", false)));
  EXPECT_EQ(GameCovers::Read("a"), "mine");
}

// The service's answer is outside JSON: nested beyond the limit it is refused like text that
// is not JSON, and the lookup goes no further; one level less is read.
TEST_F(CoverLookup, AnAnswerNestedBeyondTheLimitIsRefusedAndOneLevelLessIsRead) {
  T::ScopedFakeClock clock;
  for (int levels : {64, 65}) {
    SCOPED_TRACE(levels);
    nested_ = levels;
    service_->ClearRequests();
    GameCovers::Client client = GameCovers::NewClient(GameCovers::MaxDownload);
    // Look lets the JSON error out; in a fill, the loop in FindSoon catches it. Here it is
    // swallowed, so that the requests the service saw decide the result.
    try {
      GameCovers::Look(client, G("a", "Alpha"), n_);
    } catch (const Json::exception&) {
    }
    const auto targets = Targets();
    // At 64 levels the id is read and the picture list is asked for; at 65 the lookup ends with
    // the search.
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "/api/games/11/covers"), levels == 64 ? 1 : 0);
  }
}

TEST_F(CoverLookup, TooManyRequestsHoldsEveryLookupBackForHalfAnHour) {
  T::ScopedFakeClock clock;
  throttle_ = true;
  Run({G("a", "Alpha"), G("h", "Half Life")});
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/api/search/Alpha"}));  // the fill stops
  EXPECT_TRUE(GameCovers::LoadTried().empty());                           // nothing recorded
  throttle_ = false;
  service_->ClearRequests();
  int hits = 0;
  // While the hold lasts, Search returns 0 without asking; the empty request list below confirms
  // it.
  EXPECT_EQ(GameCovers::Search("Alpha", [&](const GameCovers::Found&) { ++hits; }, n_), 0);
  EXPECT_EQ(Run({G("a", "Alpha")}), 0);
  // The hold covers the ticks before its end. At BackOffMs - 1 it still applies; one millisecond
  // later the time equals the end and the search goes out.
  clock->Advance(GameCovers::BackOffMs - 1);
  EXPECT_EQ(GameCovers::Search("Alpha", [&](const GameCovers::Found&) { ++hits; }, n_), 0);
  EXPECT_TRUE(service_->Requests().empty());
  clock->Advance(1);
  EXPECT_EQ(GameCovers::Search("Alpha", [&](const GameCovers::Found&) { ++hits; }, n_), 1);
  EXPECT_EQ(hits, 1);
  // ResetTried lifts the hold at once.
  throttle_ = true;
  // This 429 starts a new hold, which would outlast the service's recovery if ResetTried did not
  // clear it.
  EXPECT_EQ(GameCovers::Search("Alpha", [&](const GameCovers::Found&) { ++hits; }, n_), 0);
  GameCovers::ResetTried();
  throttle_ = false;
  EXPECT_EQ(GameCovers::Search("Alpha", [&](const GameCovers::Found&) { ++hits; }, n_), 1);
}

TEST_F(CoverLookup, SearchShowsPreviewsAndPickStoresTheChosenPicture) {
  T::ScopedFakeClock clock;
  pictureHosts_ = {"localhost", "127.0.0.1", "localhost", "localhost"};  // the 2nd is refused, the 4th past 3
  std::vector<GameCovers::Found> hits;
  // Of the four entries the first and third are shown. The refused second still uses up one of the
  // three places, so the fourth is not looked at.
  EXPECT_EQ(GameCovers::Search("Alpha", [&](const GameCovers::Found& f) { hits.push_back(f); }, n_), 2);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].Name, "Alpha (service)");
  // Url is the full picture, not the thumbnail shown as the preview, since it is what Pick
  // downloads later.
  EXPECT_EQ(hits[0].Url, service_->Base() + "/pic/11.jpg");
  auto preview = Pictures::Decode(hits[0].Preview);
  EXPECT_EQ(preview.width, 200);
  EXPECT_EQ(preview.height, 300);
  EXPECT_LE(hits[0].Preview.size(), 40000u);
  // Names of one or 101 characters ask nothing.
  service_->ClearRequests();
  // A search takes 2 to 100 bytes of name, so both lengths lie just outside.
  EXPECT_EQ(GameCovers::Search("A", [](const GameCovers::Found&) {}, n_), 0);
  EXPECT_EQ(GameCovers::Search(std::string(101, 'a'), [](const GameCovers::Found&) {}, n_), 0);
  EXPECT_TRUE(service_->Requests().empty());
  // Pick: only addresses of the picture host; the picture becomes the picked cover.
  EXPECT_FALSE(GameCovers::Pick("a", service_->Base("127.0.0.1") + "/pic/11.jpg", n_));
  EXPECT_FALSE(GameCovers::Pick("", hits[0].Url, n_));
  EXPECT_FALSE(GameCovers::Pick("a", service_->Base() + "/pic/bad.jpg", n_));
  // Only bad.jpg reached the service. The wrong host and the empty id were refused before any
  // download.
  EXPECT_TRUE(service_->Requests().size() == 1u);
  EXPECT_TRUE(GameCovers::Pick("a", hits[0].Url, n_));
  EXPECT_TRUE(GameCovers::Find("a").picked);
}

TEST_F(CoverLookup, AnUnreachableServiceLeavesGamesUntriedAndFailsTheSearch) {
  T::ScopedFakeClock clock;
  T::ClosedTcpPort closed;
  GameCovers::Configure({"https://127.0.0.1:" + std::to_string(closed.Port()) + "/api", "k", "", (dir_ / "ca.pem").string()});
  Run({G("a", "Alpha")});
  // An unreachable service says nothing about the game, so the next fill may ask again.
  EXPECT_TRUE(GameCovers::LoadTried().empty());
  // Search throws here, so that its caller can tell a failed connection from a search without
  // results, which returns 0.
  EXPECT_THROW(GameCovers::Search("Alpha", [](const GameCovers::Found&) {}, n_), std::runtime_error);
  // A certificate of another CA is no service either.
  GameCovers::Configure({service_->Base() + "/api", "k", "", ""});
  // No CA file is configured now, so the client cannot verify the test's certificate. The
  // connection fails before any HTTP request is sent, hence the empty list below.
  EXPECT_THROW(GameCovers::Search("Alpha", [](const GameCovers::Found&) {}, n_), std::runtime_error);
  EXPECT_TRUE(service_->Requests().empty());
}

}  // namespace
}  // namespace Pylonar::Games
