// Release checks against a loopback HTTPS release service with a private CA, the install
// flow down to a recording stand-in of the updater, staging and clean-up, and the loop's
// six-hour period on the fake clock.
#include "main/releases/release_check.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/platform_hooks.h"
#include "main/releases/release_check_test_server.h"
#include "main/releases/release_trust.h"
#include "platform/paths.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/ports.h"

namespace Pylonar::Releases {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Tests::HttpAnswer;
using Tests::HttpExchange;

// Hashes in one call with the library, apart from the class under test, so that a mistake there is
// not repeated in the expected value.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  static const char* x = "0123456789abcdef";
  std::string out;
  // High half first, then low: the byte 0x3f becomes "3f".
  for (unsigned i = 0; i < n; ++i) out += {x[d[i] >> 4], x[d[i] & 15]};
  return out;
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values, so the char passes through unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The running version with its first number raised by one.
std::string Newer(int bump = 1) {
  auto v = Updater::ParseVersion(Base::Prefs::Version()).value();
  // From 1.4.2 this makes 2.0.0, and a bump of 3 makes 4.0.0. Different bumps give a test several
  // versions that are all newer and all distinct.
  return std::to_string(v[0] + bump) + ".0.0";
}

// Reads "key=value" lines into a map. The key "arg" repeats, so it is numbered in order: "arg=a"
// and "arg=b" become arg1 and arg2.
std::map<std::string, std::string> ReadRecord(const fs::path& path) {
  std::map<std::string, std::string> out;
  std::string text = Tests::ReadFile(path);
  size_t arg = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t e = text.find('\n', pos);
    // Without a final line break e is npos, and substr cuts the huge length down to the rest of
    // the text.
    std::string line = text.substr(pos, e - pos);
    pos = e == std::string::npos ? text.size() : e + 1;
    size_t eq = line.find('=');
    std::string key = line.substr(0, eq);
    if (key == "arg") key += std::to_string(++arg);
    out[key] = line.substr(eq + 1);
  }
  return out;
}

// Joins a real Updater to a loopback server. The server's handler and the log hook may run on
// other threads than the test, so the document, the package, the answer override and the log lines
// are shared under mu_.
class ReleaseCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    PYLONAR_REQUIRE_TOOL("openssl");
    std::string why;
    if (!ca_.Make(&why)) GTEST_SKIP() << "openssl could not make the test CA: " << why;
    ASSERT_TRUE(server_.Start(ca_, [this](const HttpExchange& ex) {
      events_.Add();  // the server has kept the request
      return Answer(ex);
    }));
    Network::HttpOptions o;
    o.caFile = ca_.caFile.string();
    // Trust is narrowed to the test key and to this server's host and port, so another host name
    // with the same port already counts as foreign.
    updater_ = std::make_unique<Updater>(
        ReleaseTrust(ReleaseTrust::Anchors{{Tests::TestPublicKey()}, "127.0.0.1", server_.Port()}), o);
    Base::Prefs::SetString(Updater::ServiceUrlKey, server_.Url("/release.json"));
    Base::Platform::SetLog([this](std::string_view line) {
      std::lock_guard lock(mu_);
      log_.emplace_back(line);
    });
    // Quitting is only counted; the real effect would end the test process.
    Base::Platform::SetQuit([this] { ++quits_; });
    changed_ = updater_->StateChanged.connect([this] {
      ++changes_;
      events_.Add();
    });
    record_ = Tests::MakeTempDir("updater") / "record";
    ::setenv("PYLONAR_UPDATER_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    // The server's handler and the hooks capture this fixture, so they are stopped or cleared
    // here, before its members are destroyed.
    server_.Stop();
    Base::Platform::SetLog(nullptr);
    Base::Platform::SetQuit(nullptr);
    changed_.disconnect();
    updater_.reset();
  }

  HttpAnswer Answer(const HttpExchange& ex) {
    // Runs for each request, while the test may be changing the answers.
    std::lock_guard lock(mu_);
    if (ex.path == "/release.json") return doc_;
    if (ex.path == "/pkg.deb" || ex.path == "/mirror.deb") {
      // Called with mu_ held, so an override must not use Serve, SetPackage or Log: they lock the
      // same mutex and would hang.
      if (packageAnswer_) return packageAnswer_(ex);
      return Tests::TestHttpsServer::ServeBytes(ex, package_);
    }
    return {404, "", {}};
  }

  // A release document for `version` whose package is `package_` served here.
  Json Doc(const std::string& version, std::optional<std::string> sha = std::nullopt) {
    // The digest is taken from package_ as it is now, so SetPackage has to come before Doc. A
    // given sha replaces it, for instance to try capitals.
    std::string digest = sha.value_or(Sha256Hex(package_));
    return Json{{Updater::LatestMember, version},
                {Updater::UrlMember(), server_.Url("/pkg.deb")},
                {Updater::Sha256Member(), " " + digest + "\n"},
                {Updater::SignatureMember(), Tests::PublisherSign(version, digest) + " "},
                {Updater::NotesMember, {{"ko", "K"}, {"en", "E"}, {"ja", "J"}, {"zh", "Z"}}}};
  }
  void Serve(int status, const std::string& body = "") {
    std::lock_guard lock(mu_);
    doc_ = {status, body, {{"Content-Type", "application/json"}}};
  }
  void Serve(const Json& doc) { Serve(200, doc.dump()); }
  std::vector<std::string> Log() {
    // Hands out a copy, so a test can look at it while other threads go on logging.
    std::lock_guard lock(mu_);
    return log_;
  }
  void SetPackage(std::string bytes) {
    std::lock_guard lock(mu_);
    package_ = std::move(bytes);
  }

  // Raised by each request the server keeps and each change of the updater's state.
  Tests::EventCount events_;
  Tests::TestCa ca_;
  Tests::TestHttpsServer server_;
  std::unique_ptr<Updater> updater_;
  std::mutex mu_;
  // Until a test calls Serve, the service answers 404, which is the case of no published document.
  HttpAnswer doc_{404, "", {}};
  // Far smaller than one download piece, so that a single request fetches it; the large package is
  // built by the test that needs it.
  std::string package_ = "a small package";
  // Empty means that package_ is served; a test sets it to make the server answer wrongly.
  std::function<HttpAnswer(const HttpExchange&)> packageAnswer_;
  std::vector<std::string> log_;
  // Atomic because the quit hook runs on whichever thread calls Install.
  std::atomic<int> quits_{0};
  int changes_ = 0;
  boost::signals2::scoped_connection changed_;
  fs::path record_;
};

