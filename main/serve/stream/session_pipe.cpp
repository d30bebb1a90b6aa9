/*
 * Keeps at most one data channel in pipe_ under lock_, and disposes of it only once it has left
 * pipe_ and the lock is free, because the Closed callback takes the same non-recursive mutex.
 */
#include "main/serve/stream/session_pipe.h"

#include "main/serve/stream/viewer_session.h"

namespace Pylonar::Companion {

using namespace StreamSupport;

void SessionPipe::Attach(Link::RtcPeer::PipePtr pipe) {
  Link::RtcPeer::PipePtr previous;
  {
    std::lock_guard<std::mutex> hold(lock_);
    previous = std::exchange(pipe_, pipe);
  }
  if (previous) previous->Dispose();
  Log("data channel attached");
  // Weak, since the callback is stored in the pipe itself and a shared pointer there would keep
  // the pipe alive.
  std::weak_ptr<Link::RtcPeer::MessagePipe> weak = pipe;
  pipe->Closed = [this, weak] {
    auto p = weak.lock();
    bool was = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // A replaced channel that closes late no longer matches pipe_, so it neither clears its
      // successor nor asks for a key frame.
      if (p && pipe_ == p) {
        pipe_ = nullptr;
        was = true;
      }
    }
    if (was) {
      Log("data channel closed");
      keyFrame_();
    }
  };
  pipe->SetHandler([](std::vector<uint8_t>) {});
  keyFrame_();
}

Link::RtcPeer::PipePtr SessionPipe::Open() const {
  std::lock_guard<std::mutex> hold(lock_);
  return pipe_ && !pipe_->IsClosed() ? pipe_ : nullptr;
}

Link::RtcPeer::PipePtr SessionPipe::Direct() const {
  std::lock_guard<std::mutex> hold(lock_);
  return pipe_ && !pipe_->IsClosed() && !pipe_->IsRelayed() ? pipe_ : nullptr;
}

void SessionPipe::Close() {
  Link::RtcPeer::PipePtr pipe;
  {
    std::lock_guard<std::mutex> hold(lock_);
    pipe = std::exchange(pipe_, nullptr);
  }
  if (pipe) {
    pipe->Closed = nullptr;
    pipe->Dispose();
  }
}

}  // namespace Pylonar::Companion
