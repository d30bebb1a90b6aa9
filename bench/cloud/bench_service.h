// The service a cloud bench measures, over one back end, in the bench's own process.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cloud_service/test_support.h"

namespace Pylonar::Tests::CloudBench {

using MakeConfig = std::function<CloudService::Config(const std::string& database, const std::string& stateDir)>;

// The service over "postgres" (the run's cluster, started here on its first use) or over SQLite
// in a file of its own: its store migrated and the service started on loopback with the
// configuration `config` makes for the database and a state folder. False, with the reason in
// `error`, when any of it fails.
inline bool StartService(const std::string& kind, PgCluster& pg, const MakeConfig& config,
                         std::unique_ptr<CloudService::Service>& service, std::unique_ptr<CloudService::Server>& server,
                         std::string& error) {
  std::string database = "sqlite:" + (MakeTempDir("db") / "cloud.db").string(), why;
  if (kind == "postgres") {
    if (!pg.Start(&why, true)) return error = "PostgreSQL: " + why, false;
    database = pg.Url();
  }
  auto store = CloudService::OpenStore(database);
  store->Migrate();
  service = std::make_unique<CloudService::Service>(config(database, MakeTempDir("state").string()), std::move(store));
  server = std::make_unique<CloudService::Server>(*service);
  if (!server->Start(&why)) return error = why, false;
  return true;
}

// A second instance over the PostgreSQL database `database` and the state folder of `first`
// (whose signing keys it shares), started on loopback with what `config` makes; null, with the
// reason in `error`, when it does not start.
inline CloudService::Server* StartSecond(const CloudService::Service& first, const std::string& database,
                                         const MakeConfig& config, std::unique_ptr<CloudService::Service>& service,
                                         std::unique_ptr<CloudService::Server>& server, std::string& error) {
  if (server) return server.get();
  service = std::make_unique<CloudService::Service>(config(database, first.config().stateDir),
                                                    CloudService::OpenStore(database));
  server = std::make_unique<CloudService::Server>(*service);
  std::string why;
  if (!server->Start(&why)) return error = why, nullptr;
  return server.get();
}

}  // namespace Pylonar::Tests::CloudBench
