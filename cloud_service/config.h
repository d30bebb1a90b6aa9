// The service's settings: built-in defaults, then the configuration file (key = value lines,
// '#' starts a comment), then environment variables PYLONAR_CLOUD_<KEY> (upper case), then
// command-line flags --key=value. A later source wins.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Pylonar::CloudService {

struct Config {
  std::string listen = "0.0.0.0";
  int port = 8443;
  std::string certFile, keyFile;
  std::string database = "sqlite:/var/lib/pylonar-cloud/cloud.db";
  // Where the token signing keys live (one PEM file each, readable by the service alone).
  std::string stateDir = "/var/lib/pylonar-cloud";
  // The path every API route is below; the program's service address ends with it.
  std::string basePath = "/v1";
  // The address people and programs reach the service at, for the tokens' issuer.
  std::string publicUrl;
  int threads = 4;
  int64_t maxBody = 16 * 1024 * 1024;
  int64_t maxHeader = 16 * 1024;
  int64_t readTimeoutMs = 30000;
  int64_t idleTimeoutMs = 75000;
  int64_t hubMaxMessage = 1024 * 1024;
  // Bytes waiting to be written to one hub connection, and to all of them together, after
  // which a connection that wants more is closed (its device catches up when it connects again).
  int64_t hubQueueBytes = 32LL << 20;
  int64_t hubQueueTotalBytes = 1LL << 30;
  // Connections one address may hold open at once (0: no limit, as behind a balancer whose
  // connections all come from its own address).
  int64_t maxConnectionsPerAddress = 1000;
  // Connections the service holds open at once (0: as many as its open-file limit allows, less
  // a reserve); one more is answered 503.
  int64_t maxConnections = 0;
  // Connections that wait for a request at once, from every address together (0: no bound);
  // past it a connection takes the place of one of the address with the most waiting, or is
  // answered 503 (docs/cloud-service.md, Sizing).
  int64_t maxIdleConnections = 10000;
  // The program's sign-in requests kept at once, from one address and from all together;
  // past the second a request takes the place of the oldest of the address with the most.
  int64_t signinRequestsPerAddress = 8;
  int64_t maxSigninRequests = 10000;
  // Addresses or ranges (a.b.c.d/n, x::/n) of balancers that send the PROXY protocol (version
  // 2) ahead of each connection: their connections count as the client's address it names.
  // A connection from one of them without that header is closed; from any other address the
  // header is never read.
  std::vector<std::string> trustedProxies;
  // Database connections: for PostgreSQL the pool, for SQLite the writer and the readers.
  int dbConnections = 8;
  // Database jobs of requests and hub messages queued or running at once (0: 64 for each
  // database connection); one more request is answered 503 with Retry-After.
  int64_t dbQueue = 0;
  // "closed": accounts are made with `account add` only; "open": the sign-in page makes them.
  std::string signup = "closed";
  // Argon2id cost: "interactive", "moderate" or "sensitive" ("min" for tests).
  std::string passwordCost = "moderate";
  // Memory the password checks (and hashes) may take together: as many run at once as fit,
  // at the cost's own memory each (interactive 64 MiB, moderate 256 MiB, sensitive 1 GiB);
  // the next ones wait for one (eight for each that may run), holding no worker, and one more
  // is answered 503 with Retry-After. Three moderate checks with what else the service holds
  // stay under 1 GiB.
  int64_t passwordMemoryMb = 768;
  int64_t tokenLifetimeS = 3600;
  // Devices an account may hold at once.
  int deviceLimit = 5;
  // Per key (account, device or address) and minute, for the limited routes.
  int rateLimitPerMinute = 20;
  // How long a new device's request waits for an approval: the waiting PC counts it down in
  // minutes and seconds, and asks again once it ran out.
  int64_t approvalWindowMs = 15LL * 60 * 1000;
  // Days an account deletion and an end-to-end wipe wait.
  int64_t deletionWaitMs = 7LL * 24 * 3600 * 1000;
  int64_t wipeWaitMs = 7LL * 24 * 3600 * 1000;
  int historyDays = 30;
  std::string logLevel = "info";
  // Relays: coturn's addresses (turn:/turns: URLs), the file holding its static-auth-secret,
  // how long a credential lasts, and the relayed megabytes an account may use a UTC day.
  std::vector<std::string> turnUrls;
  std::string turnSecretFile;
  int64_t turnTtlS = 3600;
  int64_t relayQuotaMb = 10240;
  // The address-to-country table (cloud_service/countries.h) blocked-address reports are named
  // from; none: the service names no country and the program shows the address alone.
  std::string countryFile;
  // The weather reading the hub hands a program that asks (a JSON object {condition, levelA,
  // levelB, label, at} that the operator's own job keeps current); none: the hub sends none.
  std::string weatherFile;

  // Sets one key; false (with why) for an unknown key or a value that does not fit.
  bool Set(const std::string& key, const std::string& value, std::string* why);
  std::string Issuer() const;
};

// Reads the file (a missing file is no error unless `mustExist`), then the environment, then
// `flags` (already split into key and value). False with why on the first bad entry.
bool LoadConfig(Config& config, const std::string& file, bool mustExist, const std::vector<std::pair<std::string, std::string>>& flags,
                std::string* why);

}  // namespace Pylonar::CloudService
