#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <thread>

#include "cloud_service/cli.h"
#include "cloud_service/test_support.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests {
namespace {

using Kind = CloudService::StoreAddress::Kind;

TEST(CloudStoreAddress, EachFormNamesItsBackEndAndNearMissesAreRefused) {
  struct Case {
    const char* url;
    bool ok;
    Kind kind;
    const char* target;
  } cases[] = {
      {"sqlite:/var/lib/pylonar-cloud/cloud.db", true, Kind::Sqlite, "/var/lib/pylonar-cloud/cloud.db"},
      {"sqlite:a", true, Kind::Sqlite, "a"},
      {"sqlite:", false, {}, ""},
      {"sqlite/var/cloud.db", false, {}, ""},
      {"SQLITE:/var/cloud.db", false, {}, ""},
      {"postgres:host=/run/pg dbname=cloud", true, Kind::Postgres, "host=/run/pg dbname=cloud"},
      {"postgres:", true, Kind::Postgres, ""},
      // The URI forms reach libpq whole, scheme and all.
      {"postgres://cloud@db.internal:5432/cloud", true, Kind::Postgres, "postgres://cloud@db.internal:5432/cloud"},
      {"postgresql://cloud@db.internal/cloud?sslmode=require", true, Kind::Postgres, "postgresql://cloud@db.internal/cloud?sslmode=require"},
      // One slash is not a URI: the rest is a connection string.
      {"postgres:/cloud", true, Kind::Postgres, "/cloud"},
      {"postgresql:dbname=cloud", false, {}, ""},
      {"postgre:dbname=cloud", false, {}, ""},
      {"postgres", false, {}, ""},
      {"Postgres://cloud@db/cloud", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    if (!c.ok) {
      EXPECT_THROW(CloudService::ReadStoreAddress(c.url), CloudService::StoreError);
      continue;
    }
    auto a = CloudService::ReadStoreAddress(c.url);
    EXPECT_EQ(c.kind, a.kind);
    EXPECT_EQ(c.target, a.target);
  }
}

TEST(CloudStoreAddress, BothUriFormsOpenTheSamePostgresDatabase) {
  PgCluster pg;
  std::string why;
  ASSERT_TRUE(pg.Start(&why)) << why;
  auto first = CloudService::OpenStore("postgresql://cloud@/cloud?host=" + pg.Socket() + "&port=5432");
  EXPECT_LT(0, first->Migrate());
  auto second = CloudService::OpenStore("postgres://cloud@/cloud?host=" + pg.Socket() + "&port=5432");
  // The second sees the first's migrations: the same database, not libpq's defaults.
  EXPECT_EQ(0, second->Pending());
}


// The service's sessions wait for the server's log at every commit, whatever the server or its
// role was set to for speed (the tests' cluster itself commits without waiting), also once a
// crash of the server made them connect again; a setting that waits for the local disk at
// least is the server's to choose.
TEST(CloudStorePostgres, TheServicesSessionsCommitToDiskOnAServerSetNotTo) {
  PgCluster pg;
  std::string why;
  ASSERT_TRUE(pg.Start(&why)) << why;
  auto admin = CloudService::OpenStore(pg.Url(), 1);
  auto setting = [](CloudService::Store& s) { return s.Query("SHOW synchronous_commit")[0].Text(0); };
  for (const auto& [role, session] : {std::pair{"off", "on"}, std::pair{"local", "local"}, std::pair{"remote_apply", "remote_apply"}}) {
    SCOPED_TRACE(role);
    admin->Exec(std::string("ALTER ROLE cloud SET synchronous_commit = ") + role);
    EXPECT_EQ(session, setting(*CloudService::OpenStore(pg.Url(), 1)));
  }
  admin->Exec("ALTER ROLE cloud RESET synchronous_commit");
  auto store = CloudService::OpenStore(pg.Url(), 1);
  EXPECT_EQ("on", setting(*store));
  ASSERT_TRUE(pg.Crash(&why)) << why;
  // The statement that meets the broken connection fails; the next one connects again.
  std::string after, failed;
  for (int i = 0; i < 2 && after.empty(); ++i) {
    try {
      after = setting(*store);
    } catch (const CloudService::StoreError& e) {
      failed += std::string(e.what()) + "\n";
    }
  }
  EXPECT_EQ("on", after) << failed;
}

// A session keeps what it set as it opened when the server's configuration is written not to
// wait for the log and reloaded while it runs: the session's own value outranks the files'.
TEST(CloudStorePostgres, TheServicesSessionsKeepCommittingToDiskWhenTheServerIsReloadedNotTo) {
  PgCluster pg;
  std::string why;
  ASSERT_TRUE(pg.Start(&why, true)) << why;
  auto admin = CloudService::OpenStore(pg.Url(), 1);
  // The server's own value, once the admin's session has heard of the last reload.
  auto reloaded = [&](const std::string& value) {
    admin->Exec("ALTER SYSTEM SET synchronous_commit = " + value);
    admin->Query("SELECT pg_reload_conf()");
    return WaitUntil([&] {
      return admin->Query("SELECT reset_val FROM pg_settings WHERE name = 'synchronous_commit'")[0].Text(0) == value;
    });
  };
  for (const auto& [server, session] : {std::pair{"on", "on"}, std::pair{"local", "local"}, std::pair{"off", "on"}}) {
    SCOPED_TRACE(server);
    ASSERT_TRUE(reloaded(server)) << "the server did not take " << server;
    auto store = CloudService::OpenStore(pg.Url(), 1);
    EXPECT_EQ(session, store->Query("SHOW synchronous_commit")[0].Text(0));
    ASSERT_TRUE(reloaded("off")) << "the server did not take off";
    EXPECT_EQ(session, store->Query("SHOW synchronous_commit")[0].Text(0));
  }
}

// A store over either back end with a table of counters.
class CloudStorePool : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string why;
    if (GetParam() == "postgres") {
      ASSERT_TRUE(pg_.Start(&why)) << why;
      url_ = pg_.Url();
    } else {
      url_ = "sqlite:" + (MakeTempDir("pool") / "cloud.db").string();
    }
    store_ = CloudService::OpenStore(url_);
    store_->Exec("CREATE TABLE counters (k TEXT PRIMARY KEY, n BIGINT NOT NULL)");
    store_->Exec("INSERT INTO counters (k, n) VALUES ('a', 1)");
  }
  int64_t Count(const std::string& key) {
    auto r = store_->Query("SELECT n FROM counters WHERE k = ?", {key});
    return r.empty() ? -1 : r[0].Int(0);
  }
  PgCluster pg_;
  std::string url_;
  std::unique_ptr<CloudService::Store> store_;
};

