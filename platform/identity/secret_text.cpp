/*
 * Keeps a secret in a single heap block: each path that drops content runs Wipe first, and moves
 * hand over the block itself.
 */
#include "platform/identity/secret_text.h"

#include <cstring>
#include <string.h>

namespace Pylonar::Sys {

SecretText::SecretText(size_t capacity) : capacity_(capacity), data_(new char[capacity + 1]()) {}

SecretText::~SecretText() { Wipe(); }

SecretText::SecretText(SecretText&& other) noexcept
    : capacity_(other.capacity_), size_(other.size_), data_(std::move(other.data_)) {
  other.capacity_ = other.size_ = 0;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this == &other) return *this;
  Wipe();
  capacity_ = other.capacity_;
  size_ = other.size_;
  data_ = std::move(other.data_);
  other.capacity_ = other.size_ = 0;
  return *this;
}

void SecretText::Assign(std::string_view text) {
  Wipe();
  // With capacity 4, "abcé" (5 bytes) starts at n = 4, but text[4] continues the é, so n falls to
  // 3.
  size_t n = std::min(text.size(), capacity_);
  // Never end inside a UTF-8 sequence.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(data_.get(), text.data(), n);
  data_[n] = 0;
  size_ = n;
}

void SecretText::Wipe() {
  // data_ is null after a move; a plain memset here could be optimized away before the free.
  if (data_) explicit_bzero(data_.get(), capacity_ + 1);
  size_ = 0;
}

}  // namespace Pylonar::Sys
