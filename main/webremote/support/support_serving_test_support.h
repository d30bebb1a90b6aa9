// Test side of the support room's serving: what a serving session showed to the windows, in
// order, recorded from any thread; `shown` is raised after each line.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/webremote/support/support_serving.h"
#include "testsupport/events.h"

namespace Pylonar::Tests {

struct ServingRecord {
  std::mutex mu;
  EventCount shown;
  std::vector<std::string> lines;
  std::optional<Companion::SupportSessionStart> start;
  std::string savedPath;

  void Add(std::string s) {
    {
      std::lock_guard lock(mu);
      lines.push_back(std::move(s));
    }
    shown.Add();
  }
  bool Has(const std::string& s) {
    std::lock_guard lock(mu);
    return std::find(lines.begin(), lines.end(), s) != lines.end();
  }
  bool CanChat() {
    std::lock_guard lock(mu);
    return start && start->canChat && start->canChat();
  }
  std::string Saved() {
    std::lock_guard lock(mu);
    return savedPath;
  }
  // What the windows keep of a session goes with them (the record holds the session's files).
  void Forget() {
    std::lock_guard lock(mu);
    start.reset();
  }
};

// The windows of a serving session, as lines of `record`.
inline Companion::SupportSessionUi RecordingUi(const std::shared_ptr<ServingRecord>& record) {
  Companion::SupportSessionUi ui;
  ui.started = [record](const Companion::SupportSessionStart& s) {
    {
      std::lock_guard lock(record->mu);
      record->start = s;
      record->lines.push_back("started " + s.name);
    }
    record->shown.Add();
  };
  ui.ended = [record] { record->Add("ended"); };
  ui.chatRequested = [record] { record->Add("chat asked"); };
  ui.control = [record](bool on) { record->Add(on ? "control on" : "control off"); };
  ui.files.chat = [record](const std::string& t) { record->Add("chat " + t); };
  ui.files.begin = [record](const std::string& key, const std::string& name, bool own) {
    record->Add("begin " + key + " " + name + (own ? " own" : ""));
  };
  ui.files.end = [record](const std::string& key, const std::string&, bool, const std::string& path) {
    {
      std::lock_guard lock(record->mu);
      record->savedPath = path;
      record->lines.push_back("end " + key);
    }
    record->shown.Add();
  };
  ui.files.close = [record](const std::string& key, const std::string&) { record->Add("close " + key); };
  return ui;
}

}  // namespace Pylonar::Tests
