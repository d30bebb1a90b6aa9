#include "platform/wayland/clipboard_pipe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Pylonar::Platform::Wayland {

bool IsClipboardTextType(const std::string& type) {
  for (const char* t : ClipboardTextTypes)
    if (type == t) return true;
  return false;
}

bool ReadPipe(int fd, std::string& out, int stepMs, size_t maxBytes) {
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, stepMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<size_t>(n) > maxBytes) return false;
    out.append(buf, static_cast<size_t>(n));
  }
}

void WritePipe(int fd, const std::string& text, int stepMs) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, stepMs) <= 0) return;
  }
}

}  // namespace Pylonar::Platform::Wayland
