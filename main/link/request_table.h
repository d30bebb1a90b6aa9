// The requests of a device link that features serve: request type -> handler. Each feature's
// wiring registers its own handlers in the program's table, which every link's receiver hands
// to the request server (IReceiver::Requests). The server answers the other requests itself,
// and answers a type without a handler, or whose handler declines it, as that request's
// protocol says.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Link::PylonarLink {

class Channel;

class RequestTable {
 public:
  // (channel, request) -> whether the handler took the request (what follows depends on the
  // type: the loop goes on, or the handler owns the channel).
  using Handler = std::function<bool(const std::shared_ptr<Channel>&, const nlohmann::json&)>;

  // Sets the handler of a type; an empty one removes it.
  void Set(const std::string& type, Handler handler);
  // Sets it only when the type has none; true when it did.
  bool SetIfNone(const std::string& type, Handler handler);
  // The type's handler, or an empty one.
  Handler Find(const std::string& type) const;
  bool Has(const std::string& type) const { return static_cast<bool>(Find(type)); }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
};

}  // namespace Pylonar::Link::PylonarLink