TEST_F(ReleaseCheck, AnswersOfTheReleaseService) {
  // 404: no document.
  EXPECT_EQ(updater_->CheckNow(true), std::nullopt);
  EXPECT_FALSE(updater_->Mandatory());
  // One check costs exactly one request.
  ASSERT_EQ(server_.Count(), 1u);
  EXPECT_EQ(server_.Requests()[0].method, "GET");
  EXPECT_EQ(server_.Requests()[0].path, "/release.json");

  // A newer, signed release on the trusted host is offered, with the notes of the language.
  const std::string v = Newer();
  Serve(Doc(v));
  auto found = updater_->CheckNow(true);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Version, v);
  EXPECT_EQ(found->Url, server_.Url("/pkg.deb"));
  EXPECT_EQ(found->Sha256, Sha256Hex(package_)) << "trimmed";
  // The Base64 text ends in "=" padding, so any other last character would be the blank that Doc
  // added.
  EXPECT_EQ(found->Signature.back(), '=') << "trimmed";
  const std::map<std::string, std::string> notes = {{"ko", "K"}, {"en", "E"}, {"ja", "J"}, {"zh", "Z"}};
  // Doc has notes for four languages, so the entry of the current one must win over the fallback;
  // at() throws if the current one is not among them.
  EXPECT_EQ(found->Notes, notes.at(Base::Lang::Current()));
  EXPECT_EQ(updater_->Latest(), found);
  // Counts from the start of the test: the 404 check before had nothing to drop and raised no
  // signal.
  EXPECT_EQ(changes_, 1);

  // 204: no document; the release found before is dropped.
  Serve(204);
  EXPECT_EQ(updater_->CheckNow(true), std::nullopt);
  // Dropping the find signals once; there is no second signal, as nothing new was found.
  EXPECT_EQ(changes_, 2);

  // The running version is the latest: nothing is offered, an earlier find is dropped.
  Serve(Doc(v));
  // Finds the release again, so that the next check has something to drop.
  ASSERT_TRUE(updater_->CheckNow(true));
  Json same = Doc(Base::Prefs::Version());
  // The notes may be null here, because they are read only for a release that is newer and proved,
  // and this one is not newer.
  same[Updater::NotesMember] = nullptr;
  Serve(same);
  EXPECT_EQ(updater_->CheckNow(true), std::nullopt);

  // Listed as one that must update: offered even with automatic checks off.
  Json listed = Doc(v);
  listed[Updater::MustUpdateMember] = {"0.0.1", Base::Prefs::Version()};
  listed.erase(Updater::NotesMember);
  listed[Updater::NotesTextMember] = "plain notes";
  Serve(listed);
  // The argument is false, yet the release is found: being listed switches the search on inside
  // CheckNow.
  found = updater_->CheckNow(false);
  ASSERT_TRUE(found);
  EXPECT_TRUE(updater_->Mandatory());
  EXPECT_EQ(found->Notes, "plain notes");
  // Not listed any more: the flag follows, and automatic checks off look for nothing new.
  Serve(Doc(Newer(2)));
  // Two effects at once: the published version differs from the find, which drops it, and with the
  // search off the new one is not taken up.
  EXPECT_EQ(updater_->CheckNow(false), std::nullopt) << "another version drops the old find";
  EXPECT_FALSE(updater_->Mandatory());

  // A version with one component never counts as newer.
  Serve(Doc("99"));
  // 99 would be the larger number, but ParseVersion wants at least two components and gives none,
  // so no comparison takes place.
  EXPECT_EQ(updater_->CheckNow(true), std::nullopt);
  // A log line is written only for a newer release that fails its proof; the answers above were
  // none of that kind.
  EXPECT_TRUE(Log().empty());
}

