// A client of the Secure socket for tests, run as its own process (so the server sees a
// real peer: its user, its session, its program file).
//
//   secure_pipe_test_client <socket> <request hex> <reply bytes> [hold ms]
//
// Connects, writes the request bytes, reads up to <reply bytes> bytes (3000 ms), and prints
// "server-uid U", then "reply HEX" when all came, or "closed HEX" when the server closed
// first (or "quiet HEX" when nothing more came in time). Then it keeps the connection open
// for [hold ms] before it exits.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/unix_socket/unix_socket.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: secure_pipe_test_client <socket> <request hex> <reply bytes> [hold ms]\n", stderr);
    return 2;
  }
  int err = 0;
  auto s = Pylonar::Sys::UnixStream::Connect(argv[1], 3000, &err);
  if (!s.Valid()) {
    std::printf("connect-fail %d\n", err);
    return 1;
  }
  auto peer = s.Peer();
  std::printf("server-uid %u\n", peer ? static_cast<unsigned>(peer->uid) : 4294967295u);
  std::string hex = argv[2], req;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) req += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  if (!req.empty() && !s.WriteAll(req, 3000)) {
    // The server closed the connection before the request went out.
    std::printf(errno == EPIPE || errno == ECONNRESET ? "closed \n" : "write-fail %d\n", errno);
    return 0;
  }
  size_t want = std::strtoul(argv[3], nullptr, 10);
  std::string got;
  const char* how = "reply";
  while (got.size() < want) {
    char c = 0;
    if (!s.ReadExact(&c, 1, 3000)) {
      how = errno == ETIMEDOUT ? "quiet" : "closed";
      break;
    }
    got += c;
  }
  if (want == 0) {
    // Only asked whether the server keeps the connection: see whether it closes it.
    char c = 0;
    how = s.ReadExact(&c, 1, 500) ? "reply" : (errno == ETIMEDOUT ? "quiet" : "closed");
  }
  std::printf("%s ", how);
  for (unsigned char c : got) std::printf("%02x", c);
  std::printf("\n");
  std::fflush(stdout);
  if (argc > 4) ::usleep(static_cast<useconds_t>(std::strtoul(argv[4], nullptr, 10)) * 1000);
  return 0;
}
