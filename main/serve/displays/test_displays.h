// Test support: a scripted service behind the virtual display link (replies, delays, late
// hide replies) and a test's environment of the display classes, pointed at it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/serve/displays/virtual_monitor.h"

namespace Pylonar::Companion::Displays::Tests {

struct ScriptedService {
  std::mutex mu;
  std::vector<std::string> calls;
  bool reachable = true;
  std::deque<char> onReplies;  // 'V' replies in turn; then 'Y'
  std::string deviceId = "RANDR\\DUMMY1\\0";
  bool refuseHdr = false;       // 'n' to a 'V' with the HDR bit
  bool confirmHide = true;      // else the 'w' reply comes late, through Late()
  std::function<void(int)> late;
  std::function<void(char)> onRequest;  // plays the service's side of 'w', 'v', 'V'
  std::function<std::optional<std::string>()> show;  // 'G'

  void Record(const std::string& c) {
    std::lock_guard lock(mu);
    calls.push_back(c);
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  // Delivers the late reply of an unconfirmed hide.
  void Late(int reply) {
    std::function<void(int)> f;
    {
      std::lock_guard lock(mu);
      f = std::move(late);
      late = nullptr;
    }
    if (f) f(reply);
  }
};

class ScriptedLink final : public VddLink {
 public:
  explicit ScriptedLink(std::shared_ptr<ScriptedService> s) : s_(std::move(s)) {}
  bool Connect() override {
    open_ = s_->reachable;
    return open_;
  }
  bool IsOpen() override { return open_; }
  char On(uint16_t w, uint16_t h, uint16_t rate, std::string& id) override {
    s_->Record("V " + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(rate & 0x7fff) +
               ((rate & 0x8000) ? " hdr" : ""));
    if (s_->onRequest) s_->onRequest('V');
    if ((rate & 0x8000) && s_->refuseHdr) return 'n';
    char r = 'Y';
    {
      std::lock_guard lock(s_->mu);
      if (!s_->onReplies.empty()) {
        r = s_->onReplies.front();
        s_->onReplies.pop_front();
      }
    }
    if (r == 'Y') id = s_->deviceId;
    return r;
  }
  std::optional<std::string> Show(uint16_t, uint16_t, uint16_t, int32_t& status) override {
    s_->Record("G");
    status = -3;
    return s_->show ? s_->show() : std::nullopt;
  }
  bool Modes(const std::vector<std::pair<uint16_t, uint16_t>>& m) override {
    std::string t = "M";
    for (const auto& [a, b] : m) t += " " + std::to_string(a) + "x" + std::to_string(b);
    s_->Record(t);
    return true;
  }
  bool Send(uint8_t op, int64_t, std::function<void(int)> late) override {
    s_->Record(std::string(1, static_cast<char>(op)));
    if (s_->onRequest) s_->onRequest(static_cast<char>(op));
    if (op == 'w' && !s_->confirmHide) {
      std::lock_guard lock(s_->mu);
      s_->late = std::move(late);
      return false;
    }
    return true;
  }
  void Dispose() override { open_ = false; }

 private:
  std::shared_ptr<ScriptedService> s_;
  bool open_ = false;
};

// Points `env` at the scripted service: installed, a driver, a local console session, and the
// other calls as the test sets them.
inline std::shared_ptr<ScriptedService> UseScriptedService(VirtualMonitor::Env& env) {
  auto s = std::make_shared<ScriptedService>();
  env.link = [s](std::function<bool()>) { return std::make_shared<ScriptedLink>(s); };
  env.serviceInstalled = [] { return true; };
  env.serviceOutdated = [] { return false; };
  env.driverId = [s] { return s->deviceId; };
  env.remoteSession = [] { return false; };
  env.consoleDisconnected = [] { return false; };
  env.isConsole = [] { return true; };
  env.captures = [] { return std::vector<int32_t>{}; };
  return s;
}

}  // namespace Pylonar::Companion::Displays::Tests
