#include "cloud_service/wire.h"

#include <algorithm>

#include "cloud_service/addresses.h"
#include "cloud_service/config.h"
#include "platform/text.h"

namespace Pylonar::CloudService {

namespace http = boost::beast::http;

void LimitParser(WireParser& parser, const Config& config) {
  parser.header_limit(static_cast<uint32_t>(config.maxHeader));
  parser.body_limit(static_cast<uint64_t>(config.maxBody));
}

std::optional<std::string> PathBelow(const std::string& target, const std::string& base) {
  std::string path = target.substr(0, target.find('?'));
  if (path.compare(0, base.size(), base) != 0) return std::nullopt;
  path = path.substr(base.size());
  if (!path.empty() && path[0] != '/') return std::nullopt;
  return path.empty() ? std::string("/") : path;
}

Request ToRequest(const WireRequest& msg, const std::string& remote, const std::string& path) {
  Request req;
  req.method = std::string(msg.method_string());
  const std::string target(msg.target());
  const size_t q = target.find('?');
  req.path = path;
  if (q != std::string::npos) req.query = ParseQuery(target.substr(q + 1));
  for (const auto& f : msg) {
    req.headers[Sys::AsciiLower(std::string(f.name_string()))] = std::string(f.value());
  }
  req.body = msg.body();
  req.remote = AddressKey(remote);
  return req;
}

bool IsProxySignature(const uint8_t* head) {
  static constexpr uint8_t signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
  return std::equal(signature, signature + 12, head);
}

int ProxyRestSize(const uint8_t* head) {
  if (!IsProxySignature(head) || (head[12] >> 4) != 2) return -1;
  const int size = (head[14] << 8) | head[15];
  return size <= static_cast<int>(MaxProxyRest) ? size : -1;
}

std::optional<std::string> ProxyClient(const uint8_t* head, const std::string& rest, const std::string& peer) {
  if (ProxyRestSize(head) != static_cast<int>(rest.size())) return std::nullopt;
  const int command = head[12] & 0x0F, family = head[13] >> 4;
  if (command == 0) return peer;
  if (command != 1) return std::nullopt;
  IpAddress a;
  if (family == 1) {
    if (rest.size() < 12) return std::nullopt;
    std::copy(rest.begin(), rest.begin() + 4, a.bytes.begin());
  } else if (family == 2) {
    if (rest.size() < 36) return std::nullopt;
    std::copy(rest.begin(), rest.begin() + 16, a.bytes.begin());
    a.v6 = true;
    // IPv4 mapped into IPv6 is the IPv4 client.
    if (auto plain = ParseIp(FormatIp(a))) a = *plain;
  } else if (family == 0 || family == 3) {
    return peer;
  } else {
    return std::nullopt;
  }
  return FormatIp(a);
}

std::optional<std::string> HubDevice(const std::string& path) {
  const std::string prefix = "/hub/", suffix = "/live";
  if (path.size() <= prefix.size() + suffix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  std::string device = PercentDecode(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()), false);
  if (device.empty()) return std::nullopt;
  return device;
}

RequestBounds::RequestBounds(WireParser& parser, uint64_t maxOutside) : parser_(parser), max_(maxOutside) {
  onChunk_ = [this](uint64_t size, boost::beast::string_view, boost::beast::error_code&) {
    chunkSize_ = size;
    bodyAtChunk_ = parser_.get().body().size();
  };
  parser_.on_chunk_header(onChunk_);
}

size_t RequestBounds::Put(boost::asio::const_buffer data, boost::beast::error_code& ec) {
  size_t offered = data.size();
  bool cut = false;
  // Once the header is in, a chunked body is handed over no further than the rest of the
  // chunk under way and what the bound leaves: a chunk's line or a trailer that does not end
  // within that is over the bound (as the parser refuses a header that fills its limit
  // unended), and is never parsed (nor kept) whole.
  // The header is handed over no further than the bound either.
  if (!parser_.is_header_done() || parser_.chunked()) {
    const uint64_t chunkLeft =
        parser_.is_header_done()
            ? chunkSize_ - std::min<uint64_t>(chunkSize_, parser_.get().body().size() - bodyAtChunk_)
            : 0;
    const uint64_t window = chunkLeft + (max_ - std::min(max_, outside_));
    if (offered >= window) {
      offered = static_cast<size_t>(window);
      cut = true;
    }
  }
  const size_t bodyBefore = parser_.get().body().size();
  // The header is taken alone, so that the window above holds from the body's first byte.
  const bool eager = parser_.eager();
  if (!parser_.is_header_done()) parser_.eager(false);
  const size_t used = parser_.put(boost::asio::const_buffer(data.data(), offered), ec);
  parser_.eager(eager);
  outside_ += used - (parser_.get().body().size() - bodyBefore);
  // Over the bound; or at it with the body's chunks unended, where any byte more is outside.
  const bool full = parser_.is_header_done() && parser_.chunked() && !parser_.is_done() && outside_ >= max_ &&
                    parser_.get().body().size() - bodyAtChunk_ >= chunkSize_;
  if (outside_ > max_ || (cut && ec == http::error::need_more) || full) ec = http::error::header_limit;
  return used;
}

}  // namespace Pylonar::CloudService