TEST_F(ReleaseCheck, ProofFailuresAreNotOffered) {
  const std::string v = Newer();
  Serve(Doc(v));
  // Kept as the expected value: each case below publishes the same version again, so the earlier
  // find is not dropped.
  auto good = updater_->CheckNow(true);
  ASSERT_TRUE(good);
  // Each case spoils one member of a document that is otherwise good, so that only the named proof
  // can refuse it.
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
  } cases[] = {
      {"signature of another version", [&](Json& d) { d[Updater::SignatureMember()] = Tests::PublisherSign(Newer(5), Sha256Hex(package_)); }},
      {"digest not signed", [&](Json& d) { d[Updater::Sha256Member()] = std::string(64, 'a'); }},
      {"no signature", [&](Json& d) { d.erase(Updater::SignatureMember()); }},
      {"plain http", [&](Json& d) { d[Updater::UrlMember()] = "http://127.0.0.1:" + std::to_string(server_.Port()) + "/pkg.deb"; }},
      {"another host", [&](Json& d) { d[Updater::UrlMember()] = "https://localhost:" + std::to_string(server_.Port()) + "/pkg.deb"; }},
  };
  size_t lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json d = Doc(v);
    c.spoil(d);
    Serve(d);
    EXPECT_EQ(updater_->CheckNow(true), good) << "the earlier find of the same version stays";
    // The count rises by one with each case, so a missing line shows as well as a doubled one.
    EXPECT_EQ(Log().size(), ++lines) << "one log line";
  }
  // No download address: not offered, and nothing logged.
  Json d = Doc(Newer(3));
  d.erase(Updater::UrlMember());
  Serve(d);
  // The version differs from the earlier find, so that one is dropped, and nothing takes its
  // place.
  EXPECT_EQ(updater_->CheckNow(true), std::nullopt);
  EXPECT_EQ(Log().size(), lines);
}

TEST_F(ReleaseCheck, FailuresOfTheCheckReachTheCaller) {
  Serve(500, "oops");
  EXPECT_THROW(updater_->CheckNow(true), std::runtime_error);
  Serve(200, "{not json");
  EXPECT_THROW(updater_->CheckNow(true), std::runtime_error);
  // The version is a number here, not a string; the JSON library's type error has to arrive as a
  // runtime_error.
  Serve(Json{{Updater::LatestMember, 5}});
  EXPECT_THROW(updater_->CheckNow(true), std::runtime_error) << "a member of another type";
  Serve(Json::array({1, 2}));
  EXPECT_EQ(updater_->CheckNow(true), std::nullopt) << "a root that is not an object is no document";
  Tests::ClosedTcpPort closed;
  Base::Prefs::SetString(Updater::ServiceUrlKey, "https://127.0.0.1:" + std::to_string(closed.Port()) + "/release.json");
  // A transport failure keeps its own type, so a caller can tell it from a bad status or document.
  EXPECT_THROW(updater_->CheckNow(true), Network::HttpError);
  // A release service setting with plain http is refused before any connection.
  const size_t asked = server_.Count();
  Base::Prefs::SetString(Updater::ServiceUrlKey, "http://127.0.0.1:" + std::to_string(server_.Port()) + "/release.json");
  try {
    updater_->CheckNow(true);
    ADD_FAILURE() << "a plain http release service was asked";
  } catch (const Network::HttpError& e) {
    // Compared as integers so that a mismatch prints readable values.
    EXPECT_EQ(static_cast<int>(e.kind()), static_cast<int>(Network::HttpError::Kind::Refused)) << e.what();
  }
  EXPECT_EQ(server_.Count(), asked);
}

