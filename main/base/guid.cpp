/*
 * Draws sixteen bytes from the kernel's random source, sets the version and variant bits, and
 * prints them as hex.
 */
#include "main/base/guid.h"
#include "platform/text.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace Pylonar::Base {

std::string NewGuid() {
  uint8_t b[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal.
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  // The top two bits become 10, so 0xFF turns into 0xBF.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += Sys::Hex(&b[i], 1);
  }
  return s;
}

}  // namespace Pylonar::Base
