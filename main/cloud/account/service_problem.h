// A failed connection to the account service in words a person acts on: what failed (the
// address not found, nothing answering, a certificate this PC does not trust, no answer in
// time) and what to do, naming the address and the certificate file the account uses.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace Pylonar::Cloud {

class ServiceProblem {
 public:
  // The reason member of a Failed state that a failed connection set.
  static constexpr const char* ReasonKind = "connection";

  // The words for a failure to reach `address` (the service's address as the account uses
  // it) with `caFile` as the only trusted authority (empty: the system's); none when the
  // failure is not one of reaching the service (an answer, a held call, a cancellation).
  static std::optional<std::string> Words(std::exception_ptr error, const std::string& address,
                                          const std::string& caFile);
};

}  // namespace Pylonar::Cloud
