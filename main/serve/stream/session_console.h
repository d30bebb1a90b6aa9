// The console of one viewer session: a remote desktop's connection ended for it when the
// viewer agreed, the login session brought onto this PC's screen (or a console held for an
// earlier viewer taken back), the notice the viewer gets when the session could not be shown
// or only a closed lid's panel is lit, the end of the stream when the session becomes a remote
// desktop's, and at the end the console locked or held for a viewer that comes back. Private
// to the stream library.
#pragma once

#include <atomic>
#include <functional>

#include <nlohmann/json.hpp>

#include "main/serve/stream/link_stream.h"

namespace Pylonar::Companion {

class SessionConsole {
 public:
  using Json = nlohmann::json;
  using SendFn = std::function<void(const Json&)>;

  explicit SessionConsole(const StreamNeighbours& n) : n_(n) {}

  // Before the start: false when the request asked to end a remote desktop's connection and
  // the viewer declined.
  bool Confirm(const Json& request, const LinkStream::ChannelPtr& channel);
  // Brings the session onto the screen, while `starting` says the session still starts.
  void Bring(const std::function<bool()>& starting);
  // A remote desktop's connection was ended for this session.
  bool RemoteEnded() const { return remoteEnded_; }
  // A start that failed gives a moved console back.
  void Undo();
  // After the start: the viewer hears why it sees no session (or only a closed lid's panel,
  // when `lidUnshown`).
  void Notice(bool lidUnshown, const SendFn& send);
  // A session that became a remote desktop's while streaming can no longer show this PC's
  // screen: true once, after the viewer was told, when the link is to close.
  bool BecameRemote(const SendFn& send);
  // A moved console is locked at once after a goodbye or when streaming stops, else held.
  void End(bool goodbye);

 private:
  const StreamNeighbours& n_;
  bool moved_ = false;
  std::atomic<bool> remoteEnded_{false};
  bool remoteAtStart_ = false;
  std::atomic<bool> remoteNoticeSent_{false};
};

}  // namespace Pylonar::Companion
