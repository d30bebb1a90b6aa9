// The clipboard text shared between this PC and the viewer of one stream session, when the
// viewer asked for it and the program gave the session a clipboard: the viewer's text is put
// on this PC's clipboard, and a text copied here afterwards goes to the viewer. What was on
// the clipboard before the session started stays here; a text that came from the viewer is
// not sent back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

// This PC's clipboard as the stream sessions use it.
struct ClipboardAccess {
  std::function<std::optional<std::string>()> read;
  std::function<bool(const std::string&)> write;
  // Where the clipboard is reached through something each session holds open (in place of
  // read and write): the session's own access, empty when there is none for it now.
  std::function<ClipboardAccess()> open;
};

class SessionClipboard {
 public:
  // How often this PC's clipboard is looked at.
  static constexpr int64_t CheckMs = 500;
  // Longer texts are neither taken nor sent (characters).
  static constexpr size_t MaxChars = 1048576;

  SessionClipboard(ClipboardAccess access, std::function<void(const nlohmann::json&)> send);
  ~SessionClipboard();
  SessionClipboard(const SessionClipboard&) = delete;
  SessionClipboard& operator=(const SessionClipboard&) = delete;

  // Starts watching this PC's clipboard.
  void Start();
  // The viewer's clipboard message.
  void FromViewer(const nlohmann::json& message);
  // One look at this PC's clipboard (the watch runs it every CheckMs).
  void Check();
  void Stop();

  static size_t CharCount(const std::string& utf8);

 private:
  ClipboardAccess access_;
  std::function<void(const nlohmann::json&)> send_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopped_ = false;
  // The text both sides have now (the last one sent or taken).
  std::optional<std::string> last_;
  std::thread watch_;
};

}  // namespace Pylonar::Companion
