// Holds the pointer inside a rectangle of the screen: four pointer barriers around it (one per
// side, each open only toward the inside), on a display connection of its own so that the
// barriers end with the program whatever happens. The pointer is moved inside when clipping
// starts outside the rectangle. UI thread only.
#pragma once

#include <QRect>

namespace Pylonar::Rdp {

class CursorClip {
 public:
  CursorClip();
  ~CursorClip();
  CursorClip(const CursorClip&) = delete;
  CursorClip& operator=(const CursorClip&) = delete;

  // Whether this display can hold the pointer (an X server with pointer barriers).
  bool Available() const { return display_ != nullptr; }
  // Holds the pointer inside `screen` (screen pixels); the same rectangle again does nothing.
  // False when it cannot.
  bool Clip(const QRect& screen);
  // Lets the pointer go.
  void Free();
  bool Clipped() const { return count_ > 0; }
  const QRect& Area() const { return area_; }

 private:
  void* display_ = nullptr;
  unsigned long barriers_[4] = {0, 0, 0, 0};
  int count_ = 0;
  QRect area_;
};

}  // namespace Pylonar::Rdp
