// The clipboard of a remote session in both directions: this PC's copies go to the peer (a
// text, or on request the list of files on the clipboard), the peer's texts are written here.
// In support mode the clipboard is shared only while sync is on, and what was on it when sync
// was switched on stays here.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Web {

class ClipboardShare {
 public:
  using Json = nlohmann::json;
  using TextSender = std::function<bool(const Json&)>;

  static constexpr int64_t PollMs = 500;
  static constexpr size_t MaxChars = 524288;
  static constexpr size_t MaxFiles = 200;
  // The text a clipboard answer carries when there is nothing to give.
  static constexpr const char* EmptyText = "";

  // What the share uses of the desktop clipboard; every member has a default (X11).
  struct Desktop {
    std::function<uint32_t()> sequence;
    std::function<std::optional<std::string>()> readText;
    std::function<std::optional<std::vector<std::string>>()> readFiles;
    // Called on the UI thread.
    std::function<void(const std::string&)> writeText;
  };

  ClipboardShare(TextSender text, Desktop desktop, bool support);
  ~ClipboardShare();
  ClipboardShare(const ClipboardShare&) = delete;
  ClipboardShare& operator=(const ClipboardShare&) = delete;

  // Set by the owner before Start: no watching of this PC's copies.
  bool WatcherOff = false;

  void Start();
  void Stop();

  void SetBlocked(bool blocked) { blocked_ = blocked; }
  void SetFilesAllowed(bool allowed) { filesAllowed_ = allowed; }
  // The sync flag in support mode; always true otherwise.
  bool Shared() const { return !support_ || sync_.load(); }
  void SetSync(bool on);
  void Apply(const std::string& text);
  void SendNow();

 private:
  void Watch(uint32_t first);
  void SendFileList();
  bool SendText(const Json& message) { return text_ && text_(message); }
  uint32_t Sequence() { return desktop_.sequence ? desktop_.sequence() : 0; }

  TextSender text_;
  Desktop desktop_;
  const bool support_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> blocked_{false};
  std::atomic<bool> filesAllowed_{false};
  std::atomic<bool> sync_{false};

  // Under mu_.
  std::mutex mu_;
  std::string lastText_;
  uint32_t syncSequence_ = 0;

  // stopCv_ wakes the watcher.
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  std::thread watcher_;
};

}  // namespace Pylonar::Web