TEST_F(ReleaseCheck, InstallHandsThePackageToTheUpdater) {
  // Three pieces of the download, and a digest written in capitals in the document.
  std::string package(Updater::DownloadPieceBytes * 2 + 12345, '\0');
  // The bytes vary with their position, so a piece that is lost, repeated or swapped changes the
  // digest. A buffer of zeros would not show a swap.
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 2654435761u) >> 13);
  SetPackage(package);
  const std::string v = Newer();
  // The document carries capitals while the download computes small letters, so the install
  // succeeds only if case is ignored.
  const std::string digest = Upper(Sha256Hex(package));
  Serve(Doc(v, digest));
  auto release = updater_->CheckNow(true);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->Sha256, digest);

  updater_->Install(*release);
  EXPECT_EQ(quits_, 1);
  // Stays true after a success, since only a failure resets it; the last lines of this test depend
  // on that.
  EXPECT_TRUE(updater_->Installing());
  // Install does not wait for the updater, so the test polls until the record appears.
  ASSERT_TRUE(Tests::WaitUntil([&] { return fs::exists(record_); }, 10000)) << "the updater was not started";
  auto rec = ReadRecord(record_);
  const fs::path folder = UpdateLaunch::Root() / v;
  const fs::path staged = folder / UpdateLaunch::PackageName(v);
  EXPECT_EQ(rec["argc"], "5");
  EXPECT_EQ(rec["cwd"], folder.string());
  EXPECT_EQ(rec["arg1"], std::to_string(::getpid()));
  EXPECT_EQ(rec["arg2"], staged.string());
  EXPECT_EQ(rec["arg3"], digest) << "the digest exactly as the release gives it";
  EXPECT_EQ(rec["arg4"], Sys::ProgramDir().string());
  // The tests do not run from the per-machine folder, so the scope is the per-user one.
  EXPECT_EQ(rec["arg5"], UpdateLaunch::PerUserScope);
  EXPECT_EQ(Tests::ReadFile(staged), package);
  EXPECT_TRUE(fs::exists(folder / UpdateLaunch::UpdaterFileName)) << "the updater runs from a copy";
  // substr(6) cuts off "linux-", which leaves the architecture as the file name uses it.
  EXPECT_EQ(UpdateLaunch::PackageName(v), "pylonar_" + v + "_" + Updater::Platform().substr(6) + ".deb");

  // The package came in ranges of at most one piece.
  std::vector<std::string> ranges;
  for (const auto& ex : server_.Requests()) {
    if (ex.path == "/pkg.deb") ranges.push_back(ex.headers.at("range"));
  }
  // The package is 2 * 8388608 + 12345 bytes long: two full pieces and a short third one.
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], "bytes=0-8388607");
  // The last request still asks for a whole piece, beyond the package's end at byte 16789560; the
  // server's shorter answer ends the loop.
  EXPECT_EQ(ranges[2], "bytes=16777216-25165823");
  // Only the staged folder is left in the staging root.
  size_t entries = 0;
  // The staged folder adds 1 and any other entry adds 100, so a sum of 1 means it is alone and the
  // download folder is gone.
  for (auto& e : fs::directory_iterator(UpdateLaunch::Root())) entries += e.path() == folder ? 1 : 100;
  EXPECT_EQ(entries, 1u);
  auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find(v), std::string::npos);
  // A second install while this one is running returns at once.
  updater_->Install(*release);
  // installing_ is still set from the first run, so the second call stops at its first line and
  // does not quit again.
  EXPECT_EQ(quits_, 1);
}

