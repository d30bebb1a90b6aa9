#include <sstream>

#include "cloud_service/cli.h"
#include "cloud_service/test_support.h"
#include "platform/process.h"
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


// One command of the service's program, as `pylonar-cloud` runs it, on its own settings file.
int CloudCommand(const std::filesystem::path& dir, const std::string& database, std::vector<std::string> words, std::string* out,
                 const std::string& input = "") {
  const auto config = WriteFile(dir / "config", "database = " + database + "\nstate_dir = " + (dir / "state").string() + "\nlog_level = error\n");
  words.insert(words.begin(), {"--config", config.string()});
  std::istringstream in(input);
  std::ostringstream o;
  std::ostringstream e;
  const int rc = CloudService::RunCommand(words, in, o, e);
  *out = o.str() + e.str();
  return rc;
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
      auto r = Sys::RunProcess({"pg_restore", "--clean", "--dbname=" + c.database, c.copy.string()}, {.timeoutMs = 60000});
      ASSERT_EQ(0, r.exitCode) << r.err << r.error;
    }
    ASSERT_EQ(0, CloudCommand(dir, restored, {"account", "list"}, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("kept@example.org")) << out;
  }
}

}  // namespace
}  // namespace Pylonar::Tests
