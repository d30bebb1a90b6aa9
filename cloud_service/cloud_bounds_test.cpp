// What the front door reads of a request's body before it answers: a target outside the API's
// base path and the identity routes, signed-in or not, take a small body only (refused before
// it is read when its length is announced longer); a refused body still on its way is read and
// dropped for a bounded time and size, then the connection ends.
#include <poll.h>

#include <chrono>
#include <string>

#include "cloud_service/test_support.h"
#include "cloud_service/wire.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

class CloudBounds : public CloudFixture {
 protected:
  // A TLS connection to the service, its lowest layer bounded by the default wait.
  struct Connection {
    asio::io_context ioc;
    asio::ssl::context ctx{asio::ssl::context::tls_client};
    beast::ssl_stream<beast::tcp_stream> stream{ioc, ctx};
    Connection(uint16_t port, const std::string& caFile) {
      ctx.load_verify_file(caFile);
      beast::get_lowest_layer(stream).expires_after(ScaledLimit(WaitLimitMs));
      beast::get_lowest_layer(stream).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      stream.handshake(asio::ssl::stream_base::client);
    }
    // Whether the service has said something more (its end of the TLS session, once it stops
    // draining) or closed: the socket reads, without reading it.
    bool Spoke() {
      pollfd p{beast::get_lowest_layer(stream).socket().native_handle(), POLLIN, 0};
      return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
  };

  // A request of `target` announcing `length` bytes of body and sending none of them; the
  // answer is read.
  int Announced(Connection& c, const std::string& target, uint64_t length) {
    const std::string head =
        "POST " + target +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
        "\r\n\r\n";
    asio::write(c.stream, asio::buffer(head));
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> res;
    beast::error_code ec;
    beast::http::read(c.stream, buffer, res, ec);
    EXPECT_FALSE(ec) << target << ": no answer before the body: " << ec.message();
    return res.result_int();
  }
};

// The body bound of each kind of target, at it and one byte past it, the whole body sent; past
// it the same answer comes with the length announced and no byte of the body sent.
TEST_P(CloudBounds, OutsideTheBaseAndOnTheIdentityRoutesABodyIsSmall) {
  auto padded = [](uint64_t size) {
    std::string body = json{{"email", "pad@example.test"}, {"password", ""}, {"pad", ""}}.dump();
    body.insert(body.size() - 2, size - body.size(), 'p');
    return body;
  };
  const struct Case {
    const char* target;
    uint64_t bound;
    int atTheBound;
  } cases[] = {
      {"/", CloudService::MaxSmallBody, 404},
      {"/elsewhere", CloudService::MaxSmallBody, 404},
      {"/v1x/sync/docs", CloudService::MaxSmallBody, 404},  // not below /v1: its first segment is another
      {"/v/sync/docs", CloudService::MaxSmallBody, 404},
      {"/sync/docs", CloudService::MaxSmallBody, 404},
      {"/v1/identity/password", CloudService::MaxIdentityBody, 401},  // a signed-in caller's
      {"/v1/identity/signout", CloudService::MaxIdentityBody, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(c.atTheBound, Call(server_->Port(), ca_.caFile.string(), "POST", c.target, padded(c.bound)).status)
        << "at the bound";
    EXPECT_EQ(413, Call(server_->Port(), ca_.caFile.string(), "POST", c.target, padded(c.bound + 1)).status)
        << "a byte past it";
    Connection announced(server_->Port(), ca_.caFile.string());
    EXPECT_EQ(413, Announced(announced, c.target, c.bound + 1)) << "announced a byte past it";
  }
  // The near miss of the targets outside: below the base a signed-in route keeps the service's
  // own, larger bound.
  EXPECT_EQ(401, Api("POST", "/sync/docs", padded(CloudService::MaxSmallBody + 1)).status);
}

// Told 413, a client that goes on sending is read from for about 2 s at most, then its
// connection ends; sending fast, it ends once about 16 MiB were taken.
TEST_P(CloudBounds, ARefusedBodyIsDrainedForTwoSecondsAndSixteenMebibytesAtMost) {
  constexpr uint64_t DrainedBytes = 16u << 20, DrainMs = 2000;
  // What the sockets of a loopback connection may hold, beside what the service read.
  constexpr uint64_t Buffered = 12u << 20;
  const std::string chunk(64 * 1024, 'x');
  {
    SCOPED_TRACE("slowly");
    Connection c(server_->Port(), ca_.caFile.string());
    ASSERT_EQ(413, Announced(c, "/v1/identity/signin", uint64_t{1} << 30));
    const auto refused = Clock::now();
    const auto limit = refused + ScaledLimit(WaitLimitMs);
    bool spoke = false;
    uint64_t sent = 0;
    while (!spoke && Clock::now() < limit) {
      beast::error_code ec;
      asio::write(c.stream, asio::buffer(chunk.data(), 1024), ec);
      if (ec) break;
      sent += 1024;
      const auto pause = Clock::now() + std::chrono::milliseconds(20);
      while (!(spoke = c.Spoke()) && Clock::now() < pause) std::this_thread::yield();
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - refused).count();
    EXPECT_LT(sent, DrainedBytes / 4) << "sent slowly";
    EXPECT_GE(ms, DrainMs - 100) << "the drain ended early";
    EXPECT_LE(ms, static_cast<int64_t>(DrainMs) + Scaled(900)) << "the drain went on past its time";
  }
  {
    SCOPED_TRACE("fast");
    Connection c(server_->Port(), ca_.caFile.string());
    ASSERT_EQ(413, Announced(c, "/v1/identity/signin", uint64_t{1} << 30));
    uint64_t sent = 0;
    while (!c.Spoke()) {
      beast::error_code ec;
      asio::write(c.stream, asio::buffer(chunk), ec);
      if (ec) break;
      sent += chunk.size();
      ASSERT_LT(sent, uint64_t{1} << 30) << "no end to the drain";
    }
    EXPECT_GE(sent + Buffered, DrainedBytes) << "the drain ended early";
    EXPECT_LE(sent, DrainedBytes + Buffered) << "the drain took more than its bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudBounds, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
