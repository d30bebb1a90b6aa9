/*
 * Turns JPEG or PNG bytes into packed RGB, cuts or scales that, and encodes the result as JPEG.
 * The leading bytes alone decide which decoder runs. CoverPicture crops and scales once and then
 * encodes at falling quality until the result fits, while CropPicture copies out the overlapping
 * rows unscaled. Unreadable input throws PictureError; a picture that is too small, or a cover
 * that cannot be made to fit, gives no value.
 */
#include "main/serve/media/pictures.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Pylonar::Media {

namespace {

// Larger pictures are refused before they are decoded (about 200 MB of pixels).
constexpr int64_t MaxPixels = int64_t{1} << 26;

// The Keys cubic with a = -0.5.
double Cubic(double x) {
  // The curve is 1 at 0 and 0 at 1 and 2, so at unchanged size each pixel takes itself alone.
  // Between 1 and 2 it is negative, for example -0.0625 at 1.5, so sums can leave the range 0 to
  // 255.
  x = std::fabs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

// Mirrors an index into 0..n-1 (tile-flip at both edges).
int Mirror(int i, int n) {
  if (n == 1) return 0;
  // The edge pixel is repeated: with n = 4 the period is 8, index -1 becomes 7 and then 0, and
  // index 4 becomes 3. The remainder of a negative number is negative in C++, hence the added
  // period.
  const int period = 2 * n;
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - 1 - i;
}

// What one output position reads: weights[k] belongs to source index first + k. Indices may lie
// outside the picture; Scale passes them through Mirror.
struct Taps {
  int first = 0;
  std::vector<double> weights;
};

// For each output index the source taps over the span [start, start + length).
std::vector<Taps> Weights(int start, int length, int out) {
  std::vector<Taps> taps(static_cast<size_t>(out));
  const double scale = static_cast<double>(length) / out;
  // When shrinking, the filter grows with the scale so that no source pixel is passed over; when
  // enlarging it keeps its width. For 400 to 200 the scale is 2 and the support 4: output 0 is
  // centred on 0.5 and takes the eight taps -3 to 4.
  const double widen = std::max(1.0, scale);
  const double support = 2 * widen;
  for (int o = 0; o < out; ++o) {
    // The halves line up pixel centres, not corners; without them the picture would shift.
    const double centre = start + (o + 0.5) * scale - 0.5;
    const int first = static_cast<int>(std::floor(centre - support)) + 1;
    const int last = static_cast<int>(std::floor(centre + support));
    Taps& t = taps[static_cast<size_t>(o)];
    t.first = first;
    double sum = 0;
    for (int i = first; i <= last; ++i) {
      const double w = Cubic((i - centre) / widen);
      t.weights.push_back(w);
      sum += w;
    }
    // Makes the weights add up to 1, so that a flat area keeps its brightness.
    if (sum != 0)
      for (double& w : t.weights) w /= sum;
  }
  return taps;
}

uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

Pictures::Rgb DecodeJpeg(const std::string& bytes) {
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), &tjDestroy);
  if (!tj) throw PictureError("picture: no JPEG decoder");
  int w = 0, h = 0, sub = 0, space = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (tjDecompressHeader3(tj.get(), data, static_cast<unsigned long>(bytes.size()), &w, &h, &sub, &space) != 0 || w <= 0 ||
      h <= 0)
    throw PictureError("picture: damaged JPEG");
  // Multiplied in 64 bits, as two ints could overflow, and tested before the pixels are allocated.
  // The limit is 2^26, so 8192 x 8192 just passes.
  if (static_cast<int64_t>(w) * h > MaxPixels) throw PictureError("picture: too large");
  Pictures::Rgb rgb{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
  // TurboJPEG also returns non-zero for mere warnings. Those keep the picture as far as it was
  // decoded; only a fatal error refuses it.
  if (tjDecompress2(tj.get(), data, static_cast<unsigned long>(bytes.size()), rgb.pixels.data(), w, 0, h, TJPF_RGB, 0) != 0 &&
      tjGetErrorCode(tj.get()) == TJERR_FATAL)
    throw PictureError(std::string("picture: damaged JPEG: ") + tjGetErrorStr2(tj.get()));
  return rgb;
}

Pictures::Rgb DecodePng(const std::string& bytes) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) throw PictureError("picture: damaged PNG");
  if (static_cast<int64_t>(img.width) * img.height > MaxPixels) {
    // Reading the header allocated libpng's state, which has to be released here because
    // png_image_finish_read is not reached.
    png_image_free(&img);
    throw PictureError("picture: too large");
  }
  // Replaces the format found in the file, so that libpng converts to 8-bit RGB. It must be set
  // before PNG_IMAGE_SIZE, which works from it.
  img.format = PNG_FORMAT_RGB;
  Pictures::Rgb rgb{static_cast<int>(img.width), static_cast<int>(img.height),
                    std::vector<uint8_t>(PNG_IMAGE_SIZE(img))};
  // Transparent parts are drawn over black.
  png_color black{0, 0, 0};
  if (!png_image_finish_read(&img, &black, rgb.pixels.data(), 0, nullptr)) {
    png_image_free(&img);
    throw PictureError("picture: damaged PNG");
  }
  return rgb;
}

}  // namespace

bool Pictures::IsJpeg(const std::string& b) {
  return b.size() >= 3 && static_cast<uint8_t>(b[0]) == 0xFF && static_cast<uint8_t>(b[1]) == 0xD8 &&
         static_cast<uint8_t>(b[2]) == 0xFF;
}

