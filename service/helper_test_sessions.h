// Test support: a table of sessions in place of logind, recording the moves asked of it.
#pragma once

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "service/helper_sessions.h"
#include "testsupport/events.h"

namespace Pylonar::Tests {

class TableSessions final : public Service::SessionSource {
 public:
  struct Session {
    uint32_t state = Service::SessionActive;
    std::string user;
    uid_t uid = 1000;
    std::optional<uint64_t> logon = 1;
    std::string display;
    std::string xauthority;
    int vt = 0;
  };

  // The table; tests change it between calls.
  std::map<uint32_t, Session> sessions;
  uint32_t console = Service::NoSession;
  Service::AppSessionList apps{{}, true};
  std::map<pid_t, uint32_t> processes;  // the session of each process
  int activateError = 0;
  Service::ToolRun toolRun{false, ENOENT, 1};
  int lockError = 0;

  // What was asked.
  std::vector<uint32_t> activated, toolActivated, locked;
  EventCount lockAsked;  // raised after each lock is recorded

  uint32_t ConsoleSession() override { return console; }
  Service::AppSessionList AppSessions() override {
    std::lock_guard lock(mu_);
    return apps;
  }
  void SetApps(Service::AppSessionList list) {
    std::lock_guard lock(mu_);
    apps = std::move(list);
  }
  uint32_t SessionState(uint32_t s) override {
    auto it = sessions.find(s);
    return it == sessions.end() ? Service::SessionDown : it->second.state;
  }
  std::string SessionUser(uint32_t s) override {
    auto it = sessions.find(s);
    return it == sessions.end() ? std::string() : it->second.user;
  }
  std::optional<uid_t> SessionUid(uint32_t s) override {
    auto it = sessions.find(s);
    if (it == sessions.end()) return std::nullopt;
    return it->second.uid;
  }
  // A process listed in `processes` has that session. Any other process that was started
  // with PYLONAR_TEST_SESSION=N in its environment belongs to session N, the way logind
  // knows the session of every process it started.
  std::optional<uint32_t> ProcessSession(pid_t pid) override {
    {
      std::lock_guard lock(mu_);
      auto it = processes.find(pid);
      if (it != processes.end()) return it->second;
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string var;
    while (std::getline(in, var, '\0')) {
      if (var.rfind("PYLONAR_TEST_SESSION=", 0) == 0) return static_cast<uint32_t>(std::stoul(var.substr(21)));
    }
    return std::nullopt;
  }
  void SetProcessSession(pid_t pid, uint32_t s) {
    std::lock_guard lock(mu_);
    processes[pid] = s;
  }
  std::optional<uint64_t> LogonTime(uint32_t s) override {
    auto it = sessions.find(s);
    if (it == sessions.end()) return std::nullopt;
    return it->second.logon;
  }
  int Activate(uint32_t s) override {
    activated.push_back(s);
    if (activateError == 0) {
      for (auto& [id, rec] : sessions) {
        if (id == console) rec.state = Service::SessionDisconnected;
      }
      sessions[s].state = Service::SessionActive;
      console = s;
    }
    return activateError;
  }
  Service::ToolRun ActivateByTool(uint32_t s, int64_t) override {
    toolActivated.push_back(s);
    if (toolRun.started && toolRun.exitCode == 0) {
      sessions[s].state = Service::SessionActive;
      console = s;
    }
    return toolRun;
  }
  int Lock(uint32_t s) override {
    int error = 0;
    {
      std::lock_guard lock(mu_);
      locked.push_back(s);
      error = lockError;
    }
    lockAsked.Add();
    return error;
  }
  std::vector<uint32_t> Locked() {
    std::lock_guard lock(mu_);
    return locked;
  }
  std::string SessionDisplay(uint32_t s) override {
    auto it = sessions.find(s);
    return it == sessions.end() ? std::string() : it->second.display;
  }
  std::string SessionXauthority(uint32_t s) override {
    auto it = sessions.find(s);
    return it == sessions.end() ? std::string() : it->second.xauthority;
  }

 private:
  std::mutex mu_;
};

// Log lines a component wrote, as "word[ detail] number"; `written` is raised after each one.
class LogRecord {
 public:
  Service::LogFn Fn() {
    return [this](const char* w, const char* d, uint32_t n) {
      {
        std::lock_guard lock(mu_);
        lines_.push_back(std::string(w) + (d != nullptr ? std::string(" ") + d : std::string()) + " " + std::to_string(n));
      }
      written.Add();
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  size_t Count(const std::string& line) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
  }
  size_t CountPrefix(const std::string& start) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.rfind(start, 0) == 0;
    return n;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  EventCount written;

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace Pylonar::Tests
