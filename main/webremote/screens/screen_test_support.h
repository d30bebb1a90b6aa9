// The gateway's side of a screen in tests: what the screen sent (`sent` is raised after each
// message, chunk and close), and how much the channel holds.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/webremote/gateway/screen/web_screen.h"
#include "testsupport/events.h"

namespace Pylonar::Web {

// Each callback stores its record under `mu` and raises `sent` after letting `mu` go, because the
// conditions that waiters check take `mu` again through `Of` or `Chunks`.
struct RecordingGateway {
  std::mutex mu;
  Tests::EventCount sent;
  std::vector<nlohmann::json> messages;
  std::vector<std::vector<uint8_t>> chunks;
  std::atomic<int64_t> buffered{0};
  std::mutex sendLock;
  int closed = 0;

  // Returns copies, so the result can be read without the lock. The caller must not hold `mu`,
  // which is not recursive. A message without a type counts as the empty kind.
  std::vector<nlohmann::json> Of(const std::string& kind) {
    std::lock_guard lock(mu);
    std::vector<nlohmann::json> out;
    for (const auto& m : messages)
      if (m.value("type", "") == kind) out.push_back(m);
    return out;
  }
  size_t Chunks() {
    std::lock_guard lock(mu);
    return chunks.size();
  }
  // The callbacks keep a plain pointer to this gateway, so it must outlive the screen and its
  // threads.
  WebScreen::Setup Setup(bool relayed, bool grant = false) {
    WebScreen::Setup s;
    s.id = 7;
    s.host.Name = "desk";
    s.grant = grant;
    s.width = 1280;
    s.height = 720;
    s.scale = 1.0;
    s.sendJson = [this](const nlohmann::json& m) {
      {
        std::lock_guard lock(mu);
        messages.push_back(m);
      }
      sent.Add();
    };
    s.sendBytes = [this](const uint8_t* d, size_t n) {
      {
        std::lock_guard lock(mu);
        // Copied, so a test can read the chunk after the sender's call has returned.
        chunks.emplace_back(d, d + n);
      }
      sent.Add();
      return true;
    };
    s.buffered = [this] { return buffered.load(); };
    s.relayed = [relayed] { return relayed; };
    s.closed = [this] {
      {
        std::lock_guard lock(mu);
        ++closed;
      }
      sent.Add();
    };
    s.sendLock = &sendLock;
    return s;
  }
};

}  // namespace Pylonar::Web
