// The service's front door against a stranger without an account: the sign-in page filled
// once whatever its values hold; what a request sends outside its body bounded as its header
// is, with each connection's read buffer; credentials checked before a body is read; the
// connections that wait for a request bounded for the whole service, and the program's
// sign-in requests per address and in all, each without keeping out the owner; every answer
// marked not to be sniffed.
#include <future>
#include <thread>

#include "cloud_service/signin_code.h"
#include "cloud_service/test_support.h"
#include "main/cloud/account/signin.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
namespace http = beast::http;

// A TLS connection that writes whatever bytes it is given, from `address` (any of
// 127.0.0.0/8), and reads one answer; every wait within the suite's limit.
class RawConnection {
 public:
  RawConnection(uint16_t port, const std::string& caFile, const std::string& address = "127.0.0.1")
      : ctx_(asio::ssl::context::tls_client), stream_(ioc_, ctx_) {
    ctx_.load_verify_file(caFile);
    ctx_.set_verify_mode(asio::ssl::verify_peer);
    auto& socket = beast::get_lowest_layer(stream_).socket();
    socket.open(asio::ip::tcp::v4());
    socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address(address), 0));
    beast::get_lowest_layer(stream_).expires_after(std::chrono::milliseconds(Scaled(WaitLimitMs)));
    beast::get_lowest_layer(stream_).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    stream_.handshake(asio::ssl::stream_base::client);
  }
  void Write(const std::string& bytes) {
    beast::get_lowest_layer(stream_).expires_after(std::chrono::milliseconds(Scaled(WaitLimitMs)));
    asio::write(stream_, asio::buffer(bytes));
  }
  // The status of the next answer; 0, with why, when none came.
  int Answer(std::string* why = nullptr, std::string* body = nullptr) {
    beast::get_lowest_layer(stream_).expires_after(std::chrono::milliseconds(Scaled(WaitLimitMs)));
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(stream_, buffer_, res, ec);
    if (ec) {
      if (why) *why = ec.message();
      return 0;
    }
    if (body) *body = res.body();
    return static_cast<int>(res.result_int());
  }
  // Writes `chunk` again and again, up to `times`, while it waits for an answer, which
  // stops the writing: the answer's status (0 when none came) and how often it wrote.
  std::pair<int, int64_t> StreamUntilAnswered(const std::string& head, const std::string& chunk, int64_t times) {
    int64_t written = 0;
    bool answered = false;
    std::function<void()> next = [&] {
      if (answered || written == times) return;
      asio::async_write(stream_, asio::buffer(chunk), [&](beast::error_code ec, size_t) {
        if (ec) return;
        ++written;
        next();
      });
    };
    asio::write(stream_, asio::buffer(head));
    http::response<http::string_body> res;
    beast::error_code readEc;
    http::async_read(stream_, buffer_, res, [&](beast::error_code ec, size_t) {
      readEc = ec;
      answered = true;
      beast::get_lowest_layer(stream_).cancel();
    });
    next();
    ioc_.restart();
    ioc_.run_for(std::chrono::milliseconds(Scaled(WaitLimitMs)));
    return {answered && !readEc ? static_cast<int>(res.result_int()) : 0, written};
  }

 private:
  asio::io_context ioc_;
  asio::ssl::context ctx_;
  beast::ssl_stream<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
};

// The value of one line of /metrics, or -1.
int64_t Metric(const std::string& text, const std::string& name) {
  const size_t at = text.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stoll(text.substr(at + name.size() + 2));
}

constexpr const char* AllKeys = "{{PORT}}{{STATE}}{{CHALLENGE}}{{ASKED}}{{PC}}{{AGO}}{{THEME}}{{SIGNUP}}";

class CloudFrontDoor : public CloudFixture {
 protected:
  void Restart(std::vector<std::pair<std::string, std::string>> settings) {
    StopService();
    settings_ = std::move(settings);
    StartService();
  }
  RawConnection Raw(const std::string& address = "127.0.0.1") {
    return RawConnection(server_->Port(), ca_.caFile.string(), address);
  }
  std::string Metrics() { return Call(server_->Port(), ca_.caFile.string(), "GET", "/metrics").body; }
  // The program's request of a sign-in, from `address`.
  HttpResult Ask(const std::string& challenge, const std::string& address, const std::string& name = "Mina's PC") {
    const std::string body =
        json{{"challenge", challenge}, {"state", std::string(32, 'c')}, {"port", "4321"}, {"name", name}}.dump();
    return Call(server_->Port(), ca_.caFile.string(), "POST", "/v1/identity/signin-request", body, {},
                {.address = address});
  }
  HttpResult Page(const std::string& challenge) {
    return Api("GET", "/signin?port=4321&state=" + std::string(32, 'c') + "&challenge=" + challenge);
  }
};

