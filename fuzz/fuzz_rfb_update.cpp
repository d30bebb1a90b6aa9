// The RFB client after a plain handshake, fed whatever a hostile server may send next: the
// input is the ServerInit (desktop size, pixel format, name) followed by any server messages,
// framebuffer updates of every encoding the client offers among them, desktop resizes in the
// middle of updates, cursors and cut text. The client runs over one end of a socket pair whose
// other end holds the greeting and the input. Whatever arrives, every damaged box the client reports lies inside its
// framebuffer of that moment and is read whole (as the VNC view copies it), every cursor is
// read whole, and the session ends with one of the client's own errors.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "main/vnc/rfb_client.h"

using namespace Pylonar;
using namespace Pylonar::Vnc;

namespace {

// A 3.8 greeting, security None offered and its result: the client then sends ClientInit and
// reads the input as the ServerInit.
const uint8_t Greeting[] = {'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n', 1, 1, 0, 0, 0, 0};
// Writes the script, ends the stream and reads what the client sends meanwhile, on its own
// thread, so that neither side waits for the other: even a short script of many empty updates
// draws more update requests than a socket pair holds.
void Serve(int fd, const std::vector<uint8_t>& script) {
  size_t done = 0;
  char sink[4096];
  while (done < script.size()) {
    pollfd p{fd, short(POLLOUT | POLLIN), 0};
    if (::poll(&p, 1, -1) <= 0) return;
    if ((p.revents & POLLIN) && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0) return;
    if (p.revents & (POLLERR | POLLHUP)) return;
    if (p.revents & POLLOUT) {
      ssize_t n = ::send(fd, script.data() + done, script.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN) return;
      if (n > 0) done += size_t(n);
    }
  }
  ::shutdown(fd, SHUT_WR);
  while (::recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

class Checker final : public RfbClient::IListener {
 public:
  RfbClient* client = nullptr;
  void Connected(const std::string&, int width, int height) override {
    FUZZ_CHECK(width == client->Width() && height == client->Height());
  }
  void Resized(int width, int height) override {
    FUZZ_CHECK(width == client->Width() && height == client->Height());
    FUZZ_CHECK(width <= RfbClient::MaxSide && height <= RfbClient::MaxSide);
  }
  void Damaged(int x, int y, int width, int height) override {
    FUZZ_CHECK(x >= 0 && y >= 0 && width > 0 && height > 0);
    FUZZ_CHECK(int64_t(x) + width <= client->Width() && int64_t(y) + height <= client->Height());
    const uint32_t* fb = client->Framebuffer();
    uint32_t mix = 0;
    for (int r = y; r < y + height; ++r) {
      const uint32_t* row = fb + size_t(r) * size_t(client->Width());
      for (int c = x; c < x + width; ++c) mix ^= row[c];
    }
    sink_ ^= mix;
  }
  void Cursor(const uint32_t* pixels, int width, int height, int, int) override {
    if (!pixels) {
      FUZZ_CHECK(width == 0 && height == 0);
      return;
    }
    FUZZ_CHECK(width > 0 && height > 0 && width <= RfbClient::MaxCursorSide && height <= RfbClient::MaxCursorSide);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) sink_ ^= pixels[i];
  }
  void Clipboard(const std::string& text) override { FUZZ_CHECK(text.size() <= RfbClient::MaxCutText); }
  std::optional<std::vector<uint32_t>> DecodeJpeg(const uint8_t* data, size_t size) override {
    return DecodeJpegPixels(data, size);
  }

 private:
  uint32_t sink_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pair[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
  std::vector<uint8_t> script(Greeting, Greeting + sizeof Greeting);
  script.insert(script.end(), data, data + size);
  std::thread writer(Serve, pair[0], std::cref(script));
  Checker checker;
  RfbClient client("", 0, "", "", &checker);
  checker.client = &client;
  try {
    client.RunOnSocket(pair[1]);
  } catch (const IoError&) {
    // The end of the input, or a violation the client named (RfbException is an IoError).
  }
  if (writer.joinable()) writer.join();
  ::close(pair[0]);
  return 0;
}
