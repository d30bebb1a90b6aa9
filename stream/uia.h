// Queries of other programs' controls through the accessibility bus (AT-SPI): find an element
// by point or by window, name, identifier and role, report it, type into it or activate it;
// and whether the focused element under a point is a text input. Elements of this process or
// of any program of the product are never touched.
#pragma once

#include <cstdint>
#include <string>

namespace Pylonar::Stream {

// The file name of a process's image, lower-cased ("" when it cannot be read).
std::string ProcessFileName(int64_t pid);
// True for elements this library must not touch: pid below 1, this process, a process whose
// image name cannot be read, equals this process's or begins with "pylonar".
bool OffLimits(int64_t pid);

struct UiaQuery {
  std::string op, window, name, id, role, text;
  int x = 0, y = 0;
};
// The JSON answer of qv_uia.
std::string RunUia(const UiaQuery& q);
// As qv_uia_text_at: 1 and the rectangle (left, top, right, bottom), 0, or -1.
int UiaTextAt(int x, int y, int32_t* rect);

}  // namespace Pylonar::Stream
