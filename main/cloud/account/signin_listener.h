// The browser sign-in's loopback listener: a socket of 127.0.0.1 on a port of its own, served by
// one thread. It serves only connections of this program's user (the kernel's socket
// diagnostics name the peer's, platform/socket_peer.h), at most MaxConnections at a time,
// answers the browser's random address with a redirect to the sign-in's page (or serves the
// provider's page itself), and
// takes a post only from the page it expects (the service's origin, or its own), answering its
// preflight with CORS for that origin alone; that page alone may also read the program's
// device proof. What a post says it hands on whole (TakenPost),
// with the connection to answer it on: whatever that post needs of the network happens on the
// taker's thread, so that a slow service never holds the listener up.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/cloud/account/mini_http.h"
#include "platform/unique_fd.h"

namespace Pylonar::Cloud {

// A post to the sign-in's result address, taken from the page the listener expects: its body
// and the connection it came on, which closes with this object (unanswered, if no one answered).
class TakenPost {
 public:
  TakenPost(Sys::UniqueFd fd, nlohmann::json body, MiniHttp::Headers cors);
  TakenPost(TakenPost&& other) noexcept = default;
  TakenPost& operator=(TakenPost&&) = delete;
  TakenPost(const TakenPost&) = delete;
  TakenPost& operator=(const TakenPost&) = delete;

  const nlohmann::json& Body() const { return body_; }
  // Answers the post with the CORS headers of its origin; a failure to send is logged.
  void Answer(int status, std::string_view type, std::string_view body);

 private:
  Sys::UniqueFd fd_;
  nlohmann::json body_;
  MiniHttp::Headers cors_;
};

class SignInListener : public std::enable_shared_from_this<SignInListener> {
 public:
  static constexpr const char* DonePrefix = "/done/";
  // Where the page asks for the program's device proof (ProofPrefix + state).
  static constexpr const char* ProofPrefix = "/proof/";
  static constexpr const char* HtmlType = "text/html; charset=utf-8";
  static constexpr const char* EmptyType = "text/plain";
  static constexpr const char* JsonType = "application/json";
  // Connections the listener holds at once, how long one may take to send its request, and
  // the most a request may be.
  static constexpr size_t MaxConnections = 16;
  // The most connections one round of the listener accepts.
  static constexpr size_t AcceptBatch = 256;
  static constexpr int64_t ConnectionIdleMs = 10'000;
  static constexpr size_t MaxRequestBytes = 65'536;
  static constexpr const char* LogPrefix = "cloud: sign-in listener: ";
  // After the stop, a connection made before it may still finish within this (the page's
  // retry of a post whose answer was lost), unless cancelled.
  static constexpr int64_t StopGraceMs = 2000;

  // The user of a connection's peer (none: unknown); unset, the kernel's socket diagnostics.
  using PeerOwner = std::function<std::optional<uid_t>(int fd)>;
  // Takes a post on the listener's thread; it must not wait on anything.
  using Taker = std::function<void(TakenPost)>;

  // What the listener serves of one sign-in.
  struct Pages {
    // The result address is DonePrefix + state; the provider's page, when served here, is
    // "/" + state.
    std::string state;
    // The random path the browser is given, answered with a redirect to `target`.
    std::string openPath, target;
    // The only origin whose posts are taken.
    std::string origin;
    // The provider's page, served at "/" + state; none: the service serves the page.
    std::optional<std::string> page;
    // The program's device proof of an earlier sign-in at the service (empty: none), which the
    // service's page sends with the password.
    std::string proof;
  };

  // Binds 127.0.0.1 on a free port; throws std::system_error.
  explicit SignInListener(PeerOwner owner = {});
  SignInListener(const SignInListener&) = delete;
  SignInListener& operator=(const SignInListener&) = delete;

  int Port() const { return port_; }
  // The thread that serves `pages` until Stop and the grace after it, or `cancelled`; it
  // closes the listening socket and calls `ended` last. The thread holds this object.
  std::thread Start(Pages pages, Taker take, std::function<bool()> cancelled, std::function<void()> ended);
  // No connection more; those held may finish within StopGraceMs.
  void Stop();
  // Whether the browser asked for the random address.
  bool PageServed() const { return pageServed_.load(); }

 private:
  // A connection held until its request is whole: what it sent so far, and until when it may
  // send the rest.
  struct Connection {
    Sys::UniqueFd fd;
    std::string bytes;
    int64_t until;
  };

  // The thread's rounds: each waits for what came, reads what the held connections sent and
  // accepts what waits to connect, until stopped (and the grace is over) or cancelled.
  void Listen();
  // The descriptors a round waits on: the listening socket (none once closed), then `open`'s.
  std::vector<pollfd> Watched(const std::vector<Connection>& open) const;
  // Reads what each connection that `ready` marks sent, and drops those done with and those
  // whose time ran out by `now`.
  void ReadConnections(std::vector<Connection>& open, const std::vector<pollfd>& ready, int64_t now);
  // Reads what `c` sent and serves its request once whole. True when the connection is done
  // with: served, no request at all, closed unfinished or over MaxRequestBytes.
  bool ReadRequest(Connection& c);
  // Every connection that waits to be accepted, up to AcceptBatch, each one's user checked
  // first (`peerOf`): another user's is refused at once.
  void AcceptWaiting(std::vector<Connection>& open, const PeerOwner& peerOf, int64_t now);
  void Serve(int fd, const MiniHttp::Request& request);
  bool PastGrace() const;

  Sys::UniqueFd listener_;
  int port_ = 0;
  PeerOwner owner_;
  Pages pages_;
  Taker take_;
  std::function<bool()> cancelled_;
  std::atomic<bool> stopped_{false};
  std::atomic<int64_t> stoppedAt_{0};
  std::atomic<bool> pageServed_{false};
};

}  // namespace Pylonar::Cloud
