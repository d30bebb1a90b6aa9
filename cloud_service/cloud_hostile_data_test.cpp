// The service against a client that means harm, and what its data must survive: pages and
// prefetches bounded in their work, deletions and history kept to their time, backups and
// restores, the account key out of every file, and what was answered surviving a crash of the
// database server.
#include "cloud_service/cloud_hostile_test.h"

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
using namespace Hostile;

TEST_P(CloudHostile, AChangePageEndsAtItsByteBudgetBetweenVersions) {
  TestDevice pc = Register("gil@example.test", "pc-a");
  // Six documents of the largest size, one version each; 4 MiB take four of them.
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(200, As(pc, "POST", "/sync/docs",
                      {{"docs", {{{"id", "d" + std::to_string(i)}, {"payload", std::string(1000000, 'a' + i)}}}}})
                       .status);
  std::set<std::string> seen;
  std::vector<size_t> pages;
  int64_t since = 0;
  for (bool more = true; more;) {
    auto page = As(pc, "GET", "/sync/docs/changes?since=" + std::to_string(since));
    ASSERT_EQ(200, page.status);
    const json j = page.Json();
    ASSERT_FALSE(j["items"].empty());
    for (const auto& item : j["items"]) {
      seen.insert(item.value("id", ""));
      since = item.value("version", int64_t{0});
    }
    pages.push_back(j["items"].size());
    more = j.value("more", false);
  }
  EXPECT_EQ((std::vector<size_t>{4, 2}), pages);
  EXPECT_EQ(6u, seen.size());
}

TEST_P(CloudHostile, APrefetchDoesEachKeyOnce) {
  TestDevice pc = Register("hal@example.test", "pc-a");
  ASSERT_EQ(200, As(pc, "POST", "/sync/docs", {{"docs", {{{"id", "d"}, {"payload", "p"}}}}}).status);
  auto statements = [&](const std::string& keys) {
    const int64_t before = service_->store().Statements();
    auto r = As(pc, "GET", "/prefetch?keys=" + keys);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(1u, r.Json()["docs"]["body"]["items"].size());
    return service_->store().Statements() - before;
  };
  const int64_t once = statements("docs");
  std::string many = "docs";
  for (int i = 0; i < 200; ++i) many += ",docs";
  EXPECT_LE(statements(many), once + 1);
}

