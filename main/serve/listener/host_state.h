// The running state of one companion host: its listener and certificate, the registry of
// sessions, the connections not yet admitted, the LAN announcement and the games feed.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "main/serve/listener/host.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace Pylonar::Companion {

struct CompanionHost::State {
  ~State() {
    if (ctx) SSL_CTX_free(ctx);
  }

  std::mutex m;  // listener, certificate, ids, account key
  Sys::UniqueFd listenFd;
  uint16_t port = 0;
  std::thread acceptThread;
  std::shared_ptr<Certificate> certificate;
  SSL_CTX* ctx = nullptr;
  std::string hostId;
  std::string identityCache;
  std::optional<AccountKey> accountKey;
  bool subscribed = false;
  std::atomic<int64_t> lastSecretReload{0};

  std::mutex registryLock;
  std::vector<CompanionHost::LinkPtr> sessions;

  std::mutex pendingLock;  // connections not yet admitted, pairing codes shown
  std::map<std::string, int> pendingByAddress;
  int pendingTotal = 0;
  std::deque<std::string> knownAddresses;  // of admitted sessions, oldest first
  std::deque<std::pair<int64_t, std::string>> pairings;  // (Unix ms, device id), kept on disk
  bool pairingsLoaded = false;

  std::mutex announceLock;  // the LAN announcement
  std::shared_ptr<CompanionHost::Announcement> announcement;

  std::mutex gamesLock;  // the games feed
  std::string lastGamesStatus;
  std::unique_ptr<Sys::Timer> gamesTimer;
};

}  // namespace Pylonar::Companion
