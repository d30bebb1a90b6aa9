#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "main/cloud/account/mini_http.h"

namespace Pylonar::Cloud {
namespace {

// A stream that hands out the given pieces one read at a time, then the end of the stream.
class Pieces final : public MiniHttp::Stream {
 public:
  explicit Pieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  size_t ReadSome(char* buffer, size_t n) override {
    if (next_ >= pieces_.size()) return 0;
    std::string& piece = pieces_[next_];
    size_t take = std::min(n, piece.size());
    std::copy_n(piece.data(), take, buffer);
    piece.erase(0, take);
    if (piece.empty()) ++next_;
    ++reads;
    return take;
  }
  void WriteAll(std::string_view bytes) override { written += bytes; }
  int reads = 0;
  std::string written;

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
};

struct ReadCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string method, path, body;
};

TEST(MiniHttp, ReadsOneRequestFromItsPieces) {
  const std::string utf8 = "{\"email\":\"김철수@예시.kr\"}";
  const std::vector<ReadCase> cases = {
      {"header in three segments, the empty line split", {"GET /abc HT", "TP/1.1\r\nHost: x\r\n\r", "\n"}, "GET", "/abc", ""},
      {"bare GET", {"GET\r\n\r\n"}, "GET", "/", ""},
      {"query stays in the path", {"GET /s?x=1 HTTP/1.1\r\n\r\n"}, "GET", "/s?x=1", ""},
      {"lower-case length", {"POST /d HTTP/1.1\r\ncontent-length: 3\r\n\r\nabc"}, "POST", "/d", "abc"},
      {"the first of two lengths", {"POST /d HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\nab"}, "POST", "/d", "ab"},
      {"length with sign and blanks", {"POST /d HTTP/1.1\r\nContent-Length:  +2 \r\n\r\nab"}, "POST", "/d", "ab"},
      {"body over several reads", {"POST /d HTTP/1.1\r\nContent-Length: 10\r\n\r\n01", "234", "56789"}, "POST", "/d", "0123456789"},
      {"length 0 returns at once", {"POST /d HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "never read"}, "POST", "/d", ""},
      {"bytes past the length stay", {"POST /d HTTP/1.1\r\nContent-Length: 1\r\n\r\nabc"}, "POST", "/d", "abc"},
      {"peer gone during the body", {"POST /d HTTP/1.1\r\nContent-Length: 50\r\n\r\npart"}, "POST", "/d", "part"},
      {"UTF-8 body", {"POST /d HTTP/1.1\r\nContent-Length: " + std::to_string(utf8.size()) + "\r\n\r\n" + utf8}, "POST", "/d", utf8},
      {"peer gone before the empty line", {"GET /abc HTTP/1.1\r\nHost: x\r\n"}, "", "", ""},
      {"nothing at all", {}, "", "", ""},
  };
  for (const auto& c : cases) {
    Pieces stream(c.pieces);
    MiniHttp::Request r = MiniHttp::Read(stream);
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.path, c.path) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
}

TEST(MiniHttp, RefusesBadLengthsAndOversizedRequests) {
  auto read = [](std::vector<std::string> pieces) {
    Pieces stream(std::move(pieces));
    MiniHttp::Read(stream);
  };
  EXPECT_THROW(read({"POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n"}), std::invalid_argument);
  EXPECT_THROW(read({"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n"}), std::invalid_argument);
  EXPECT_THROW(read({"POST / HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n"}), std::out_of_range);
  EXPECT_THROW(read({"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"}), std::out_of_range);
  EXPECT_THROW(read({"POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n"}), std::length_error);
  // A header block that never ends is cut once it passes the cap, without reading on.
  std::vector<std::string> endless(40, "X-Filler: " + std::string(2000, 'a') + "\r\n");
  endless.insert(endless.begin(), "GET / HTTP/1.1\r\n");
  Pieces stream(endless);
  EXPECT_THROW(MiniHttp::Read(stream), std::length_error);
  EXPECT_LT(stream.reads, 40);
}

TEST(MiniHttp, WritesStatusLengthTypeAndClose) {
  Pieces out({});
  MiniHttp::Write(out, 200, "text/html; charset=utf-8", "<p>안녕</p>");
  EXPECT_EQ(out.written, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 13\r\n"
                         "Connection: close\r\n\r\n<p>안녕</p>");
  Pieces empty({});
  MiniHttp::Write(empty, 204, "text/plain", "");
  EXPECT_EQ(empty.written, "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
                           "Connection: close\r\n\r\n");
  EXPECT_STREQ(MiniHttp::Reason(404), "Not Found");
}

TEST(MiniHttp, ASocketReadEndsWhenCancelled) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The stream asks before each wait: the first wait finds the start of a request, the
  // second, waiting for the rest of it, is told the read was cancelled.
  int asks = 0;
  MiniHttp::SocketStream stream(fds[0], [&] { return ++asks >= 2; });
  ASSERT_EQ(::write(fds[1], "GET /a", 6), 6);
  EXPECT_THROW(MiniHttp::Read(stream), Sys::OperationCancelled);
  EXPECT_EQ(asks, 2);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace Pylonar::Cloud
