// QR codes are read and drawn by ZXing in a module of their own in the plugins folder beside the
// program, opened at the first code read or drawn, so that the program does not load ZXing at
// start (docs/start-up.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Pylonar::Codes {

// A code found in a picture: its text and the top-left corner of its outline.
struct QrRead {
  std::string text;
  int minX = 0;
  int minY = 0;
};

// The modules of a drawn code, row by row (true: dark), with the quiet margin asked for.
struct QrBits {
  int width = 0;
  int height = 0;
  std::vector<bool> cells;
  size_t Index(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x); }
  bool At(int x, int y) const { return cells[Index(x, y)]; }
};

class QrModule {
 public:
  virtual ~QrModule() = default;
  // The QR codes in a picture of width x height pixels of four bytes (blue, green, red and one
  // unused), dark on light and light on dark; what a thorough search finds when a quick one
  // finds none.
  virtual std::vector<QrRead> Read(const uint8_t* bgrx, int width, int height) = 0;
  // The code of a UTF-8 text; std::runtime_error when the text does not fit in one.
  virtual QrBits Write(const std::string& text, int margin) = 0;
};

// The module's file, relative to the program's folder, and its one export, which gives the
// module's object (it lives as long as the process).
inline constexpr const char* QrModuleFile = "plugins/libpylonar-qr.so";
inline constexpr const char* QrModuleExport = "pylonar_qr_module";
using QrModuleFn = QrModule* (*)();

// The module, opened at the first call; std::runtime_error naming the file when it cannot be.
QrModule& Qr();

}  // namespace Pylonar::Codes