Pictures::Rgb Pictures::Decode(const std::string& bytes) {
  if (IsJpeg(bytes)) return DecodeJpeg(bytes);
  if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return DecodePng(bytes);
  throw PictureError("picture: not a JPEG or PNG picture");
}

std::string Pictures::EncodeJpeg(const Rgb& rgb, int quality) {
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitCompress(), &tjDestroy);
  if (!tj) throw PictureError("picture: no JPEG encoder");
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int r = tjCompress2(tj.get(), rgb.pixels.data(), rgb.width, 0, rgb.height, TJPF_RGB, &jpeg, &size, TJSAMP_420,
                            quality, TJFLAG_ACCURATEDCT);
  std::string out;
  if (r == 0) out.assign(reinterpret_cast<const char*>(jpeg), size);
  // The null pointer made TurboJPEG allocate the buffer, so it is freed here, after the copy and
  // before a failure is thrown.
  tjFree(jpeg);
  if (r != 0) throw PictureError("picture: JPEG encoding failed");
  return out;
}

// Filters across and then down, keeping doubles in between so that rounding happens once, at the
// end. Taps just outside `s` read the real neighbouring pixels; mirroring starts only at the edges
// of the whole picture.
Pictures::Rgb Pictures::Scale(const Rgb& from, Rect s, int width, int height) {
  const auto xs = Weights(s.x, s.width, width);
  const auto ys = Weights(s.y, s.height, height);
  // Rows first: every source row the vertical pass needs, at the output width.
  std::vector<double> rows(static_cast<size_t>(from.height) * width * 3);
  for (int y = 0; y < from.height; ++y) {
    const uint8_t* src = &from.pixels[static_cast<size_t>(y) * from.width * 3];
    double* dst = &rows[static_cast<size_t>(y) * width * 3];
    for (int x = 0; x < width; ++x) {
      const Taps& t = xs[static_cast<size_t>(x)];
      double c[3] = {0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const uint8_t* p = src + static_cast<size_t>(Mirror(t.first + static_cast<int>(k), from.width)) * 3;
        for (int ch = 0; ch < 3; ++ch) c[ch] += t.weights[k] * p[ch];
      }
      for (int ch = 0; ch < 3; ++ch) dst[x * 3 + ch] = c[ch];
    }
  }
  Rgb out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y) {
    const Taps& t = ys[static_cast<size_t>(y)];
    for (int x = 0; x < width; ++x) {
      double c[3] = {0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const double* p = &rows[(static_cast<size_t>(Mirror(t.first + static_cast<int>(k), from.height)) * width + x) * 3];
        for (int ch = 0; ch < 3; ++ch) c[ch] += t.weights[k] * p[ch];
      }
      uint8_t* d = &out.pixels[(static_cast<size_t>(y) * width + x) * 3];
      for (int ch = 0; ch < 3; ++ch) d[ch] = Clamp8(c[ch]);
    }
  }
  return out;
}

Rect Pictures::PortraitCrop(int w, int h) {
  // Compares h / w with 3 / 2 without fractions. 1000 x 700 gives 1400 < 3000, so the height
  // stays, the width is 1400 / 3 = 466 and x is 267.
  if (2LL * h >= 3LL * w) {
    const int ch = static_cast<int>((3LL * w) / 2);
    return {0, (h - ch) / 2, w, ch};
  }
  const int cw = static_cast<int>((2LL * h) / 3);
  return {(w - cw) / 2, 0, cw, h};
}

std::optional<std::string> Pictures::CoverPicture(const std::string& bytes, int width, int height, size_t maxBytes) {
  const Rgb rgb = Decode(bytes);
  if (rgb.width < MinSide || rgb.height < MinSide) return std::nullopt;
  // Encoding a JPEG of the right size again would only lose quality. A PNG of that size still goes
  // on, since the result must be a JPEG.
  if (rgb.width == width && rgb.height == height && IsJpeg(bytes)) return bytes;
  const Rgb scaled = Scale(rgb, PortraitCrop(rgb.width, rgb.height), width, height);
  // The ladder falls, so the first fit is also the best quality that fits.
  for (int quality : Ladder) {
    std::string jpeg = EncodeJpeg(scaled, quality);
    if (jpeg.size() <= maxBytes) return jpeg;
  }
  return std::nullopt;
}

std::optional<std::string> Pictures::CropPicture(const std::string& bytes, Rect r) {
  const Rgb rgb = Decode(bytes);
  // 64 bits, because x + width may exceed an int. Without any overlap the differences below are
  // zero or negative, and the minimum test catches that too.
  const int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{r.x} + r.width, rgb.width);
  const int64_t y1 = std::min<int64_t>(int64_t{r.y} + r.height, rgb.height);
  if (x1 - x0 < MinSide || y1 - y0 < MinSide) return std::nullopt;
  Rgb part{static_cast<int>(x1 - x0), static_cast<int>(y1 - y0), {}};
  part.pixels.resize(static_cast<size_t>(part.width) * part.height * 3);
  // Copied row by row, as the part's rows may be shorter than those of the source.
  for (int y = 0; y < part.height; ++y)
    std::copy_n(&rgb.pixels[((static_cast<size_t>(y0) + y) * rgb.width + static_cast<size_t>(x0)) * 3],
                static_cast<size_t>(part.width) * 3, &part.pixels[static_cast<size_t>(y) * part.width * 3]);
  return EncodeJpeg(part, CropQuality);
}

}  // namespace Pylonar::Media
