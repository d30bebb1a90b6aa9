// The account service reading requests: bytes go through the server's HTTP parser with its
// limits, then the route table, the caller checks and the handlers (each input in a
// transaction that is rolled back, so the database does not grow).
//
// Checks: the parser stops at the configured header and body limits, what is sent outside the
// body (header, chunk lines, trailer) within the header's; every answer has a
// status of the routes' own (never an internal failure) and a JSON body; a route that needs
// a caller refuses with 401 every request that does not carry the rig's bearer (with 403 one
// from another site's page); a hub address names one non-empty device.
#include <boost/beast/websocket/rfc6455.hpp>

#include "cloud_service/wire.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_cloud_service.h"

namespace {

using namespace Pylonar;
namespace http = boost::beast::http;

struct RollBack {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& rig = Fuzz::Cloud();
  auto& service = *rig.service;
  const std::string input = rig.Expand(std::string(Fuzz::Text(data, size)));
  CloudService::WireParser parser;
  CloudService::LimitParser(parser, service.config());
  parser.eager(true);
  CloudService::RequestBounds bounds(parser, static_cast<uint64_t>(service.config().maxHeader));
  boost::beast::error_code ec;
  size_t used = 0;
  while (!ec && used < input.size() && !parser.is_done()) {
    const size_t n = bounds.Put(boost::asio::buffer(input.data() + used, input.size() - used), ec);
    if (ec == http::error::need_more && n > 0) ec = {};
    if (n == 0 && !ec) break;
    used += n;
  }
  // Never past the bound, refused or not.
  FUZZ_CHECK(bounds.Outside() <= static_cast<uint64_t>(service.config().maxHeader));
  if (parser.is_header_done()) {
    // The header's fields and the trailer's, which the parser adds to them.
    size_t header = 0;
    for (const auto& f : parser.get()) header += f.name_string().size() + f.value().size();
    FUZZ_CHECK(header <= static_cast<size_t>(service.config().maxHeader));
  }
  if (ec || !parser.is_done()) return 0;
  FUZZ_CHECK(parser.get().body().size() <= static_cast<size_t>(service.config().maxBody));
  const CloudService::WireRequest& msg = parser.get();
  auto path = CloudService::PathBelow(std::string(msg.target()), service.config().basePath);
  if (!path) return 0;
  if (boost::beast::websocket::is_upgrade(msg)) {
    if (auto device = CloudService::HubDevice(*path)) FUZZ_CHECK(!device->empty());
    return 0;
  }
  CloudService::Request req = CloudService::ToRequest(msg, "192.0.2.1", *path);
  const bool bearer = req.Header("authorization") == "Bearer " + rig.token;
  std::vector<std::string> params;
  bool known = false;
  const CloudService::Route* route = service.Find(req.method, req.path, params, known);
  CloudService::Reply reply;
  try {
    service.store().Transact([&] {
      reply = service.Handle(req);
      throw RollBack{};
    });
  } catch (const RollBack&) {
  }
  if (!reply.waitKey.empty()) return 0;  // held until something changes
  FUZZ_CHECK(reply.status >= 200 && reply.status < 600 && reply.status != 500);
  // Another site's page is refused before its bearer is read.
  if (route && route->auth != CloudService::Auth::Open && !bearer)
    FUZZ_CHECK(reply.status == (service.OwnOrigin(req) ? 401 : 403));
  if (reply.contentType.rfind("application/json", 0) == 0 && reply.status != 204)
    FUZZ_CHECK(!nlohmann::json::parse(reply.body, nullptr, false).is_discarded());
  return 0;
}
