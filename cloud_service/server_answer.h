// What the server answers a request it has read whole: /healthz and /metrics at the top, the
// routes below the base path on the database workers (and the password threads where a route
// asks for a check), held while a route waits for something to change; and, before a body is
// read, the check of a signed-in route's credentials.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "cloud_service/wire.h"

namespace Pylonar::CloudService {

class PasswordChecks;
class Service;
class WorkQueue;

class Answers {
 public:
  // The routes' database work runs on `work`, their password checks on the service's
  // `passwords`;
  // `serverMetrics` gives the server's own part of /metrics.
  Answers(Service& service, WorkQueue& work, PasswordChecks& passwords, std::function<std::string()> serverMetrics)
      : service_(service), work_(work), passwords_(passwords), serverMetrics_(std::move(serverMetrics)) {}

  boost::asio::awaitable<Reply> Answer(const WireRequest& msg, const std::string& remote);

  // Before the rest of a body is waited for, a route for a signed-in caller checks the
  // credentials of its header: a caller without them hears so before the body is read.
  boost::asio::awaitable<std::optional<Reply>> Precheck(const WireParser& parser, const std::string& remote);

 private:
  boost::asio::awaitable<Reply> Handled(Request& req);

  Service& service_;
  WorkQueue& work_;
  PasswordChecks& passwords_;
  const std::function<std::string()> serverMetrics_;
};

}  // namespace Pylonar::CloudService
