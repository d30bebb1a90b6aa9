// Writing a whole buffer to a descriptor: the one loop over interrupted and short writes.
#pragma once

#include <cstddef>
#include <string_view>

namespace Pylonar::Sys {

// Writes every byte of `data` to `fd`, again after an interruption or a short write: false,
// with errno set, when a write fails (a write that takes nothing fails with EIO).
bool WriteAll(int fd, const void* data, size_t size);
inline bool WriteAll(int fd, std::string_view bytes) { return WriteAll(fd, bytes.data(), bytes.size()); }
// The same on a socket, without SIGPIPE when the peer has gone.
bool SendAll(int fd, const void* data, size_t size);
inline bool SendAll(int fd, std::string_view bytes) { return SendAll(fd, bytes.data(), bytes.size()); }

}  // namespace Pylonar::Sys
