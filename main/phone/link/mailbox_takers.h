// Where the phone link's note mailbox hands a browser's offer and a UI automation request of
// another device (note key, note): the parts of the program that take them, the web remote and
// the element host, put their handler in when they start and take it out when they end. One
// object for the program, made by the composition root; the mailbox reads it on its own threads.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Link {

class MailboxTakers {
 public:
  using Taker = std::function<void(const std::string& key, const nlohmann::json& note)>;

  void TakeWebOffers(Taker taker) {
    std::lock_guard lock(mutex_);
    webOffers_ = std::move(taker);
  }
  void TakeUiaRequests(Taker taker) {
    std::lock_guard lock(mutex_);
    uiaRequests_ = std::move(taker);
  }
  // The taker in place now; empty while none is.
  Taker WebOffers() const {
    std::lock_guard lock(mutex_);
    return webOffers_;
  }
  Taker UiaRequests() const {
    std::lock_guard lock(mutex_);
    return uiaRequests_;
  }

 private:
  mutable std::mutex mutex_;
  Taker webOffers_, uiaRequests_;
};

}  // namespace Pylonar::Link
