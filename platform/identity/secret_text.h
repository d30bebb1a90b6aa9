// A text that holds a secret (an entered password) in one fixed block of memory that is
// overwritten with zeros when the text is wiped, replaced or destroyed. It never reallocates, so
// no copy of the secret is left behind in freed memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace Pylonar::Sys {

class SecretText {
 public:
  // Room for `capacity` bytes; longer input is cut at a UTF-8 character boundary.
  explicit SecretText(size_t capacity = DefaultCapacity);
  ~SecretText();
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  static constexpr size_t DefaultCapacity = 512;

  // Replaces the content (the old one is wiped first).
  void Assign(std::string_view text);
  // Overwrites the whole block with zeros; the text is empty afterwards.
  void Wipe();
  // NUL-terminated content.
  const char* CStr() const { return data_.get(); }
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  // The whole block, for checks that it was wiped.
  const char* Storage() const { return data_.get(); }
  size_t Capacity() const { return capacity_; }

 private:
  size_t capacity_ = 0, size_ = 0;
  std::unique_ptr<char[]> data_;
};

}  // namespace Pylonar::Sys