TEST_P(CloudHostile, ADeletionIsCarriedOutAtItsTime) {
  Restart({{"deletion_wait_ms", "60000"}, {"rate_limit_per_minute", "1000"}});
  const std::string tablesWithAccounts = GetParam() == "postgres"
                                             ? "SELECT table_name FROM information_schema.columns WHERE column_name = "
                                               "'account_id' AND table_schema = 'public'"
                                             : "SELECT m.name FROM sqlite_master m JOIN pragma_table_info(m.name) p "
                                               "WHERE m.type = 'table' AND p.name = 'account_id'";
  // Rows of the account left in any table.
  auto left = [&](const std::string& account) {
    std::vector<std::string> found;
    for (const auto& t : service_->store().Query(tablesWithAccounts))
      if (service_->store().Query("SELECT COUNT(*) FROM " + t.Text(0) + " WHERE account_id = ?", {account})[0].Int(0) >
          0)
        found.push_back(t.Text(0));
    if (!service_->store().Query("SELECT 1 FROM accounts WHERE id = ?", {account}).empty()) found.push_back("accounts");
    return found;
  };
  for (const std::string kind : {"account", "data"}) {
    SCOPED_TRACE(kind);
    const std::string email = kind + "@example.test";
    TestDevice pc = Register(email, "pc-a");
    ASSERT_EQ(200, As(pc, "POST", "/sync/docs", {{"docs", {{{"id", "d"}, {"payload", "p"}}}}}).status);
    ASSERT_EQ(200, As(pc, "PUT", "/play", {{"saves", {{"game-1", {{"save", "{}"}, {"seq", 1}}}}}}).status);
    ASSERT_EQ(200, As(pc, "PUT", "/notes/n-1", {{"json", json{{"to", "pc-a"}}.dump()}}).status);
    auto asked = As(pc, "POST", kind == "account" ? "/account/deletion/account" : "/account/deletion");
    ASSERT_EQ(200, asked.status);
    const int64_t at = asked.Json().value("deletesAt", int64_t{0});
    auto hub = Hub(pc);
    // Not before its time.
    service_->AdvanceClock(at - 1000 - service_->Now());
    EXPECT_EQ(0, service_->CarryOutDeletions());
    service_->AdvanceClock(at - service_->Now());
    EXPECT_EQ(1, service_->CarryOutDeletions());
    EXPECT_NE(-1, hub->Closed());
    if (kind == "account") {
      EXPECT_EQ(std::vector<std::string>{}, left(pc.account));
      EXPECT_EQ(
          400,
          Api("POST", "/identity/signin", json{{"email", email}, {"password", "correct horse battery"}}.dump()).status);
    } else {
      const std::vector<std::string> kept = {"devices", "sessions", "accounts"};
      for (const std::string& t : left(pc.account)) EXPECT_NE(kept.end(), std::find(kept.begin(), kept.end(), t)) << t;
      EXPECT_TRUE(As(pc, "GET", "/sync/docs/changes?since=0").Json()["items"].empty());
    }
    EXPECT_EQ(0, service_->CarryOutDeletions()) << "carried out once";
  }
  // One that fell due while the service was stopped is carried out as it starts.
  Restart({{"deletion_wait_ms", "0"}});
  TestDevice late = Register("late@example.test", "pc-a");
  ASSERT_EQ(200, As(late, "POST", "/account/deletion/account").status);
  Restart({});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!left(late.account).empty() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_EQ(std::vector<std::string>{}, left(late.account));
}

TEST(CloudCommand, AddingAnAccountThatExistsSaysSo) {
  const auto dir = MakeTempDir("cli");
  const auto config = SqliteCommandConfig(dir);
  auto run = [&](std::vector<std::string> words, std::string* out) {
    return RunCloudCommand(config, std::move(words), out, "a long password\n");
  };
  std::string out;
  ASSERT_EQ(0, run({"migrate"}, &out)) << out;
  ASSERT_EQ(0, run({"account", "add", "Kim@Example.org"}, &out)) << out;
  EXPECT_EQ(1, run({"account", "add", "kim@example.org"}, &out));
  EXPECT_NE(std::string::npos, out.find("an account for kim@example.org exists already")) << out;
  EXPECT_EQ(std::string::npos, out.find("UNIQUE")) << out;
  // Kept as sign-in looks it up.
  ASSERT_EQ(0, run({"account", "list"}, &out));
  EXPECT_NE(std::string::npos, out.find(" kim@example.org")) << out;
}

