// The smallest HTTP/1.1 server side the browser sign-in needs on its loopback listener: read
// exactly one request from a connection, write exactly one response; the caller closes the
// connection. No keep-alive, no chunked bodies, no header map: the caller looks at the method
// and the path itself.
//
// Header blocks above MaxHeaderBytes and bodies above MaxBodyBytes end the read with
// std::length_error, so a local process cannot grow the buffers without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancel.h"

namespace Pylonar::Cloud {

class MiniHttp {
 public:
  static constexpr size_t ReadBufferBytes = 4096;
  static constexpr size_t MaxHeaderBytes = 65'536;
  static constexpr size_t MaxBodyBytes = 1'048'576;

  // (method, path with any query, body as UTF-8). All three empty: the peer closed before a
  // complete header block arrived. `origin` is the Origin header's value (empty without one;
  // several are joined with ", ", which matches no origin).
  struct Request {
    std::string method;
    std::string path;
    std::string body;
    std::string origin;
    bool Empty() const { return method.empty() && path.empty() && body.empty(); }
  };

  // A byte stream: ReadSome gives 1..n bytes, or 0 at the end of the stream.
  class Stream {
   public:
    virtual ~Stream() = default;
    virtual size_t ReadSome(char* buffer, size_t n) = 0;
    virtual void WriteAll(std::string_view bytes) = 0;
  };

  // A connected socket (not owned). Reads poll `cancelled` about every 100 ms and end with
  // OperationCancelled once it says true; failures are std::system_error.
  class SocketStream final : public Stream {
   public:
    SocketStream(int fd, std::function<bool()> cancelled) : fd_(fd), cancelled_(std::move(cancelled)) {}
    size_t ReadSome(char* buffer, size_t n) override;
    void WriteAll(std::string_view bytes) override;

   private:
    int fd_;
    std::function<bool()> cancelled_;
  };

  // Reads one request. A Content-Length that is not a decimal number throws
  // std::invalid_argument, one outside 32 bits std::out_of_range.
  static Request Read(Stream& stream);
  // Writes the status line, Content-Type, Content-Length, "Connection: close", `headers` and
  // the body.
  using Headers = std::vector<std::pair<std::string, std::string>>;
  static void Write(Stream& stream, int status, std::string_view contentType, std::string_view body, const Headers& headers = {});
  static const char* Reason(int status);
  // The value of a Content-Length header (trimmed, optional sign).
  static int32_t ParseLength(std::string_view text);
};

}  // namespace Pylonar::Cloud
