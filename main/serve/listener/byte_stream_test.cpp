// The device connection's byte stream: closing it ends the connection at once but keeps its
// descriptor until the stream is freed, so a thread still inside a TLS call cannot reach the
// next connection through a reused number.
#include "main/serve/listener/byte_stream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

namespace Pylonar::Companion {
namespace {

bool Open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(TlsStreamTest, CloseEndsTheConnectionAndTheNumberIsGivenBackOnlyWithTheStream) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fds[0]);
  auto stream = std::make_unique<TlsStream>(ssl, fds[0]);
  stream->Close();
  // The far end sees the end at once...
  char b;
  EXPECT_EQ(::read(fds[1], &b, 1), 0);
  // ...while the number stays this stream's: the next socket cannot be given it.
  EXPECT_TRUE(Open(fds[0]));
  const int next = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_NE(next, fds[0]);
  ::close(next);
  stream->Close();  // a second close changes nothing
  EXPECT_TRUE(Open(fds[0]));
  stream.reset();
  EXPECT_FALSE(Open(fds[0]));
  ::close(fds[1]);
  SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace Pylonar::Companion
