// How the server reads what arrives on the wire into what the routes see: the parser's
// limits, the request a handler gets from a parsed message, and the hub's address. The
// server uses these; so do the fuzz targets, on bytes that never touch a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/beast/http.hpp>

#include "cloud_service/http.h"

namespace Pylonar::CloudService {

struct Config;
using WireRequest = boost::beast::http::request<boost::beast::http::string_body>;
using WireParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The header and body limits of the configuration.
void LimitParser(WireParser& parser, const Config& config);
// The path of `target` below the base path ("/" for the base itself), or none when the
// target is not under it.
std::optional<std::string> PathBelow(const std::string& target, const std::string& basePath);
// The request a route handler sees: method, path (below the base), decoded query, headers
// with lower-case names, body and the peer's address.
Request ToRequest(const WireRequest& msg, const std::string& remote, const std::string& path);
// The identity routes' bodies are refused past this many bytes, before they are read: two
// passwords of 1024 bytes, escaped as JSON may escape them, and an e-mail address.
inline constexpr uint64_t MaxIdentityBody = MaxSmallBody;

// What a request sends outside its body (the header, each chunk's line with its extensions and
// the line end after its data, the last chunk's trailer) stays within `maxOutside` bytes in
// all, the header limit: the parser is handed what it reads through Put, which refuses with
// header_limit once the bytes outside the body would pass it. A chunked body is handed over no
// further than the bound leaves, so that no line past it is parsed or held whole.
class RequestBounds {
 public:
  RequestBounds(WireParser& parser, uint64_t maxOutside);
  RequestBounds(const RequestBounds&) = delete;
  RequestBounds& operator=(const RequestBounds&) = delete;
  // The parser's put of what it takes of `data`: the bytes it used (the rest waits for more);
  // need_more when it needs more, header_limit when the request is over the bound.
  size_t Put(boost::asio::const_buffer data, boost::beast::error_code& ec);
  // Bytes taken outside the body so far.
  uint64_t Outside() const { return outside_; }

 private:
  WireParser& parser_;
  const uint64_t max_;
  uint64_t outside_ = 0;
  // The chunk under way: its size and the body's length where it began.
  uint64_t chunkSize_ = 0;
  size_t bodyAtChunk_ = 0;
  std::function<void(uint64_t, boost::beast::string_view, boost::beast::error_code&)> onChunk_;
};

// The device id of a hub address "/hub/<device id>/live" (below the base), or none.
std::optional<std::string> HubDevice(const std::string& path);

}  // namespace Pylonar::CloudService

namespace Pylonar::CloudService {

// The PROXY protocol's header (version 2) that a balancer sends ahead of a connection: a head
// of 16 bytes (signature, command, family, length) and the rest it announces.
inline constexpr size_t ProxyHeadSize = 16, MaxProxyRest = 1024;
// Whether the first 12 bytes are the header's signature.
bool IsProxySignature(const uint8_t* head);
// The length of the rest a head announces; -1 when it is no version 2 head, or longer than
// MaxProxyRest.
int ProxyRestSize(const uint8_t* head);
// The client the header names: the source address of a PROXY command over IPv4 or IPv6;
// `peer` for the balancer's own connections (LOCAL, as its health checks) and for a family
// without addresses; none when the header is malformed.
std::optional<std::string> ProxyClient(const uint8_t* head, const std::string& rest, const std::string& peer);

}  // namespace Pylonar::CloudService
