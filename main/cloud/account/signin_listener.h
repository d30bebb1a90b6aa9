// The browser sign-in's loopback listener: a socket of 127.0.0.1 on a port of its own, served by
// one thread. It serves only connections of this program's user (the kernel's socket
// diagnostics name the peer's), at most MaxConnections at a time, answers the browser's random
// address with a redirect to the sign-in's page (or serves the provider's page itself), and
// takes a post only from the page it expects (the service's origin, or its own), answering its
// preflight with CORS for that origin alone; that page alone may also read the program's
// device proof. What a post says it hands on whole (TakenPost),
// with the connection to answer it on: whatever that post needs of the network happens on the
// taker's thread, so that a slow service never holds the listener up.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/cloud/account/mini_http.h"

namespace Pylonar::Cloud {

// The kernel's socket diagnostics (NETLINK_SOCK_DIAG), asked for one socket by its exact
// 4-tuple: no table of the machine's sockets is read, so a check costs the same however many
// connections there are. One thread uses one.
class SocketOwners {
 public:
  SocketOwners();
  ~SocketOwners();
  SocketOwners(const SocketOwners&) = delete;
  SocketOwners& operator=(const SocketOwners&) = delete;
  bool Usable() const { return fd_ >= 0; }

  // The user owning the other end of the loopback connection `fd`: the socket whose local
  // side is this connection's remote one and whose remote side is this connection's local
  // one. None when the kernel knows no such socket, answers for another one, or the peer's
  // socket is no longer open in any process (what remains of a closed socket answers as
  // root's).
  std::optional<uid_t> PeerOf(int fd);

 private:
  int fd_;
  uint32_t sequence_ = 0;
};

// A post to the sign-in's result address, taken from the page the listener expects: its body
// and the connection it came on, which closes with this object (unanswered, if no one answered).
class TakenPost {
 public:
  TakenPost(int fd, nlohmann::json body, MiniHttp::Headers cors);
  ~TakenPost();
  TakenPost(TakenPost&& other) noexcept;
  TakenPost& operator=(TakenPost&&) = delete;
  TakenPost(const TakenPost&) = delete;
  TakenPost& operator=(const TakenPost&) = delete;

  const nlohmann::json& Body() const { return body_; }
  // Answers the post with the CORS headers of its origin; a failure to send is logged.
  void Answer(int status, std::string_view type, std::string_view body);

 private:
  int fd_;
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
  ~SignInListener();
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
  void Listen();
  void Serve(int fd, const MiniHttp::Request& request);
  bool PastGrace() const;

  int listener_ = -1;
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
