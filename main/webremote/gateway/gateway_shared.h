// Small helpers shared by the gateway's sources: the log line prefix, and the guard that takes a transfer out of its map when it ends.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "platform/text.h"

namespace Pylonar::Web::GatewayShared {

inline void Log(const std::string& line) { Base::App::Log("web gateway: " + line); }

inline std::string LowerAscii(std::string s) { return Sys::AsciiLower(s); }

// Erases `key` from `map` under `mu` when it goes out of scope.
template <typename Map>
class EraseOnExit {
 public:
  EraseOnExit(std::mutex& mu, Map& map, typename Map::key_type key) : mu_(mu), map_(map), key_(key) {}
  ~EraseOnExit() {
    std::lock_guard lock(mu_);
    map_.erase(key_);
  }
  EraseOnExit(const EraseOnExit&) = delete;
  EraseOnExit& operator=(const EraseOnExit&) = delete;

 private:
  std::mutex& mu_;
  Map& map_;
  typename Map::key_type key_;
};

}  // namespace Pylonar::Web::GatewayShared
