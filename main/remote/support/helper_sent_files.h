// The files the helper sends to the host, one at a time in the order given: each offered,
// sent in chunks once the host's person accepts it (held back while the channel's buffer is
// full), and confirmed when the host has saved it. The helper owns it and hands it itself
// (the session's phase, counter and events), the host's answers and the current channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/remote/support/helper_peer.h"
#include "main/remote/support/helper_replies.h"

namespace Pylonar::Companion {

class SupportHelper;

class HelperSentFiles {
 public:
  static constexpr int64_t LargestRelayedFile = 104857600LL;
  static constexpr int64_t SendBufferMax = 1048576;
  static constexpr int64_t OfferReplyMs = 130000;
  static constexpr int64_t ConfirmMs = 60000;
  static constexpr int64_t ProgressNoticeMs = 701;
  static constexpr const char* OutgoingPrefix = "out-";

  // The session's channel now, or none.
  using ChannelOf = std::function<std::shared_ptr<HelperChannel>()>;
  HelperSentFiles(SupportHelper& helper, HelperReplies& replies, ChannelOf channel);

  // Sends `paths` in session `generation` on the calling thread, after any batch still going;
  // stops when the session ends or moves on.
  void SendAll(const std::vector<std::string>& paths, uint32_t generation);

 private:
  void SendFile(const std::string& path, uint32_t generation);

  SupportHelper& helper_;
  HelperReplies& replies_;
  const ChannelOf channel_;
  std::mutex slot_;  // one batch at a time
  std::atomic<uint32_t> ids_{0};
};

}  // namespace Pylonar::Companion
