// How the server reads what arrives on the wire into what the routes see: the parser's
// limits, the request a handler gets from a parsed message, and the hub's address. The
// server uses these; so do the fuzz targets, on bytes that never touch a socket.
#pragma once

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
// The device id of a hub address "/hub/<device id>/live" (below the base), or none.
std::optional<std::string> HubDevice(const std::string& path);

}  // namespace Pylonar::CloudService