// The template is filled in one pass: a value that holds a key, any key, is written as it
// is, keys of the template are each replaced where they stand, and braces around anything
// else stay. A name of single braces (the near miss of a key) is plain text too.
TEST(CloudSignInPage, TheTemplateIsFilledOnceWhateverItsValuesHold) {
  const std::map<std::string, std::string> every = {{"PORT", AllKeys},  {"STATE", AllKeys}, {"CHALLENGE", AllKeys},
                                                    {"ASKED", AllKeys}, {"PC", AllKeys},    {"AGO", AllKeys},
                                                    {"THEME", AllKeys}, {"SIGNUP", AllKeys}};
  struct Case {
    std::string page;
    std::map<std::string, std::string> values;
    std::string filled;
  } cases[] = {
      {"<{{PC}}|{{PORT}}>", every, std::string("<") + AllKeys + "|" + AllKeys + ">"},
      {"{{A}}{{B}}{{A}}", {{"A", "{{B}}"}, {"B", "{{A}}"}}, "{{B}}{{A}}{{B}}"},
      {"{{{{A}}}}", {{"A", "a"}}, "{{a}}"},
      {"{{{A}}}", {{"A", "a"}}, "{{{A}}}"},
      {"x{{A", {{"A", "a"}}, "x{{A"},
      {"{{X}} {{}} }} {{A}}", {{"A", "{PC}"}}, "{{X}} {{}} }} {PC}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(c.filled, CloudService::FillTemplate(c.page, c.values));
  }
}

// A PC's name that holds every key of the page, and its near miss of single braces, are
// named on the page as given, at once; the rest of the page is as it is for any name.
TEST_P(CloudFrontDoor, APcNameHoldingThePagesKeysIsShownAsGiven) {
  for (const std::string& name : {std::string(AllKeys) + AllKeys, std::string("{PC}"), std::string("{{PC}")}) {
    SCOPED_TRACE(name);
    const std::string challenge = Cloud::AccountSignIn::NewVerifier().second;
    ASSERT_EQ(200, Ask(challenge, "127.0.0.1", name).status);
    HttpResult page = Page(challenge);
    ASSERT_EQ(200, page.status);
    EXPECT_NE(std::string::npos, page.body.find("data-pc=\"" + name + "\"")) << page.body.substr(0, 600);
    EXPECT_NE(std::string::npos, page.body.find("data-asked=\"yes\""));
    EXPECT_NE(std::string::npos, page.body.find("data-challenge=\"" + challenge + "\""));
  }
}

// What a request sends outside its body is bounded as its header is: a chunked request's
// header, chunk lines (with their extensions) and trailer, together. One that reaches the
// bound unended is answered 431 at once, nothing more sent, and its connection's read buffer
// held no more than the bound and a record; one that ends at the bound is read. An endless
// header line is the near miss that was bounded already.
TEST_P(CloudFrontDoor, WhatARequestSendsOutsideItsBodyEndsAtTheHeaderBound) {
  constexpr size_t Bound = 4096;
  Restart({{"max_header", std::to_string(Bound)}});
  const std::string head = "POST /v1/identity/signin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  // Each case: what precedes the endless part, the endless part's byte, and what ends it.
  struct Case {
    const char* name;
    std::string before;
    char fill;
    std::string end;
    size_t body;  // bytes of the body among them
  } cases[] = {
      {"header line", head + "X-Pad: ", 'p', "\r\n\r\n", 0},
      {"trailer", chunked + "2\r\n{}\r\n0\r\nX-Trailer: ", 't', "\r\n\r\n", 2},
      {"chunk extension", chunked + "2;x=", 'e', "\r\n{}\r\n0\r\n\r\n", 2},
      {"one-byte chunks", chunked, 0, "0\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request with `outside` bytes outside its body, ended or cut short before its end.
    auto request = [&](size_t outside, bool ended) {
      std::string out = c.before;
      size_t body = c.body;
      const size_t end = ended ? c.end.size() : 0;
      if (c.fill != 0) {
        out += std::string(outside + body - out.size() - end, c.fill);
      } else {
        // One-byte chunks "1\r\nx\r\n" (five bytes outside each), then single bytes of a
        // chunk line's leading zeros to land on the count.
        while (out.size() - body + 5 + end <= outside) {
          out += "1\r\nx\r\n";
          ++body;
        }
        out += std::string(outside + body - out.size() - end, '0');
      }
      return ended ? out + c.end : out;
    };
    RawConnection at = Raw();
    at.Write(request(Bound, true));
    EXPECT_NE(431, at.Answer()) << "at the bound";
    RawConnection over = Raw();
    over.Write(request(Bound, false));
    std::string why;
    EXPECT_EQ(431, over.Answer(&why)) << why;
  }
  const int64_t peak = Metric(Metrics(), "pylonar_cloud_read_buffer_peak_bytes");
  EXPECT_GT(peak, 0);
  EXPECT_LE(peak, static_cast<int64_t>(Bound + 16 * 1024));
}

// The same sent without end on one connection each, a stranger's at the service's own
// bound: a trailer, a chunk extension and a million one-byte chunks are refused 431 while
// they are sent, and no read buffer grew past the bound and a record.
TEST_P(CloudFrontDoor, EndlessPartsOfARequestAreRefusedWhileTheyAreSent) {
  const std::string chunked = "POST /v1/sync/docs HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string head, piece;
    int64_t times;
  } cases[] = {
      {"trailer",
       "POST /v1/identity/signin HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: ",
       std::string(65536, 't'), 1024},
      {"chunk extension",
       "POST /v1/identity/signin HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n1;e=",
       std::string(65536, 'e'), 1024},
      {"a million one-byte chunks",
       "POST /v1/identity/signin HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       [] {
         std::string chunks;
         for (int i = 0; i < 10000; ++i) chunks += "1\r\nx\r\n";
         return chunks;
       }(),
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection stranger = Raw();
    const auto [status, written] = stranger.StreamUntilAnswered(c.head, c.piece, c.times);
    EXPECT_EQ(431, status) << "after " << written << " of " << c.times << " pieces";
    EXPECT_LT(written, c.times) << "the answer came only once all was sent";
  }
  const int64_t peak = Metric(Metrics(), "pylonar_cloud_read_buffer_peak_bytes");
  EXPECT_LE(peak, CloudService::Config{}.maxHeader + 16 * 1024);
}

// A route for a signed-in caller checks the credentials of the header before it reads the
// body: a megabyte announced and none sent is answered 401 at once without a bearer, with a
// made-up one, and with a bearer but no device for a device's route. The device's own
// request is the near miss: its body is waited for and read.
TEST_P(CloudFrontDoor, ASignedInRouteRefusesACallerBeforeItsBody) {
  TestDevice a = Register("door@example.test", "pc-a");
  const std::string body = json{{"docs", json::array()}, {"pad", std::string((1 << 20) - 32, 'p')}}.dump();
  auto head = [&](const std::map<std::string, std::string>& headers) {
    std::string out =
        "POST /v1/sync/docs HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    return out + "\r\n";
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> headers;
  } cases[] = {
      {"no bearer", {}},
      {"a made-up bearer", {{"Authorization", "Bearer eyJhbGciOiJFUzI1NiJ9.e30.c2ln"}}},
      {"a bearer without its device", {{"Authorization", "Bearer " + a.idToken}}},
      {"a device's wrong secret", {{"Authorization", "Bearer " + a.idToken}, {"X-Pylonar-Device", a.id + ":wrong"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection stranger = Raw();
    stranger.Write(head(c.headers));
    std::string why;
    EXPECT_EQ(401, stranger.Answer(&why)) << why;
  }
  RawConnection device = Raw();
  device.Write(head(a.Headers()));
  device.Write(body);
  std::string why, answer;
  EXPECT_NE(401, device.Answer(&why, &answer)) << why << answer;
  // Sent whole, the refusal is read as well.
  EXPECT_EQ(401, Api("POST", "/sync/docs", body).status);
}

// The connections that wait for a request are bounded for the whole service: at the bound a
// stranger's next connection is refused 503, from the address that holds the most and from
// one that holds one fewer (the near miss), while the owner's call, from an address that
// holds two fewer, takes the place of the stranger's longest-waiting one and is answered;
// the owner's hub connection is no waiting one.
TEST_P(CloudFrontDoor, ConnectionsPastTheServicesBoundAreRefusedWhileTheOwnersCallsAreAnswered) {
  Restart({{"max_idle_connections", "6"}});
  TestDevice owner = Register("idle@example.test", "pc-a");
  auto hub = Hub(owner);
  KeptClient watch(server_->Port(), ca_.caFile.string(), "127.0.0.1");
  auto waiting = [&] {
    std::string text;
    watch.Call("GET", "/metrics", {}, {}, &text);
    return Metric(text, "pylonar_cloud_connections_waiting");
  };
  // The registration's connections end on the service's side a moment after on ours.
  ASSERT_TRUE(WaitUntil([&] { return waiting() == 0; })) << "the registration's connections still wait";
  // The watch waits between its calls: five more reach the bound.
  std::vector<std::unique_ptr<RawConnection>> stranger;
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.3", "127.0.0.2"})
    stranger.push_back(std::make_unique<RawConnection>(server_->Port(), ca_.caFile.string(), address));
  ASSERT_EQ(5, waiting()) << "every stranger's connection waits";
  for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
    SCOPED_TRACE(address);
    HttpResult over = Call(server_->Port(), ca_.caFile.string(), "GET", "/healthz", {}, {}, {.address = address});
    EXPECT_EQ(503, over.status);
    EXPECT_EQ("idle", over.Json().value("limit", "")) << over.body;
  }
  EXPECT_EQ(200, As(owner, "GET", "/devices").status) << "the owner's call";
  // Its place was the stranger's first connection's.
  stranger[0]->Write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(0, stranger[0]->Answer());
  stranger[1]->Write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(200, stranger[1]->Answer());
  std::string text;
  watch.Call("GET", "/metrics", {}, {}, &text);
  EXPECT_EQ(1, Metric(text, "pylonar_cloud_connections_displaced_total"));
  EXPECT_EQ(2, Metric(text, "pylonar_cloud_connections_refused_total{limit=\"idle\"}"));
  ASSERT_TRUE(hub->Say(json{{"type", "ping"}}.dump()) == beast::error_code{});
  EXPECT_TRUE(hub->Next("pong").has_value()) << "the owner's hub";
}

// The program's sign-in requests are bounded per address and in all. A filled table takes
// the person's request in the place of the oldest of the address that holds the most, and
// the person's sign-in goes on to its code; a stranger's address that holds as many as the
// most (the near miss) is refused, as is one past its own bound.
TEST_P(CloudFrontDoor, AFilledSignInRequestTableLetsThePersonsSignInThrough) {
  Restart({{"signin_requests_per_address", "3"}, {"max_signin_requests", "6"}});
  const std::string account = service_->AddAccount("asker@example.test", "correct horse battery");
  std::vector<std::string> asked;
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.3"}) {
    asked.push_back(Cloud::AccountSignIn::NewVerifier().second);
    ASSERT_EQ(200, Ask(asked.back(), address).status) << address;
  }
  EXPECT_EQ(429, Ask(Cloud::AccountSignIn::NewVerifier().second, "127.0.0.2").status) << "past its address's bound";
  const auto [verifier, challenge] = Cloud::AccountSignIn::NewVerifier();
  ASSERT_EQ(200, Ask(challenge, "127.0.0.1").status) << "the person's, in a full table";
  EXPECT_EQ(429, Ask(Cloud::AccountSignIn::NewVerifier().second, "127.0.0.3").status) << "as many as the most";
  EXPECT_EQ(6, service_->store().Query("SELECT COUNT(*) FROM signin_requests")[0].Int(0));
  EXPECT_NE(std::string::npos, Page(asked[0]).body.find("data-asked=\"no\""))
      << "the oldest of the address with the most";
  EXPECT_NE(std::string::npos, Page(asked[1]).body.find("data-asked=\"yes\""));
  EXPECT_NE(std::string::npos, Page(challenge).body.find("data-asked=\"yes\""));
  HttpResult code = Api("POST", "/identity/signin",
                        json{{"email", "asker@example.test"},
                             {"password", "correct horse battery"},
                             {"challenge", challenge},
                             {"state", std::string(32, 'c')},
                             {"port", "4321"}}
                            .dump());
  ASSERT_EQ(200, code.status) << code.body;
  HttpResult tokens = Api("POST", "/identity/code",
                          json{{"code", code.Json().value("code", "")},
                               {"verifier", verifier},
                               {"state", std::string(32, 'c')},
                               {"port", "4321"}}
                              .dump());
  EXPECT_EQ(200, tokens.status) << tokens.body;
  EXPECT_EQ(account, tokens.Json().value("uid", ""));
  // Requests that ran out make room.
  service_->AdvanceClock(CloudService::SignInRequestLifetimeMs + 1000);
  EXPECT_EQ(200, Ask(Cloud::AccountSignIn::NewVerifier().second, "127.0.0.3").status);
}

// Every answer says not to guess its type: the pages' scripts and style sheets, the pages,
// an API answer and a refusal.
TEST_P(CloudFrontDoor, EveryAnswerIsMarkedNotToBeSniffed) {
  for (const char* target :
       {"/v1/signin.js", "/v1/signin.css", "/v1/app.js", "/v1/app.css", "/v1/texts.js", "/v1/mark.svg", "/v1/xterm.css",
        "/v1/app", "/v1/identity/jwks", "/v1/devices", "/v1/nowhere", "/healthz"}) {
    SCOPED_TRACE(target);
    HttpResult r = Call(server_->Port(), ca_.caFile.string(), "GET", target);
    EXPECT_NE(0, r.status);
    EXPECT_EQ("nosniff", r.headers["x-content-type-options"]);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudFrontDoor, ::testing::Values("sqlite", "postgres"),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
