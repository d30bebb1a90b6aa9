// Keeps this PC awake while remote users work on it (an RDP session of the built-in host, a
// link stream): the first user takes one hold of the login manager that blocks sleep and the
// idle action (screen blanking, automatic suspend), the last one to leave lets it go.
// Any thread may call; one lock makes the first-user and last-user decisions exact.
#pragma once

#include <functional>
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

  static void Acquire(const std::string& who);
  static void Release(const std::string& who);
  static int Users();
  static bool Held();
  // Replaces the hold (tests); an empty one puts back the login manager's.
  static void SetHold(Hold hold);
  // The login manager's inhibitor over the system bus; -1 when it cannot be had.
  static int TakeInhibitor();
};

}  // namespace Pylonar::ServiceLink