// A backup taken while accounts are being written comes back whole: every account in it with
// the record written in the same transaction. A database that holds accounts is replaced only
// when told; a file that is no backup replaces nothing.
TEST(CloudRestore, ABackupTakenUnderWritesIsRestoredWhole) {
  PgCluster pg;
  std::string why;
  ASSERT_TRUE(pg.Start(&why)) << why;
  const auto dir = MakeTempDir("restore");
  const auto config = [&](const std::string& database) {
    return WriteFile(dir / "config",
                     "database = " + database + "\nstate_dir = " + (dir / "state").string() + "\nlog_level = error\n");
  };
  auto run = [&](const std::string& database, std::vector<std::string> words, std::string* out) {
    return RunCloudCommand(config(database), std::move(words), out);
  };
  struct Case {
    const char* name;
    std::string database;
    std::filesystem::path copy;
  } cases[] = {{"sqlite", "sqlite:" + (dir / "cloud.db").string(), dir / "copy.db"},
               {"postgres", pg.Url(), dir / "copy.dump"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_EQ(0, run(c.database, {"migrate"}, &out)) << out;
    // Accounts with a record each, one transaction apiece, until told to stop.
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
      auto store = CloudService::OpenStore(c.database);
      for (int i = 0; !stop; ++i) {
        const std::string id = std::string(c.name) + "-" + std::to_string(i);
        store->Transact([&] {
          store->Exec(
              "INSERT INTO accounts (id, email, password_hash, created_at, tokens_after) VALUES (?, ?, 'x', 0, 0)",
              {id, id + "@example.test"});
          store->Exec("INSERT INTO account_records (account_id, name, body, updated_at) VALUES (?, 'pair', '{}', 0)",
                      {id});
        });
        ++written;
      }
    });
    const bool wrote = WaitUntil([&] { return written >= 10; });
    const int rc = run(c.database, {"backup", c.copy.string()}, &out);
    const int after = written;
    const bool wroteOn = wrote && WaitUntil([&] { return written >= after + 5; });
    stop = true;
    writer.join();
    ASSERT_TRUE(wrote && wroteOn) << "the writer stopped writing: " << written;
    ASSERT_EQ(0, rc) << out;

    EXPECT_EQ(1, run(c.database, {"restore", c.copy.string()}, &out));
    EXPECT_NE(std::string::npos, out.find("--replace")) << out;
    const auto junk = WriteFile(dir / "junk", "not a backup");
    EXPECT_EQ(1, run(c.database, {"restore", "--replace", junk.string()}, &out)) << out;
    auto count = [&](const char* sql) { return CloudService::OpenStore(c.database)->Query(sql)[0].Int(0); };
    EXPECT_EQ(written, count("SELECT COUNT(*) FROM accounts")) << "the database stayed as it was";

    ASSERT_EQ(0, run(c.database, {"restore", "--replace", c.copy.string()}, &out)) << out;
    const int64_t accounts = count("SELECT COUNT(*) FROM accounts");
    EXPECT_GE(accounts, 10);
    EXPECT_LT(accounts, written);
    EXPECT_EQ(accounts, count("SELECT COUNT(*) FROM account_records WHERE name = 'pair'"));
    ASSERT_EQ(0, run(c.database, {"account", "list"}, &out));
    EXPECT_NE(std::string::npos, out.find(std::string(c.name) + "-0@example.test")) << out;
  }
}

TEST_P(CloudHostile, TurningProtectionOnLeavesTheAccountKeyInNoFile) {
  if (GetParam() != "sqlite") GTEST_SKIP() << "the files are SQLite's";
  TestDevice pc = Register("kay@example.test", "pc-a");
  auto made = As(pc, "GET", "/e2e/key");
  ASSERT_EQ(200, made.status);
  const std::string key = made.Json().value("key", ""), file = database_.substr(std::string("sqlite:").size());
  auto files = [&] {
    std::error_code ec;
    return ReadFile(file) + (std::filesystem::exists(file + "-wal", ec) ? ReadFile(file + "-wal") : std::string());
  };
  ASSERT_NE(std::string::npos, files().find(key)) << "the key is there while protection is off";
  ASSERT_EQ(200, As(pc, "PUT", "/e2e",
                    {{"on", true},
                     {"keyCheck", "K1"},
                     {"wrappedKey", {{"nonce", "a"}, {"data", "b"}}},
                     {"verifier", "v"},
                     {"tagHash", "t"}})
                     .status);
  EXPECT_EQ(std::string::npos, files().find(key));
}

