#include "cloud_service/test_support.h"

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

}  // namespace
}  // namespace Pylonar::Tests
