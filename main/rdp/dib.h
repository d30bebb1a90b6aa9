// Packed device-independent bitmaps, the picture format of the RDP clipboard: a header of at
// least 40 bytes (its first 32-bit field is the header size), an optional colour mask or
// table, then the rows. The desktop clipboard holds pictures as images, so the sync turns them
// into this form and back.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace Pylonar::Rdp {

struct BgraPicture {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;  // BGRA, rows top to bottom, Width x 4 bytes each
};

class Dib {
 public:
  static constexpr size_t MinBytes = 40;
  static constexpr size_t MaxBytes = 167'772'160;

  // A 32-bit bottom-up DIB of a picture.
  static std::vector<uint8_t> Encode(const BgraPicture& picture);
  // The picture of a DIB with 24 or 32 bits a pixel (uncompressed, or 32-bit bit fields in
  // the usual order); none for anything else, a size outside MinBytes..MaxBytes, or rows that
  // the bytes do not hold.
  static std::optional<BgraPicture> Decode(const std::vector<uint8_t>& bytes);
};

}  // namespace Pylonar::Rdp
