// The one owner of a raw descriptor: it closes what it holds exactly once, when it is destroyed
// or given another one. Move-only; a moved-from owner holds nothing and closes nothing.
//
// The close is not repeated on EINTR: on Linux the descriptor is gone even when close reports
// an interruption, and a second close could take a number another thread has just been given.
// Closing keeps errno, so an error path may close what it opened and still report why it failed.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace Pylonar::Sys {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor away: the caller closes it (or hands it to what does).
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

  // Closes the descriptor held (when it is not `fd` itself) and holds `fd`.
  void reset(int fd = -1) noexcept {
    const int old = std::exchange(fd_, fd);
    if (old >= 0 && old != fd) {
      const int saved = errno;
      ::close(old);
      errno = saved;
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace Pylonar::Sys
