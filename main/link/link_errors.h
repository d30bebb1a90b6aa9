// The failures of the link layer. Transport failures are I/O errors; the handshake's own
// failure (PylonarLink::HandshakeFailed) derives from them.
#pragma once

#include <stdexcept>
#include <string>

namespace Pylonar::Link {

// A failed read or write, an end of stream, a protocol limit that was broken.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stream ended before the bytes that were needed arrived.
class EndOfStream : public IoError {
 public:
  EndOfStream() : IoError("The connection was closed by the other side.") {}
};

// A sealed frame whose tag did not verify (altered, replayed or out of order).
class AuthenticationFailed : public std::runtime_error {
 public:
  AuthenticationFailed() : std::runtime_error("The frame failed its authentication check.") {}
};

// A call that is not valid in the current state (for example a JSON message that is too large).
class InvalidOperation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Use of a connection after it was closed.
class ObjectDisposed : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Text that should be hexadecimal and is not.
class FormatError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

}  // namespace Pylonar::Link