TEST_F(ReleaseCheck, InstallFailuresResetTheState) {
  const std::string v = Newer();
  Serve(Doc(v));
  auto release = updater_->CheckNow(true).value();
  // Only the version changes, while the digest and signature remain, so the signature no longer
  // fits.
  Updater::Release tampered = release;
  tampered.Version = Newer(4);

  // answer replaces the server's reply for the package, and why is a word that the log line must
  // contain, which ties each failure to its own cause.
  struct Case {
    const char* name;
    Updater::Release release;
    std::function<HttpAnswer(const HttpExchange&)> answer;
    const char* why;
  } cases[] = {
      {"the record fails its proof", tampered, nullptr, "signature"},
      {"another package", release,
       [](const HttpExchange& ex) { return Tests::TestHttpsServer::ServeBytes(ex, "another package"); }, "digest"},
      {"the package is missing", release, [](const HttpExchange&) { return HttpAnswer{404, "", {}}; }, "404"},
      {"the package is too large", release,
       [](const HttpExchange&) {
         // Range and body agree at 100 bytes and start at 0, so only the stated total, one byte
         // above the limit, can cause the refusal.
         return HttpAnswer{206, std::string(100, 'x'),
                           {{"Content-Range", "bytes 0-99/" + std::to_string(Updater::MaxPackageBytes + 1)}}};
       },
       "larger"},
      {"a range that was not asked for", release,
       [](const HttpExchange&) { return HttpAnswer{206, "abc", {{"Content-Range", "bytes 5-7/100"}}}; }, "range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The server's thread reads packageAnswer_, so it is exchanged under the lock.
      std::lock_guard lock(mu_);
      packageAnswer_ = c.answer;
      log_.clear();
    }
    changes_ = 0;
    updater_->Install(c.release);
    EXPECT_FALSE(updater_->Installing());
    EXPECT_EQ(changes_, 2) << "set, then cleared";
    EXPECT_EQ(quits_, 0);
    auto log = Log();
    // Each case fails before the "installing" line is logged, so the failure is the only entry.
    ASSERT_EQ(log.size(), 1u);
    // rfind with position 0 can match only at the beginning, so this tests for a prefix.
    EXPECT_EQ(log[0].rfind("Update failed: ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find(c.why), std::string::npos) << log[0];
    EXPECT_FALSE(fs::exists(record_));
    EXPECT_FALSE(fs::exists(UpdateLaunch::Root() / v));
    // The first case fails before a download folder is made, so the staging root may not exist
    // yet.
    if (fs::exists(UpdateLaunch::Root())) {
      EXPECT_TRUE(fs::is_empty(UpdateLaunch::Root())) << "no download left behind";
    }
  }
}

TEST_F(ReleaseCheck, DownloadAddressHook) {
  const std::string v = Newer();
  Serve(Doc(v));
  auto release = updater_->CheckNow(true).value();
  std::vector<std::string> asked;
  // An address on another host is ignored.
  updater_->SetDownloadAddress([&](const std::string& version) -> std::optional<std::string> {
    asked.push_back(version);
    return "https://localhost:" + std::to_string(server_.Port()) + "/mirror.deb";
  });
  updater_->Install(release);
  // The hook is asked once, with the release's version.
  EXPECT_EQ(asked, std::vector<std::string>{v});
  EXPECT_EQ(quits_, 1);
  size_t mirror = 0, own = 0;
  for (const auto& ex : server_.Requests()) {
    mirror += ex.path == "/mirror.deb";
    own += ex.path == "/pkg.deb";
  }
  // The address differed from a trusted one in host name and path but kept the server's port, and
  // still no request for the mirror arrived.
  EXPECT_EQ(mirror, 0u);
  EXPECT_EQ(own, 1u);
}

TEST_F(ReleaseCheck, DownloadAddressHookTrustedAndThrowing) {
  const std::string v = Newer();
  Serve(Doc(v));
  auto release = updater_->CheckNow(true).value();
  // A trusted address is used in place of the record's.
  updater_->SetDownloadAddress([&](const std::string&) -> std::optional<std::string> { return server_.Url("/mirror.deb"); });
  // Fail the install after the download (digest) so that a second run can follow.
  {
    std::lock_guard lock(mu_);
    packageAnswer_ = [](const HttpExchange& ex) { return Tests::TestHttpsServer::ServeBytes(ex, "other bytes"); };
  }
  // The wrong bytes make the digest test fail, which resets installing_; after a success the
  // second Install below would return at once.
  updater_->Install(release);
  // The mirror was asked last, so the hook's address had been chosen before the install failed.
  EXPECT_EQ(server_.Requests().back().path, "/mirror.deb");
  // A hook that throws is logged, and the record's own address is used.
  {
    std::lock_guard lock(mu_);
    packageAnswer_ = nullptr;
    log_.clear();
  }
  updater_->SetDownloadAddress([](const std::string&) -> std::optional<std::string> { throw std::runtime_error("no account"); });
  updater_->Install(release);
  // Only the second install gets as far as quitting: a failing hook does not stop it.
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(server_.Requests().back().path, "/pkg.deb");
  auto log = Log();
  ASSERT_GE(log.size(), 1u);
  // The hook's failure comes first in the log, ahead of the line about installing.
  EXPECT_NE(log[0].find("no account"), std::string::npos);
  updater_->SetDownloadAddress(nullptr);
}

TEST_F(ReleaseCheck, LoopChecksAtOnceThenEverySixHours) {
  // Installed before Start, because the loop schedules its timer on the clock that is current at
  // that moment.
  Tests::ScopedFakeClock clock;
  // Left by an earlier update: cleaned up first, with the updater's log in the app log.
  Tests::WriteFile(UpdateLaunch::Root() / "1.0.0" / UpdateLaunch::UpdaterLogName, "10:00:00 msiexec 0\n10:00:01 done 1\n");
  // With automatic checks off, only the must-update entry below can lead to a find.
  Base::Prefs::SetBool(Updater::AutoCheckKey, false);
  Json listed = Doc(Newer());
  listed[Updater::MustUpdateMember] = {Base::Prefs::Version()};
  Serve(listed);
  updater_->Start();
  // The loop works on a real thread, so the test waits for events with a real time limit, although
  // the period runs on the fake clock.
  ASSERT_TRUE(events_.WaitUntil([&] { return updater_->Latest().has_value(); }, 20000));
  EXPECT_EQ(server_.Count(), 1u);
  EXPECT_FALSE(fs::exists(UpdateLaunch::Root() / "1.0.0"));
  auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "Update log: 10:00:00 msiexec 0 10:00:01 done 1");

  // The period timer fires inside Advance: short of the period, no check falls due.
  clock->Advance(Updater::CheckPeriodMs - 1);
  EXPECT_EQ(server_.Count(), 1u);
  Serve(204);
  clock->Advance(1);
  // The request is counted before the loop has dealt with the answer, so the wait also asks for
  // the find to be gone.
  ASSERT_TRUE(events_.WaitUntil([&] { return server_.Count() == 2 && !updater_->Latest(); }, 20000));
  // CheckNow sets the mandatory flag before it drops the find, so the flag is settled once Latest
  // is empty.
  EXPECT_FALSE(updater_->Mandatory());
  // A further full period brings a third check, which shows that the timer repeats.
  clock->Advance(Updater::CheckPeriodMs);
  EXPECT_TRUE(events_.WaitUntil([&] { return server_.Count() == 3; }, 20000));
}

TEST(UpdateLaunch, StagingReplacesTheVersionFolder) {
  const fs::path root = UpdateLaunch::Root();
  const fs::path record = Tests::MakeTempDir("updater") / "record";
  ::setenv("PYLONAR_UPDATER_RECORD", record.c_str(), 1);
  auto run = [&](const std::string& version, const std::string& folder, bool perMachine) {
    // The package starts in a temporary folder outside the staging root, so Run has to bring it
    // over from elsewhere.
    fs::path pkg = Tests::WriteFile(Tests::MakeTempDir("dl") / "package", "bytes of " + version);
    // Run does not compare the digest but passes it on, so a made-up one of the right length will
    // do.
    UpdateLaunch::Run(pkg, version, std::string(64, 'b'), folder, perMachine);
  };
  run("2.3.4", "/usr/lib/pylonar", true);
  ASSERT_TRUE(Tests::WaitUntil([&] { return fs::exists(record); }, 10000));
  EXPECT_EQ(ReadRecord(record)["arg5"], "1");
  Tests::WriteFile(root / "2.3.4" / "stale", "x");
  // Removed so that the next wait sees the record of the second start and not this one.
  fs::remove(record);
  run("2.3.4", "/usr/lib/pylonar", false);
  EXPECT_FALSE(fs::exists(root / "2.3.4" / "stale")) << "the whole folder is replaced";
  EXPECT_EQ(Tests::ReadFile(root / "2.3.4" / UpdateLaunch::PackageName("2.3.4")), "bytes of 2.3.4");
  ASSERT_TRUE(Tests::WaitUntil([&] { return fs::exists(record); }, 10000));
  EXPECT_EQ(ReadRecord(record)["arg5"], UpdateLaunch::PerUserScope);

  // Versions that are not digits and dots never name a folder.
  Tests::WriteFile(root / "keep" / "file", "x");
  // All of these fail in ParseVersion: an empty part, a character other than a digit, or fewer
  // than two components. Without that test "../keep" would lead out of the staging root, and
  // "keep" would name a folder that gets deleted.
  for (const char* bad : {"..", "../keep", "keep", "2.3.4/../../keep", " 2.3.4", "2.3.4 ", "2..3", "-1.0", "1", ""}) {
    try {
      run(bad, "/usr/lib/pylonar", false);
      ADD_FAILURE() << bad;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::invalid_argument) << bad;
    }
  }
  // The refusals came before any deletion, so the neighbouring folder still has its file.
  EXPECT_TRUE(fs::exists(root / "keep" / "file"));
  try {
    run("2.3.5", "/usr/lib/py\"lonar", false);
    ADD_FAILURE();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::invalid_argument);
  }

  // The clean-up removes every folder, logging the updater's log where there is one.
  std::vector<std::string> log;
  Base::Platform::SetLog([&](std::string_view line) { log.emplace_back(line); });
  Tests::WriteFile(root / "2.3.4" / UpdateLaunch::UpdaterLogName, "\n12:00:00 msiexec 0\n");
  UpdateLaunch::CleanOld();
  // The hook holds a reference to the local log, so it is taken out before the test ends.
  Base::Platform::SetLog(nullptr);
  // Comparing the whole list also shows that "keep", which has no updater log, was removed without
  // a line.
  EXPECT_EQ(log, std::vector<std::string>{"Update log: 12:00:00 msiexec 0"});
  EXPECT_FALSE(fs::exists(root / "2.3.4"));
  EXPECT_FALSE(fs::exists(root / "keep"));
}