// History older than `history_days` goes, but for each document's last state from before
// then, which a restore of the oldest day kept starts from.
TEST_P(CloudHostile, HistoryIsKeptForItsDays) {
  constexpr int64_t Day = 86400000;
  // Document d changes on days 0, 1, 2 and 6; e only on day 0.
  auto write = [&](TestDevice pc) {
    ASSERT_EQ(200, As(pc, "POST", "/sync/docs",
                      {{"docs", {{{"id", "d"}, {"payload", "d0"}}, {{"id", "e"}, {"payload", "e0"}}}}})
                       .status);
    for (int day : {1, 2, 6}) {
      service_->AdvanceClock(day == 6 ? 4 * Day : Day);
      pc.idToken = SignIn("ned@example.test", "pc-a", false).idToken;
      ASSERT_EQ(
          200,
          As(pc, "POST", "/sync/docs", {{"docs", {{{"id", "d"}, {"payload", "d" + std::to_string(day)}}}}}).status);
    }
  };
  Restart({{"history_days", "5"}});
  const int64_t start = service_->Now();
  auto kept = [&] {
    std::set<std::pair<std::string, std::string>> out;
    for (const auto& r : service_->store().Query("SELECT id, day FROM document_history"))
      out.insert({r.Text(0), r.Text(1)});
    return out;
  };
  auto day = [&](int n) { return CloudService::Day(start + n * Day); };
  TestDevice pc = Register("ned@example.test", "pc-a");
  write(pc);
  EXPECT_EQ(4u + 1u, kept().size());
  // Five days back from day 6 is day 1: day 0's state of d goes, e's stays.
  service_->PruneHistory();
  using Kept = std::set<std::pair<std::string, std::string>>;
  EXPECT_EQ((Kept{{"d", day(1)}, {"d", day(2)}, {"d", day(6)}, {"e", day(0)}}), kept());
  // Three days: day 3, of which day 2's state is the start.
  Restart({{"history_days", "3"}});
  service_->AdvanceClock(6 * Day);
  service_->PruneHistory();
  EXPECT_EQ((Kept{{"d", day(2)}, {"d", day(6)}, {"e", day(0)}}), kept());
}

// Turning history off erases it, as the program's dialog says, and nothing is written to it
// after: the trash is empty and nothing can be brought back; another account's history
// stays. Turned on again, it is written again.
TEST_P(CloudHostile, TurningHistoryOffErasesItAndWritesNoMore) {
  TestDevice d = Register("history-off@example.test", "pc-a");
  TestDevice other = Register("history-other@example.test", "pc-o");
  auto put = [&](const TestDevice& who, const std::string& id, bool deleted) {
    json doc = {{"id", id}};
    if (deleted)
      doc["deleted"] = true;
    else
      doc["payload"] = "p-" + id;
    ASSERT_EQ(200, As(who, "POST", "/sync/docs", {{"docs", json::array({doc})}}).status);
  };
  auto rows = [&](const TestDevice& who) {
    return service_->store().Query("SELECT COUNT(*) FROM document_history WHERE account_id = ?", {who.account})[0].Int(
        0);
  };
  for (const TestDevice* who : {&d, &other}) {
    put(*who, "a", false);
    put(*who, "a", true);
  }
  EXPECT_EQ(true, As(d, "GET", "/history/days").Json().value("keep", false)) << "kept until turned off";
  ASSERT_EQ(1u, As(d, "GET", "/history/trash").Json()["items"].size());

  EXPECT_EQ(false, As(d, "POST", "/history/keep", {{"keep", false}}).Json().value("keep", true));
  auto days = As(d, "GET", "/history/days").Json();
  EXPECT_TRUE(days["days"].empty()) << days;
  EXPECT_EQ(false, days.value("keep", true));
  EXPECT_TRUE(As(d, "GET", "/history/trash").Json()["items"].empty());
  EXPECT_EQ(0, rows(d));
  put(d, "b", false);
  put(d, "b", true);
  EXPECT_EQ(0, rows(d)) << "written while off";
  EXPECT_EQ(404, As(d, "POST", "/history/undelete", {{"collection", "docs"}, {"id", "b"}}).status);
  EXPECT_EQ(0,
            As(d, "POST", "/history/restore", {{"day", CloudService::Day(service_->Now())}}).Json().value("count", -1));
  EXPECT_GT(rows(other), 0) << "another account's history is its own";

  ASSERT_EQ(200, As(d, "POST", "/history/keep", {{"keep", true}}).status);
  put(d, "c", false);
  put(d, "c", true);
  auto trash = As(d, "GET", "/history/trash").Json()["items"];
  ASSERT_EQ(1u, trash.size());
  EXPECT_EQ("c", trash[0].value("id", ""));
}

