/*
 * Turns raw pixel rows into a PNG file in memory with libpng, and puts the PC to sleep a short
 * while after a viewer's goodbye, through a given function or systemctl.
 */
#include "main/serve/stream/link_stream.h"

#include <png.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "main/base/app.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace Pylonar::Companion {

namespace {

// Frees libpng's structures on each way out of ToPng, thrown exceptions included; `info` may still
// be null then.
struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void Append(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

}  // namespace

std::vector<uint8_t> LinkStream::ToPng(const std::vector<uint8_t>& pixels, int32_t width, int32_t height) {
  if (width < 1 || height < 1) throw std::invalid_argument("a picture needs a width and height of at least 1");
  const size_t row = static_cast<size_t>(width) * 4;
  // Dividing avoids a product that could overflow. For 2 x 3 pixels a row is 8 bytes: 24 bytes
  // hold 3 rows and pass, 23 hold 2 and throw.
  if (pixels.size() / row < static_cast<size_t>(height)) throw std::out_of_range("the picture has too few bytes");
  std::vector<uint8_t> out;
  PngWriter w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!w.png) throw std::runtime_error("PNG encoder failed");
  w.info = png_create_info_struct(w.png);
  if (!w.info) throw std::runtime_error("PNG encoder failed");
  // libpng reports an error by jumping back here. `out` and `w` are built before this point, so
  // the throw destroys both.
  if (setjmp(png_jmpbuf(w.png))) throw std::runtime_error("PNG encoding failed");
  png_set_write_fn(w.png, &out, &Append, nullptr);
  png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  png_set_bgr(w.png);  // the rows are blue, green, red, alpha
  for (int32_t r = 0; r < height; ++r) png_write_row(w.png, const_cast<png_bytep>(pixels.data() + r * row));
  png_write_end(w.png, nullptr);
  return out;
}

bool LinkStream::SystemSuspend() {
  Sys::ProcessOptions o;
  o.timeoutMs = 30'000;
  const auto r = Sys::RunProcess({"systemctl", "suspend"}, o);
  return r.started && r.exitCode == 0;
}

void LinkStream::SleepAfterGoodbye(std::function<bool()> suspend) {
  // The thread owns its copy of `suspend`, as the caller returns at once. An exception must not
  // leave it, since that would end the whole process.
  std::thread([suspend = std::move(suspend)] {
    try {
      Sys::GetClock().SleepMs(SleepDelayMs);
      Base::App::Log("Link stream: putting the PC to sleep after the viewer's goodbye");
      (void)(suspend ? suspend() : SystemSuspend());
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Link stream: sleep failed: ") + e.what());
    }
  }).detach();
}

}  // namespace Pylonar::Companion
