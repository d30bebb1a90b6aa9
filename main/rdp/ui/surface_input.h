// The input a surface sends its session: the mouse, keys and text that go to every surface
// typing together with it (`Broadcast`) and are recorded for a macro, and the single events of
// macro playback and typing that go to this surface alone. The surface owns one
// (`FreeRdpSurface::Input()`); UI thread only, except where a member says otherwise.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include "main/macros/macro.h"
#include "main/rdp/key_map.h"

namespace Pylonar::Rdp {

class FreeRdpSurface;

class SurfaceInput {
 public:
  explicit SurfaceInput(FreeRdpSurface& surface) : surface_(surface) {}

  // Input that goes to every surface of Targets (recorded when Recorder is set).
  void SendMouse(int32_t flags, QPoint desktop, bool extended);
  void SendUnicode(const QString& text);
  // A key by its scan code, recorded by its virtual key.
  void SendKey(const ScanKey& key, bool down);
  // A left click at a control point.
  void ClickAt(QPointF point);
  // This surface, and the other surfaces with a session when it types together with them.
  std::vector<FreeRdpSurface*> Targets();
  // Input to this surface only, not recorded (macro playback).
  void SendVirtualKey(uint16_t vk, bool down);
  void SendMouseClamped(int32_t flags, int32_t x, int32_t y);
  // One scan-code or Unicode key event to this surface only, not recorded (typing); any thread.
  void SendScan(int32_t scan, bool extended, bool down);
  void SendUnicodeKey(char16_t c, bool down);

  // Macro recording: receives each key and (non-extended) pointer event sent.
  std::function<void(const Macros::MacroStep&)> Recorder;
  // The surfaces that type together: input to one of them goes to all.
  static std::vector<FreeRdpSurface*> Broadcast;

 private:
  void Record(const Macros::MacroStep& step);

  FreeRdpSurface& surface_;
};

}  // namespace Pylonar::Rdp
