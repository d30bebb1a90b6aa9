// One connection's life once it is taken: its prelude and TLS handshake, then its requests
// read within their bounds and answered one after the other, until it closes, idles out, is
// let go for another or becomes a hub connection; or, for a connection over a limit, the
// answer why.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "cloud_service/server_admission.h"
#include "cloud_service/server_work.h"

namespace Pylonar::CloudService {

class Answers;
class HubConnections;
class Service;

class Sessions {
 public:
  Sessions(Service& service, boost::asio::ssl::context& tls, Admission& admission, IdleConnections& idle,
           Answers& answers, HubConnections& hubs)
      : service_(service), tls_(tls), admission_(admission), idle_(idle), answers_(answers), hubs_(hubs) {}

  // An admitted connection from `peer` (a listed balancer's when `trusted`), waiting among the
  // idle ones in `slot`, until it ends.
  boost::asio::awaitable<void> Session(boost::asio::ip::tcp::socket socket, std::string peer, bool trusted,
                                       std::shared_ptr<IdleConnections::Slot> slot);
  // A connection over a limit hears why: its first request, when it comes within 3 s, is
  // answered 503 with the limit and when to try again, and the connection is closed.
  boost::asio::awaitable<void> Refuse(boost::asio::ip::tcp::socket socket, std::string limit, std::string peer,
                                      bool trusted);

  // What the connections' read buffers hold, together and at most for one.
  int64_t ReadBuffers() const { return readBuffers_.load(); }
  int64_t ReadBufferPeak() const { return readBufferPeak_.load(); }
  // Answers whose connection rested before its next request.
  int64_t Rested() const { return rested_.load(); }

 private:
  struct BufferHold;
  // A connection's read buffer holds at most the header bound and a record more: what is
  // read past it is a body, which the parser takes as it comes.
  size_t BufferMax() const;

  Service& service_;
  boost::asio::ssl::context& tls_;
  Admission& admission_;
  IdleConnections& idle_;
  Answers& answers_;
  HubConnections& hubs_;
  std::atomic<int64_t> readBuffers_{0}, readBufferPeak_{0};
  std::atomic<int64_t> rested_{0};
};

}  // namespace Pylonar::CloudService
