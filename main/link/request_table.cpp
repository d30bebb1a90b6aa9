#include "main/link/request_table.h"

namespace Pylonar::Link::PylonarLink {

void RequestTable::Set(const std::string& type, Handler handler) {
  std::lock_guard lock(mu_);
  if (handler)
    handlers_[type] = std::move(handler);
  else
    handlers_.erase(type);
}

bool RequestTable::SetIfNone(const std::string& type, Handler handler) {
  if (!handler) return false;
  std::lock_guard lock(mu_);
  return handlers_.emplace(type, std::move(handler)).second;
}

RequestTable::Handler RequestTable::Find(const std::string& type) const {
  std::lock_guard lock(mu_);
  auto it = handlers_.find(type);
  return it == handlers_.end() ? Handler() : it->second;
}

}  // namespace Pylonar::Link::PylonarLink