// A restore under a running service would be lost at its next write (SQLite) or leave it
// serving sessions the copy does not have (PostgreSQL): it is refused until the service stops.
TEST_P(CloudHostile, ARestoreIsRefusedWhileTheServiceRuns) {
  Register("restore@example.test", "pc-a");
  const auto dir = MakeTempDir("restore-live");
  const std::string copy = (dir / (GetParam() == "sqlite" ? "copy.db" : "copy.dump")).string();
  const auto config =
      WriteFile(dir / "config", "database = " + database_ + "\nstate_dir = " + stateDir_ + "\nlog_level = error\n");
  auto run = [&](std::vector<std::string> words, std::string* out) {
    return RunCloudCommand(config, std::move(words), out);
  };
  std::string out;
  ASSERT_EQ(0, run({"backup", copy}, &out)) << out;
  EXPECT_EQ(1, run({"restore", "--replace", copy}, &out));
  EXPECT_NE(std::string::npos, out.find("the service is running")) << out;
  StopService();
  // PostgreSQL lets the service's listening connection go a moment after it closed.
  EXPECT_TRUE(WaitUntil([&] { return run({"restore", "--replace", copy}, &out) == 0; })) << out;
  StartService();
  EXPECT_EQ(1u, service_->store().Query("SELECT id FROM accounts WHERE email = 'restore@example.test'").size());
}

// The database server crashes right after the last answers, and what the service answered
// stays (AnsweredNotesSurviveACrash). The server commits without waiting for its log unless a
// session asks (the tests' cluster).
TEST_P(CloudHostile, WhatWasAnsweredSurvivesACrashOfTheDatabaseServer) {
  if (GetParam() != "postgres")
    GTEST_SKIP()
        << "SQLite has no server of its own; a killed service keeps its answers (AnUploadAnsweredBeforeAKillIsKept)";
  AnsweredNotesSurviveACrash(Register("crash@example.test", "pc-a"));
}

// The same on a server that waited for its log at every commit and is set not to (its
// configuration written and reloaded) while the service runs, after the service's connections
// had opened: what they commit after the reload still waits for the log.
class CloudHostileReload : public CloudHostile {
 protected:
  CloudHostileReload() { durablePg_ = true; }
};

TEST_P(CloudHostileReload, WhatWasAnsweredSurvivesACrashAfterTheServerWasSetNotToWait) {
  TestDevice d = Register("reload@example.test", "pc-a");
  // Writes at once, so that the service's pool opens its connections before the reload.
  std::vector<std::thread> opening;
  for (int t = 0; t < service_->store().Parallel(); ++t)
    opening.emplace_back([&, t] {
      EXPECT_EQ(200, As(d, "PUT", "/notes/open-" + std::to_string(t), {{"json", "{}"}}).status);
    });
  for (auto& t : opening) t.join();
  auto admin = CloudService::OpenStore(database_, 1);
  admin->Exec("ALTER SYSTEM SET synchronous_commit = off");
  admin->Query("SELECT pg_reload_conf()");
  // The server's own value, which the session's outranks, once this session heard of the reload.
  const char* serverValue = "SELECT reset_val FROM pg_settings WHERE name = 'synchronous_commit'";
  ASSERT_TRUE(WaitUntil([&] { return admin->Query(serverValue)[0].Text(0) == "off"; }))
      << "the reload did not reach the server's sessions";
  AnsweredNotesSurviveACrash(d);
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudHostileReload, ::testing::Values("postgres"),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