TEST(Updater, VersionsAndInstallKind) {
  struct Case {
    const char* text;
    bool parses;
  } cases[] = {{"1.2", true},    {"1.2.3", true},  {"1.2.3.4", true}, {"0.0", true},   {"1", false},
               {"1.2.3.4.5", false}, {"1.-2", false}, {"1.2a", false}, {" 1.2", false}, {"1..2", false},
               {"1.2.", false},  {"99999999999.1", false}, {"", false}};
  // The bad texts each break one rule, such as the number of parts, a sign, a letter, a blank, an
  // empty part or a value beyond 32 bits.
  for (const Case& c : cases) EXPECT_EQ(Updater::ParseVersion(c.text).has_value(), c.parses) << c.text;
  auto cmp = [](const char* a, const char* b) {
    return Updater::CompareVersions(Updater::ParseVersion(a).value(), Updater::ParseVersion(b).value());
  };
  EXPECT_LT(cmp("1.2", "1.2.0"), 0) << "a missing component is below a present one";
  // Numbers are compared, not text: as strings "9" would come after "10".
  EXPECT_LT(cmp("1.9.9", "1.10.0"), 0);
  EXPECT_EQ(cmp("2.0.1", "2.0.1"), 0);
  // The first difference decides, so the large later components do not matter.
  EXPECT_GT(cmp("3.0", "2.99.99.99"), 0);

  EXPECT_TRUE(Updater::IsMachineFolder("/usr/lib/pylonar"));
  EXPECT_TRUE(Updater::IsMachineFolder("/usr/lib/pylonar/"));
  EXPECT_TRUE(Updater::IsMachineFolder("/usr/lib/./pylonar"));
  // The whole path must match; a folder whose name merely begins the same way is another one, and
  // so is the parent.
  EXPECT_FALSE(Updater::IsMachineFolder("/usr/lib/pylonar2"));
  EXPECT_FALSE(Updater::IsMachineFolder("/usr/lib"));
  EXPECT_FALSE(Updater::IsPerMachine()) << "the tests run from the build folder";
}

}  // namespace
}  // namespace Pylonar::Releases
