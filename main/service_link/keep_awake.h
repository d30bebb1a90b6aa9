// Keeps this PC awake while remote users work on it (an RDP session of the built-in host, a
// link stream): the first user takes one hold of the login manager that blocks sleep and the
// idle action (screen blanking, automatic suspend), the last one to leave lets it go.
// Any thread may call; one lock makes the first-user and last-user decisions exact. The
// composition root makes one for the program and hands it to the RDP host and the streams.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace Pylonar::ServiceLink {

class PowerRequest {
 public:
  static constexpr const char* What = "sleep:idle";
  static constexpr const char* Who = "Pylonar";
  static constexpr const char* Why = "A remote user works on this PC";

  // The hold itself: `take` gives a handle (an open descriptor) or -1, `drop` lets it go.
  struct Hold {
    std::function<int()> take;
    std::function<void(int)> drop;
  };

  // `hold` is taken and let go (empty: the login manager's inhibitor).
  explicit PowerRequest(Hold hold = {});
  ~PowerRequest();  // lets a hold still taken go
  PowerRequest(const PowerRequest&) = delete;
  PowerRequest& operator=(const PowerRequest&) = delete;

  void Acquire(const std::string& who);
  void Release(const std::string& who);
  int Users() const;
  bool Held() const;
  // The login manager's inhibitor over the system bus; -1 when it cannot be had.
  static int TakeInhibitor();

 private:
  mutable std::mutex mu_;
  int users_ = 0;
  int handle_ = -1;
  Hold hold_;
};

}  // namespace Pylonar::ServiceLink
