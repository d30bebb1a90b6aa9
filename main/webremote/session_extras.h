// The extras of a browser session (clipboard, files, sound): made once, at the browser's first
// hello, over the session's control channel and with what the session shares with its browser;
// they take the browser's file data and file words as they come, and execute its clipboard,
// sound and file-sending words on the input thread. This PC's clipboard and files go only to
// the owner's own unrestricted browser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/webremote/web_extras.h"

namespace Pylonar::Web {

class SessionExtras {
 public:
  using Json = nlohmann::json;

  // What the extras use of their session's control channel.
  struct Channel {
    // A message through the output queue, and one that tries again while the queue is full.
    std::function<bool(const Json&)> queue;
    std::function<void(Json)> queueSure;
    // A whole binary frame at once, and what waits in the channel.
    std::function<bool(const uint8_t*, size_t)> bytes;
    std::function<int64_t()> buffered;
    std::function<bool()> relayed;
    std::function<bool()> ended;
  };
  // What the session shares with its browser: this PC's clipboard, and this PC's files (to the
  // owner's own browser, which lists its folders and picks them).
  struct Sharing {
    bool clipboard = false;
    bool files = false;
  };

  // Makes the extras once and starts them: `made` when the session makes its own (a support
  // session's), else the plain ones of a desktop session; later calls give the same.
  std::shared_ptr<WebExtras> Make(const std::string& peerName, Sharing sharing, Channel channel,
                                  const std::function<std::shared_ptr<WebExtras>()>& made);
  // None before the first hello.
  std::shared_ptr<WebExtras> Get();

  // The received files' data frame (0x04) and their words (offer, answer, cancel, end).
  static bool IsReceiveWord(const std::string& type);
  void Received(std::vector<uint8_t> frame);
  void Received(const Json& word);
  // The words the extras execute (clipboard, clipboard request, sound, a folder's listing, a
  // file asked, a file cancelled); true when `type` is one of them, with or without extras.
  bool Execute(const std::string& type, const Json& message);
  void Stop();

 private:
  std::mutex mu_;
  std::shared_ptr<WebExtras> extras_;
  Sharing sharing_;
  Channel channel_;
};

}  // namespace Pylonar::Web
