// The account service of the cloud targets: SQLite in a private folder, cheap password
// hashing, no rate limit in the way, and one account with an approved device whose bearer
// and device header an input names by placeholder ("@T" and "@D"), so that inputs reach the
// route handlers and the hub as a signed-in device.
#pragma once

#include <memory>
#include <string>

#include "cloud_service/service.h"
#include "fuzz/fuzz_env.h"

namespace Pylonar::Fuzz {

struct CloudRig {
  std::unique_ptr<CloudService::Service> service;
  std::string account, token, deviceHeader;

  CloudRig() {
    const std::string dir = PrivateDataHome().string();
    auto store = CloudService::OpenStore("sqlite:" + dir + "/cloud.db");
    store->Migrate();
    CloudService::Config c;
    c.stateDir = dir + "/state";
    c.passwordCost = "min";
    c.rateLimitPerMinute = 1000000000;
    c.maxBody = 64 * 1024;
    c.maxHeader = 8 * 1024;
    service = std::make_unique<CloudService::Service>(c, std::move(store));
    account = service->AddAccount("fuzz@example.test", "correct horse battery");
    auto [session, refresh] = service->NewSession(account);
    token = service->IssueTokens(account, "fuzz@example.test", session, refresh)["idToken"].get<std::string>();
    const std::string secret = CloudService::RandomToken(16);
    service->store().Exec(
        "INSERT INTO devices (account_id, id, secret_hash, info, approved, removed, deadline, created_at, last_seen) "
        "VALUES (?, 'pc-a', ?, '{}', 1, 0, 0, 0, 0)",
        {account, CloudService::Sha256Hex(secret)});
    deviceHeader = "pc-a:" + secret;
  }

  // The input with its placeholders replaced.
  std::string Expand(std::string text) const {
    for (size_t at; (at = text.find("@T")) != std::string::npos;) text.replace(at, 2, token);
    for (size_t at; (at = text.find("@D")) != std::string::npos;) text.replace(at, 2, deviceHeader);
    return text;
  }
};

inline CloudRig& Cloud() {
  static CloudRig rig;
  return rig;
}

}  // namespace Pylonar::Fuzz
