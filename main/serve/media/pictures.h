// Pictures that devices send or that the games shelf shows: portrait covers of a fixed size
// under a byte limit, and rectangles cut out of a picture. JPEG and PNG are read; JPEG is
// written.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Pylonar::Media {

// A picture that cannot be read.
class PictureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

class Pictures {
 public:
  static constexpr int MinSide = 16;
  static constexpr int CropQuality = 92;
  static constexpr int Ladder[] = {85, 75, 65, 55, 45};

  // A portrait JPEG of width x height cut from the middle of the picture (always 2:3), the
  // first of the quality ladder that fits `maxBytes`; the input itself when it already is a
  // JPEG of that size; none when the picture is smaller than 16 pixels or no quality fits.
  // Throws PictureError for bytes that are no picture.
  static std::optional<std::string> CoverPicture(const std::string& bytes, int width, int height, size_t maxBytes);
  // The full cover of the games shelf (600 x 900, at most 180 000 bytes).
  static std::optional<std::string> Cover(const std::string& bytes) { return CoverPicture(bytes, 600, 900, 180000); }
  // The search preview (200 x 300, at most 40 000 bytes).
  static std::optional<std::string> Preview(const std::string& bytes) { return CoverPicture(bytes, 200, 300, 40000); }
  // The part of the picture inside `r` as a JPEG; none when that part is smaller than 16
  // pixels either way. Throws PictureError for bytes that are no picture.
  static std::optional<std::string> CropPicture(const std::string& bytes, Rect r);

  // The centred 2:3 portrait rectangle of a w x h picture.
  static Rect PortraitCrop(int w, int h);

  // Decoded pictures (RGB, 8 bits each, rows without padding).
  struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
  };
  static Rgb Decode(const std::string& bytes);
  static bool IsJpeg(const std::string& bytes);
  static std::string EncodeJpeg(const Rgb& rgb, int quality);
  // Draws `source` of `from` into a new width x height picture with bicubic filtering (edges
  // mirrored, widened when shrinking).
  static Rgb Scale(const Rgb& from, Rect source, int width, int height);
};

}  // namespace Pylonar::Media
