// The host's messages on the support channel, taken on the channel's thread: video parts to the
// picture's decoder, the hello and the host's permissions, its label and status, the pointer's
// place and shape, chat, the answers to the helper's questions, the end, and file messages to
// the file thread. The helper owns it and hands it itself (its phase, state, input, picture,
// files and ending), the keep-alive and the host's answers; the view listens to its events.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

class SupportHelper;
class HelperKeepAlive;
class HelperReplies;

class HelperHostMessages {
 public:
  static constexpr size_t ChatMax = 2000;
  static constexpr int CursorMax = 512;
  static constexpr int StatusDetailMax = 50;
  static constexpr int LoggedErrors = 3;

  HelperHostMessages(SupportHelper& helper, HelperKeepAlive& keepAlive, HelperReplies& replies)
      : helper_(helper), keepAlive_(keepAlive), replies_(replies) {}

  // The channel's handler: one whole message.
  void OnMessage(const std::vector<uint8_t>& message);
  // The session ended: the next hello is a first one, the next status is news.
  void Reset();

  boost::signals2::signal<void(double x, double y, bool visible)> CursorMoved;
  boost::signals2::signal<void(const std::vector<uint8_t>& png, int hotX, int hotY)> CursorImage;
  boost::signals2::signal<void(const std::string&)> ChatReceived;
  // The other side's person answered the request for control.
  boost::signals2::signal<void(bool)> RequestAnswered;
  // The other side's person answered the chat request.
  boost::signals2::signal<void(bool accepted)> ChatAnswered;

 private:
  void OnJson(const nlohmann::json& message);
  void OnHello(const nlohmann::json& message);
  void OnHostEnd(const nlohmann::json& message);
  void OnStatus(const nlohmann::json& status);

  SupportHelper& helper_;
  HelperKeepAlive& keepAlive_;
  HelperReplies& replies_;
  std::mutex m_;
  bool helloSeen_ = false;
  std::string lastStatus_;
  std::atomic<int> jsonErrors_{0};
};

}  // namespace Pylonar::Companion
