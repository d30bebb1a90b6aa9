// The helper's side of a remote support session: one object per support view. It makes or
// joins a support room through the room service, or opens a screen a device of the account
// shares, connects a WebRTC peer to the other side (one direct attempt, then one relayed),
// runs the connected session on the support channel (picture, keep-alive, stall watch, the
// host's permissions, input, clipboard, drawing, files both ways) and ends it. Each job is a
// part of its own that the helper owns: the connection's set-up (`Connection()`), what is known
// of the other side (`State()`), the host's messages (`Messages()`), the input (`Input()`),
// drawing (`Drawing()`), the files received (`Received()`) and sent, the keep-alive, and the
// helper's threads.
//
// Entry points come from the view's thread and never block; the room calls and attempts run
// on threads of their own, the channel's handler on the channel's thread, the keep-alive on
// the clock's timer and the file loop on its own thread. Events are raised on whichever
// thread changed the state. `Generation` separates sessions: work started under one value
// stops once it moves on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>

#include "main/remote/support/helper_connection.h"
#include "main/remote/support/helper_drawing.h"
#include "main/remote/support/helper_host_messages.h"
#include "main/remote/support/helper_input.h"
#include "main/remote/support/helper_keep_alive.h"
#include "main/remote/support/helper_peer.h"
#include "main/remote/support/helper_received_files.h"
#include "main/remote/support/helper_replies.h"
#include "main/remote/support/helper_sent_files.h"
#include "main/remote/support/helper_state.h"
#include "main/remote/support/helper_threads.h"
#include "main/serve/support/support.h"

namespace Pylonar::Companion {

class StreamDecoder;

class SupportHelper : public std::enable_shared_from_this<SupportHelper> {
 public:
  using Phase = Support::Phase;
  using Json = nlohmann::json;
  using Neighbours = HelperNeighbours;
  using Pending = HelperReceivedFiles::Pending;

  static constexpr int64_t LargestFile = 2147483648LL;

  static std::shared_ptr<SupportHelper> Create(Neighbours n);
  ~SupportHelper();
  SupportHelper(const SupportHelper&) = delete;
  SupportHelper& operator=(const SupportHelper&) = delete;

  // Entry points of the view.
  void Make(const std::string& mode);
  void Join(const std::string& code);
  void Share(const std::string& shareId, const std::string& name);
  void Leave(const std::string& text);
  // Ends the session and waits for the helper's own threads (files, sending), so no event
  // comes after it returns; the view's last call.
  void Dispose();
  void SendFiles(const std::vector<std::string>& paths);

  // Sends one JSON object on the channel (only while connected).
  bool Send(const Json& message);
  // Logs a notice for the person and raises Notice.
  void Notify(const std::string& text);

  // The parts.
  HelperConnection& Connection() { return connection_; }
  HelperState& State() { return state_; }
  const HelperState& State() const { return state_; }
  HelperHostMessages& Messages() { return messages_; }
  HelperInput& Input() { return input_; }
  HelperDrawing& Drawing() { return drawing_; }
  const HelperDrawing& Drawing() const { return drawing_; }
  // The files the host sent: waiting for the person's decision, saved.
  HelperReceivedFiles& Received() { return received_; }
  const HelperReceivedFiles& Received() const { return received_; }

  // The session's phase and the text that says it.
  Phase GetPhase() const;
  std::string StatusText() const;
  void SetPhase(Phase phase, const std::string& text);
  uint32_t Generation() const { return generation_.load(); }
  // The current connection's picture decoder, or none.
  std::shared_ptr<StreamDecoder> FrameSource() const;

  // Starts the connected session over `channel` of `peer` (the connection's set-up, and a test
  // over a channel of its own).
  void Begin(std::shared_ptr<HelperPeer> peer, std::shared_ptr<HelperChannel> channel, bool relayed);
  // Ends the session with `text`: tells the other side (`reason`), ends the room where
  // `endRoom` says so, and lets go of the connection on a thread of its own.
  void Over(const std::string& text, bool endRoom, const std::string& reason);

  // Events.
  boost::signals2::signal<void()> Changed;
  boost::signals2::signal<void(const std::string&)> Notice;
  // A decoded picture: width, height, copier into BGRA rows (on the decoder's thread).
  boost::signals2::signal<void(int32_t, int32_t, const std::function<bool(uint8_t*, int32_t)>&)> PictureReady;
  boost::signals2::signal<void(const std::string& key, bool outgoing, const std::string& name)> TransferStarted;
  boost::signals2::signal<void(const std::string& key, int percent)> TransferProgress;
  boost::signals2::signal<void(const std::string& key, bool outgoing, const std::string& text,
                               const std::optional<std::string>& path)>
      TransferEnded;
  boost::signals2::signal<void(const std::string& text, bool outgoing, const std::optional<std::string>& path)> FileNote;

 private:
  explicit SupportHelper(Neighbours n);

  // What a session ending lets go of: the caller disposes it.
  struct Detached {
    std::shared_ptr<HelperPeer> peer;
    std::shared_ptr<HelperChannel> channel;
    std::shared_ptr<StreamDecoder> decoder;
  };
  // Cancels the room calls, moves the generation on and stops the session's timer, file
  // thread and waiters.
  Detached Detach();
  // Ends what runs before a new room, join or share.
  void Stop(const std::string& reason);
  void SendHello();
  bool SendBytes(const std::vector<uint8_t>& bytes);

  mutable std::mutex m_;
  Phase phase_ = Phase::Idle;
  std::string status_;
  std::shared_ptr<HelperChannel> channel_;
  std::shared_ptr<StreamDecoder> decoder_;
  std::atomic<uint32_t> generation_{0};

  HelperThreads threads_;
  HelperState state_;
  HelperReplies replies_{generation_};
  HelperConnection connection_;
  HelperKeepAlive keepAlive_{*this};
  HelperInput input_{*this};
  HelperHostMessages messages_{*this, keepAlive_, replies_};
  HelperReceivedFiles received_{*this};
  HelperDrawing drawing_{*this};
  HelperSentFiles sent_{*this, replies_, [this] {
                          std::lock_guard lock(m_);
                          return channel_;
                        }};
};

}  // namespace Pylonar::Companion
