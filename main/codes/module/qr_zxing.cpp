// The QR codes' module (main/codes/qr_module.h): ZXing reads and draws the codes.
#define ZX_USE_UTF8 1
#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>
#include <ZXing/Result.h>
#include <ZXing/TextUtfEncoding.h>

#include <stdexcept>

#include "main/codes/qr_module.h"

namespace Pylonar::Codes {
namespace {

void Collect(const ZXing::Results& results, std::vector<QrRead>& out) {
  for (const ZXing::Result& r : results) {
    if (!r.isValid()) continue;
    QrRead read;
    read.text = r.text();
    bool first = true;
    for (const auto& pt : r.position()) {
      if (first || pt.x < read.minX) read.minX = pt.x;
      if (first || pt.y < read.minY) read.minY = pt.y;
      first = false;
    }
    out.push_back(std::move(read));
  }
}

class ZxingQr final : public QrModule {
 public:
  std::vector<QrRead> Read(const uint8_t* bgrx, int width, int height) override {
    // One byte of luminance per pixel; the fourth byte is not used (screen captures of X11
    // windows of depth 24 carry no alpha).
    const size_t count = size_t(width) * size_t(height);
    std::vector<uint8_t> lum(count), inverted(count);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = bgrx + i * 4;
      lum[i] = ZXing::RGBToLum(p[2], p[1], p[0]);
      inverted[i] = static_cast<uint8_t>(255 - lum[i]);
    }
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    // The reader finds dark codes on light ground; a light code on dark ground (a dark-mode
    // page) is found in the inverted copy.
    ZXing::ImageView view(lum.data(), width, height, ZXing::ImageFormat::Lum);
    ZXing::ImageView invertedView(inverted.data(), width, height, ZXing::ImageFormat::Lum);
    std::vector<QrRead> found;
    Collect(ZXing::ReadBarcodes(view, hints), found);
    Collect(ZXing::ReadBarcodes(invertedView, hints), found);
    if (found.empty()) {
      Collect({ZXing::ReadBarcode(view, hints)}, found);
      if (found.empty()) Collect({ZXing::ReadBarcode(invertedView, hints)}, found);
    }
    return found;
  }

  QrBits Write(const std::string& text, int margin) override {
    try {
      ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
      writer.setMargin(margin);
      ZXing::BitMatrix bits = writer.encode(ZXing::TextUtfEncoding::FromUtf8(text), 0, 0);
      QrBits out;
      out.width = bits.width();
      out.height = bits.height();
      out.cells.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
      for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
          out.cells[out.Index(x, y)] = bits.get(x, y);
      return out;
    } catch (const std::exception& e) {
      throw std::runtime_error(e.what());
    }
  }
};

}  // namespace
}  // namespace Pylonar::Codes

extern "C" __attribute__((visibility("default"))) Pylonar::Codes::QrModule* pylonar_qr_module() {
  static Pylonar::Codes::ZxingQr module;
  return &module;
}