// A read does not queue behind a transaction that is open on another thread: it answers at
// once with what was committed before it.
TEST_P(CloudStorePool, ReadsGoOnWhileAnotherThreadHoldsATransaction) {
  std::promise<void> entered, release;
  std::thread writer([&] {
    store_->Transact([&] {
      store_->Exec("UPDATE counters SET n = 2 WHERE k = 'a'");
      entered.set_value();
      release.get_future().wait();
    });
  });
  entered.get_future().wait();
  auto read = std::async(std::launch::async, [&] { return Count("a"); });
  const bool answered = read.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))) == std::future_status::ready;
  release.set_value();
  writer.join();
  ASSERT_TRUE(answered) << "the read waited for the transaction";
  EXPECT_EQ(1, read.get());
  EXPECT_EQ(2, Count("a"));
}

// Inside a transaction every statement of the thread sees its writes; a transaction that
// throws leaves nothing, a nested one joins the outer one.
TEST_P(CloudStorePool, ATransactionReadsItsOwnWritesAndRollsBackWhole) {
  store_->Transact([&] {
    store_->Exec("INSERT INTO counters (k, n) VALUES ('b', 5)");
    EXPECT_EQ(5, Count("b"));
    store_->Transact([&] { store_->Exec("UPDATE counters SET n = n + 1 WHERE k = 'b'"); });
    EXPECT_EQ(6, Count("b"));
  });
  EXPECT_EQ(6, Count("b"));
  EXPECT_THROW(store_->Transact([&] {
    store_->Exec("INSERT INTO counters (k, n) VALUES ('c', 1)");
    store_->Transact([&] { store_->Exec("UPDATE counters SET n = 9 WHERE k = 'a'"); });
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(-1, Count("c"));
  EXPECT_EQ(1, Count("a"));
}

// What is told of a change inside a transaction is told once the change is committed, and
// another thread's read then finds it; a rolled-back change tells nothing; outside a
// transaction it is told at once.
TEST_P(CloudStorePool, WhatATransactionTellsWaitsForItsCommit) {
  std::vector<int64_t> seen;
  auto tell = [&] { seen.push_back(std::async(std::launch::async, [&] { return Count("a"); }).get()); };
  store_->Transact([&] {
    store_->Exec("UPDATE counters SET n = 2 WHERE k = 'a'");
    store_->Transact([&] { store_->AfterCommit(tell); });
    EXPECT_TRUE(seen.empty()) << "told before the commit";
  });
  EXPECT_EQ(seen, std::vector<int64_t>{2});
  EXPECT_THROW(store_->Transact([&] {
    store_->AfterCommit(tell);
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(seen.size(), 1u) << "a rolled-back change was told";
  store_->AfterCommit(tell);
  EXPECT_EQ(seen.size(), 2u);
}

// Transactions that read a value and write it back changed lose no update, however many
// threads run them at once.
TEST_P(CloudStorePool, RacingReadModifyWriteTransactionsLoseNoUpdate) {
  constexpr int threads = 8, each = 40;
  std::vector<std::thread> racers;
  for (int t = 0; t < threads; ++t)
    racers.emplace_back([&] {
      for (int i = 0; i < each; ++i)
        store_->Transact([&] { store_->Exec("UPDATE counters SET n = ? WHERE k = 'a'", {Count("a") + 1}); });
    });
  for (auto& t : racers) t.join();
  EXPECT_EQ(1 + threads * each, Count("a"));
}

// A statement kept prepared takes each call's parameters afresh, also after a call of it
// failed, and a null after a text.
TEST_P(CloudStorePool, APreparedStatementTakesEachCallsParameters) {
  const std::string insert = "INSERT INTO counters (k, n) VALUES (?, ?)";
  struct Case {
    const char* key;
    int64_t n;
    bool ok;
  } cases[] = {{"x", 10, true}, {"x", 11, false}, {"y", 12, true}, {"a", 13, false}, {"z", 14, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    if (c.ok) {
      EXPECT_EQ(1, store_->Exec(insert, {std::string(c.key), c.n}));
    } else {
      EXPECT_THROW(store_->Exec(insert, {std::string(c.key), c.n}), CloudService::StoreError);
    }
  }
  EXPECT_EQ(10, Count("x"));
  EXPECT_EQ(12, Count("y"));
  EXPECT_EQ(14, Count("z"));
  EXPECT_EQ(1, Count("a"));
  const std::string pick = "SELECT COUNT(*) FROM counters WHERE k = ? OR k = ?";
  EXPECT_EQ(2, store_->Query(pick, {std::string("x"), std::string("y")})[0].Int(0));
  EXPECT_EQ(1, store_->Query(pick, {std::string("z"), nullptr})[0].Int(0));
  // A fleeting write returns what it returns and is read at once by the next statement.
  auto r = store_->Fleeting("UPDATE counters SET n = n + 1 WHERE k = ? RETURNING n", {std::string("z")});
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(15, r[0].Int(0));
  EXPECT_EQ(15, Count("z"));
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudStorePool, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

// A request whose route reads an account record takes one statement for its caller check and
// that record, and the answer follows the record as it changes.
class CloudCallerRead : public CloudFixture {};

TEST_P(CloudCallerRead, AnAccessReadIsOneStatementAndFollowsTheRecord) {
  TestDevice d = Register("access@example.test", "pc-a");
  ASSERT_EQ(200, As(d, "GET", "/access").status);
  for (const nlohmann::json& record : {nlohmann::json{{"allowed", false}, {"reason", "held"}}, nlohmann::json{{"allowed", true}}, nlohmann::json()}) {
    SCOPED_TRACE(record.dump());
    if (record.is_null())
      service_->DropRecord(d.account, "access");
    else
      service_->PutRecord(d.account, "access", record);
    const int64_t before = service_->store().Statements();
    auto r = As(d, "GET", "/access");
    EXPECT_EQ(1, service_->store().Statements() - before);
    ASSERT_EQ(200, r.status);
    const nlohmann::json want = record.is_null() ? nlohmann::json{{"allowed", true}} : record;
    EXPECT_EQ(want, r.Json()) << r.body;
  }
  // A device the check refuses reads nothing.
  TestDevice wrong = d;
  wrong.secret = "not-its-secret";
  EXPECT_EQ(401, As(wrong, "GET", "/access").status);
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudCallerRead, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

// The database file holds the accounts' data: it and its log are the service user's alone,
// whatever the umask; a file that was there keeps the mode it was given.
TEST(CloudStoreSqlite, TheFileItMakesIsTheServiceUsersAlone) {
  const auto dir = MakeTempDir("mode");
  const mode_t old = ::umask(022);
  {
    auto store = CloudService::OpenStore("sqlite:" + (dir / "cloud.db").string());
    store->Exec("CREATE TABLE t (k TEXT)");
    store->Exec("INSERT INTO t (k) VALUES (?)", {std::string("a")});
    for (const char* name : {"cloud.db", "cloud.db-wal"}) {
      struct stat st {};
      ASSERT_EQ(0, ::stat((dir / name).c_str(), &st)) << name;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
  }
  const auto kept = dir / "kept.db";
  ::close(::open(kept.c_str(), O_WRONLY | O_CREAT, 0640));
  ::chmod(kept.c_str(), 0640);
  CloudService::OpenStore("sqlite:" + kept.string())->Exec("CREATE TABLE t (k TEXT)");
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(0, ::stat(kept.c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A fleeting write has reached the database's log when it returns: the process killed right
// after loses none of them, nor the durable writes between them.
TEST(CloudStoreSqlite, FleetingWritesOutliveTheProcessKilledAfterThem) {
  const std::string url = "sqlite:" + (MakeTempDir("killed") / "cloud.db").string();
  CloudService::OpenStore(url)->Exec("CREATE TABLE counters (k TEXT PRIMARY KEY, n BIGINT NOT NULL)");
  int ready[2];
  ASSERT_EQ(0, ::pipe(ready));
  const pid_t child = ::fork();
  ASSERT_LE(0, child);
  if (child == 0) {
    ::close(ready[0]);
    auto store = CloudService::OpenStore(url);
    for (int i = 0; i < 100; ++i) {
      store->Fleeting("INSERT INTO counters (k, n) VALUES (?, ?)", {"f" + std::to_string(i), int64_t{i}});
      if (i % 10 == 0) store->Exec("INSERT INTO counters (k, n) VALUES (?, ?)", {"d" + std::to_string(i), int64_t{i}});
    }
    char one = 1;
    [[maybe_unused]] ssize_t n = ::write(ready[1], &one, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char got = 0;
  ASSERT_EQ(1, ::read(ready[0], &got, 1));
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  auto store = CloudService::OpenStore(url);
  EXPECT_EQ(110, store->Query("SELECT COUNT(*) FROM counters")[0].Int(0));
}

// One command of the service's program, as `pylonar-cloud` runs it, on its own settings file.
int CloudCommand(const std::filesystem::path& dir, const std::string& database, std::vector<std::string> words, std::string* out,
                 const std::string& input = "") {
  const auto config = WriteFile(dir / "config", "database = " + database + "\nstate_dir = " + (dir / "state").string() + "\nlog_level = error\n");
  return RunCloudCommand(config, std::move(words), out, input);
}

// `serve` without a usable certificate says what is missing, where it is set and how to make a
// pair, never the TLS library's bare error; each case is one step from a pair that serves.
TEST(CloudServe, AMissingOrUnusableCertificateIsSaidInWords) {
  const auto dir = MakeTempDir("tls");
  const std::string database = "sqlite:" + (dir / "cloud.db").string();
  const auto notPem = WriteFile(dir / "not.pem", "not a certificate\n");
  std::string migrated;
  ASSERT_EQ(0, CloudCommand(dir, database, {"migrate"}, &migrated)) << migrated;
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    std::vector<std::string> said;
  } cases[] = {
      {"neither set", {}, {"no TLS certificate and key are set", (dir / "config").string(), "PYLONAR_CLOUD_CERT", "openssl req -x509"}},
      {"no key", {"--cert=" + notPem.string()}, {"no TLS private key is set", "\"key\""}},
      {"a certificate that is not there", {"--cert=" + (dir / "gone.crt").string(), "--key=" + notPem.string()},
       {"the TLS certificate " + (dir / "gone.crt").string() + " cannot be read", "No such file"}},
      {"a file that is no certificate", {"--cert=" + notPem.string(), "--key=" + notPem.string()},
       {"the TLS certificate " + notPem.string() + " is not a PEM certificate chain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> words = c.flags;
    words.push_back("serve");
    std::string out;
    EXPECT_EQ(1, CloudCommand(dir, database, words, &out));
    for (const std::string& part : c.said) EXPECT_NE(std::string::npos, out.find(part)) << out;
    EXPECT_EQ(std::string::npos, out.find("asio.ssl error")) << out;
  }
}

// A backup is the accounts' data as the database is: the copy is the service user's alone.
TEST(CloudBackup, TheCopyIsTheServiceUsersAlone) {
  const auto dir = MakeTempDir("backup-mode");
  const std::string database = "sqlite:" + (dir / "cloud.db").string();
  std::string out;
  ASSERT_EQ(0, CloudCommand(dir, database, {"migrate"}, &out)) << out;
  const mode_t old = ::umask(022);
  const int rc = CloudCommand(dir, database, {"backup", (dir / "copy.db").string()}, &out);
  ::umask(old);
  ASSERT_EQ(0, rc) << out;
  struct stat st {};
  ASSERT_EQ(0, ::stat((dir / "copy.db").c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A backup holds what was there when it was made: an account removed after it is back once the
// copy is restored as docs/cloud-service.md says. PostgreSQL is named by its URI form, which the
// dump must be given whole as the store was.
TEST(CloudBackup, AnAccountRemovedAfterTheBackupComesBackWithTheCopy) {
  PgCluster pg;
  std::string why;
  ASSERT_TRUE(pg.Start(&why)) << why;
  const auto dir = MakeTempDir("backup");
  struct Case {
    const char* name;
    std::string database;
    std::filesystem::path copy;
  } cases[] = {
      {"sqlite", "sqlite:" + (dir / "cloud.db").string(), dir / "copy.db"},
      {"postgres", "postgres://cloud@/cloud?host=" + pg.Socket() + "&port=5432", dir / "copy.dump"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    ASSERT_EQ(0, CloudCommand(dir, c.database, {"migrate"}, &out)) << out;
    ASSERT_EQ(0, CloudCommand(dir, c.database, {"account", "add", "kept@example.org"}, &out, "a long password\n")) << out;
    ASSERT_EQ(0, CloudCommand(dir, c.database, {"backup", c.copy.string()}, &out)) << out;
    ASSERT_TRUE(std::filesystem::exists(c.copy));
    ASSERT_EQ(0, CloudCommand(dir, c.database, {"account", "remove", "kept@example.org"}, &out)) << out;
    ASSERT_EQ(0, CloudCommand(dir, c.database, {"account", "list"}, &out)) << out;
    EXPECT_EQ(std::string::npos, out.find("kept@example.org")) << out;

    std::string restored = c.database;
    if (c.database.rfind("sqlite:", 0) == 0) {
      restored = "sqlite:" + c.copy.string();
    } else {
      auto r = Sys::RunProcess({"pg_restore", "--clean", "--dbname=" + c.database, c.copy.string()},
                               {.timeoutMs = Tests::Scaled(60000)});
      ASSERT_EQ(0, r.exitCode) << r.err << r.error;
    }
    ASSERT_EQ(0, CloudCommand(dir, restored, {"account", "list"}, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("kept@example.org")) << out;
  }
}

}  // namespace
}  // namespace Pylonar::Tests
